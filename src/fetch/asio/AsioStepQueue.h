// IStepQueue on an Asio event loop: each Post queues one call of the handler; it runs after the
// handler that posted it has returned, in the order posted, among whatever else the loop has
// queued meanwhile.
#pragma once

#include <asio/io_context.hpp>
#include <functional>
#include <memory>

#include "fetch/Platform.h"

namespace varnex::fetch::asio_adapters {

class AsioStepQueue final : public IStepQueue {
 public:
  explicit AsioStepQueue(asio::io_context& io);
  ~AsioStepQueue() override;
  AsioStepQueue(const AsioStepQueue&) = delete;
  AsioStepQueue& operator=(const AsioStepQueue&) = delete;

  void SetHandler(std::function<void()> onStep) override;
  void Post() override;

 private:
  asio::io_context& io_;
  // Shared with the queued calls, so that a call still queued when the queue goes does nothing.
  std::shared_ptr<std::function<void()>> handler_;
};

}  // namespace varnex::fetch::asio_adapters
