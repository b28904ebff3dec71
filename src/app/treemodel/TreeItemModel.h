// A read-only item model over a tree's data (the Tags or the Structures tree), one column.
//
// The model asks the tree for nothing until a view does, so a tree of millions of nodes costs
// the view only what it shows. Each index carries the tree's node id (spread, see the .cpp).
//
// The tree's data may only change between beginTreeUpdate and endTreeUpdate (or be followed by
// reset): views drop every index they hold and ask again.
#pragma once

#include <QAbstractItemModel>

#include "views/Trees.h"

namespace varnex::app {

class TreeItemModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  explicit TreeItemModel(const views::TreeData* tree = nullptr, QObject* parent = nullptr);

  // Shows another tree (or none).
  void setTree(const views::TreeData* tree);
  const views::TreeData* tree() const { return m_tree; }

  // Bracket a change of the tree's data; they may nest, the outermost pair counts.
  void beginTreeUpdate();
  void endTreeUpdate();
  // The tree's data has changed: views ask again.
  void reset();

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  views::NodeId nodeOf(const QModelIndex& index) const;

  const views::TreeData* m_tree = nullptr;
  int m_updateDepth = 0;
};

}  // namespace varnex::app
