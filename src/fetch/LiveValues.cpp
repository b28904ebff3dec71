// Live values: with the view's "Values" choice and a live timer, a complete collection keeps its
// session (and its connection) and, once a second, reads the values of the tags whose rows the
// view shows. A round is the plan of those tags' reads sent one request after another as the
// values phase sends them; the next round starts only at a tick after this one has ended, so
// rounds never overlap and a slow controller only spaces them out. Everything goes through the
// step queue and the socket's notifications: the view is asked which tags it shows and told
// which were read, and never waits.
//
// The live values end with the next "Fetch", the choice turned off, FormDestroy (Forward Close
// when a connection is open, UnRegisterSession, the socket closed), or a failure: a reply that
// cannot be read or is not answered (its red line, then the session ends the same way), a socket
// lost (its red line). The values read last stay; a failed round changes none of them.
#include "fetch/LiveValues.h"

#include <algorithm>

#include "fetch/TmnForm.h"
#include "views/TagPaths.h"
#include "views/ValueText.h"

namespace varnex::fetch {

bool TmnForm::LiveValues() const {
  return live_ && live_->active;
}

std::size_t TmnForm::LiveRounds() const {
  return live_ ? live_->rounds : 0;
}

std::size_t TmnForm::LiveRoundsDeferred() const {
  return live_ ? live_->deferred : 0;
}

const values::Value* TmnForm::TagValue(const std::string& tagPath) const {
  if (values_.empty()) return nullptr;
  if (!live_) return views::ValueAtPath(tagsList, values_, tagPath);
  const auto tag = live_->byPath.find(tagPath);
  if (tag == live_->byPath.end()) return nullptr;
  const auto value = values_.find(tag->second);
  return value != values_.end() ? &value->second : nullptr;
}

const values::Value* TmnForm::ElementValue(const std::string& tagPath,
                                           std::uint64_t element) const {
  const values::Value* whole = TagValue(tagPath);
  if (whole == nullptr || whole->IsError()) return whole;
  if (whole->kind != values::Value::Kind::Array) return nullptr;
  std::uint64_t first = 0;
  if (live_) {
    const auto tag = live_->byPath.find(tagPath);
    const auto range =
        tag != live_->byPath.end() ? live_->firsts.find(tag->second) : live_->firsts.end();
    if (range != live_->firsts.end()) first = range->second;
  }
  if (element < first || element - first >= whole->items.size()) return nullptr;
  return &whole->items[element - first];
}

void TmnForm::ValuesChoiceChanged() {
  if (!view_.ValuesChoice()) EndLive();
}

bool TmnForm::LiveWanted() const {
  return options_.liveTimer != nullptr && view_.ValuesChoice();
}

bool TmnForm::BeginLiveIfAsked() {
  if (!LiveWanted() || valuesRead_) return false;
  valuesRead_ = true;
  abortFetch = true;
  SetWatchdog(false);
  LogStatus("Collection complete");
  view_.SetButtonCaption("Fetch");
  LoadTagsTree();

  live_ = std::make_unique<LiveState>();
  for (const auto& tag : tagsList) {
    if (!views::IsAddressableTag(*tag)) continue;
    std::string path =
        tag->progamName.empty() ? std::string() : views::ProgramScopePath(tag->progamName);
    views::AppendTagName(path, tag->symbolName);
    live_->byPath.try_emplace(std::move(path), tag.get());
  }
  live_->active = true;
  EndCollection(CollectionOutcome::Complete, "Collection complete");
  LogStatus("Live values: the tags in view, every second");
  options_.liveTimer->SetInterval(kLiveIntervalMs);
  options_.liveTimer->SetEnabled(true);
  LiveTick();  // the first round at once
  return true;
}

void TmnForm::LiveTick() {
  if (!LiveValues()) return;
  if (live_->round) {
    ++live_->deferred;
    return;
  }
  if (!socket_.Connected()) {
    LiveLost("Connection to the controller lost");
    return;
  }
  live_->wanted.clear();
  live_->paths.clear();
  live_->ranges.clear();
  // An array whose element rows are in view is read in part: the elements shown (a tag shown
  // whole as well, or its rows in two places, gets the span of them all).
  std::unordered_set<const model::TTagObj*> whole;
  for (const TagInView& shown : view_.TagsInView()) {
    const auto tag = live_->byPath.find(shown.path);
    if (tag == live_->byPath.end()) continue;
    const model::TTagObj* t = tag->second;
    if (live_->wanted.insert(t).second) live_->paths.push_back(shown.path);
    if (shown.count == 0) {
      whole.insert(t);
      continue;
    }
    const auto [at, added] =
        live_->ranges.try_emplace(t, values::ElementRange{shown.first, shown.count});
    if (!added) {
      const std::uint64_t end =
          std::max(at->second.first + at->second.count, shown.first + shown.count);
      at->second.first = std::min(at->second.first, shown.first);
      at->second.count = end - at->second.first;
    }
  }
  for (const model::TTagObj* t : whole)
    live_->ranges.erase(t);
  if (live_->wanted.empty()) return;
  const values::ReadLimits limits = ValueReadLimits();
  const auto& wanted = live_->wanted;
  const auto& ranges = live_->ranges;
  live_->round = std::make_unique<ValueRound>(
      tagsList, attributeList,
      [&wanted](const model::TTagObj& tag) { return ReadableTag(tag) && wanted.contains(&tag); },
      limits,
      [&ranges](const model::TTagObj& tag) -> std::optional<values::ElementRange> {
        const auto range = ranges.find(&tag);
        if (range == ranges.end()) return std::nullopt;
        return range->second;
      });
  if (!live_->round->Error().empty()) {
    EndLive("Live values: " + live_->round->Error());
    return;
  }
  steps_.Post();
}

bool TmnForm::LiveStep() {
  if (!LiveValues()) return false;
  if (!live_->round) return true;
  if (!socket_.Connected()) {
    LiveLost("Connection to the controller lost");
    return true;
  }
  // One request at a time: a round is mostly one request, and the view is not kept waiting.
  if (live_->round->Awaited() > 0) return true;
  if (const auto request = live_->round->Next()) {
    channel_.Send(RequestKind::LiveValues, *request);
    return true;
  }
  if (live_->round->Done()) FinishLiveRound();
  return true;
}

bool TmnForm::ApplyLiveReply(const Reply& reply, std::size_t) {
  if (!LiveValues() || !live_->round) return false;
  live_->round->Accept(reply.message);
  return true;
}

void TmnForm::AfterLiveReply() {
  steps_.Post();
}

void TmnForm::FinishLiveRound() {
  // Only the tags of this round keep a value: what the view no longer shows is let go.
  values_ = live_->round->Finish();
  live_->round.reset();
  live_->firsts.clear();
  for (const auto& [tag, range] : live_->ranges)
    live_->firsts.emplace(tag, range.first);
  ++live_->rounds;
  view_.LiveValuesRead(live_->paths);
}

void TmnForm::EndLive(const std::string& redLine) {
  if (!LiveValues()) return;
  live_->active = false;
  live_->round.reset();
  options_.liveTimer->SetEnabled(false);
  if (!redLine.empty()) LogStatus(redLine, Colour::Red);
  if (socket_.Connected()) {
    if (channel_.Connection().open) channel_.CloseConnection(false);
    channel_.UnRegisterSession();
    socket_.Flush();
  }
  SetWatchdog(false);
  LogStatus("Live values ended");
  channel_.Close();
}

void TmnForm::LiveLost(const std::string& redLine) {
  if (!LiveValues()) return;
  live_->active = false;
  live_->round.reset();
  options_.liveTimer->SetEnabled(false);
  SetWatchdog(false);
  if (!redLine.empty()) LogStatus(redLine, Colour::Red);
  LogStatus("Live values ended");
  channel_.Close();
}

}  // namespace varnex::fetch
