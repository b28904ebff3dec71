// One round of value reads: the plan of the wanted tags' reads, the requests to send (each packet
// of the plan, and the follow-ups a reply asks for, which go before the next packet), and the
// values their replies bring. It knows nothing of the transport: whoever drives it sends each
// request Next() gives and hands the CIP replies back to Accept() in the order the requests were
// given. Several requests may be awaited at once: Next() gives another while earlier replies are
// still to come, except a packet that continues a tag whose earlier bytes are still awaited (the
// bytes of a tag are put together in order), which waits until nothing is awaited.
//
//   ValueRound round(tags, templates, wanted, limits);
//   while (!round.Done()) {
//     while (round.Awaited() < window) {
//       const auto request = round.Next();
//       if (!request) break;
//       send(*request);
//     }
//     round.Accept(nextReply());
//   }
//   ValueMap values = round.Finish();
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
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
  // The request that may go now, which is then awaited; none when every packet has gone, or when
  // the next one must wait for the replies awaited (or the round cannot run).
  std::optional<std::span<const std::uint8_t>> Next();
  // The CIP reply (service, status, data) to the oldest request awaited.
  void Accept(std::span<const std::uint8_t> cipReply);
  // Requests given and not yet answered.
  std::size_t Awaited() const { return awaited_.size(); }
  // Every packet and follow-up sent and answered.
  bool Done() const;

  // Every wanted tag's value or error, by tag, held as the bytes read (values::ValueMap::Hold).
  // Once: the round gives up its bytes.
  values::ValueMap Finish();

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
  // A request given and not yet answered: a packet of the plan, or a follow-up.
  struct Awaiting {
    std::size_t packet = 0;
    std::optional<values::FollowUp> followUp;
  };

  std::size_t packet_ = 0;                  // the next packet of the plan
  std::deque<values::FollowUp> followUps_;  // asked for by replies, not yet given
  std::deque<Awaiting> awaited_;            // in the order given
  std::size_t sent_ = 0;
};

}  // namespace varnex::fetch
