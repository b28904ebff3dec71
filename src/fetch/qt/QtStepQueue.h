// IStepQueue on the Qt event loop: each Post queues one event; the handler runs for each, after
// the handler that posted it has returned, in the order posted.
#pragma once

#include <QObject>
#include <functional>

#include "fetch/Platform.h"

namespace varnex::fetch::qt {

class QtStepQueue final : public QObject, public IStepQueue {
  Q_OBJECT
 public:
  explicit QtStepQueue(QObject* parent = nullptr);

  void SetHandler(std::function<void()> onStep) override;
  void Post() override;

 private:
  std::function<void()> handler_;
};

}  // namespace varnex::fetch::qt
