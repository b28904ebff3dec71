// The discovery steps: each sends its request and handles its reply. The presence check, the
// controller-scope and program-scope symbol lists (page by page, each program once), the template
// attributes, and the template definitions (page by page by byte offset) that end in the
// Structures tree.
#include <algorithm>

#include "cip/Vocabulary.h"
#include "discovery/Requests.h"
#include "fetch/Internal.h"
#include "fetch/ReplyGate.h"
#include "fetch/TmnForm.h"

namespace varnex::fetch {

using namespace internal;
using discovery::Hex;

std::string NextProgramName(const std::string& current, const std::vector<std::string>* names) {
  if (names == nullptr || names->empty()) return {};
  if (current.empty()) return names->front();
  for (std::size_t i = 0; i < names->size(); ++i) {
    if (SameIgnoringCase((*names)[i], current))
      return i + 1 < names->size() ? (*names)[i + 1] : std::string();
  }
  return names->front();
}

// ---------------------------------------------------------------------------------------------
// Presence check

void TmnForm::SendCheckPlcPresent() {
  if (!StepMaySend()) return;
  if (!SendCipRequest(kCodePresenceCheck, discovery::PresenceCheckRequest())) return;
  LogStatus(FetchStepName(fetchStep));
}

// Not through the reply gate: any reply with general status 0 or 6 counts, whatever its service.
void TmnForm::HandleCheckPlcPresentReply() {
  if (bytesNeeded == -1 && bytesReceived > 4) {
    bytesNeeded = static_cast<std::int32_t>(*cip::EncapsulatedReplyLength(
        std::span<const std::uint8_t>(holdingBuff).first(static_cast<std::size_t>(bytesReceived))));
  }
  if (bytesNeeded == -1 || bytesReceived < bytesNeeded) return;
  SetWatchdog(false);
  // A complete reply too short to carry a general status (an encapsulation error) is a failure.
  const bool present = bytesNeeded > cip::kReplyGeneralStatus &&
                       (holdingBuff[cip::kReplyGeneralStatus] == cip::kStatusSuccess ||
                        holdingBuff[cip::kReplyGeneralStatus] == cip::kStatusPartialTransfer);
  if (!present) {
    FailReply("Test PLC present failure");
    return;
  }
  LogStatus("PLC present");
  if (connected_.wanted) {
    SendForwardOpen(true);
    return;
  }
  fetchStep = FetchCycle::FCFetchControllerTags;
  LogStatus(FetchStepName(fetchStep));
  steps_.Post();
}

// ---------------------------------------------------------------------------------------------
// Symbol lists

// The attributes a symbol list asks: with the details over a connection, unless refused.
static discovery::SymbolAttributes ListAttributes(ConnectedState& c) {
  c.symbolDetailsAsked = c.open && !c.symbolDetailsRefused;
  return c.symbolDetailsAsked ? discovery::SymbolAttributes::Details
                              : discovery::SymbolAttributes::Basic;
}

void TmnForm::SendControllerTagListRequest() {
  if (!StepMaySend()) return;
  if (!SendCipRequest(kCodeControllerTags,
                      discovery::ControllerTagListRequest(instanceID, ListAttributes(connected_))))
    return;
  LogStatus("Fetch instance ID: " + Hex(instanceID, 8));
}

void TmnForm::SendProgramTagListRequest() {
  if (!StepMaySend()) return;
  const cip::Result<std::vector<std::uint8_t>> request =
      discovery::ProgramTagListRequest(programFetching, instanceID, ListAttributes(connected_));
  if (!request) return;  // names that cannot be sent are skipped by the program walk
  if (instanceID == 0) LogStatus("Fetch program: " + programFetching);
  if (!SendCipRequest(kCodeProgramTags, *request)) return;
  LogStatus("Fetch instance ID: " + Hex(instanceID, 8));
}

void TmnForm::HandleControllerTagListReply() {
  if (!TagListReply(false)) return;
  if (lastStatusResponse == cip::kStatusPartialTransfer) {
    PostStep(FetchCycle::FCFetchControllerTags);
  } else {
    LogStatus("Fetch controller(global) tags complete");
    AdvanceAfterTagList();
  }
}

void TmnForm::HandleProgramTagListReply() {
  if (!TagListReply(true)) return;
  if (lastStatusResponse == cip::kStatusSuccess)
    LogStatus("Fetch program: " + programFetching + " complete");
  PostStep(FetchCycle::FCFetchProgramTags);
}

bool TmnForm::TagListReply(bool programScope) {
  SetWatchdog(false);
  if (connected_.symbolDetailsAsked) {
    // A controller that does not know attributes 6 and 10 refuses the whole list: the same page
    // is asked again without them, and so is every list after it.
    const cip::Result<discovery::ReplyHeader> read = discovery::ReadReplyHeader(HeldReply());
    if (read && read->service == kSymbolListReply.service &&
        read->generalStatus != cip::kStatusSuccess &&
        read->generalStatus != cip::kStatusPartialTransfer) {
      connected_.symbolDetailsRefused = true;
      LogStatus("External access and alias refused (general status " + Hex(read->generalStatus, 2) +
                "): listing names, types and dimensions only");
      if (programScope) {
        SendProgramTagListRequest();
      } else {
        SendControllerTagListRequest();
      }
      return false;
    }
  }
  const std::optional<discovery::ReplyHeader> header = PassReplyGate(kSymbolListReply);
  if (!header) return false;
  cip::Reader cursor(HeldReply().first(header->dataEnd), header->dataStart);
  std::size_t listed = 0;
  while (!cursor.AtEnd()) {
    if (!ParseSymbolEntry(cursor, programScope, listed)) return false;
  }
  // Another page asked from the same instance would bring the same entries again.
  if (lastStatusResponse == cip::kStatusPartialTransfer && listed == 0) {
    FailReply("Symbol list does not advance past instance " + Hex(instanceID, 8));
    return false;
  }
  return true;
}

bool TmnForm::ParseSymbolEntry(cip::Reader& cursor, bool programScope, std::size_t& listed) {
  const auto trace = [this](const std::string& line) { LogTrace(line); };
  cip::Result<discovery::SymbolEntry> entry =
      discovery::ParseSymbolEntry(cursor, programScope ? programFetching : std::string(),
                                  lastListedInstance_, trace, connected_.symbolDetailsAsked);
  if (!entry) {
    FailReply(entry.Error());
    return false;
  }
  model::TTagObj& tag = *entry->tag;
  instanceID = tag.instanceID;
  // A controller starts the next page at the instance named, so the last entry of a page comes
  // again first on the next: it is listed once.
  if (entry->repeated) return true;
  lastListedInstance_ = tag.instanceID;
  if (tag.systemTag && tag.programTag) programNames.push_back(tag.programNameForProgramTag);
  if (!tag.systemTag && !tag.atomicTag) AddTemplateId(tag.masked11Bits);
  tagsList.push_back(std::move(entry->tag));
  ++listed;
  return true;
}

// Moves programFetching to the next program to read (or to the empty name when none is left):
// each listed program once, letter case ignored, skipping names no request can carry.
bool TmnForm::ChooseNextProgram(bool advance) {
  if (advance && programIndex_ < programNames.size()) ++programIndex_;
  while (programIndex_ < programNames.size()) {
    const std::string& name = programNames[programIndex_];
    const std::string key = Lower(name);
    const bool visited =
        std::find(visitedPrograms_.begin(), visitedPrograms_.end(), key) != visitedPrograms_.end();
    if (visited) {
      ++programIndex_;
      continue;
    }
    visitedPrograms_.push_back(key);
    if (const auto request = discovery::ProgramTagListRequest(name, 0); !request) {
      LogStatus(request.Error(), Colour::Red);
    } else {
      programFetching = name;
      return true;
    }
    ++programIndex_;
  }
  programFetching.clear();
  return false;
}

void TmnForm::FetchNextProgramTags() {
  if (!StepMaySend()) return;
  if (programFetching.empty()) {
    instanceID = 0;
    lastListedInstance_.reset();
    ChooseNextProgram(false);
  } else if (lastStatusResponse == 0) {
    instanceID = 0;
    lastListedInstance_.reset();
    ChooseNextProgram(true);
  }
  if (programFetching.empty()) {
    LogStatus(FetchStepName(FetchCycle::FCFetchProgramTags) + " complete");
    AdvanceAfterTagList();
    return;
  }
  SendProgramTagListRequest();
}

// ---------------------------------------------------------------------------------------------
// Template attributes

void TmnForm::SendTemplateAttributesRequest() {
  if (!StepMaySend()) return;
  lastTemplateID = NextTemplateForSize();
  if (lastTemplateID == 0) {
    LogStatus("Fetch template sizes complete");
    lastTemplateID = 0;
    lastStatusResponse = 0;
    PostStep(FetchCycle::FCFetchTemplateMembers);
    return;
  }
  connected_.batch.clear();
  if (connected_.open && SendTemplateAttributesBatch()) return;
  if (!SendCipRequest(kCodeTemplateAttributes,
                      discovery::TemplateAttributesRequest(lastTemplateID)))
    return;
  LogStatus("Fetch template ID: " + Hex(lastTemplateID, 4));
}

void TmnForm::HandleTemplateAttributesReply() {
  if (!connected_.batch.empty()) {
    HandleTemplateAttributesBatch();
    return;
  }
  if (!ApplyTemplateAttributesReply()) return;
  PostStep(FetchCycle::FCFetchTemplateSize);
}

bool TmnForm::ApplyTemplateAttributesReply() {
  SetWatchdog(false);
  const std::optional<discovery::ReplyHeader> header = PassReplyGate(kTemplateAttributesReply);
  if (!header) return false;
  model::TTemplateObj* templ = model::FindTemplate(lastTemplateID, attributeList);
  if (templ == nullptr) {
    FailReply("Template size fetch error. Please contact support.");
    return false;
  }
  cip::Reader cursor(HeldReply().first(header->dataEnd), header->dataStart);
  const auto trace = [this](const std::string& line) { LogTrace(line); };
  const auto warn = [this](const std::string& line) { LogStatus(line, Colour::Red); };
  if (const cip::Result<void> parsed =
          discovery::ParseTemplateAttributes(cursor, *templ, trace, warn);
      !parsed) {
    FailReply(parsed.Error());
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Template members

void TmnForm::SendReadTemplateRequest() {
  if (!StepMaySend()) return;
  if (lastTemplateID == 0) {
    LogStatus("Fetch template members");
    LogTrace(kHyphens);
    LogTrace("Template members");
    LogTrace(kHyphens);
  }
  connected_.batch.clear();
  if (lastTemplateID == 0 || lastStatusResponse == 0) {
    lastTemplateID = NextTemplateForMembers();
    templateMemberOffset = 0;
    expBufferIndex = 0;
    if (lastTemplateID != 0 && connected_.open && SendReadTemplateBatch()) return;
  }
  if (lastTemplateID == 0) {
    LogStatus("Fetch template members complete");
    if (NextTemplateForSize() != 0) {
      LogStatus("Check for more templates to fetch");
      fetchStep = FetchCycle::FCFetchProgramTags;
      AdvanceAfterTagList();
    } else {
      CompleteCollection();
    }
    return;
  }
  const model::TTemplateObj* templ = model::FindTemplate(lastTemplateID, attributeList);
  if (templ == nullptr) {
    FailReply("Template members fetch error. Please contact support.");
    return;
  }
  const std::int64_t count = static_cast<std::int64_t>(templ->att4) * 4 - 20 -
                             static_cast<std::int64_t>(templateMemberOffset);
  if (count <= 0) {
    FailReply("Template " + Hex(lastTemplateID, 4) + ": its definition size of " +
              std::to_string(templ->att4) + " words leaves nothing to read at offset " +
              std::to_string(templateMemberOffset));
    return;
  }
  templateMemberRequestCount = static_cast<std::uint32_t>(count);
  const std::vector<std::uint8_t> request = discovery::ReadTemplateRequest(
      lastTemplateID, templateMemberOffset, static_cast<std::uint16_t>(count & 0xFFFF));
  if (!SendCipRequest(kCodeReadTemplate, request)) return;
  if (templateMemberOffset == 0)
    LogStatus("Fetch template members ID: " + Hex(lastTemplateID, 4));
  else
    view_.RewriteLastStatusLine(view_.LastStatusLine() + ".");
}

void TmnForm::HandleReadTemplateReply() {
  if (!connected_.batch.empty()) {
    HandleReadTemplateBatch();
    return;
  }
  bool page = false;
  if (!ApplyReadTemplateReply(page)) return;
  PostStep(FetchCycle::FCFetchTemplateMembers);
}

bool TmnForm::ApplyReadTemplateReply(bool& page) {
  page = false;
  SetWatchdog(false);
  const std::optional<discovery::ReplyHeader> header = PassReplyGate(kReadTemplateReply);
  if (!header) return false;
  const std::span<const std::uint8_t> bytes =
      HeldReply().subspan(header->dataStart, header->dataEnd - header->dataStart);
  if (expBufferIndex + bytes.size() > expandedHoldingBuff->size()) {
    FailReply("Template " + Hex(lastTemplateID, 4) + ": its definition does not fit the " +
              std::to_string(kExpansionBufferSize) + "-byte buffer");
    return false;
  }
  std::copy(bytes.begin(), bytes.end(), expandedHoldingBuff->begin() + expBufferIndex);
  expBufferIndex += static_cast<std::uint32_t>(bytes.size());

  if (lastStatusResponse == cip::kStatusPartialTransfer) {
    // The next page starts after the bytes received, whatever their number.
    if (bytes.empty()) {
      FailReply("Template " + Hex(lastTemplateID, 4) +
                ": a page of its definition brought no bytes");
      return false;
    }
    templateMemberOffset += static_cast<std::uint32_t>(bytes.size());
    page = true;
    return true;
  }

  model::TTemplateObj* templ = model::FindTemplate(lastTemplateID, attributeList);
  if (templ == nullptr) {
    FailReply("Attribute fetch error. Please contact support.");
    return false;
  }
  const auto trace = [this](const std::string& line) { LogTrace(line); };
  const cip::Result<std::vector<std::uint32_t>> structureMembers =
      discovery::ParseTemplateDefinition(
          std::span<const std::uint8_t>(*expandedHoldingBuff).first(expBufferIndex), *templ, trace);
  if (!structureMembers) {
    FailReply(structureMembers.Error());
    return false;
  }
  templ->fetchedMembers = true;
  for (const std::uint32_t id : *structureMembers)
    AddTemplateId(id);
  AddTemplateToStructureView(*templ);
  LogTrace(kHyphens);
  return true;
}

}  // namespace varnex::fetch
