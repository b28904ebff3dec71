#include "app/ValuesChoice.h"

#include <QTreeView>
#include <optional>
#include <unordered_set>

#include "app/treemodel/TreeItemModel.h"
#include "views/ValueText.h"

namespace varnex::app {

namespace {

// Calls visit(index) for each row of the first column whose top lies in the view's viewport, in
// the order shown.
template <typename Visit>
void ForEachRowInView(const QTreeView& view, Visit visit) {
  const QRect area = view.viewport()->rect();
  for (QModelIndex i = view.indexAt(QPoint(0, 0)); i.isValid(); i = view.indexBelow(i)) {
    const QModelIndex first = i.siblingAtColumn(0);
    if (view.visualRect(first).top() > area.bottom()) break;
    visit(first);
  }
}

}  // namespace

QStringList TagsColumnHeaders() {
  return {QStringLiteral("Tag"), QStringLiteral("Type"), QStringLiteral("Value")};
}

QCheckBox* AddValuesCheck(QWidget* topPanel) {
  auto* box = new QCheckBox(QStringLiteral("Values"), topPanel);
  box->setObjectName(QStringLiteral("ValuesCheck"));
  box->setToolTip(
      QStringLiteral("Read the values of the tags in view every second after the lists "
                     "(read-only); the Value column and the details line show them"));
  return box;
}

const values::Value* NodeValue(const fetch::TmnForm& logic, const views::NodeDetails& node) {
  if (node.tagPath.empty() || logic.Values().empty()) return nullptr;
  std::string_view rest = std::string_view(node.path).substr(node.tagPath.size());
  const values::Value* from = nullptr;
  if (node.element && !node.bools) {
    // An element (or a node below one): from the element's value, the rest after its index.
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return nullptr;
    rest.remove_prefix(close + 1);
    from = logic.ElementValue(node.tagPath, *node.element);
  } else {
    from = logic.TagValue(node.tagPath);
  }
  return from != nullptr ? views::ValueBelow(*from, rest) : nullptr;
}

namespace {

// The node's value as its cell shows it; nothing when none was read. The row of a BOOL array's
// 32-bit word shows the BOOLs of that word only.
std::optional<QString> NodeCell(const fetch::TmnForm& logic, const views::NodeDetails& node) {
  const values::Value* value = NodeValue(logic, node);
  if (value == nullptr) return std::nullopt;
  if (node.bools)
    return QString::fromStdString(views::BoolsCell(*value, node.bools->first, node.bools->second));
  return QString::fromStdString(views::ValueCell(*value));
}

}  // namespace

QString ValueDetail(const fetch::TmnForm& logic, const views::NodeDetails& node) {
  const std::optional<QString> cell = NodeCell(logic, node);
  return cell ? QStringLiteral("Value: %1").arg(*cell) : QString();
}

QString TagsCell(const fetch::TmnForm& logic, const views::TagsTree& tags, bool values,
                 views::NodeId node, int column) {
  if (column != kTypeColumn && column != kValueColumn) return {};
  const views::NodeDetails d = tags.Details(node);
  if (column == kTypeColumn) return QString::fromStdString(d.typeText);
  return values ? NodeCell(logic, d).value_or(QString()) : QString();
}

std::vector<fetch::TagInView> TagsShown(const QTreeView& view, const TreeItemModel& model,
                                        const views::TagsTree& tags) {
  std::vector<fetch::TagInView> shown;
  ForEachRowInView(view, [&](const QModelIndex& index) {
    const views::NodeDetails d = tags.Details(model.nodeOf(index));
    if (d.tagPath.empty()) return;
    if (!shown.empty() && shown.back().path == d.tagPath) {
      fetch::TagInView& last = shown.back();
      if (d.element && last.count > 0) {
        const std::uint64_t end = std::max(last.first + last.count, *d.element + 1);
        last.first = std::min(last.first, *d.element);
        last.count = end - last.first;
      }
      return;
    }
    // A BOOL array's words are read whole.
    const bool part = d.element && !d.bools;
    shown.push_back({d.tagPath, part ? *d.element : 0, part ? 1u : 0u});
  });
  return shown;
}

void RedrawValueCells(const QTreeView& view, TreeItemModel& model, const views::TagsTree& tags,
                      const std::vector<std::string>& tagPaths) {
  const std::unordered_set<std::string> read(tagPaths.begin(), tagPaths.end());
  // Runs of consecutive rows under one parent, each told as one change.
  QModelIndex parent;
  int first = -1, last = -1;
  const auto flush = [&] {
    if (first >= 0) model.cellsChanged(parent, first, last, kValueColumn);
    first = last = -1;
  };
  ForEachRowInView(view, [&](const QModelIndex& index) {
    if (!read.contains(tags.Details(model.nodeOf(index)).tagPath)) {
      flush();
      return;
    }
    if (first >= 0 && index.parent() == parent && index.row() == last + 1) {
      last = index.row();
      return;
    }
    flush();
    parent = index.parent();
    first = last = index.row();
  });
  flush();
}

}  // namespace varnex::app
