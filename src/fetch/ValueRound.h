// One round of value reads: the plan of the wanted tags' reads, the requests to send one after
// another (each packet of the plan, and the follow-ups its reply asks for before the next one),
// and the values their replies bring. It knows nothing of the transport: whoever drives it sends
// each request Next() gives and hands the CIP reply back to Accept().
//
//   ValueRound round(tags, templates, wanted, limits);
//   while (auto request = round.Next()) Accept(send(*request));
//   ValueMap values = round.Finish();
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/LL.h"
#include "values/Collect.h"
#include "values/ReadPlan.h"
#include "values/Value.h"

namespace varnex::fetch {

using TagWanted = std::function<bool(const model::TTagObj&)>;

// The tags a round reads unless told otherwise: every tag that holds data (not a system entry)
// and whose external access is not None.
bool ReadableTag(const model::TTagObj& tag);

class ValueRound {
 public:
  // The wanted tags are planned at once; a tag whose external access is None is not read (its
  // value is "no access"). The lists must outlive the round and stay as they are. `range`: the
  // part of an array tag to read (values::PlanReads).
  ValueRound(const model::TagList& tags, const model::TemplateList& templates,
             const TagWanted& wanted, values::ReadLimits limits, const values::RangeOf& range = {});
  ValueRound(const ValueRound&) = delete;
  ValueRound& operator=(const ValueRound&) = delete;

  // Why nothing can be read (the limits carry no read); empty when the round can run.
  const std::string& Error() const { return error_; }
  // The request to send next, or none once every packet and follow-up has been answered (or the
  // round cannot run). Asking again before its reply came gives the same request.
  std::optional<std::span<const std::uint8_t>> Next();
  // The CIP reply (service, status, data) to the request Next() gave last.
  void Accept(std::span<const std::uint8_t> cipReply);
  bool Done() const;

  // Every wanted tag's value or error, by tag.
  values::ValueMap Finish() const;

  // What the round costs: its requests, those sent so far, the fewest the bytes allow.
  std::size_t PlannedPackets() const { return plan_ ? plan_->packets.size() : 0; }
  std::size_t Sent() const { return sent_; }
  std::size_t LowerBound() const { return plan_ ? plan_->lowerBound : 0; }

 private:
  const model::TagList& tags_;
  const model::TemplateList& templates_;
  std::vector<const model::TTagObj*> noAccess_;
  std::unique_ptr<values::ReadPlan> plan_;
  std::unique_ptr<values::ValueCollector> collector_;
  std::string error_;
  std::size_t packet_ = 0;  // the next packet of the plan
  std::optional<values::FollowUp> followUp_;
  bool awaiting_ = false;  // a request was given and its reply has not come
  std::size_t sent_ = 0;
};

}  // namespace varnex::fetch
