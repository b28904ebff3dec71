#include "fetch/qt/QtStepQueue.h"

#include <QMetaObject>
#include <utility>

namespace varnex::fetch::qt {

QtStepQueue::QtStepQueue(QObject* parent) : QObject(parent) {}

void QtStepQueue::SetHandler(std::function<void()> onStep) {
  handler_ = std::move(onStep);
}

void QtStepQueue::Post() {
  // Queued events to one receiver are delivered in the order posted, each after the handler
  // that is running has returned to the event loop.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (handler_) handler_();
      },
      Qt::QueuedConnection);
}

}  // namespace varnex::fetch::qt
