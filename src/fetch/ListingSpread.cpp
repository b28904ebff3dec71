// The listing spread over several connections (Listing.h). Each connection has at most one
// request in flight; a free one takes, in this order, the next page of a walk not in flight, the
// attributes of templates not yet sized, or the definitions of templates sized and not yet read.
// Tags are kept by walk and templates are completed as they come; at the end the tags are put in
// scope order (the controller, then each program in the order the controller names them), the
// templates in the order one connection finds them (the tags' types in tag order, then each
// definition's structures after it), and the Structures tree is built in that order.
#include <algorithm>

#include "cip/Vocabulary.h"
#include "discovery/Replies.h"
#include "discovery/Requests.h"
#include "discovery/Trace.h"
#include "fetch/Internal.h"
#include "fetch/Listing.h"

namespace varnex::fetch {

using namespace internal;
using discovery::Hex;

namespace {

std::string OnConnection(std::size_t connection) {
  return " (connection " + std::to_string(connection + 1) + ")";
}

}  // namespace

// Clears the spread state and makes one walk with an empty program name and instance 0, which is
// the controller scope. It also gives every connection an idle Work entry. visitedPrograms_ and
// symbolDetailsRefused_ are left as they are, so programs already seen and a refusal already given
// carry over.
void Listing::BeginSpread(std::size_t connections) {
  spread_ = true;
  pumpPosted_ = false;
  walks_.clear();
  walks_.emplace_back();
  work_.assign(connections, Work{});
  asked_.clear();
  programsWalked_ = 0;
  membersOf_.clear();
}

// pumpPosted_ stays true until Pump clears it. So any number of replies handled before the posted
// step runs post FCFetchControllerTags only once.
void Listing::PostPump() {
  if (pumpPosted_) return;
  pumpPosted_ = true;
  ctx_.Post(FetchCycle::FCFetchControllerTags);
}

void Listing::Pump() {
  // The flag is cleared first so that replies handled after this pump can post another one.
  pumpPosted_ = false;
  if (!ctx_.MaySend()) return;
  Channel& link = ctx_.Link();
  for (std::size_t c = 0; c < work_.size(); ++c) {
    // A connection takes new work only when nothing is in flight on it and no Work is recorded for
    // it.
    if (link.InFlightOn(c) > 0 || work_[c].kind != Work::Kind::None) continue;
    // Symbol pages come first, then attributes, then definitions. Each sender returns false only
    // when it has nothing to ask; true means it tried, whether or not the send went.
    if (!SendWalkPage(c) && !SendAttributesOn(c) && !SendDefinitionsOn(c)) continue;
    if (!link.Connected()) return;  // a request that could not go halted the collection
  }
  // The listing ends only when no connection has a reply pending and every walk and every template
  // is finished.
  if (link.InFlight() == 0 && SpreadDone()) FinishSpread();
}

bool Listing::SpreadDone() const {
  if (std::any_of(walks_.begin(), walks_.end(), [](const Walk& w) { return !w.done; }))
    return false;
  // Templates with instance ID 0 are never asked, so they do not hold the end back.
  for (const auto& templ : ctx_.Data().templates)
    if (templ->instanceID != 0 && (!templ->fetchedStructure || !templ->fetchedMembers))
      return false;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Walks

bool Listing::SendWalkPage(std::size_t connection) {
  // Walks are tried in the order they were made, controller scope first. A walk has at most one
  // page in flight, so a scope's pages follow one another even over many connections.
  const auto next =
      std::find_if(walks_.begin(), walks_.end(), [](const Walk& w) { return !w.done && !w.busy; });
  if (next == walks_.end()) return false;
  Walk& walk = *next;
  const bool details = !symbolDetailsRefused_;
  const discovery::SymbolAttributes attributes =
      details ? discovery::SymbolAttributes::Details : discovery::SymbolAttributes::Basic;
  const bool program = !walk.program.empty();
  std::vector<std::uint8_t> request;
  if (program) {
    cip::Result<std::vector<std::uint8_t>> built =
        discovery::ProgramTagListRequest(walk.program, walk.instance, attributes);
    if (!built) {  // cannot happen: the name was tried when its walk was made
      walk.done = true;
      return false;
    }
    request = std::move(*built);
  } else {
    request = discovery::ControllerTagListRequest(walk.instance, attributes);
  }
  const RequestKind kind =
      program ? (details ? RequestKind::ProgramTagsWithDetails : RequestKind::ProgramTags)
              : (details ? RequestKind::ControllerTagsWithDetails : RequestKind::ControllerTags);
  // The program's opening status is shown only for the first page of its walk.
  if (program && walk.instance == 0 && !walk.lastListed)
    Status("Fetch program: " + walk.program + OnConnection(connection));
  // When the send fails, the walk stays free and nothing is recorded. Returning true lets Pump
  // check whether the connection is still up.
  if (!ctx_.Link().Send(kind, request, connection)) return true;
  walk.busy = true;
  // The recorded details flag tells the reply which attributes the page asked for, even if a
  // refusal changes symbolDetailsRefused_ in the meantime.
  work_[connection] = {
      Work::Kind::Walk, static_cast<std::size_t>(next - walks_.begin()), details, {}};
  Status("Fetch instance ID: " + Hex(walk.instance, 8));
  return true;
}

bool Listing::SpreadTagListReply(const Reply& reply) {
  const std::size_t connection = ctx_.Link().ReplyConnection();
  // This is a copy, because the connection's Work is reset before the reply is used.
  const Work work = connection < work_.size() ? work_[connection] : Work{};
  if (work.kind != Work::Kind::Walk || work.walk >= walks_.size()) {
    ctx_.Fail("Symbol list reply on connection " + std::to_string(connection + 1) +
              " that asked for none");
    return false;
  }
  work_[connection] = Work{};
  Walk& walk = walks_[work.walk];
  walk.busy = false;
  // The walk is neither advanced nor ended here. The next pump therefore asks the same page again,
  // with basic attributes only.
  if (work.details && reply.generalStatus != cip::kStatusSuccess &&
      reply.generalStatus != cip::kStatusPartialTransfer) {
    // As with one connection: the page is asked again without the details, and so is every list
    // after it.
    if (!symbolDetailsRefused_)
      Status("External access and alias refused (general status " + Hex(reply.generalStatus, 2) +
             "): listing names, types and dimensions only");
    symbolDetailsRefused_ = true;
    PostPump();
    return true;
  }
  const auto trace = [this](const std::string& line) { Trace(line); };
  const discovery::SymbolAttributes attributes =
      work.details ? discovery::SymbolAttributes::Details : discovery::SymbolAttributes::Basic;
  CollectionData& data = ctx_.Data();
  cip::Reader cursor(reply.data);
  std::size_t listed = 0;
  while (!cursor.AtEnd()) {
    cip::Result<discovery::SymbolEntry> entry = discovery::ParseSymbolEntry(
        cursor, walk.program, walk.lastListed, trace, kTraceDataOffset, attributes);
    if (!entry) {
      ctx_.Fail(entry.Error());
      return false;
    }
    model::TTagObj& tag = *entry->tag;
    // walk.instance follows every entry, repeated ones included, and the next page's request
    // carries it.
    walk.instance = tag.instanceID;
    // An entry reported as repeated is neither kept nor counted, so it cannot advance lastListed.
    if (entry->repeated) continue;
    walk.lastListed = tag.instanceID;
    // A system program tag names a program. Its name is appended to programNames, which
    // WalkNewPrograms reads.
    if (tag.systemTag && tag.programTag)
      data.programNames.push_back(tag.ProgramNameForProgramTag());
    if (!tag.systemTag && !tag.atomicTag) data.templates.Add(tag.TypeCode());
    walk.tags.push_back(std::move(entry->tag));
    ++listed;
  }
  // A partial page with no new tag would ask for the same page forever, so the collection fails
  // instead.
  if (reply.generalStatus == cip::kStatusPartialTransfer && listed == 0) {
    ctx_.Fail("Symbol list does not advance past instance " + Hex(walk.instance, 8));
    return false;
  }
  // Any status other than partial transfer ends the walk.
  if (reply.generalStatus != cip::kStatusPartialTransfer) {
    walk.done = true;
    Status(walk.program.empty() ? std::string("Fetch controller(global) tags complete")
                                : "Fetch program: " + walk.program + " complete");
  }
  // Only controller-scope pages name programs. Walks for them start after each such page, so
  // program pages can run while the controller pages continue.
  if (walk.program.empty()) WalkNewPrograms();
  std::size_t tags = 0;
  // The progress count is the tags of all walks together.
  for (const Walk& w : walks_)
    tags += w.tags.size();
  ctx_.ReportProgress({Progress::Phase::Symbols, tags, 0});
  PostPump();
  return true;
}

// Each program the controller scope names gets one walk (letter case ignored; a name no request
// can carry is skipped with its line, as with one connection).
void Listing::WalkNewPrograms() {
  // programsWalked_ keeps its place between calls, so each name in programNames is looked at once.
  // For example, "Main" and later "MAIN" give one walk, because both lower to "main". A name whose
  // request cannot be built stays in visitedPrograms_ and is not tried again.
  const std::vector<std::string>& names = ctx_.Data().programNames;
  for (; programsWalked_ < names.size(); ++programsWalked_) {
    const std::string& name = names[programsWalked_];
    const std::string key = Lower(name);
    if (std::find(visitedPrograms_.begin(), visitedPrograms_.end(), key) != visitedPrograms_.end())
      continue;
    visitedPrograms_.push_back(key);
    if (const auto request = discovery::ProgramTagListRequest(name, 0); !request) {
      Status(request.Error(), Colour::Red);
      continue;
    }
    Walk walk;
    walk.program = name;
    walks_.push_back(std::move(walk));
  }
}

// ---------------------------------------------------------------------------------------------
// Templates

bool Listing::SendAttributesOn(std::size_t connection) {
  // At most kBatchCandidates templates are gathered, those not yet sized and not asked on another
  // connection.
  std::vector<std::uint32_t> ids;
  std::vector<std::vector<std::uint8_t>> requests;
  for (const auto& templ : ctx_.Data().templates) {
    if (templ->fetchedStructure || templ->instanceID == 0 || asked_.contains(templ->instanceID))
      continue;
    ids.push_back(templ->instanceID);
    requests.push_back(discovery::TemplateAttributesRequest(templ->instanceID));
    if (ids.size() == kBatchCandidates) break;
  }
  if (ids.empty()) return false;
  const std::vector<std::size_t> replySizes(requests.size(), kTemplateAttributesReplySize);
  // BatchFits is clamped to between 1 and the candidate count. With 10 candidates and a fit of 3,
  // three go as a batch. With a fit of 0, the first goes alone.
  const std::size_t n = std::max<std::size_t>(
      1, std::min(ids.size(), ctx_.Link().BatchFits(requests, replySizes, connection)));
  ids.resize(n);
  requests.resize(n);
  const bool sent =
      n > 1 ? ctx_.Link().SendBatch(RequestKind::TemplateAttributes, requests, connection)
            : ctx_.Link().Send(RequestKind::TemplateAttributes, requests[0], connection);
  if (!sent) return true;
  // asked_ keeps other connections from asking the same templates until SpreadWorkDone releases
  // them.
  asked_.insert(ids.begin(), ids.end());
  for (const std::uint32_t id : ids)
    Status("Fetch template ID: " + Hex(id, 4));
  work_[connection] = {Work::Kind::Attributes, 0, false, std::move(ids)};
  return true;
}

bool Listing::SpreadAttributesReply(const Reply& reply, std::size_t index) {
  const std::size_t connection = ctx_.Link().ReplyConnection();
  const Work* work = connection < work_.size() ? &work_[connection] : nullptr;
  // A reply outside the connection's recorded attribute work gives a null template to
  // ParseTemplateAttributes.
  model::TTemplateObj* templ =
      work != nullptr && work->kind == Work::Kind::Attributes && index < work->ids.size()
          ? model::FindTemplate(work->ids[index], ctx_.Data().templates)
          : nullptr;
  return ParseTemplateAttributes(templ, reply);
}

// Templates are picked that are sized but not yet read, and not in flight.
bool Listing::SendDefinitionsOn(std::size_t connection) {
  std::vector<std::uint32_t> ids;
  std::vector<std::vector<std::uint8_t>> requests;
  std::vector<std::size_t> replySizes;
  bool fresh = false;
  for (const auto& templ : ctx_.Data().templates) {
    const std::uint32_t id = templ->instanceID;
    if (!templ->fetchedStructure || templ->fetchedMembers || id == 0 || asked_.contains(id))
      continue;
    // Starting at the bytes already held lets a definition read in pages carry on from its last
    // page.
    const std::uint32_t offset = DefinitionBytesHeld(id);
    // The count is what is left of the definition. For 100 words and 200 bytes held: 100*4 - 20 -
    // 200 = 180 bytes.
    const std::int64_t count =
        static_cast<std::int64_t>(templ->DefinitionWords()) * 4 - 20 - offset;
    // A size that leaves nothing to read fails the collection. True is returned so that no other
    // work goes on this connection in this pump.
    if (count <= 0) {
      ctx_.Fail("Template " + Hex(id, 4) + ": its definition size of " +
                std::to_string(templ->DefinitionWords()) +
                " words leaves nothing to read at offset " + std::to_string(offset));
      return true;
    }
    // More than one request can ask for goes alone, asking what one request can.
    if (count > 0xFFFF && !ids.empty()) break;
    ids.push_back(id);
    fresh = fresh || offset == 0;
    requests.push_back(
        discovery::ReadTemplateRequest(id, offset, static_cast<std::uint16_t>(count & 0xFFFF)));
    // Each reply is expected to be its header plus the bytes asked.
    replySizes.push_back(kReadTemplateReplyHeader + static_cast<std::size_t>(count & 0xFFFF));
    // A definition too large for one request closes the batch, so it is asked alone.
    if (count > 0xFFFF || ids.size() == kBatchCandidates) break;
  }
  if (ids.empty()) return false;
  const std::size_t n = std::max<std::size_t>(
      1, std::min(ids.size(), ctx_.Link().BatchFits(requests, replySizes, connection)));
  ids.resize(n);
  requests.resize(n);
  const bool sent = n > 1 ? ctx_.Link().SendBatch(RequestKind::ReadTemplate, requests, connection)
                          : ctx_.Link().Send(RequestKind::ReadTemplate, requests[0], connection);
  if (!sent) return true;
  asked_.insert(ids.begin(), ids.end());
  // The status is shown only for templates whose first page is being asked.
  for (const std::uint32_t id : ids)
    if (DefinitionBytesHeld(id) == 0) Status("Fetch template members ID: " + Hex(id, 4));
  work_[connection] = {Work::Kind::Definitions, 0, false, std::move(ids)};
  return true;
}

bool Listing::SpreadDefinitionReply(const Reply& reply, std::size_t index) {
  const std::size_t connection = ctx_.Link().ReplyConnection();
  const Work* work = connection < work_.size() ? &work_[connection] : nullptr;
  if (work == nullptr || work->kind != Work::Kind::Definitions || index >= work->ids.size()) {
    ctx_.Fail("Template members fetch error. Please contact support.");
    return false;
  }
  const std::uint32_t id = work->ids[index];
  // The held entry is made on a template's first page and kept across pages until the last one
  // comes.
  HeldDefinition& held = definitions_[id];
  // The bytes held plus this page may not exceed 32768. For example, 30000 held plus a 3000-byte
  // page fails.
  if (held.bytes.size() + reply.data.size() > static_cast<std::size_t>(kExpansionBufferSize)) {
    ctx_.Fail("Template " + Hex(id, 4) + ": its definition does not fit the " +
              std::to_string(kExpansionBufferSize) + "-byte buffer");
    return false;
  }
  held.bytes.insert(held.bytes.end(), reply.data.begin(), reply.data.end());
  // After a partial page the template is still unread. Once SpreadWorkDone drops it from asked_,
  // SendDefinitionsOn asks it again from the new offset.
  if (reply.generalStatus == cip::kStatusPartialTransfer) {
    if (reply.data.empty()) {
      ctx_.Fail("Template " + Hex(id, 4) + ": a page of its definition brought no bytes");
      return false;
    }
    return true;  // the next page goes when a connection is free
  }
  // The entry is erased on the last page, so a later read of this template would start from offset
  // 0.
  const std::vector<std::uint8_t> definition = std::move(held.bytes);
  definitions_.erase(id);
  model::TTemplateObj* templ = model::FindTemplate(id, ctx_.Data().templates);
  if (templ == nullptr) {
    ctx_.Fail("Attribute fetch error. Please contact support.");
    return false;
  }
  const auto trace = [this](const std::string& line) { Trace(line); };
  cip::Result<std::vector<std::uint32_t>> structureMembers =
      discovery::ParseTemplateDefinition(definition, *templ, trace);
  if (!structureMembers) {
    ctx_.Fail(structureMembers.Error());
    return false;
  }
  templ->fetchedMembers = true;
  // Structures named by the definition join the template list, so they get sized and read in turn.
  for (const std::uint32_t member : *structureMembers)
    ctx_.Data().templates.Add(member);
  // membersOf_ keeps the definition's order of member structures, which FinishSpread follows.
  membersOf_[id] = std::move(*structureMembers);
  Trace(discovery::kHyphens);
  ++templatesRead_;
  ReportTemplateProgress();
  return true;
}

void Listing::SpreadWorkDone() {
  // The answering connection's templates are released from asked_, and its Work is cleared so Pump
  // gives it new work.
  const std::size_t connection = ctx_.Link().ReplyConnection();
  if (connection < work_.size()) {
    for (const std::uint32_t id : work_[connection].ids)
      asked_.erase(id);
    work_[connection] = Work{};
  }
  PostPump();
}

// ---------------------------------------------------------------------------------------------
// The end

void Listing::FinishSpread() {
  spread_ = false;
  CollectionData& data = ctx_.Data();
  // Tags are moved walk by walk: the controller scope first, then the programs in the order their
  // walks were made.
  for (Walk& walk : walks_)
    for (std::unique_ptr<model::TTagObj>& tag : walk.tags)
      data.tags.push_back(std::move(tag));
  walks_.clear();

  // The order one connection finds the templates in: the tags' types in tag order, then the
  // structures each definition names, after it, level by level.
  std::vector<std::uint32_t> order;
  std::set<std::uint32_t> placed;
  const auto place = [&](std::uint32_t id) {
    if (placed.insert(id).second) order.push_back(id);
  };
  for (const auto& tag : data.tags)
    if (!tag->systemTag && !tag->atomicTag) place(tag->TypeCode());
  // order grows while it is read, so members are themselves expanded later, level by level. For
  // example, with tag types A, B, where A names C and B names A and D, the order is A, B, C, D.
  for (std::size_t i = 0; i < order.size(); ++i) {
    const auto members = membersOf_.find(order[i]);
    if (members == membersOf_.end()) continue;
    for (const std::uint32_t member : members->second)
      place(member);
  }
  data.templates.Arrange(order);
  // Only templates whose definitions were read are added to the Structures tree, in the arranged
  // order.
  for (const auto& templ : data.templates)
    if (templ->fetchedMembers) ctx_.AddToStructures(*templ);
  membersOf_.clear();
  Status("Fetch template members complete");
  ctx_.PhaseDone();
}

}  // namespace varnex::fetch
