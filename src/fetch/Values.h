// The values phase of a collection: once the tag and template lists are complete, every readable
// tag's value is read before the session ends: over the connection when one is open, with up to
// `inFlight` requests awaited at once on each connection open; otherwise one request at a time. A
// read that fails gives its tag the error; the others still come.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "fetch/Phase.h"
#include "fetch/ValueRound.h"
#include "values/ReadPlan.h"

namespace varnex::fetch {

// Value requests awaited at once over a connection unless told otherwise: one, each sent after
// the reply to the last, which is what controllers are known to take. More overlap the replies'
// waits but are not proven on controllers (an opt-in).
inline constexpr std::size_t kValuesInFlight = 1;
inline constexpr std::size_t kMostValuesInFlight = 16;

// What one value request may carry: the connection's size, or an Unconnected Send's along the
// route.
values::ReadLimits ValueReadLimits(const ConnectedState& connection, const cip::RoutePath& route);

class Values final : public TablePhase<Values> {
 public:
  Values(PhaseContext& context, std::size_t inFlight);

  void Reset() override;
  // Before a collection: whether it reads the values.
  void Prepare(bool wanted);
  // After the listing: true when the values phase started (or halted the collection); false when
  // no values are wanted.
  bool Begin();
  bool Ran() const { return ran_; }
  // FCFetchValues is its step; false for any other.
  bool RunStep(FetchCycle step);
  // The requests the values took, and the fewest their bytes allow.
  std::size_t Requests() const { return requests_; }
  std::size_t LowerBound() const { return lowerBound_; }

 private:
  friend class TablePhase<Values>;
  static std::span<const ReplyHandler<Values>> Handlers();
  void SendValueRequest();
  bool ApplyValueReply(const Reply& reply, std::size_t);
  void AfterValueReply();

  std::size_t inFlight_;
  bool wanted_ = false;
  bool ran_ = false;
  std::unique_ptr<ValueRound> round_;  // while the values are read
  bool stepPosted_ = false;            // the step that sends what the replies taken allow is queued
  std::size_t requests_ = 0;
  std::size_t lowerBound_ = 0;
  // Over several connections: the requests given (numbered in the order given) in flight on each
  // connection, and the replies that came before an earlier one, until it is taken up.
  std::vector<std::deque<std::size_t>> sentOn_;
  std::map<std::size_t, std::vector<std::uint8_t>> held_;
  std::size_t given_ = 0;
  std::size_t accepted_ = 0;
};

}  // namespace varnex::fetch
