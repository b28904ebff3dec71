// A read-only item model over a tree's data (the Tags or the Structures tree): the node texts in
// the first column, and columns beside them whose cells a function gives (the Tags tree's "Type"
// and "Value").
//
// The model asks the tree for nothing until a view does, so a tree of millions of nodes costs
// the view only what it shows. Each index carries the tree's node id (spread, see the .cpp).
//
// The tree's data may only change between beginTreeUpdate and endTreeUpdate (or be followed by
// reset): views drop every index they hold and ask again. A model that shows appended roots
// (setShowsAppendedRoots, for the Structures tree, which grows one template at a time) instead
// announces roots appended in between as inserted rows, so that views keep their expanded nodes,
// selection and scroll position; any other change still resets.
#pragma once

#include <QAbstractItemModel>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

#include "views/Trees.h"

namespace varnex::app {

class TreeItemModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  explicit TreeItemModel(const views::TreeData* tree = nullptr, QObject* parent = nullptr);

  // Shows another tree (or none).
  void setTree(const views::TreeData* tree);
  const views::TreeData* tree() const { return m_tree; }

  // Roots appended to the tree (its Generation unchanged) come as inserted rows: announced by
  // beginAppendRoot before the tree holds the root and endAppendRoot after (within an update),
  // or else found at endTreeUpdate.
  void setShowsAppendedRoots(bool on);
  void beginAppendRoot(std::size_t row);
  void endAppendRoot();

  // Bracket a change of the tree's data; they may nest, the outermost pair counts.
  void beginTreeUpdate();
  void endTreeUpdate();
  // The tree's data has changed: views ask again.
  void reset();
  // What a node shows as its foreground (Qt::ForegroundRole): the marker's answer, a brush for
  // a marked node and nothing for the others; no marker: nothing for any. Asked only for the
  // nodes a view shows.
  void setMarker(std::function<QVariant(views::NodeId)> marker);
  // The headers of every column (the first one's included) and what a node shows in each column
  // from 1 on, asked only for the rows a view shows. No headers: the node texts only.
  using Cells = std::function<QString(views::NodeId node, int column)>;
  void setColumns(const QStringList& headers, Cells cells);
  // The cells of a column changed for the rows first to last under parent (an index of the first
  // column; invalid: the roots): views redraw those cells only.
  void cellsChanged(const QModelIndex& parent, int first, int last, int column);

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // The tree's node behind an index of this model (kNoNode for none).
  views::NodeId nodeOf(const QModelIndex& index) const;
  // The index of the node at these rows from the roots down; invalid when there is none.
  QModelIndex indexOfRows(const std::vector<std::uint64_t>& rows) const;

 private:
  std::size_t rootCount() const;
  // Whether the tree has only grown by roots since the views were last told.
  bool onlyAppended() const;
  // Brings the views up to date with the tree: inserted roots, or a reset.
  void sync();
  void remember();

  const views::TreeData* m_tree = nullptr;
  std::function<QVariant(views::NodeId)> m_marker;
  QStringList m_headers;
  Cells m_cells;
  int m_updateDepth = 0;
  bool m_appendedRoots = false;
  bool m_inserting = false;
  // What views have been told, when appended roots are shown.
  std::size_t m_shownRoots = 0;
  std::uint64_t m_generation = 0;
  std::size_t m_lastRootChildren = 0;
};

}  // namespace varnex::app
