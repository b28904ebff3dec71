#include "app/treemodel/TreeItemModel.h"

#include <limits>

namespace varnex::app {

namespace {

constexpr std::size_t kMaxRows = static_cast<std::size_t>(std::numeric_limits<int>::max());

int toRows(std::size_t count) {
  return static_cast<int>(count < kMaxRows ? count : kMaxRows);
}

}  // namespace

TreeItemModel::TreeItemModel(const views::TreeData* tree, QObject* parent)
    : QAbstractItemModel(parent), m_tree(tree) {}

void TreeItemModel::setTree(const views::TreeData* tree) {
  beginResetModel();
  m_tree = tree;
  endResetModel();
}

void TreeItemModel::beginTreeUpdate() {
  if (m_updateDepth++ == 0) beginResetModel();
}

void TreeItemModel::endTreeUpdate() {
  if (m_updateDepth == 0) return;
  if (--m_updateDepth == 0) endResetModel();
}

void TreeItemModel::reset() {
  if (m_updateDepth > 0) return;  // the outermost endTreeUpdate resets
  beginResetModel();
  endResetModel();
}

views::NodeId TreeItemModel::nodeOf(const QModelIndex& index) const {
  return static_cast<views::NodeId>(index.internalId());
}

QModelIndex TreeItemModel::index(int row, int column, const QModelIndex& parent) const {
  if (m_tree == nullptr || row < 0 || column != 0) return {};
  const auto r = static_cast<std::size_t>(row);
  views::NodeId node = views::kNoNode;
  if (!parent.isValid()) {
    if (r < m_tree->RootCount()) node = m_tree->Root(r);
  } else if (parent.model() == this && parent.column() == 0) {
    const views::NodeId p = nodeOf(parent);
    if (r < m_tree->ChildCount(p)) node = m_tree->Child(p, r);
  }
  if (node == views::kNoNode) return {};
  return createIndex(row, 0, static_cast<quintptr>(node));
}

QModelIndex TreeItemModel::parent(const QModelIndex& child) const {
  if (m_tree == nullptr || !child.isValid() || child.model() != this) return {};
  const views::NodeId p = m_tree->Parent(nodeOf(child));
  if (p == views::kNoNode) return {};
  const std::size_t row = m_tree->Row(p);
  if (row >= kMaxRows) return {};
  return createIndex(static_cast<int>(row), 0, static_cast<quintptr>(p));
}

int TreeItemModel::rowCount(const QModelIndex& parent) const {
  if (m_tree == nullptr) return 0;
  if (!parent.isValid()) return toRows(m_tree->RootCount());
  if (parent.column() != 0 || parent.model() != this) return 0;
  return toRows(m_tree->ChildCount(nodeOf(parent)));
}

int TreeItemModel::columnCount(const QModelIndex& parent) const {
  Q_UNUSED(parent);
  return 1;
}

bool TreeItemModel::hasChildren(const QModelIndex& parent) const {
  if (m_tree == nullptr) return false;
  if (!parent.isValid()) return m_tree->RootCount() > 0;
  if (parent.column() != 0 || parent.model() != this) return false;
  // Answered without producing the children: the view asks this for every row it shows.
  return m_tree->HasChildren(nodeOf(parent));
}

QVariant TreeItemModel::data(const QModelIndex& index, int role) const {
  if (m_tree == nullptr || !index.isValid() || index.model() != this) return {};
  if (role != Qt::DisplayRole) return {};
  return QString::fromStdString(m_tree->Text(nodeOf(index)));
}

Qt::ItemFlags TreeItemModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;  // read-only
}

}  // namespace varnex::app
