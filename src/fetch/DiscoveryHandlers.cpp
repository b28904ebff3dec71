// The discovery steps: each sends its request and handles its reply. The presence check, the
// controller-scope and program-scope symbol lists (page by page, each program once), the template
// attributes, and the template definitions (page by page by byte offset) that end in the
// Structures tree.
#include <algorithm>

#include "cip/Vocabulary.h"
#include "discovery/Requests.h"
#include "fetch/Internal.h"
#include "fetch/TmnForm.h"

namespace varnex::fetch {

using namespace internal;
using discovery::Hex;

namespace {

// Candidates looked at for one Multiple Service Packet: more than any connection size can take.
constexpr std::size_t kBatchCandidates = 512;
// Reply size of a template attribute request: the reply header and four attributes.
constexpr std::size_t kTemplateAttributesReplySize = 34;
// Reply header of a Read Template reply before its bytes.
constexpr std::size_t kReadTemplateReplyHeader = 4;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Presence check

void TmnForm::SendCheckPlcPresent() {
  if (!StepMaySend()) return;
  if (!channel_.Send(RequestKind::PresenceCheck, discovery::PresenceCheckRequest())) return;
  LogStatus(FetchStepName(fetchStep));
}

// Any reply with general status 0 or 6 counts, whatever its service.
bool TmnForm::ApplyPresenceReply(const Reply& reply, std::size_t) {
  // A complete reply too short to carry a general status (an encapsulation error) is a failure.
  const std::span<const std::uint8_t> frame = reply.frame;
  const bool present = frame.size() > static_cast<std::size_t>(cip::kReplyGeneralStatus) &&
                       (frame[cip::kReplyGeneralStatus] == cip::kStatusSuccess ||
                        frame[cip::kReplyGeneralStatus] == cip::kStatusPartialTransfer);
  if (!present) {
    FailReply("Test PLC present failure");
    return false;
  }
  LogStatus("PLC present");
  AfterPresence();
  return true;
}

// ---------------------------------------------------------------------------------------------
// Symbol lists

// The attributes a symbol list asks: over a connection also the software-control word and the
// external access, unless the controller refused them once (before revision 18).
discovery::SymbolAttributes TmnForm::ListAttributes() {
  symbolDetailsAsked_ = channel_.Connection().open && !symbolDetailsRefused_;
  return symbolDetailsAsked_ ? discovery::SymbolAttributes::Details
                             : discovery::SymbolAttributes::Basic;
}

void TmnForm::SendControllerTagListRequest() {
  if (!StepMaySend()) return;
  const discovery::SymbolAttributes attributes = ListAttributes();
  if (!channel_.Send(symbolDetailsAsked_ ? RequestKind::ControllerTagsWithDetails
                                         : RequestKind::ControllerTags,
                     discovery::ControllerTagListRequest(instanceID, attributes)))
    return;
  LogStatus("Fetch instance ID: " + Hex(instanceID, 8));
}

void TmnForm::SendProgramTagListRequest() {
  if (!StepMaySend()) return;
  const cip::Result<std::vector<std::uint8_t>> request =
      discovery::ProgramTagListRequest(programFetching, instanceID, ListAttributes());
  if (!request) return;  // names that cannot be sent are skipped by the program walk
  if (instanceID == 0) LogStatus("Fetch program: " + programFetching);
  if (!channel_.Send(
          symbolDetailsAsked_ ? RequestKind::ProgramTagsWithDetails : RequestKind::ProgramTags,
          *request))
    return;
  LogStatus("Fetch instance ID: " + Hex(instanceID, 8));
}

bool TmnForm::ApplyControllerTagListReply(const Reply& reply, std::size_t) {
  if (!TagListReply(reply, false)) return false;
  if (lastStatusResponse == cip::kStatusPartialTransfer) {
    PostStep(FetchCycle::FCFetchControllerTags);
  } else {
    LogStatus("Fetch controller(global) tags complete");
    AdvanceAfterTagList();
  }
  return true;
}

bool TmnForm::ApplyProgramTagListReply(const Reply& reply, std::size_t) {
  if (!TagListReply(reply, true)) return false;
  if (lastStatusResponse == cip::kStatusSuccess)
    LogStatus("Fetch program: " + programFetching + " complete");
  PostStep(FetchCycle::FCFetchProgramTags);
  return true;
}

bool TmnForm::TagListReply(const Reply& reply, bool programScope) {
  lastStatusResponse = reply.generalStatus;
  if (symbolDetailsAsked_ && reply.generalStatus != cip::kStatusSuccess &&
      reply.generalStatus != cip::kStatusPartialTransfer) {
    // A controller that does not know attributes 6 and 10 refuses the whole list: the same page
    // is asked again without them, and so is every list after it.
    symbolDetailsRefused_ = true;
    LogStatus("External access and alias refused (general status " + Hex(reply.generalStatus, 2) +
              "): listing names, types and dimensions only");
    if (programScope) {
      SendProgramTagListRequest();
    } else {
      SendControllerTagListRequest();
    }
    return false;
  }
  cip::Reader cursor(reply.data);
  std::size_t listed = 0;
  while (!cursor.AtEnd()) {
    if (!ParseSymbolEntry(cursor, programScope, listed)) return false;
  }
  // Another page asked from the same instance would bring the same entries again.
  if (lastStatusResponse == cip::kStatusPartialTransfer && listed == 0) {
    FailReply("Symbol list does not advance past instance " + Hex(instanceID, 8));
    return false;
  }
  ReportProgress({Progress::Phase::Symbols, tagsList.size(), 0});
  return true;
}

bool TmnForm::ParseSymbolEntry(cip::Reader& cursor, bool programScope, std::size_t& listed) {
  const auto trace = [this](const std::string& line) { LogTrace(line); };
  cip::Result<discovery::SymbolEntry> entry =
      discovery::ParseSymbolEntry(cursor, programScope ? programFetching : std::string(),
                                  lastListedInstance_, trace, kTraceDataOffset,
                                  symbolDetailsAsked_ ? discovery::SymbolAttributes::Details
                                                      : discovery::SymbolAttributes::Basic);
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
  if (tag.systemTag && tag.programTag) programNames.push_back(tag.ProgramNameForProgramTag());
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
  if (SendTemplateAttributesBatch()) return;
  requested_ = {lastTemplateID};
  if (!channel_.Send(RequestKind::TemplateAttributes,
                     discovery::TemplateAttributesRequest(lastTemplateID)))
    return;
  LogStatus("Fetch template ID: " + Hex(lastTemplateID, 4));
}

// Over a connection, the attributes of as many templates as one packet takes.
bool TmnForm::SendTemplateAttributesBatch() {
  if (!channel_.Connection().open) return false;
  std::vector<std::uint32_t> ids;
  std::vector<std::vector<std::uint8_t>> requests;
  for (const auto& templ : attributeList) {
    if (templ->fetchedStructure) continue;
    ids.push_back(templ->instanceID);
    requests.push_back(discovery::TemplateAttributesRequest(templ->instanceID));
    if (ids.size() == kBatchCandidates) break;
  }
  const std::vector<std::size_t> replySizes(requests.size(), kTemplateAttributesReplySize);
  const std::size_t n = channel_.BatchFits(requests, replySizes);
  if (n < 2) return false;  // a single request, as without a connection
  ids.resize(n);
  requests.resize(n);
  requested_ = ids;
  if (!channel_.SendBatch(RequestKind::TemplateAttributes, requests)) return true;
  for (const std::uint32_t id : ids)
    LogStatus("Fetch template ID: " + Hex(id, 4));
  return true;
}

bool TmnForm::ApplyTemplateAttributesReply(const Reply& reply, std::size_t index) {
  if (index < requested_.size()) lastTemplateID = requested_[index];
  lastStatusResponse = reply.generalStatus;
  model::TTemplateObj* templ = model::FindTemplate(lastTemplateID, attributeList);
  if (templ == nullptr) {
    FailReply("Template size fetch error. Please contact support.");
    return false;
  }
  cip::Reader cursor(reply.data);
  const auto trace = [this](const std::string& line) { LogTrace(line); };
  const auto warn = [this](const std::string& line) { LogStatus(line, Colour::Red); };
  if (const cip::Result<void> parsed =
          discovery::ParseTemplateAttributes(cursor, *templ, trace, warn, kTraceDataOffset);
      !parsed) {
    FailReply(parsed.Error());
    return false;
  }
  return true;
}

void TmnForm::AfterTemplateAttributes() {
  PostStep(FetchCycle::FCFetchTemplateSize);
}

// ---------------------------------------------------------------------------------------------
// Template members

std::uint32_t TmnForm::DefinitionBytesHeld(std::uint32_t id) const {
  const auto held = definitions_.find(id);
  return held == definitions_.end() ? 0 : static_cast<std::uint32_t>(held->second.bytes.size());
}

void TmnForm::SendReadTemplateRequest() {
  if (!StepMaySend()) return;
  if (lastTemplateID == 0) {
    LogStatus("Fetch template members");
    LogTrace(kHyphens);
    LogTrace("Template members");
    LogTrace(kHyphens);
  }
  requested_.clear();
  // After a page of a single definition the same template goes on; otherwise the next one not
  // read yet is chosen (it may be one a batch left cut short: it goes on from where it stopped).
  if (lastTemplateID == 0 || lastStatusResponse == 0) {
    lastTemplateID = NextTemplateForMembers();
    if (lastTemplateID != 0 && SendReadTemplateBatch()) return;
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
  const std::uint32_t offset = DefinitionBytesHeld(lastTemplateID);
  const std::int64_t count =
      static_cast<std::int64_t>(templ->att4) * 4 - 20 - static_cast<std::int64_t>(offset);
  if (count <= 0) {
    FailReply("Template " + Hex(lastTemplateID, 4) + ": its definition size of " +
              std::to_string(templ->att4) + " words leaves nothing to read at offset " +
              std::to_string(offset));
    return;
  }
  requested_ = {lastTemplateID};
  const std::vector<std::uint8_t> request = discovery::ReadTemplateRequest(
      lastTemplateID, offset, static_cast<std::uint16_t>(count & 0xFFFF));
  if (!channel_.Send(RequestKind::ReadTemplate, request)) return;
  if (offset == 0)
    LogStatus("Fetch template members ID: " + Hex(lastTemplateID, 4));
  else
    view_.RewriteLastStatusLine(view_.LastStatusLine() + ".");
}

// Over a connection, the definitions of as many templates as one packet takes, each from where
// it stopped: a definition cut short in one batch goes on in the next, beside the others.
bool TmnForm::SendReadTemplateBatch() {
  if (!channel_.Connection().open) return false;
  std::vector<std::uint32_t> ids;
  std::vector<std::uint32_t> offsets;
  std::vector<std::vector<std::uint8_t>> requests;
  std::vector<std::size_t> replySizes;
  for (const auto& templ : attributeList) {
    if (!templ->fetchedStructure || templ->fetchedMembers) continue;
    const auto held = definitions_.find(templ->instanceID);
    if (held != definitions_.end() && held->second.complete) continue;  // read once earlier are
    const std::uint32_t offset = DefinitionBytesHeld(templ->instanceID);
    const std::int64_t count = static_cast<std::int64_t>(templ->att4) * 4 - 20 - offset;
    // A definition with nothing to read or more than one request can ask for goes alone.
    if (count <= 0 || count > 0xFFFF) break;
    ids.push_back(templ->instanceID);
    offsets.push_back(offset);
    requests.push_back(discovery::ReadTemplateRequest(templ->instanceID, offset,
                                                      static_cast<std::uint16_t>(count)));
    replySizes.push_back(kReadTemplateReplyHeader + static_cast<std::size_t>(count));
    if (ids.size() == kBatchCandidates) break;
  }
  const std::size_t n = channel_.BatchFits(requests, replySizes);
  if (n < 2 || ids.front() != lastTemplateID) return false;
  ids.resize(n);
  offsets.resize(n);
  requests.resize(n);
  requested_ = ids;
  if (!channel_.SendBatch(RequestKind::ReadTemplate, requests)) return true;
  // Definitions that go on add a dot to the line of the last one begun, as single pages do.
  if (std::any_of(offsets.begin(), offsets.end(), [](std::uint32_t o) { return o != 0; }))
    view_.RewriteLastStatusLine(view_.LastStatusLine() + ".");
  for (std::size_t i = 0; i < n; ++i)
    if (offsets[i] == 0) LogStatus("Fetch template members ID: " + Hex(ids[i], 4));
  return true;
}

bool TmnForm::ApplyReadTemplateReply(const Reply& reply, std::size_t index) {
  if (index < requested_.size()) lastTemplateID = requested_[index];
  lastStatusResponse = reply.generalStatus;
  HeldDefinition& held = definitions_[lastTemplateID];
  if (held.bytes.size() + reply.data.size() > static_cast<std::size_t>(kExpansionBufferSize)) {
    FailReply("Template " + Hex(lastTemplateID, 4) + ": its definition does not fit the " +
              std::to_string(kExpansionBufferSize) + "-byte buffer");
    return false;
  }
  held.bytes.insert(held.bytes.end(), reply.data.begin(), reply.data.end());

  if (lastStatusResponse == cip::kStatusPartialTransfer) {
    // The next page starts after the bytes received, whatever their number.
    if (reply.data.empty()) {
      FailReply("Template " + Hex(lastTemplateID, 4) +
                ": a page of its definition brought no bytes");
      return false;
    }
    return true;
  }
  held.complete = true;
  return ReadCompleteDefinitions();
}

bool TmnForm::ReadCompleteDefinitions() {
  for (;;) {
    const std::uint32_t id = NextTemplateForMembers();
    const auto held = definitions_.find(id);
    if (id == 0 || held == definitions_.end() || !held->second.complete) return true;
    const std::vector<std::uint8_t> definition = std::move(held->second.bytes);
    definitions_.erase(held);
    model::TTemplateObj* templ = model::FindTemplate(id, attributeList);
    if (templ == nullptr) {
      FailReply("Attribute fetch error. Please contact support.");
      return false;
    }
    const auto trace = [this](const std::string& line) { LogTrace(line); };
    const cip::Result<std::vector<std::uint32_t>> structureMembers =
        discovery::ParseTemplateDefinition(definition, *templ, trace);
    if (!structureMembers) {
      FailReply(structureMembers.Error());
      return false;
    }
    templ->fetchedMembers = true;
    for (const std::uint32_t member : *structureMembers)
      AddTemplateId(member);
    AddTemplateToStructureView(*templ);
    LogTrace(kHyphens);
    ++templatesRead_;
    ReportTemplateProgress();
  }
}

void TmnForm::AfterReadTemplate() {
  // After a batch the next request is chosen afresh: the definitions it left cut short go on
  // from where each stopped.
  if (requested_.size() > 1) lastStatusResponse = cip::kStatusSuccess;
  PostStep(FetchCycle::FCFetchTemplateMembers);
}

}  // namespace varnex::fetch
