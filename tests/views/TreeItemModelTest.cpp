// The Qt item model over the tree data: Qt's own model checks, the texts a view would read, and
// the resets that a rebuilt tree needs.

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QSignalSpy>

#include "TreeFixtures.h"
#include "app/treemodel/TreeItemModel.h"

namespace varnex::app {
namespace {

using views::testing::Controller;
using views::testing::Line;
using views::testing::MakeTag;
using views::testing::Marker;
using views::testing::WalkLines;

void Fill(Controller& c) {
  c.Template(0x200, "Axis", {{"Pos", 0xCA}, {"Drive", 0x300}, {"Self", 0x200}});
  c.Template(0x300, "Drive", {{"Amps", 0xCA}, {"On", 0xC1}});
  c.Complete(0x300);
  c.Complete(0x200);
  c.Tag(Marker("Main"));
  c.Tag(MakeTag("Axes", 0xA200, {3, 0, 0}));
  c.Tag(MakeTag("Grid", 0x40C4, {2, 3, 0}));
  c.Tag(MakeTag("One", 0x8300));
  c.Tag(MakeTag("Local", 0x8200, {0, 0, 0}, "Main"));
}

// Every row of the model, depth first, as indented lines; checks parent() on the way.
std::vector<std::string> ModelLines(const QAbstractItemModel& model, std::string* fault) {
  std::vector<std::string> lines;
  auto visit = [&](auto& self, const QModelIndex& parent, int depth) -> void {
    const int rows = model.rowCount(parent);
    if (model.hasChildren(parent) != (rows > 0) && fault->empty()) *fault = "hasChildren";
    for (int r = 0; r < rows; ++r) {
      const QModelIndex index = model.index(r, 0, parent);
      if (model.parent(index) != parent && fault->empty()) *fault = "parent";
      lines.push_back(Line(index.data().toString().toStdString(), depth));
      self(self, index, depth + 1);
    }
  };
  visit(visit, QModelIndex(), 0);
  return lines;
}

class TreeItemModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Fill(c);
    views::LoadTagsTree(tags, c.tags, c.structures, c.templates);
    s_messages.clear();
    previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
      s_messages.push_back(m.toStdString());
    });
  }
  void TearDown() override { qInstallMessageHandler(previous); }

  static inline std::vector<std::string> s_messages;
  QtMessageHandler previous = nullptr;
  Controller c;
  views::TagsTree tags;
};

TEST_F(TreeItemModelTest, PassesQtsModelChecksOnBothTrees) {
  for (const views::TreeData* tree : {static_cast<const views::TreeData*>(&tags),
                                      static_cast<const views::TreeData*>(&c.structures)}) {
    TreeItemModel model(tree);
    QAbstractItemModelTester tester(&model,
                                    QAbstractItemModelTester::FailureReportingMode::Warning);
    model.reset();
  }
  EXPECT_EQ(s_messages, std::vector<std::string>{});
}

TEST_F(TreeItemModelTest, ShowsTheTextsOfTheFullWalk) {
  for (const views::TreeData* tree : {static_cast<const views::TreeData*>(&tags),
                                      static_cast<const views::TreeData*>(&c.structures)}) {
    TreeItemModel model(tree);
    std::string fault;
    const auto lines = ModelLines(model, &fault);
    EXPECT_EQ(lines, WalkLines(*tree));
    EXPECT_EQ(fault, "");
    EXPECT_GT(lines.size(), 5u);
  }
  TreeItemModel model(&tags);
  const QModelIndex controller = model.index(0, 0);
  EXPECT_EQ(model.index(1, 0).data().toString(), "Main");
  EXPECT_EQ(model.rowCount(controller), 3 + 6 + 1);
  EXPECT_EQ(model.index(0, 0, controller).data().toString(), "Axes[0]--200");
  EXPECT_FALSE(model.index(0, 1, controller).isValid());  // one column
  EXPECT_FALSE(model.index(10, 0, controller).isValid());
  EXPECT_FALSE(model.flags(controller) & Qt::ItemIsEditable);
  // Leaves say so, which spares views any expanded state for them.
  EXPECT_FALSE(model.flags(controller) & Qt::ItemNeverHasChildren);
  EXPECT_EQ(model.index(3, 0, controller).data().toString(), "Grid[0,0]--C4");
  EXPECT_TRUE(model.flags(model.index(3, 0, controller)) & Qt::ItemNeverHasChildren);
  EXPECT_EQ(model.index(9, 0, controller).data().toString(), "One--300");
  EXPECT_FALSE(model.flags(model.index(9, 0, controller)) & Qt::ItemNeverHasChildren);
}

TEST_F(TreeItemModelTest, ARebuildResetsViewsOnceAtTheOutermostEnd) {
  TreeItemModel model(&tags);
  QSignalSpy aboutToReset(&model, &QAbstractItemModel::modelAboutToBeReset);
  QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
  const QPersistentModelIndex held = model.index(0, 0, model.index(0, 0));
  ASSERT_TRUE(held.isValid());

  model.beginTreeUpdate();
  model.beginTreeUpdate();
  views::LoadTagsTree(tags, {}, c.structures, c.templates);
  model.reset();  // inside an update: left to the outermost end
  model.endTreeUpdate();
  EXPECT_EQ(reset.count(), 0);
  model.endTreeUpdate();
  model.endTreeUpdate();  // unbalanced: ignored
  EXPECT_EQ(aboutToReset.count(), 1);
  EXPECT_EQ(reset.count(), 1);
  EXPECT_FALSE(held.isValid());
  EXPECT_EQ(model.rowCount(), 1);
  EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);

  model.setTree(nullptr);
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_FALSE(model.index(0, 0).isValid());
  EXPECT_EQ(reset.count(), 2);
}

// The Structures tree grows one template at a time while a collection runs: each comes as
// inserted rows, so what a view holds (expanded nodes, selection: persistent indexes) stays;
// clearing it for the next collection resets.
TEST_F(TreeItemModelTest, StructuresGrowByInsertedRootsAndResetWhenCleared) {
  views::StructureTree tree;
  TreeItemModel model(&tree);
  model.setShowsAppendedRoots(true);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
  // As the window logic adds a template: the new row announced before the tree holds it; or,
  // unannounced, found when the update ends.
  auto add = [&](std::uint32_t id, bool announced = true) {
    model.beginTreeUpdate();
    if (announced) model.beginAppendRoot(tree.RootCount());
    views::AddToTreeView(*c.templates.Find(id), tree, c.templates);
    if (announced) model.endAppendRoot();
    model.endTreeUpdate();
  };

  add(0x300);
  ASSERT_EQ(model.rowCount(), 1);
  const QPersistentModelIndex on = model.index(1, 0, model.index(0, 0));
  EXPECT_EQ(on.data().toString(), "On--C1");
  add(0x200);
  EXPECT_EQ(inserted.count(), 2);
  EXPECT_EQ(inserted.last().at(1).toInt(), 1);  // the new root's row, first and last
  EXPECT_EQ(inserted.last().at(2).toInt(), 1);
  EXPECT_EQ(reset.count(), 0);
  EXPECT_TRUE(on.isValid());
  EXPECT_EQ(on.data().toString(), "On--C1");
  EXPECT_EQ(model.rowCount(), 2);
  EXPECT_EQ(model.index(1, 0).data().toString(), "Axis--200");
  EXPECT_EQ(model.rowCount(model.index(1, 0)), 3);

  model.beginTreeUpdate();  // nothing added: nothing said
  model.endTreeUpdate();
  EXPECT_EQ(inserted.count(), 2);
  EXPECT_EQ(reset.count(), 0);

  // A member appended to a root the views have seen is not an appended root: reset.
  model.beginTreeUpdate();
  tree.AppendChild(tree.Root(0), "Late--C4", nullptr);
  model.endTreeUpdate();
  EXPECT_EQ(reset.count(), 1);
  EXPECT_FALSE(on.isValid());
  EXPECT_EQ(model.rowCount(model.index(0, 0)), 3);

  model.beginTreeUpdate();
  tree.Clear();
  model.endTreeUpdate();
  EXPECT_EQ(reset.count(), 2);
  EXPECT_EQ(model.rowCount(), 0);
  add(0x300, false);
  add(0x200);
  EXPECT_EQ(inserted.count(), 4);
  EXPECT_EQ(reset.count(), 2);
  EXPECT_EQ(model.rowCount(), 2);
  EXPECT_EQ(s_messages, std::vector<std::string>{});
}

TEST_F(TreeItemModelTest, IndexOfRowsAndNodeOf) {
  TreeItemModel model(&tags);
  const QModelIndex amps = model.indexOfRows({0, 1, 1, 0});
  ASSERT_TRUE(amps.isValid());
  EXPECT_EQ(amps.data().toString(), "Amps--CA");
  EXPECT_EQ(tags.Path(model.nodeOf(amps)), "Axes[1].Drive.Amps");
  EXPECT_FALSE(model.indexOfRows({0, 99}).isValid());
  EXPECT_FALSE(model.indexOfRows({0, 0x100000000ull}).isValid());
  EXPECT_EQ(model.nodeOf(QModelIndex()), views::kNoNode);
}

// Nodes the marker picks (here by full tag path, as the window marks changed tags) get a colour
// of their own; the others, and every node without a marker, none. Setting a marker tells views.
TEST_F(TreeItemModelTest, MarkedNodesHaveTheirOwnColour) {
  TreeItemModel model(&tags);
  const QModelIndex one = model.indexOfRows({0, 9});
  const QModelIndex axis = model.indexOfRows({0, 0});
  ASSERT_EQ(tags.Path(model.nodeOf(one)), "One");
  ASSERT_EQ(tags.Path(model.nodeOf(axis)), "Axes[0]");
  EXPECT_FALSE(one.data(Qt::ForegroundRole).isValid());

  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  model.setMarker([&](views::NodeId node) {
    return tags.Path(node) == "One" ? QVariant(QStringLiteral("marked")) : QVariant();
  });
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(one.data(Qt::ForegroundRole).toString(), "marked");
  EXPECT_FALSE(axis.data(Qt::ForegroundRole).isValid());
  EXPECT_EQ(one.data().toString(), "One--300");  // the text stays

  model.setMarker({});
  EXPECT_FALSE(one.data(Qt::ForegroundRole).isValid());
}

// Columns beside the node texts: Qt's checks still pass, each cell is what the function gives for
// its node, every column's index has the same parent, and a change of cells is told for those
// cells only, with no reset.
TEST_F(TreeItemModelTest, ColumnsBesideTheTexts) {
  TreeItemModel model(&tags);
  EXPECT_EQ(model.columnCount(), 1);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
  model.setColumns({"Tag", "Type", "Value"}, [&](views::NodeId node, int column) {
    return QString::fromStdString(column == 1 ? tags.Details(node).typeText : tags.Path(node));
  });
  EXPECT_EQ(model.columnCount(), 3);
  EXPECT_EQ(model.headerData(2, Qt::Horizontal).toString(), "Value");
  EXPECT_FALSE(model.headerData(3, Qt::Horizontal).isValid());

  const QModelIndex amps = model.indexOfRows({0, 1, 1, 0});
  const QModelIndex type = amps.siblingAtColumn(1);
  const QModelIndex value = amps.siblingAtColumn(2);
  ASSERT_TRUE(type.isValid() && value.isValid());
  EXPECT_FALSE(amps.siblingAtColumn(3).isValid());
  EXPECT_EQ(type.data().toString(), "REAL");
  EXPECT_EQ(value.data().toString(), "Axes[1].Drive.Amps");
  EXPECT_EQ(amps.data().toString(), "Amps--CA");
  EXPECT_EQ(model.parent(value), amps.parent());
  EXPECT_EQ(model.nodeOf(value), model.nodeOf(amps));
  EXPECT_EQ(model.rowCount(value), 0);  // children hang under the first column only

  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
  model.cellsChanged(amps.parent(), 0, 1, 2);
  ASSERT_EQ(changed.count(), 1);
  const QModelIndex from = changed[0][0].value<QModelIndex>();
  const QModelIndex to = changed[0][1].value<QModelIndex>();
  EXPECT_EQ(from, value);
  EXPECT_EQ(to, model.indexOfRows({0, 1, 1, 1}).siblingAtColumn(2));
  model.cellsChanged(amps.parent(), 0, 99, 2);  // rows that are not there: nothing
  model.cellsChanged(amps.parent(), 0, 0, 0);   // the texts do not change this way
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(s_messages, std::vector<std::string>{});
}

}  // namespace
}  // namespace varnex::app

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
