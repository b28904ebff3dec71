#include "fetch/ValueRound.h"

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
  if (!awaiting_) {
    if (!followUp_ && packet_ >= plan_->packets.size()) return std::nullopt;
    awaiting_ = true;
    ++sent_;
  }
  if (followUp_) return std::span<const std::uint8_t>(followUp_->request);
  return std::span<const std::uint8_t>(plan_->packets[packet_].request);
}

void ValueRound::Accept(std::span<const std::uint8_t> cipReply) {
  if (!awaiting_) return;
  awaiting_ = false;
  if (followUp_) {
    collector_->AcceptFollowUp(*followUp_, cipReply);
  } else {
    collector_->Accept(plan_->packets[packet_], cipReply);
    ++packet_;
  }
  // What the reply asked for again goes before the next packet.
  followUp_ = collector_->NextFollowUp();
}

bool ValueRound::Done() const {
  return !plan_ || (!awaiting_ && !followUp_ && packet_ >= plan_->packets.size());
}

values::ValueMap ValueRound::Finish() const {
  values::ValueMap values;
  if (collector_) values = collector_->Finish(tags_, templates_);
  for (const model::TTagObj* tag : noAccess_)
    values.emplace(tag, values::Value::Error("no access"));
  return values;
}

}  // namespace varnex::fetch
