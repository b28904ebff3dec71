// The listing: each step sends its request and each handler takes up its reply (Listing.h).
#include "fetch/Listing.h"

#include <algorithm>

#include "cip/Vocabulary.h"
#include "discovery/Replies.h"
#include "discovery/Requests.h"
#include "discovery/Trace.h"
#include "fetch/Internal.h"

namespace varnex::fetch {

using namespace internal;
using discovery::Hex;
using discovery::kHyphens;

std::span<const ReplyHandler<Listing>> Listing::Handlers() {
  static constexpr ReplyHandler<Listing> kHandlers[] = {
      {RequestKind::ControllerTags, &Listing::ApplyControllerTagListReply, nullptr},
      {RequestKind::ProgramTags, &Listing::ApplyProgramTagListReply, nullptr},
      {RequestKind::ControllerTagsWithDetails, &Listing::ApplyControllerTagListReply, nullptr},
      {RequestKind::ProgramTagsWithDetails, &Listing::ApplyProgramTagListReply, nullptr},
      {RequestKind::TemplateAttributes, &Listing::ApplyTemplateAttributesReply,
       &Listing::AfterTemplateAttributes},
      {RequestKind::ReadTemplate, &Listing::ApplyReadTemplateReply, &Listing::AfterReadTemplate},
  };
  return kHandlers;
}

void Listing::Reset() {
  ResetForAnotherListing();
  symbolDetailsRefused_ = false;
}

void Listing::ResetForAnotherListing() {
  programFetching.clear();
  instanceID = 0;
  lastStatusResponse = 6;
  lastTemplateID = 0;
  requested_.clear();
  definitions_.clear();
  lastListedInstance_.reset();
  symbolDetailsAsked_ = false;
  programIndex_ = 0;
  visitedPrograms_.clear();
  templatesRead_ = 0;
  spread_ = pumpPosted_ = false;
  walks_.clear();
  work_.clear();
  asked_.clear();
  programsWalked_ = 0;
  membersOf_.clear();
}

void Listing::Begin() {
  Status(FetchStepName(FetchCycle::FCFetchControllerTags));
  if (const std::size_t open = ctx_.Link().OpenConnections(); open > 1) BeginSpread(open);
  ctx_.Post(FetchCycle::FCFetchControllerTags);
}

bool Listing::RunStep(FetchCycle step) {
  if (spread_) {
    switch (step) {
      case FetchCycle::FCFetchControllerTags:
      case FetchCycle::FCFetchProgramTags:
      case FetchCycle::FCFetchTemplateSize:
      case FetchCycle::FCFetchTemplateMembers:
        Pump();
        return true;
      default:
        return false;
    }
  }
  switch (step) {
    case FetchCycle::FCFetchControllerTags:
      SendControllerTagListRequest();
      return true;
    case FetchCycle::FCFetchProgramTags:
      FetchNextProgramTags();
      return true;
    case FetchCycle::FCFetchTemplateSize:
      SendTemplateAttributesRequest();
      return true;
    case FetchCycle::FCFetchTemplateMembers:
      SendReadTemplateRequest();
      return true;
    default:
      return false;
  }
}

void Listing::ReportTemplateProgress() {
  ctx_.ReportProgress({Progress::Phase::Templates, templatesRead_, ctx_.Data().templates.size()});
}

void Listing::AdvanceAfterTagList() {
  switch (ctx_.Step()) {
    case FetchCycle::FCFetchControllerTags:
      if (BeginProgramTags()) return;
      if (BeginTemplatesIfAny()) return;
      ctx_.PhaseDone();
      break;
    case FetchCycle::FCFetchProgramTags:
      if (BeginTemplatesIfAny()) return;
      ctx_.PhaseDone();
      break;
    default:
      break;
  }
}

bool Listing::BeginProgramTags() {
  if (ctx_.Data().programNames.empty()) return false;
  Trace(kHyphens);
  Trace("Program tags");
  Trace(kHyphens);
  lastStatusResponse = 0;
  programFetching.clear();
  programIndex_ = 0;
  visitedPrograms_.clear();
  Status(FetchStepName(FetchCycle::FCFetchProgramTags));
  ctx_.Post(FetchCycle::FCFetchProgramTags);
  return true;
}

bool Listing::BeginTemplatesIfAny() {
  if (ctx_.Data().templates.empty()) return false;
  ReportTemplateProgress();
  Trace(kHyphens);
  Trace("Template sizes");
  Trace(kHyphens);
  Status(FetchStepName(FetchCycle::FCFetchTemplateSize));
  ctx_.Post(FetchCycle::FCFetchTemplateSize);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Symbol lists

// The attributes a symbol list asks: over a connection also the software-control word and the
// external access, unless the controller refused them once (before revision 18).
discovery::SymbolAttributes Listing::ListAttributes() {
  symbolDetailsAsked_ = ctx_.Link().Connection().open && !symbolDetailsRefused_;
  return symbolDetailsAsked_ ? discovery::SymbolAttributes::Details
                             : discovery::SymbolAttributes::Basic;
}

void Listing::SendControllerTagListRequest() {
  if (!ctx_.MaySend()) return;
  const discovery::SymbolAttributes attributes = ListAttributes();
  if (!ctx_.Link().Send(symbolDetailsAsked_ ? RequestKind::ControllerTagsWithDetails
                                            : RequestKind::ControllerTags,
                        discovery::ControllerTagListRequest(instanceID, attributes)))
    return;
  Status("Fetch instance ID: " + Hex(instanceID, 8));
}

void Listing::SendProgramTagListRequest() {
  if (!ctx_.MaySend()) return;
  const cip::Result<std::vector<std::uint8_t>> request =
      discovery::ProgramTagListRequest(programFetching, instanceID, ListAttributes());
  if (!request) return;  // names that cannot be sent are skipped by the program walk
  if (instanceID == 0) Status("Fetch program: " + programFetching);
  if (!ctx_.Link().Send(
          symbolDetailsAsked_ ? RequestKind::ProgramTagsWithDetails : RequestKind::ProgramTags,
          *request))
    return;
  Status("Fetch instance ID: " + Hex(instanceID, 8));
}

bool Listing::ApplyControllerTagListReply(const Reply& reply, std::size_t) {
  if (spread_) return SpreadTagListReply(reply);
  if (!TagListReply(reply, false)) return false;
  if (lastStatusResponse == cip::kStatusPartialTransfer) {
    ctx_.Post(FetchCycle::FCFetchControllerTags);
  } else {
    Status("Fetch controller(global) tags complete");
    AdvanceAfterTagList();
  }
  return true;
}

bool Listing::ApplyProgramTagListReply(const Reply& reply, std::size_t) {
  if (spread_) return SpreadTagListReply(reply);
  if (!TagListReply(reply, true)) return false;
  if (lastStatusResponse == cip::kStatusSuccess)
    Status("Fetch program: " + programFetching + " complete");
  ctx_.Post(FetchCycle::FCFetchProgramTags);
  return true;
}

bool Listing::TagListReply(const Reply& reply, bool programScope) {
  lastStatusResponse = reply.generalStatus;
  if (symbolDetailsAsked_ && reply.generalStatus != cip::kStatusSuccess &&
      reply.generalStatus != cip::kStatusPartialTransfer) {
    // A controller that does not know attributes 6 and 10 refuses the whole list: the same page
    // is asked again without them, and so is every list after it.
    symbolDetailsRefused_ = true;
    Status("External access and alias refused (general status " + Hex(reply.generalStatus, 2) +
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
    ctx_.Fail("Symbol list does not advance past instance " + Hex(instanceID, 8));
    return false;
  }
  ctx_.ReportProgress({Progress::Phase::Symbols, ctx_.Data().tags.size(), 0});
  return true;
}

bool Listing::ParseSymbolEntry(cip::Reader& cursor, bool programScope, std::size_t& listed) {
  const auto trace = [this](const std::string& line) { Trace(line); };
  cip::Result<discovery::SymbolEntry> entry =
      discovery::ParseSymbolEntry(cursor, programScope ? programFetching : std::string(),
                                  lastListedInstance_, trace, kTraceDataOffset,
                                  symbolDetailsAsked_ ? discovery::SymbolAttributes::Details
                                                      : discovery::SymbolAttributes::Basic);
  if (!entry) {
    ctx_.Fail(entry.Error());
    return false;
  }
  model::TTagObj& tag = *entry->tag;
  instanceID = tag.instanceID;
  // A controller starts the next page at the instance named, so the last entry of a page comes
  // again first on the next: it is listed once.
  if (entry->repeated) return true;
  lastListedInstance_ = tag.instanceID;
  if (tag.systemTag && tag.programTag)
    ctx_.Data().programNames.push_back(tag.ProgramNameForProgramTag());
  if (!tag.systemTag && !tag.atomicTag) ctx_.Data().templates.Add(tag.TypeCode());
  ctx_.Data().tags.push_back(std::move(entry->tag));
  ++listed;
  return true;
}

// Moves programFetching to the next program to read (or to the empty name when none is left):
// each listed program once, letter case ignored, skipping names no request can carry.
bool Listing::ChooseNextProgram(bool advance) {
  if (advance && programIndex_ < ctx_.Data().programNames.size()) ++programIndex_;
  while (programIndex_ < ctx_.Data().programNames.size()) {
    const std::string& name = ctx_.Data().programNames[programIndex_];
    const std::string key = Lower(name);
    const bool visited =
        std::find(visitedPrograms_.begin(), visitedPrograms_.end(), key) != visitedPrograms_.end();
    if (visited) {
      ++programIndex_;
      continue;
    }
    visitedPrograms_.push_back(key);
    if (const auto request = discovery::ProgramTagListRequest(name, 0); !request) {
      Status(request.Error(), Colour::Red);
    } else {
      programFetching = name;
      return true;
    }
    ++programIndex_;
  }
  programFetching.clear();
  return false;
}

void Listing::FetchNextProgramTags() {
  if (!ctx_.MaySend()) return;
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
    Status(FetchStepName(FetchCycle::FCFetchProgramTags) + " complete");
    AdvanceAfterTagList();
    return;
  }
  SendProgramTagListRequest();
}

// ---------------------------------------------------------------------------------------------
// Template attributes

void Listing::SendTemplateAttributesRequest() {
  if (!ctx_.MaySend()) return;
  lastTemplateID = ctx_.Data().templates.NextForSize();
  if (lastTemplateID == 0) {
    Status("Fetch template sizes complete");
    lastTemplateID = 0;
    lastStatusResponse = 0;
    ctx_.Post(FetchCycle::FCFetchTemplateMembers);
    return;
  }
  if (SendTemplateAttributesBatch()) return;
  requested_ = {lastTemplateID};
  if (!ctx_.Link().Send(RequestKind::TemplateAttributes,
                        discovery::TemplateAttributesRequest(lastTemplateID)))
    return;
  Status("Fetch template ID: " + Hex(lastTemplateID, 4));
}

// Over a connection, the attributes of as many templates as one packet takes.
bool Listing::SendTemplateAttributesBatch() {
  if (!ctx_.Link().Connection().open) return false;
  std::vector<std::uint32_t> ids;
  std::vector<std::vector<std::uint8_t>> requests;
  for (const auto& templ : ctx_.Data().templates) {
    if (templ->fetchedStructure) continue;
    ids.push_back(templ->instanceID);
    requests.push_back(discovery::TemplateAttributesRequest(templ->instanceID));
    if (ids.size() == kBatchCandidates) break;
  }
  const std::vector<std::size_t> replySizes(requests.size(), kTemplateAttributesReplySize);
  const std::size_t n = ctx_.Link().BatchFits(requests, replySizes);
  if (n < 2) return false;  // a single request, as without a connection
  ids.resize(n);
  requests.resize(n);
  requested_ = ids;
  if (!ctx_.Link().SendBatch(RequestKind::TemplateAttributes, requests)) return true;
  for (const std::uint32_t id : ids)
    Status("Fetch template ID: " + Hex(id, 4));
  return true;
}

bool Listing::ApplyTemplateAttributesReply(const Reply& reply, std::size_t index) {
  if (spread_) return SpreadAttributesReply(reply, index);
  if (index < requested_.size()) lastTemplateID = requested_[index];
  lastStatusResponse = reply.generalStatus;
  return ParseTemplateAttributes(model::FindTemplate(lastTemplateID, ctx_.Data().templates), reply);
}

bool Listing::ParseTemplateAttributes(model::TTemplateObj* templ, const Reply& reply) {
  if (templ == nullptr) {
    ctx_.Fail("Template size fetch error. Please contact support.");
    return false;
  }
  cip::Reader cursor(reply.data);
  const auto trace = [this](const std::string& line) { Trace(line); };
  const auto warn = [this](const std::string& line) { Status(line, Colour::Red); };
  if (const cip::Result<void> parsed =
          discovery::ParseTemplateAttributes(cursor, *templ, trace, warn, kTraceDataOffset);
      !parsed) {
    ctx_.Fail(parsed.Error());
    return false;
  }
  return true;
}

void Listing::AfterTemplateAttributes() {
  if (spread_) {
    SpreadWorkDone();
    return;
  }
  ctx_.Post(FetchCycle::FCFetchTemplateSize);
}

// ---------------------------------------------------------------------------------------------
// Template members

std::uint32_t Listing::DefinitionBytesHeld(std::uint32_t id) const {
  const auto held = definitions_.find(id);
  return held == definitions_.end() ? 0 : static_cast<std::uint32_t>(held->second.bytes.size());
}

void Listing::SendReadTemplateRequest() {
  if (!ctx_.MaySend()) return;
  if (lastTemplateID == 0) {
    Status("Fetch template members");
    Trace(kHyphens);
    Trace("Template members");
    Trace(kHyphens);
  }
  requested_.clear();
  // After a page of a single definition the same template goes on; otherwise the next one not
  // read yet is chosen (it may be one a batch left cut short: it goes on from where it stopped).
  if (lastTemplateID == 0 || lastStatusResponse == 0) {
    lastTemplateID = ctx_.Data().templates.NextForMembers();
    if (lastTemplateID != 0 && SendReadTemplateBatch()) return;
  }
  if (lastTemplateID == 0) {
    Status("Fetch template members complete");
    if (ctx_.Data().templates.NextForSize() != 0) {
      Status("Check for more templates to fetch");
      ctx_.SetStep(FetchCycle::FCFetchProgramTags);
      AdvanceAfterTagList();
    } else {
      ctx_.PhaseDone();
    }
    return;
  }
  const model::TTemplateObj* templ = model::FindTemplate(lastTemplateID, ctx_.Data().templates);
  if (templ == nullptr) {
    ctx_.Fail("Template members fetch error. Please contact support.");
    return;
  }
  const std::uint32_t offset = DefinitionBytesHeld(lastTemplateID);
  const std::int64_t count = static_cast<std::int64_t>(templ->DefinitionWords()) * 4 - 20 -
                             static_cast<std::int64_t>(offset);
  if (count <= 0) {
    ctx_.Fail("Template " + Hex(lastTemplateID, 4) + ": its definition size of " +
              std::to_string(templ->DefinitionWords()) +
              " words leaves nothing to read at offset " + std::to_string(offset));
    return;
  }
  requested_ = {lastTemplateID};
  const std::vector<std::uint8_t> request = discovery::ReadTemplateRequest(
      lastTemplateID, offset, static_cast<std::uint16_t>(count & 0xFFFF));
  if (!ctx_.Link().Send(RequestKind::ReadTemplate, request)) return;
  if (offset == 0)
    Status("Fetch template members ID: " + Hex(lastTemplateID, 4));
  else
    ctx_.View().RewriteLastStatusLine(ctx_.View().LastStatusLine() + ".");
}

// Over a connection, the definitions of as many templates as one packet takes, each from where
// it stopped: a definition cut short in one batch goes on in the next, beside the others.
bool Listing::SendReadTemplateBatch() {
  if (!ctx_.Link().Connection().open) return false;
  std::vector<std::uint32_t> ids;
  std::vector<std::uint32_t> offsets;
  std::vector<std::vector<std::uint8_t>> requests;
  std::vector<std::size_t> replySizes;
  for (const auto& templ : ctx_.Data().templates) {
    if (!templ->fetchedStructure || templ->fetchedMembers) continue;
    const auto held = definitions_.find(templ->instanceID);
    if (held != definitions_.end() && held->second.complete) continue;  // read once earlier are
    const std::uint32_t offset = DefinitionBytesHeld(templ->instanceID);
    const std::int64_t count =
        static_cast<std::int64_t>(templ->DefinitionWords()) * 4 - 20 - offset;
    // A definition with nothing to read or more than one request can ask for goes alone.
    if (count <= 0 || count > 0xFFFF) break;
    ids.push_back(templ->instanceID);
    offsets.push_back(offset);
    requests.push_back(discovery::ReadTemplateRequest(templ->instanceID, offset,
                                                      static_cast<std::uint16_t>(count)));
    replySizes.push_back(kReadTemplateReplyHeader + static_cast<std::size_t>(count));
    if (ids.size() == kBatchCandidates) break;
  }
  const std::size_t n = ctx_.Link().BatchFits(requests, replySizes);
  if (n < 2 || ids.front() != lastTemplateID) return false;
  ids.resize(n);
  offsets.resize(n);
  requests.resize(n);
  requested_ = ids;
  if (!ctx_.Link().SendBatch(RequestKind::ReadTemplate, requests)) return true;
  // Definitions that go on add a dot to the line of the last one begun, as single pages do.
  if (std::any_of(offsets.begin(), offsets.end(), [](std::uint32_t o) { return o != 0; }))
    ctx_.View().RewriteLastStatusLine(ctx_.View().LastStatusLine() + ".");
  for (std::size_t i = 0; i < n; ++i)
    if (offsets[i] == 0) Status("Fetch template members ID: " + Hex(ids[i], 4));
  return true;
}

bool Listing::ApplyReadTemplateReply(const Reply& reply, std::size_t index) {
  if (spread_) return SpreadDefinitionReply(reply, index);
  if (index < requested_.size()) lastTemplateID = requested_[index];
  lastStatusResponse = reply.generalStatus;
  HeldDefinition& held = definitions_[lastTemplateID];
  if (held.bytes.size() + reply.data.size() > static_cast<std::size_t>(kExpansionBufferSize)) {
    ctx_.Fail("Template " + Hex(lastTemplateID, 4) + ": its definition does not fit the " +
              std::to_string(kExpansionBufferSize) + "-byte buffer");
    return false;
  }
  held.bytes.insert(held.bytes.end(), reply.data.begin(), reply.data.end());

  if (lastStatusResponse == cip::kStatusPartialTransfer) {
    // The next page starts after the bytes received, whatever their number.
    if (reply.data.empty()) {
      ctx_.Fail("Template " + Hex(lastTemplateID, 4) +
                ": a page of its definition brought no bytes");
      return false;
    }
    return true;
  }
  held.complete = true;
  return ReadCompleteDefinitions();
}

bool Listing::ReadCompleteDefinitions() {
  for (;;) {
    const std::uint32_t id = ctx_.Data().templates.NextForMembers();
    const auto held = definitions_.find(id);
    if (id == 0 || held == definitions_.end() || !held->second.complete) return true;
    const std::vector<std::uint8_t> definition = std::move(held->second.bytes);
    definitions_.erase(held);
    model::TTemplateObj* templ = model::FindTemplate(id, ctx_.Data().templates);
    if (templ == nullptr) {
      ctx_.Fail("Attribute fetch error. Please contact support.");
      return false;
    }
    const auto trace = [this](const std::string& line) { Trace(line); };
    const cip::Result<std::vector<std::uint32_t>> structureMembers =
        discovery::ParseTemplateDefinition(definition, *templ, trace);
    if (!structureMembers) {
      ctx_.Fail(structureMembers.Error());
      return false;
    }
    templ->fetchedMembers = true;
    for (const std::uint32_t member : *structureMembers)
      ctx_.Data().templates.Add(member);
    ctx_.AddToStructures(*templ);
    Trace(kHyphens);
    ++templatesRead_;
    ReportTemplateProgress();
  }
}

void Listing::AfterReadTemplate() {
  if (spread_) {
    SpreadWorkDone();
    return;
  }
  // After a batch the next request is chosen afresh: the definitions it left cut short go on
  // from where each stopped.
  if (requested_.size() > 1) lastStatusResponse = cip::kStatusSuccess;
  ctx_.Post(FetchCycle::FCFetchTemplateMembers);
}

}  // namespace varnex::fetch
