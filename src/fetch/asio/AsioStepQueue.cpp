#include "fetch/asio/AsioStepQueue.h"

#include <asio/post.hpp>
#include <utility>

namespace varnex::fetch::asio_adapters {

AsioStepQueue::AsioStepQueue(asio::io_context& io)
    : io_(io), handler_(std::make_shared<std::function<void()>>()) {}

AsioStepQueue::~AsioStepQueue() {
  *handler_ = nullptr;
}

void AsioStepQueue::SetHandler(std::function<void()> onStep) {
  *handler_ = std::move(onStep);
}

void AsioStepQueue::Post() {
  // Handlers posted to one io_context run by one thread run in the order posted.
  asio::post(io_, [handler = handler_] {
    if (!*handler) return;
    const std::function<void()> step = *handler;  // the step may give the queue a new handler
    step();
  });
}

}  // namespace varnex::fetch::asio_adapters
