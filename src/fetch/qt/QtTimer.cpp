#include "fetch/qt/QtTimer.h"

#include <utility>

namespace varnex::fetch::qt {

QtTimer::QtTimer(QObject* parent) : QObject(parent), timer_(*new QTimer(this)) {
  timer_.setTimerType(Qt::PreciseTimer);  // coarse timers may shift a period by 5 %
  connect(&timer_, &QTimer::timeout, this, [this] {
    if (handler_) handler_();
  });
}

void QtTimer::SetHandler(std::function<void()> onTimer) {
  handler_ = std::move(onTimer);
}

void QtTimer::SetInterval(int milliseconds) {
  if (milliseconds == interval_) return;
  interval_ = milliseconds;
  timer_.stop();  // a new interval starts a new period
  Update();
}

void QtTimer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;  // enabling an enabled timer keeps its period running
  enabled_ = enabled;
  timer_.stop();
  Update();
}

void QtTimer::Update() {
  if (enabled_ && interval_ > 0) timer_.start(interval_);
}

}  // namespace varnex::fetch::qt
