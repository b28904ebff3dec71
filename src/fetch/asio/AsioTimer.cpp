#include "fetch/asio/AsioTimer.h"

#include <asio/steady_timer.hpp>
#include <cstdint>
#include <utility>

namespace varnex::fetch::asio_adapters {

struct AsioTimer::State {
  explicit State(asio::io_context& io) : timer(io) {}
  asio::steady_timer timer;
  std::function<void()> handler;
  int interval = 0;
  bool enabled = false;
  bool running = false;
  std::uint64_t generation = 0;  // bumped whenever the period starts anew or stops
};

namespace {

using Clock = std::chrono::steady_clock;

void Arm(const std::shared_ptr<AsioTimer::State>& state, Clock::time_point due) {
  state->timer.expires_at(due);
  state->running = true;
  const std::uint64_t generation = state->generation;
  state->timer.async_wait([state, generation](const std::error_code& error) {
    if (error || generation != state->generation) return;
    const Clock::time_point fired = state->timer.expiry();
    if (state->handler) {
      const std::function<void()> handler = state->handler;  // it may replace itself
      handler();
    }
    if (generation != state->generation) return;  // stopped or restarted by the handler
    // The next period follows this one; a loop that fell behind starts a fresh one.
    const auto period = std::chrono::milliseconds(state->interval);
    Clock::time_point next = fired + period;
    if (next <= Clock::now()) next = Clock::now() + period;
    Arm(state, next);
  });
}

void Update(const std::shared_ptr<AsioTimer::State>& state) {
  ++state->generation;
  state->running = false;
  state->timer.cancel();
  if (state->enabled && state->interval > 0) {
    Arm(state, Clock::now() + std::chrono::milliseconds(state->interval));
  }
}

}  // namespace

AsioTimer::AsioTimer(asio::io_context& io) : state_(std::make_shared<State>(io)) {}

AsioTimer::~AsioTimer() {
  state_->handler = nullptr;
  state_->enabled = false;
  Update(state_);
}

void AsioTimer::SetHandler(std::function<void()> onTimer) {
  state_->handler = std::move(onTimer);
}

void AsioTimer::SetInterval(int milliseconds) {
  if (milliseconds == state_->interval) return;
  state_->interval = milliseconds;
  Update(state_);  // a new interval starts a new period
}

int AsioTimer::Interval() const {
  return state_->interval;
}

void AsioTimer::SetEnabled(bool enabled) {
  if (enabled == state_->enabled) return;  // enabling an enabled timer keeps its period running
  state_->enabled = enabled;
  Update(state_);
}

bool AsioTimer::Enabled() const {
  return state_->enabled;
}

std::chrono::milliseconds AsioTimer::Remaining() const {
  if (!state_->running) return std::chrono::milliseconds(0);
  const auto left = state_->timer.expiry() - Clock::now();
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(left));
}

}  // namespace varnex::fetch::asio_adapters
