// The Tags tree's full paths, details and path search, against a plain walk over every node.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "TreeFixtures.h"
#include "views/TagPaths.h"
#include "views/Trees.h"

namespace varnex::views {
namespace {

using testing::Controller;
using testing::MakeTag;
using testing::Marker;

struct Visited {
  std::vector<std::uint64_t> rows;
  std::string path;
  NodeId node;
};

// Every node in depth-first order with its rows and its path.
std::vector<Visited> AllNodes(const TagsTree& tree) {
  std::vector<Visited> out;
  std::vector<std::uint64_t> rows;
  auto visit = [&](auto& self, NodeId node) -> void {
    out.push_back({rows, tree.Path(node), node});
    for (std::size_t r = 0; r < tree.ChildCount(node); ++r) {
      rows.push_back(r);
      self(self, tree.Child(node, r));
      rows.pop_back();
    }
  };
  for (std::size_t r = 0; r < tree.RootCount(); ++r) {
    rows.assign(1, r);
    visit(visit, tree.Root(r));
  }
  return out;
}

std::string Lower(std::string s) {
  for (char& c : s)
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return s;
}

// Axis holds a Drive and itself; arrays of one to three dimensions, of structures, a BOOL array,
// program tags, a member that is an array.
void Fill(Controller& c) {
  c.templates.Add(0x200);
  c.templates.Add(0x300);
  model::TTemplateObj& axis = *c.templates.Find(0x200);
  axis.templateName = "AXIS";
  axis.members = {{0, 0xCA, 0, "Pos"},    {0, 0x300, 4, "Drive"}, {0, 0xC2, 12, "ZZZZZZZZZZAXIS2"},
                  {3, 0xC1, 12, "Ready"}, {4, 0xC3, 14, "Hist"},  {0, 0x200, 24, "Self"}};
  model::TTemplateObj& drive = *c.templates.Find(0x300);
  drive.templateName = "DRIVE";
  drive.members = {{0, 0xCA, 0, "Amps"}, {2, 0xD3, 4, "Flags"}};
  AddToTreeView(drive, c.structures, c.templates);
  AddToTreeView(axis, c.structures, c.templates);
  c.Tag(Marker("Main"));
  c.Tag(MakeTag("Axes", 0xA200, {12, 0, 0}, {}));
  c.tags.back()->instanceID = 0x11;
  c.Tag(MakeTag("Grid", 0x40C4, {3, 4, 0}));
  c.tags.back()->instanceID = 0x12;
  c.Tag(MakeTag("Cube", 0x60C1, {2, 3, 2}));
  c.Tag(MakeTag("Bits", 0x20D3, {2, 0, 0}));
  c.tags.back()->instanceID = 0x14;
  c.Tag(Marker("Second"));
  c.Tag(MakeTag("One", 0x8300));
  c.Tag(MakeTag("Speed", 0xCA, {0, 0, 0}, "Main"));
  c.Tag(MakeTag("Local", 0x8200, {0, 0, 0}, "Main"));
  c.Tag(MakeTag("Rows", 0xA200, {3, 0, 0}, "Second"));
}

TEST(TreeSearch, CountsAndLocatesEveryMatchInDepthFirstOrder) {
  Controller c;
  Fill(c);
  TagsTree tree;
  LoadTagsTree(tree, c.tags, c.structures, c.templates);
  const std::vector<Visited> nodes = AllNodes(tree);
  ASSERT_EQ(nodes.size(), 161u);
  for (const char* text : {"a",         "AXES",
                           "axes[1",    "1]",
                           "[1",        "0",
                           "1,",        ".",
                           "].",        "s[1].dr",
                           "program:",  "Program:Main.Local.Self.Drive",
                           "grid[2,3]", "e.hist",
                           "nowhere",   "self",
                           "bits",      "s[11]",
                           "]",         "n.s",
                           "main.",     ":",
                           "[",         "0].",
                           "es[1",      "rows[2].self",
                           "x[",        "d[2,3]",
                           "2].p",      "e.d",
                           "s.a"}) {
    SCOPED_TRACE(text);
    std::vector<const Visited*> expected;
    for (const Visited& v : nodes) {
      if (!v.path.empty() && Lower(v.path).find(Lower(text)) != std::string::npos)
        expected.push_back(&v);
    }
    ASSERT_EQ(tree.CountPathMatches(text), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
      const auto rows = tree.PathMatch(text, k);
      ASSERT_TRUE(rows) << k;
      ASSERT_EQ(*rows, expected[k]->rows) << k << " " << expected[k]->path;
    }
    EXPECT_FALSE(tree.PathMatch(text, expected.size()));
  }
  EXPECT_EQ(tree.CountPathMatches(""), 0u);
  EXPECT_FALSE(tree.PathMatch("", 0));
}

TEST(TreeSearch, NodePathsFollowTheRuleOfTheTagPaths) {
  Controller c;
  Fill(c);
  TagsTree tree;
  LoadTagsTree(tree, c.tags, c.structures, c.templates);
  std::set<std::string> listed;
  std::set<std::string> wholeArrays;  // array tags: the tree shows their elements only
  ForEachTagPath(c.tags, c.templates, [&](const std::string& path, const std::string& type) {
    listed.insert(path);
    const std::string local = path.starts_with("Program:") ? path.substr(path.find('.') + 1) : path;
    if (type.ends_with("]") && local.find_first_of(".[") == std::string::npos)
      wholeArrays.insert(path);
  });
  std::set<std::string> shown;
  for (const Visited& v : AllNodes(tree)) {
    if (v.rows.size() > 1) {
      EXPECT_TRUE(listed.count(v.path)) << v.path;  // every node's path is an addressable one
    }
    shown.insert(v.path);
  }
  // Everything listed is shown, except what the tree shows as a whole: the elements of member
  // arrays and the single BOOLs of BOOL arrays.
  for (const std::string& path : listed) {
    if (wholeArrays.count(path) && path != "Bits") continue;
    if (path.ends_with("]") &&
        (path.find(".Hist[") != std::string::npos || path.find(".Flags[") != std::string::npos ||
         path.starts_with("Bits[")))
      continue;
    EXPECT_TRUE(shown.count(path)) << path;
  }
}

TEST(TreeSearch, DetailsOfTagsElementsAndMembers) {
  Controller c;
  Fill(c);
  TagsTree tree;
  LoadTagsTree(tree, c.tags, c.structures, c.templates);
  auto details = [&](std::vector<std::uint64_t> rows) { return tree.Details(tree.NodeAt(rows)); };

  const NodeDetails controller = details({0});
  EXPECT_EQ(controller.kind, NodeDetails::Kind::Root);
  EXPECT_EQ(controller.path, "");
  EXPECT_EQ(controller.name, "Controller");

  const NodeDetails axis = details({0, 5});
  EXPECT_EQ(axis.kind, NodeDetails::Kind::Element);
  EXPECT_EQ(axis.path, "Axes[5]");
  EXPECT_EQ(axis.name, "Axes[5]");
  EXPECT_EQ(axis.typeText, "AXIS");
  EXPECT_EQ(axis.dimensions, "12");
  EXPECT_EQ(axis.instanceId, 0x11u);

  const NodeDetails ready = details({0, 5, 2});
  EXPECT_EQ(ready.kind, NodeDetails::Kind::Member);
  EXPECT_EQ(ready.path, "Axes[5].Ready");
  EXPECT_EQ(ready.name, "Ready");
  EXPECT_EQ(ready.typeText, "BOOL");
  EXPECT_EQ(ready.offset, 12u);
  EXPECT_EQ(ready.bit, 3u);
  EXPECT_EQ(ready.instanceId, 0x11u);

  const NodeDetails flags = details({0, 5, 1, 1});
  EXPECT_EQ(flags.path, "Axes[5].Drive.Flags");
  EXPECT_EQ(flags.typeText, "BOOL[64]");
  EXPECT_EQ(flags.dimensions, "64");
  EXPECT_EQ(flags.offset, 4u);
  EXPECT_FALSE(flags.bit);

  const NodeDetails hist = details({0, 5, 3});
  EXPECT_EQ(hist.typeText, "INT[4]");
  EXPECT_EQ(hist.dimensions, "4");

  const NodeDetails grid = details({0, 12 + 6});
  EXPECT_EQ(grid.path, "Grid[1,2]");
  EXPECT_EQ(grid.typeText, "DINT");
  EXPECT_EQ(grid.dimensions, "3,4");

  const NodeDetails word = details({0, 12 + 12 + 12 + 1});
  EXPECT_EQ(word.path, "Bits");
  EXPECT_EQ(word.typeText, "BOOL[64]");
  EXPECT_EQ(word.bools, std::make_pair(std::uint64_t{32}, std::uint64_t{32}));
  EXPECT_EQ(word.instanceId, 0x14u);

  const NodeDetails local = details({1, 1, 1, 0});
  EXPECT_EQ(local.path, "Program:Main.Local.Drive.Amps");
  EXPECT_EQ(local.typeText, "REAL");
  EXPECT_EQ(details({1}).path, "Program:Main");
  EXPECT_EQ(tree.Details(kNoNode).path, "");

  // The tag each node belongs to, and its element, as the live values read them.
  struct Owner {
    std::vector<std::uint64_t> rows;
    std::string tagPath;
    std::optional<std::uint64_t> element;
  };
  const Owner owners[] = {
      {{0}, "", std::nullopt},
      {{0, 5}, "Axes", 5},
      {{0, 5, 1, 1}, "Axes", 5},
      {{0, 12 + 6}, "Grid", 6},
      {{0, 12 + 12 + 12 + 1}, "Bits", 1},
      {{1}, "", std::nullopt},
      {{1, 1, 1, 0}, "Program:Main.Local", std::nullopt},
  };
  for (const Owner& o : owners) {
    const NodeDetails d = details(o.rows);
    EXPECT_EQ(d.tagPath, o.tagPath) << d.path;
    EXPECT_EQ(d.element, o.element) << d.path;
  }
}

}  // namespace
}  // namespace varnex::views
