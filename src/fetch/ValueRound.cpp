#include "fetch/ValueRound.h"

#include <algorithm>

namespace varnex::fetch {

bool ReadableTag(const model::TTagObj& tag) {
  return !tag.systemTag;
}

ValueRound::ValueRound(const model::TagList& tags, const model::TemplateList& templates,
                       const TagWanted& wanted, values::ReadLimits limits,
                       const values::RangeOf& range)
    : tags_(tags), templates_(templates) {
  const auto read = [&](const model::TTagObj& tag) {
    if (!wanted(tag)) return false;
    if (model::IsExternallyVisible(tag)) return true;
    noAccess_.push_back(&tag);
    return false;
  };
  cip::Result<values::ReadPlan> plan = values::PlanReads(tags, templates, read, limits, range);
  if (!plan) {
    error_ = plan.Error();
    return;
  }
  plan_ = std::make_unique<values::ReadPlan>(std::move(*plan));
  collector_ = std::make_unique<values::ValueCollector>(*plan_, tags.size());
}

std::optional<std::span<const std::uint8_t>> ValueRound::Next() {
  if (!plan_) return std::nullopt;
  if (!followUps_.empty()) {
    Awaiting& given = awaited_.emplace_back();
    given.followUp = std::move(followUps_.front());
    followUps_.pop_front();
    ++sent_;
    return std::span<const std::uint8_t>(given.followUp->request);
  }
  if (packet_ >= plan_->packets.size()) return std::nullopt;
  const values::Packet& packet = plan_->packets[packet_];
  // A packet that continues a tag waits until the tag's earlier bytes have come.
  const bool continues = std::any_of(packet.reads.begin(), packet.reads.end(),
                                     [](const values::PlannedRead& p) { return p.offset > 0; });
  if (continues && !awaited_.empty()) return std::nullopt;
  awaited_.push_back(Awaiting{packet_, std::nullopt});
  ++packet_;
  ++sent_;
  return std::span<const std::uint8_t>(packet.request);
}

void ValueRound::Accept(std::span<const std::uint8_t> cipReply) {
  if (awaited_.empty()) return;
  const Awaiting answered = std::move(awaited_.front());
  awaited_.pop_front();
  if (answered.followUp)
    collector_->AcceptFollowUp(*answered.followUp, cipReply);
  else
    collector_->Accept(plan_->packets[answered.packet], cipReply);
  // What the reply asked for again goes before the next packet.
  while (std::optional<values::FollowUp> followUp = collector_->NextFollowUp())
    followUps_.push_back(std::move(*followUp));
}

bool ValueRound::Done() const {
  return !plan_ || (awaited_.empty() && followUps_.empty() && packet_ >= plan_->packets.size());
}

values::ValueMap ValueRound::Finish() {
  values::ValueMap values;
  if (collector_) values = collector_->Take(tags_, templates_);
  for (const model::TTagObj* tag : noAccess_)
    values.emplace(tag, values::Value::Error("no access"));
  return values;
}

}  // namespace varnex::fetch
