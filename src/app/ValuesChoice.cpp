#include "app/ValuesChoice.h"

#include "views/ValueText.h"

namespace varnex::app {

QCheckBox* AddValuesCheck(QWidget* topPanel) {
  auto* box = new QCheckBox(QStringLiteral("Values"), topPanel);
  box->setObjectName(QStringLiteral("ValuesCheck"));
  box->setToolTip(
      QStringLiteral("Also read every tag's value after the lists (read-only); the details line "
                     "shows the selected node's"));
  return box;
}

QString ValueDetail(const fetch::TmnForm& logic, const std::string& path) {
  if (logic.Values().empty()) return {};
  const values::Value* value = views::ValueAtPath(logic.Tags(), logic.Values(), path);
  if (value == nullptr) return {};
  return QStringLiteral("Value: %1").arg(QString::fromStdString(views::ValueCell(*value)));
}

}  // namespace varnex::app
