// The window's "Values" choice: the check box beside "Connected", the value the details line
// shows for the node selected in the Tags tree, and the Tags tree's "Type" and "Value" columns
// with the rows in view that the live values read.
#pragma once

#include <QCheckBox>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <string>
#include <vector>

#include "fetch/TmnForm.h"
#include "views/TreeStore.h"

class QTreeView;

namespace varnex::app {

class TreeItemModel;

// The Tags tree's columns beside the node texts.
inline constexpr int kTypeColumn = 1;
inline constexpr int kValueColumn = 2;
QStringList TagsColumnHeaders();

// The "Values" box, over the maker's link and beside "Connected": off unless the settings say.
QCheckBox* AddValuesCheck(QWidget* topPanel);

// The value the logic holds for a node of its Tags tree (the part of its tag's value, or of the
// element read of it, that the node's path names); null when none was read.
const values::Value* NodeValue(const fetch::TmnForm& logic, const views::NodeDetails& node);

// "Value: ..." for the node when its value was read; empty otherwise.
QString ValueDetail(const fetch::TmnForm& logic, const views::NodeDetails& node);

// What a node of `tags` shows in the Type column (its type text, "DINT[10]" for an array member)
// and in the Value column (the value the logic holds for it; `values` false: none, as for a
// project export's tree).
QString TagsCell(const fetch::TmnForm& logic, const views::TagsTree& tags, bool values,
                 views::NodeId node, int column);

// The tags whose rows the view shows now, in the order shown; each array tag once, with the range
// of its elements shown.
std::vector<fetch::TagInView> TagsShown(const QTreeView& view, const TreeItemModel& model,
                                        const views::TagsTree& tags);
// Redraws the Value cells of the rows in view that belong to these tags.
void RedrawValueCells(const QTreeView& view, TreeItemModel& model, const views::TagsTree& tags,
                      const std::vector<std::string>& tagPaths);

}  // namespace varnex::app
