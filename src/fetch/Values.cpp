// The values phase (Values.h).
#include "fetch/Values.h"

#include <algorithm>

#include "cip/Connection.h"
#include "discovery/Trace.h"

namespace varnex::fetch {

values::ReadLimits ValueReadLimits(const ConnectedState& connection, const cip::RoutePath& route) {
  if (connection.open) return values::ConnectedLimits(connection.params.size);
  // The route path's bytes: the entries before the first unused one.
  const auto routeBytes =
      static_cast<std::size_t>(std::find(route.begin(), route.end(), -1) - route.begin());
  return values::UnconnectedLimits(routeBytes);
}

Values::Values(PhaseContext& context, std::size_t inFlight)
    : TablePhase(context), inFlight_(inFlight) {}

std::span<const ReplyHandler<Values>> Values::Handlers() {
  static constexpr ReplyHandler<Values> kHandlers[] = {
      {RequestKind::TagValues, &Values::ApplyValueReply, &Values::AfterValueReply},
  };
  return kHandlers;
}

void Values::Reset() {
  wanted_ = ran_ = stepPosted_ = false;
  round_.reset();
  requests_ = lowerBound_ = 0;
  sentOn_.clear();
  held_.clear();
  given_ = accepted_ = 0;
}

void Values::Prepare(bool wanted) {
  Reset();
  wanted_ = wanted;
}

bool Values::Begin() {
  if (!wanted_ || ran_) return false;
  ran_ = true;
  CollectionData& data = ctx_.Data();
  round_ = std::make_unique<ValueRound>(data.tags, data.templates, ReadableTag,
                                        ValueReadLimits(ctx_.Link().Connection(), data.route));
  if (!round_->Error().empty()) {
    ctx_.Fail("Tag values: " + round_->Error());
    return true;
  }
  lowerBound_ = round_->LowerBound();
  Trace(discovery::kHyphens);
  Trace("Tag values");
  Trace(discovery::kHyphens);
  stepPosted_ = false;
  Status(FetchStepName(FetchCycle::FCFetchValues) + ": " +
         std::to_string(round_->PlannedPackets()) +
         " requests planned, the fewest the bytes allow " + std::to_string(round_->LowerBound()));
  ctx_.Post(FetchCycle::FCFetchValues);
  return true;
}

bool Values::RunStep(FetchCycle step) {
  if (step != FetchCycle::FCFetchValues) return false;
  SendValueRequest();
  return true;
}

void Values::SendValueRequest() {
  stepPosted_ = false;
  if (!round_ || !ctx_.MaySend()) return;
  Channel& channel = ctx_.Link();
  const std::size_t window =
      channel.Connection().open ? std::clamp<std::size_t>(inFlight_, 1, kMostValuesInFlight) : 1;
  if (const std::size_t connections = channel.OpenConnections(); connections > 1) {
    // Every connection has its window; the replies are taken up in the order the requests were
    // given, whichever connection brings them first.
    sentOn_.resize(connections);
    bool more = true;
    while (more) {
      more = false;
      for (std::size_t c = 0; c < connections; ++c) {
        if (channel.InFlightOn(c) >= window) continue;
        const auto request = round_->Next();
        if (!request) break;
        if (!channel.Send(RequestKind::TagValues, *request, c)) return;
        sentOn_[c].push_back(given_++);
        more = true;
      }
    }
  } else {
    while (round_->Awaited() < window) {
      const auto request = round_->Next();
      if (!request) break;
      if (!channel.Send(RequestKind::TagValues, *request)) return;
    }
  }
  if (!round_->Done()) return;  // replies to come
  requests_ = round_->Sent();
  values::ValueMap& read = ctx_.Data().values;
  read = round_->Finish();
  round_.reset();
  const std::size_t failed = read.Errors();
  Status("Fetch tag values complete: " + std::to_string(read.size()) + " tags, " +
         std::to_string(failed) + " without a value, " + std::to_string(requests_) + " requests");
  ctx_.PhaseDone();
}

bool Values::ApplyValueReply(const Reply& reply, std::size_t) {
  if (!round_) return false;
  const std::size_t connection = ctx_.Link().ReplyConnection();
  if (connection >= sentOn_.size() || sentOn_[connection].empty()) {
    round_->Accept(reply.message);
    return true;
  }
  const std::size_t index = sentOn_[connection].front();
  sentOn_[connection].pop_front();
  if (index != accepted_) {
    held_.emplace(index, std::vector<std::uint8_t>(reply.message.begin(), reply.message.end()));
    return true;
  }
  round_->Accept(reply.message);
  ++accepted_;
  for (auto next = held_.find(accepted_); next != held_.end(); next = held_.find(accepted_)) {
    round_->Accept(next->second);
    held_.erase(next);
    ++accepted_;
  }
  return true;
}

void Values::AfterValueReply() {
  // Replies taken one after another are followed by one step.
  if (stepPosted_) return;
  stepPosted_ = true;
  ctx_.Post(FetchCycle::FCFetchValues);
}

}  // namespace varnex::fetch
