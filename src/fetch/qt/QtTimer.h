// ITimer over QTimer. Enabling an enabled timer keeps its period running; giving an enabled
// timer a different interval starts the period anew; a timer without a positive interval does not
// fire.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

#include "fetch/Platform.h"

namespace varnex::fetch::qt {

class QtTimer final : public QObject, public ITimer {
  Q_OBJECT
 public:
  explicit QtTimer(QObject* parent = nullptr);

  void SetHandler(std::function<void()> onTimer) override;
  void SetInterval(int milliseconds) override;
  int Interval() const override { return interval_; }
  void SetEnabled(bool enabled) override;
  bool Enabled() const override { return enabled_; }

 private:
  void Update();

  QTimer& timer_;  // a child of this object
  std::function<void()> handler_;
  int interval_ = 0;
  bool enabled_ = false;
};

}  // namespace varnex::fetch::qt
