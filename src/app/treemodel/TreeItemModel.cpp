#include "app/treemodel/TreeItemModel.h"

#include <algorithm>
#include <limits>

namespace varnex::app {

namespace {

constexpr std::size_t kMaxRows = static_cast<std::size_t>(std::numeric_limits<int>::max());

// Qt hashes an index as (row << 4) + column + internal id, with no further mixing, and views keep
// their expanded and persistent indexes in such hashes. Node numbers handed out in blocks of
// consecutive children make those sums crowd together (one sum for many nodes), and expanding
// every node of a large tree then crawls. The internal id is therefore the node number times an
// odd constant, which spreads the sums over the whole word; multiplying by the constant's inverse
// gives the node number back.
static_assert(sizeof(quintptr) == 8, "internal ids are spread over 64 bits");
constexpr quint64 kSpread = 0x9E3779B97F4A7C15ull;
constexpr quint64 Inverse(quint64 odd) {
  quint64 x = odd;  // Newton's iteration: each step doubles the correct low bits
  for (int i = 0; i < 5; ++i)
    x *= 2 - odd * x;
  return x;
}
constexpr quint64 kGather = Inverse(kSpread);
static_assert(kSpread * kGather == 1);

quintptr toInternalId(views::NodeId node) {
  return static_cast<quintptr>(node * kSpread);
}

int toRows(std::size_t count) {
  return static_cast<int>(count < kMaxRows ? count : kMaxRows);
}

}  // namespace

TreeItemModel::TreeItemModel(const views::TreeData* tree, QObject* parent)
    : QAbstractItemModel(parent), m_tree(tree) {}

void TreeItemModel::setTree(const views::TreeData* tree) {
  beginResetModel();
  m_tree = tree;
  remember();
  endResetModel();
}

void TreeItemModel::setShowsAppendedRoots(bool on) {
  beginResetModel();
  m_appendedRoots = on;
  remember();
  endResetModel();
}

void TreeItemModel::remember() {
  m_shownRoots = m_tree != nullptr ? m_tree->RootCount() : 0;
  m_generation = m_tree != nullptr ? m_tree->Generation() : 0;
  m_lastRootChildren =
      m_shownRoots > 0 ? m_tree->ChildCount(m_tree->Root(m_shownRoots - 1)) : std::size_t{0};
}

std::size_t TreeItemModel::rootCount() const {
  if (m_tree == nullptr) return 0;
  return m_appendedRoots ? std::min(m_shownRoots, m_tree->RootCount()) : m_tree->RootCount();
}

bool TreeItemModel::onlyAppended() const {
  return m_appendedRoots && m_tree != nullptr && m_tree->Generation() == m_generation &&
         m_tree->RootCount() >= m_shownRoots &&
         (m_shownRoots == 0 ||
          m_tree->ChildCount(m_tree->Root(m_shownRoots - 1)) == m_lastRootChildren);
}

void TreeItemModel::beginAppendRoot(std::size_t row) {
  if (m_inserting || !onlyAppended() || row != m_shownRoots || m_tree->RootCount() != row ||
      row >= kMaxRows)
    return;  // endTreeUpdate finds what changed
  beginInsertRows({}, static_cast<int>(row), static_cast<int>(row));
  m_inserting = true;
}

void TreeItemModel::endAppendRoot() {
  if (!m_inserting) return;
  m_inserting = false;
  if (m_tree->RootCount() == m_shownRoots + 1) {
    remember();
  } else {
    m_generation = ~m_tree->Generation();  // not what was announced: endTreeUpdate resets
  }
  endInsertRows();
}

void TreeItemModel::sync() {
  const std::size_t roots = m_tree != nullptr ? m_tree->RootCount() : 0;
  if (onlyAppended()) {
    if (roots > m_shownRoots && m_shownRoots < kMaxRows) {
      beginInsertRows({}, static_cast<int>(m_shownRoots), toRows(roots) - 1);
      remember();
      endInsertRows();
    }
    return;
  }
  // The data has changed already: views are shown an empty tree until the reset ends.
  m_shownRoots = 0;
  beginResetModel();
  remember();
  endResetModel();
}

void TreeItemModel::beginTreeUpdate() {
  if (m_updateDepth++ == 0 && !m_appendedRoots) beginResetModel();
}

void TreeItemModel::endTreeUpdate() {
  if (m_updateDepth == 0) return;
  if (--m_updateDepth > 0) return;
  if (m_appendedRoots) {
    sync();
    return;
  }
  remember();
  endResetModel();
}

void TreeItemModel::reset() {
  if (m_updateDepth > 0) return;  // the outermost endTreeUpdate resets
  beginResetModel();
  remember();
  endResetModel();
}

views::NodeId TreeItemModel::nodeOf(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != this) return views::kNoNode;
  return static_cast<views::NodeId>(static_cast<quint64>(index.internalId()) * kGather);
}

QModelIndex TreeItemModel::indexOfRows(const std::vector<std::uint64_t>& rows) const {
  QModelIndex at;
  for (const std::uint64_t row : rows) {
    if (row >= kMaxRows) return {};
    at = index(static_cast<int>(row), 0, at);
    if (!at.isValid()) return {};
  }
  return at;
}

QModelIndex TreeItemModel::index(int row, int column, const QModelIndex& parent) const {
  if (m_tree == nullptr || row < 0 || column < 0 || column >= columnCount()) return {};
  const auto r = static_cast<std::size_t>(row);
  views::NodeId node = views::kNoNode;
  if (!parent.isValid()) {
    if (r < rootCount()) node = m_tree->Root(r);
  } else if (parent.model() == this && parent.column() == 0) {
    const views::NodeId p = nodeOf(parent);
    if (r < m_tree->ChildCount(p)) node = m_tree->Child(p, r);
  }
  if (node == views::kNoNode) return {};
  return createIndex(row, column, toInternalId(node));
}

QModelIndex TreeItemModel::parent(const QModelIndex& child) const {
  if (m_tree == nullptr || !child.isValid() || child.model() != this) return {};
  const views::NodeId p = m_tree->Parent(nodeOf(child));
  if (p == views::kNoNode) return {};
  const std::size_t row = m_tree->Row(p);
  if (row >= kMaxRows) return {};
  return createIndex(static_cast<int>(row), 0, toInternalId(p));
}

int TreeItemModel::rowCount(const QModelIndex& parent) const {
  if (m_tree == nullptr) return 0;
  if (!parent.isValid()) return toRows(rootCount());
  if (parent.column() != 0 || parent.model() != this) return 0;
  return toRows(m_tree->ChildCount(nodeOf(parent)));
}

int TreeItemModel::columnCount(const QModelIndex& parent) const {
  Q_UNUSED(parent);
  return m_headers.isEmpty() ? 1 : static_cast<int>(m_headers.size());
}

QVariant TreeItemModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      section >= m_headers.size())
    return {};
  return m_headers[section];
}

void TreeItemModel::setColumns(const QStringList& headers, Cells cells) {
  beginResetModel();
  m_headers = headers;
  m_cells = std::move(cells);
  endResetModel();
}

void TreeItemModel::cellsChanged(const QModelIndex& parent, int first, int last, int column) {
  if (m_tree == nullptr || column <= 0 || column >= columnCount() || first > last) return;
  const QModelIndex from = index(first, column, parent);
  const QModelIndex to = index(last, column, parent);
  if (!from.isValid() || !to.isValid()) return;
  emit dataChanged(from, to, {Qt::DisplayRole});
}

bool TreeItemModel::hasChildren(const QModelIndex& parent) const {
  if (m_tree == nullptr) return false;
  if (!parent.isValid()) return rootCount() > 0;
  if (parent.column() != 0 || parent.model() != this) return false;
  // Answered without producing the children: the view asks this for every row it shows.
  return m_tree->HasChildren(nodeOf(parent));
}

QVariant TreeItemModel::data(const QModelIndex& index, int role) const {
  if (m_tree == nullptr || !index.isValid() || index.model() != this) return {};
  if (role == Qt::ForegroundRole)
    return m_marker && index.column() == 0 ? m_marker(nodeOf(index)) : QVariant();
  if (role != Qt::DisplayRole) return {};
  if (index.column() > 0)
    return m_cells ? QVariant(m_cells(nodeOf(index), index.column())) : QVariant();
  return QString::fromStdString(m_tree->Text(nodeOf(index)));
}

void TreeItemModel::setMarker(std::function<QVariant(views::NodeId)> marker) {
  m_marker = std::move(marker);
  if (m_tree == nullptr || rootCount() == 0) return;
  // Every shown node may change its colour.
  emit dataChanged(index(0, 0), index(static_cast<int>(rootCount()) - 1, 0), {Qt::ForegroundRole});
}

Qt::ItemFlags TreeItemModel::flags(const QModelIndex& index) const {
  if (m_tree == nullptr || !index.isValid() || index.model() != this) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;  // read-only
  // A leaf stays one until the next reset; views then keep no expanded state for it.
  if (!m_tree->HasChildren(nodeOf(index))) flags |= Qt::ItemNeverHasChildren;
  return flags;
}

}  // namespace varnex::app
