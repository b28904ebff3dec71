// The values phase of a collection: once the tag and template lists are complete, every readable
// tag's value is read before the session ends: over the connection when one is open, with up to
// FormOptions::valuesInFlight requests awaited at once; otherwise one request at a time. A read
// that fails gives its tag the error; the others still come.
#include <algorithm>

#include "cip/Connection.h"
#include "fetch/TmnForm.h"

namespace varnex::fetch {

values::ReadLimits TmnForm::ValueReadLimits() const {
  const ConnectedState& connection = channel_.Connection();
  if (connection.open) return values::ConnectedLimits(connection.params.size);
  // The route path's bytes: the entries before the first unused one.
  const auto routeBytes =
      static_cast<std::size_t>(std::find(thePath.begin(), thePath.end(), -1) - thePath.begin());
  return values::UnconnectedLimits(routeBytes);
}

bool TmnForm::BeginValuesIfAsked() {
  if (!valuesWanted_ || valuesRead_) return false;
  valuesRead_ = true;
  valueRound_ =
      std::make_unique<ValueRound>(tagsList, attributeList, ReadableTag, ValueReadLimits());
  if (!valueRound_->Error().empty()) {
    FailReply("Tag values: " + valueRound_->Error());
    return true;
  }
  valueLowerBound_ = valueRound_->LowerBound();
  LogTrace(kHyphens);
  LogTrace("Tag values");
  LogTrace(kHyphens);
  fetchStep = FetchCycle::FCFetchValues;
  valueStepPosted_ = false;
  LogStatus(FetchStepName(fetchStep) + ": " + std::to_string(valueRound_->PlannedPackets()) +
            " requests planned, the fewest the bytes allow " +
            std::to_string(valueRound_->LowerBound()));
  steps_.Post();
  return true;
}

void TmnForm::SendValueRequest() {
  valueStepPosted_ = false;
  if (!valueRound_ || !StepMaySend()) return;
  const std::size_t window =
      channel_.Connection().open
          ? std::clamp<std::size_t>(options_.valuesInFlight, 1, kMostValuesInFlight)
          : 1;
  while (valueRound_->Awaited() < window) {
    const auto request = valueRound_->Next();
    if (!request) break;
    if (!channel_.Send(RequestKind::TagValues, *request)) return;
  }
  if (!valueRound_->Done()) return;  // replies to come
  valueRequests_ = valueRound_->Sent();
  values_ = valueRound_->Finish();
  valueRound_.reset();
  const std::size_t failed = static_cast<std::size_t>(std::count_if(
      values_.begin(), values_.end(), [](const auto& entry) { return entry.second.IsError(); }));
  LogStatus("Fetch tag values complete: " + std::to_string(values_.size()) + " tags, " +
            std::to_string(failed) + " without a value, " + std::to_string(valueRequests_) +
            " requests");
  CompleteCollection();
}

bool TmnForm::ApplyValueReply(const Reply& reply, std::size_t) {
  if (!valueRound_) return false;
  valueRound_->Accept(reply.message);
  return true;
}

void TmnForm::AfterValueReply() {
  // Replies taken one after another are followed by one step.
  if (valueStepPosted_) return;
  valueStepPosted_ = true;
  PostStep(FetchCycle::FCFetchValues);
}

}  // namespace varnex::fetch
