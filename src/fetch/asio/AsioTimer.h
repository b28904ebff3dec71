// ITimer over an Asio steady timer. Enabling an enabled timer keeps its period running; giving an
// enabled timer a different interval starts the period anew; a timer without a positive interval
// does not fire. Periods follow each other without drift.
#pragma once

#include <asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <memory>

#include "fetch/Platform.h"

namespace varnex::fetch::asio_adapters {

class AsioTimer final : public ITimer {
 public:
  explicit AsioTimer(asio::io_context& io);
  ~AsioTimer() override;
  AsioTimer(const AsioTimer&) = delete;
  AsioTimer& operator=(const AsioTimer&) = delete;

  void SetHandler(std::function<void()> onTimer) override;
  void SetInterval(int milliseconds) override;
  int Interval() const override;
  void SetEnabled(bool enabled) override;
  bool Enabled() const override;

  // Time left of the running period; zero when the timer is not running (for the tests).
  std::chrono::milliseconds Remaining() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace varnex::fetch::asio_adapters
