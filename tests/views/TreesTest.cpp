// The Tags and Structures trees against the texts they must show, node for node, through the
// full walk and through the on-demand presentation.

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "TreeFixtures.h"
#include "views/Trees.h"

namespace varnex::views {
namespace {

using testing::Controller;
using testing::MakeTag;
using testing::Marker;
using testing::NavigateLines;
using testing::WalkLines;

// Templates shared by several cases.
void Motor(Controller& c) {  // 0xF3A, with a hidden member
  c.Template(0xF3A, "Motor", {{"Speed", 0xC4}, {"ZZZZZZZZZZMotor2", 0xC2}, {"Run", 0xC1}});
  c.Complete(0xF3A);
}

struct TreeCase {
  const char* name;
  std::function<void(Controller&)> setup;
  std::vector<std::string> tags;
  std::vector<std::string> structures;  // checked when not empty
};

const std::vector<TreeCase>& Cases() {
  static const std::vector<TreeCase> cases = {
      {"empty tag list", [](Controller&) {}, {"Controller"}, {}},
      {"program markers in order, hex of the type",
       [](Controller& c) {
         c.Tag(Marker("MainProgram"));
         c.Tag(MakeTag("Counter1", 0xC4));
         c.Tag(Marker("Second"));
         c.Tag(MakeTag("Small", 0x05));
         c.Tag(MakeTag("Wide", 0xFCE));
         c.Tag(MakeTag("Local", 0xC4, {0, 0, 0}, "Second"));
         c.Tag(MakeTag("Step", 0xC3, {0, 0, 0}, "MainProgram"));
       },
       {"Controller", "  Counter1--C4", "  Small--05", "  Wide--FCE", "MainProgram", "  Step--C3",
        "Second", "  Local--C4"},
       {}},
      {"one, two and three dimensions, last index fastest",
       [](Controller& c) {
         c.Tag(MakeTag("Line", 0x20C4, {3, 0, 0}));
         c.Tag(MakeTag("Grid", 0x40CA, {2, 3, 0}));
         c.Tag(MakeTag("Cube", 0x60C1, {2, 2, 2}));
       },
       {"Controller", "  Line[0]--C4", "  Line[1]--C4", "  Line[2]--C4", "  Grid[0,0]--CA",
        "  Grid[0,1]--CA", "  Grid[0,2]--CA", "  Grid[1,0]--CA", "  Grid[1,1]--CA",
        "  Grid[1,2]--CA", "  Cube[0,0,0]--C1", "  Cube[0,0,1]--C1", "  Cube[0,1,0]--C1",
        "  Cube[0,1,1]--C1", "  Cube[1,0,0]--C1", "  Cube[1,0,1]--C1", "  Cube[1,1,0]--C1",
        "  Cube[1,1,1]--C1"},
       {}},
      {"first dimension 0 or less is a plain tag; an empty inner dimension gives no element",
       [](Controller& c) {
         c.Tag(MakeTag("Flat", 0x20C4, {0, 0, 0}));
         c.Tag(MakeTag("Negative", 0x40C4, {-1, 5, 0}));
         c.Tag(MakeTag("Hollow", 0x60C4, {2, 0, 3}));
         c.Tag(MakeTag("Ten", 0x20C2, {11, 0, 0}));
       },
       {"Controller", "  Flat--C4", "  Negative--C4", "  Ten[0]--C2", "  Ten[1]--C2",
        "  Ten[2]--C2", "  Ten[3]--C2", "  Ten[4]--C2", "  Ten[5]--C2", "  Ten[6]--C2",
        "  Ten[7]--C2", "  Ten[8]--C2", "  Ten[9]--C2", "  Ten[10]--C2"},
       {}},
      {"hidden members appear in neither tree",
       [](Controller& c) {
         Motor(c);
         c.Template(0x101, "Secret", {{"ZZZZZZZZZZSecret0", 0xC4}, {"ZZZZZZZZZZ", 0xC1}});
         c.Complete(0x101);
         c.Tag(MakeTag("M", 0x8F3A));
         c.Tag(MakeTag("S", 0x8101));
       },
       {"Controller", "  M--F3A", "    Speed--C4", "    Run--C1", "  S--101"},
       {"Motor--F3A", "  Speed--C4", "  Run--C1", "Secret--101"}},
      {"nested structures, also in every element of an array",
       [](Controller& c) {
         c.Template(0x200, "Axis", {{"Pos", 0xCA}, {"Drive", 0x300}});
         c.Template(0x300, "Drive", {{"Amps", 0xCA}, {"On", 0xC1}});
         c.Complete(0x300);
         c.Complete(0x200);
         c.Tag(MakeTag("X", 0x8200));
         c.Tag(MakeTag("Axes", 0xA200, {2, 0, 0}));
       },
       {"Controller", "  X--200", "    Pos--CA", "    Drive--300", "      Amps--CA", "      On--C1",
        "  Axes[0]--200", "    Pos--CA", "    Drive--300", "      Amps--CA", "      On--C1",
        "  Axes[1]--200", "    Pos--CA", "    Drive--300", "      Amps--CA", "      On--C1"},
       {"Drive--300", "  Amps--CA", "  On--C1", "Axis--200", "  Pos--CA", "  Drive--300"}},
      {"a member whose atomic code equals a listed template's ID is linked to it",
       [](Controller& c) {
         c.Template(0xC4, "Odd", {{"Inner", 0xC1}});
         c.Template(0x210, "Holder", {{"Count", 0xC4}});
         c.Complete(0xC4);
         c.Complete(0x210);
         c.Tag(MakeTag("H", 0x8210));
         c.Tag(MakeTag("Plain", 0xC4));  // an atomic tag copies nothing
       },
       {"Controller", "  H--210", "    Count--C4", "      Inner--C1", "  Plain--C4"},
       {}},
      {"a structure tag whose template was never read or is not listed has no children",
       [](Controller& c) {
         c.Template(0x220, "Pending", {{"A", 0xC4}});  // listed, definition never read
         c.Tag(MakeTag("P", 0x8220));
         c.Tag(MakeTag("U", 0x8230));
         c.Tag(MakeTag("PA", 0xA220, {2, 0, 0}));
       },
       {"Controller", "  P--220", "  U--230", "  PA[0]--220", "  PA[1]--220"},
       {}},
      {"tags without a program node and system tags are left out",
       [](Controller& c) {
         c.Tag(MakeTag("Early", 0xC4, {0, 0, 0}, "Late"));  // its marker comes afterwards
         c.Tag(MakeTag("Sys", 0x10C4));
         c.Tag(MakeTag("Program:Fake", 0x00C4));  // no bit 12: a plain tag with that name
         c.Tag(Marker("Late"));
         c.Tag(MakeTag("Ghosted", 0xC4, {0, 0, 0}, "Ghost"));
         c.Tag(MakeTag("Kept", 0xC4, {0, 0, 0}, "Late"));
       },
       {"Controller", "  Program:Fake--C4", "Late", "  Kept--C4"},
       {}},
      {"a template that contains itself, directly or through another, stops",
       [](Controller& c) {
         c.Template(0x240, "Loop", {{"Value", 0xC4}, {"Next", 0x240}});
         c.Template(0x250, "Ping", {{"Pong", 0x260}});
         c.Template(0x260, "Pong", {{"Ping", 0x250}, {"N", 0xC4}});
         c.Complete(0x240);
         c.Complete(0x250);
         c.Complete(0x260);
         c.Tag(MakeTag("L", 0x8240));
         c.Tag(MakeTag("P", 0x8250));
         c.Tag(MakeTag("Q", 0x8260));
       },
       {"Controller", "  L--240", "    Value--C4", "    Next--240", "  P--250", "    Pong--260",
        "      Ping--250", "      N--C4", "  Q--260", "    Ping--250", "      Pong--260",
        "    N--C4"},
       {"Loop--240", "  Value--C4", "  Next--240", "Ping--250", "  Pong--260", "Pong--260",
        "  Ping--250", "  N--C4"}},
      {"a program name is found as the first node with that text, wherever it is",
       [](Controller& c) {
         Motor(c);
         c.Tag(MakeTag("Grid", 0x20C4, {3, 0, 0}));
         c.Tag(MakeTag("M", 0xA000 | 0xF3A, {2, 0, 0}));
         c.Tag(Marker("Controller"));
         c.Tag(Marker("Grid[1]--C4"));
         c.Tag(Marker("Run--C1"));
         c.Tag(MakeTag("A", 0xC4, {0, 0, 0}, "Controller"));
         c.Tag(MakeTag("C", 0xC4, {0, 0, 0}, "Run--C1"));  // a copied member of M[0]
         c.Tag(MakeTag("B", 0x8F3A, {0, 0, 0}, "Grid[1]--C4"));
         c.Tag(MakeTag("D", 0xC1, {0, 0, 0}, "Grid[1]--C4"));
       },
       {"Controller", "  Grid[0]--C4", "  Grid[1]--C4", "    B--F3A", "      Speed--C4",
        "      Run--C1", "    D--C1", "  Grid[2]--C4", "  M[0]--F3A", "    Speed--C4",
        "    Run--C1", "      C--C4", "  M[1]--F3A", "    Speed--C4", "    Run--C1", "  A--C4",
        "Controller", "Grid[1]--C4", "Run--C1"},
       {}},
      {"a node placed before the program's node takes that program's later tags",
       [](Controller& c) {
         c.Tag(Marker("x--C4"));
         c.Tag(MakeTag("A", 0xC4, {0, 0, 0}, "x--C4"));
         c.Tag(MakeTag("x", 0xC4));  // controller scope, after the program's first tag
         c.Tag(MakeTag("B", 0xC1, {0, 0, 0}, "x--C4"));
       },
       {"Controller", "  x--C4", "    B--C1", "x--C4", "  A--C4"},
       {}},
  };
  return cases;
}

class TreeTexts : public ::testing::TestWithParam<std::size_t> {};

TEST_P(TreeTexts, WalkAndOnDemandPresentationGiveTheExpectedTexts) {
  const TreeCase& tc = Cases()[GetParam()];
  SCOPED_TRACE(tc.name);
  Controller c;
  tc.setup(c);
  TagsTree tags;
  LoadTagsTree(tags, c.tags, c.structures, c.templates);

  EXPECT_EQ(WalkLines(tags), tc.tags);
  std::string fault;
  EXPECT_EQ(NavigateLines(tags, &fault), tc.tags);
  EXPECT_EQ(fault, "");
  if (!tc.structures.empty()) {
    EXPECT_EQ(WalkLines(c.structures), tc.structures);
    EXPECT_EQ(NavigateLines(c.structures, &fault), tc.structures);
    EXPECT_EQ(fault, "");
  }
  // The plain build of every node agrees as well.
  testing::RefTree sv;
  for (const auto& t : c.templates)
    if (t->fetchedMembers) testing::RefAddTemplate(*t, sv, c.templates);
  EXPECT_EQ(testing::RefLoadTags(c.tags, sv, c.templates).Lines(), tc.tags);
}

INSTANTIATE_TEST_SUITE_P(Cases, TreeTexts, ::testing::Range<std::size_t>(0, Cases().size()));

TEST(StructureTree, RootTextMasksTheIdAndFindTemplateNodeWantsChildren) {
  model::TemplateList templates;
  templates.Add(0x3A);
  model::TTemplateObj& t = *model::FindTemplate(0x3A, templates);
  t.instanceID = 0x1F3A;  // only the low twelve bits are shown
  t.templateName = "Wide";
  StructureTree sv;
  // First added with every member hidden: a root without children does not count.
  t.members = {{0, 0xC4, 0, "ZZZZZZZZZZx"}};
  AddToTreeView(t, sv, templates);
  EXPECT_EQ(FindTemplateNode(t, sv), kNoNode);
  t.members = {{0, 0xC4, 0, "Shown"}};
  AddToTreeView(t, sv, templates);
  AddToTreeView(t, sv, templates);
  EXPECT_EQ(WalkLines(sv), (std::vector<std::string>{"Wide--F3A", "Wide--F3A", "  Shown--C4",
                                                     "Wide--F3A", "  Shown--C4"}));
  EXPECT_EQ(FindTemplateNode(t, sv), sv.Root(1));
  EXPECT_EQ(sv.Reference(sv.Root(1)), &t);
  EXPECT_EQ(sv.Reference(sv.Child(sv.Root(1), 0)), nullptr);
  sv.Clear();
  EXPECT_EQ(sv.RootCount(), 0u);
  EXPECT_EQ(FindTemplateNode(t, sv), kNoNode);
}

// What a node stands for comes from the tree's data, not from its text: the whole template ID
// (the text shows twelve bits), names holding "--", and a member's place among all members,
// hidden ones included (the rows count only the visible).
TEST(StructureTree, DetailsComeFromTheDataNotTheText) {
  model::TemplateList templates;
  templates.Add(0x1F3A);
  model::TTemplateObj& t = *model::FindTemplate(0x1F3A, templates);
  t.templateName = "Odd--Name";
  t.members = {{0, 0xC2, 0, "ZZZZZZZZZZOdd0"}, {0, 0xC1, 0, "a--b"}, {1, 0xC4, 4, "Last"}};
  StructureTree sv;
  AddToTreeView(t, sv, templates);
  const NodeId root = sv.Root(0);
  ASSERT_EQ(sv.ChildCount(root), 2u);
  struct Expected {
    NodeId node;
    std::size_t member;
    std::string memberName;
  };
  for (const Expected& e :
       {Expected{root, StructureNodeDetails::kNoMember, ""}, Expected{sv.Child(root, 0), 1, "a--b"},
        Expected{sv.Child(root, 1), 2, "Last"}}) {
    SCOPED_TRACE(sv.Text(e.node));
    const StructureNodeDetails& d = sv.Details(e.node);
    EXPECT_EQ(d.typeName, "Odd--Name");
    EXPECT_EQ(d.templateId, 0x1F3Au);
    EXPECT_EQ(d.member, e.member);
    EXPECT_EQ(d.IsMember(), e.member != StructureNodeDetails::kNoMember);
    EXPECT_EQ(d.memberName, e.memberName);
  }
  EXPECT_EQ(sv.Text(root), "Odd--Name--F3A");
  EXPECT_FALSE(sv.Details(kNoNode).IsMember());
  EXPECT_EQ(sv.Details(kNoNode).typeName, "");
}

TEST(TreeHex, UpperCaseAtLeastTwoDigits) {
  const std::pair<std::uint32_t, const char*> rows[] = {
      {0x0, "00"}, {0x5, "05"}, {0xC4, "C4"}, {0xF3A, "F3A"}, {0xFFFFFFFF, "FFFFFFFF"}};
  for (const auto& [value, text] : rows)
    EXPECT_EQ(TreeHex(value), text) << value;
}

// The Tags tree keeps showing its result after everything it was built from is gone.
TEST(TagsTree, OwnsWhatItShows) {
  TagsTree tags;
  std::vector<std::string> expected;
  {
    auto c = std::make_unique<Controller>();
    Motor(*c);
    c->Tag(MakeTag("M", 0xA000 | 0xF3A, {2, 0, 0}));
    LoadTagsTree(tags, c->tags, c->structures, c->templates);
    expected = WalkLines(tags);
    c->structures.Clear();
    c->templates.Clear();
    c->tags.clear();
  }
  EXPECT_EQ(WalkLines(tags), expected);
  std::string fault;
  EXPECT_EQ(NavigateLines(tags, &fault), expected);
  EXPECT_EQ(expected.size(), 7u);
}

// Ids are plain numbers handed out as nodes are asked for; stale or made-up ids are harmless.
TEST(TagsTree, IdsAreGivenOnDemandAndUnknownIdsAreHarmless) {
  Controller c;
  Motor(c);
  c.Tag(MakeTag("Big", 0x20C4, {100000, 0, 0}));
  c.Tag(MakeTag("M", 0xA000 | 0xF3A, {1000, 0, 0}));
  TagsTree tags;
  LoadTagsTree(tags, c.tags, c.structures, c.templates);
  EXPECT_EQ(tags.IdsGiven(), 1u);  // the root only
  const NodeId root = tags.Root(0);
  EXPECT_EQ(tags.ChildCount(root), 101000u);
  EXPECT_EQ(tags.IdsGiven(), 1u);  // counting produces nothing
  const NodeId m999 = tags.Child(root, 100999);
  EXPECT_EQ(tags.Text(m999), "M[999]--F3A");
  EXPECT_EQ(tags.Text(tags.Child(m999, 1)), "Run--C1");
  EXPECT_EQ(tags.IdsGiven(), 1u + 101000u + 2u);
  EXPECT_EQ(tags.Parent(tags.Child(m999, 1)), m999);

  for (const NodeId bad : {NodeId{5000000}, kNoNode}) {
    EXPECT_EQ(tags.Text(bad), "");
    EXPECT_EQ(tags.ChildCount(bad), 0u);
    EXPECT_FALSE(tags.HasChildren(bad));
    EXPECT_EQ(tags.Child(bad, 0), kNoNode);
    EXPECT_EQ(tags.Parent(bad), kNoNode);
  }
  EXPECT_EQ(tags.Child(root, 101000), kNoNode);
  // A rebuild forgets the ids given for the previous tree.
  LoadTagsTree(tags, {}, c.structures, c.templates);
  EXPECT_EQ(tags.Text(m999), "");
  EXPECT_EQ(tags.IdsGiven(), 1u);
}

TEST(TagsTree, HugeArraysAreShownWithoutStoringTheirElements) {
  Controller c;
  c.Tag(MakeTag("Huge", 0x60C4, {2000000000, 2000000000, 2000000000}));
  TagsTree tags;
  LoadTagsTree(tags, c.tags, c.structures, c.templates);
  const NodeId root = tags.Root(0);
  EXPECT_EQ(tags.ChildCount(root), TagsTree::kMaxElements);
  EXPECT_EQ(tags.Text(tags.Child(root, 0)), "Huge[0,0,0]--C4");
  EXPECT_EQ(tags.Text(tags.Child(root, 2000000001)), "Huge[0,1,1]--C4");
  EXPECT_EQ(FindNodeByText("Huge[0,1,1]--C4", tags), tags.Child(root, 2000000001));
  EXPECT_EQ(FindNodeByText("Huge[0,1,2000000000]--C4", tags), kNoNode);
  EXPECT_EQ(FindNodeByText("Huge[0,01,1]--C4", tags), kNoNode);
}

// ---- Against the plain build, on random lists full of colliding names and texts

// Few names and types, so that texts collide: program names are drawn from texts that the tree
// already holds (element, tag and copied member texts), and tags of every scope are mixed.
struct RandomLists {
  std::mt19937 rng{20240607};

  std::size_t Pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  }

  void Templates(Controller& c) {
    const std::uint32_t ids[] = {0x100, 0x101, 0x102, 0xC4};
    const std::uint32_t types[] = {0xC4, 0xC1, 0x100, 0x101, 0x102, 0xC4};
    const char* names[] = {"a", "b", "ZZZZZZZZZZh"};
    const std::size_t count = 1 + Pick(4);
    for (std::size_t i = 0; i < count; ++i) {
      std::vector<testing::MemberSpec> members;
      for (std::size_t m = Pick(4); m > 0; --m)
        members.push_back({names[Pick(3)], types[Pick(6)]});
      c.Template(ids[i], "T" + std::to_string(i), members);
    }
    // Complete a random selection, sometimes one template twice.
    for (std::size_t i = 0; i <= count; ++i) {
      if (Pick(3) != 0) c.Complete(ids[Pick(count)]);
    }
  }

  void Tags(Controller& c, std::size_t count, const std::vector<std::string>& programs) {
    std::string last;
    const std::uint32_t codes[] = {0xC4, 0xC1, 0x100, 0x101, 0x102};
    const std::array<std::int32_t, 3> shapes[] = {{0, 0, 0}, {0, 0, 0}, {2, 0, 0},  {3, 0, 0},
                                                  {2, 2, 0}, {2, 2, 2}, {-1, 0, 0}, {1, 0, 2}};
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t kind = Pick(8);
      if (kind == 0) {
        c.Tag(Marker(programs[Pick(programs.size())]));
      } else if (kind == 1) {
        c.Tag(MakeTag("Sys", 0x10C4));
      } else {
        const std::uint32_t code = codes[Pick(5)];
        const bool structure = code >= 0x100 || Pick(4) == 0;
        const auto dims = shapes[Pick(8)];
        const std::uint32_t word =
            code | (structure ? 0x8000u : 0u) | (dims[0] != 0 ? 0x2000u : 0u);
        // Tags of one program usually come together: often the same program as before.
        if (kind >= 5 && (last.empty() || Pick(2) == 0)) last = programs[Pick(programs.size())];
        const std::string program = kind >= 5 ? last : std::string();
        c.Tag(MakeTag(Pick(2) == 0 ? "a" : "x", word, dims, program));
      }
    }
  }
};

testing::RefTree RefStructures(const Controller& c) {
  testing::RefTree sv;
  for (std::size_t i = 0; i < c.structures.RootCount(); ++i) {
    testing::RefAddTemplate(*c.structures.Reference(c.structures.Root(i)), sv, c.templates);
  }
  return sv;
}

TEST(TagsTree, MatchesThePlainBuildOnRandomLists) {
  RandomLists random;
  for (int round = 0; round < 2000; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Controller c;
    random.Templates(c);
    std::vector<std::string> programs = {"P", "Controller", "x--C4", "a--C4", "x[1]--C4", "Ghost"};
    random.Tags(c, random.Pick(10), programs);
    // More tags, with program names taken from texts of the tree so far.
    const testing::RefTree sv = RefStructures(c);
    const auto sofar = testing::RefLoadTags(c.tags, sv, c.templates);
    for (int i = 0; i < 4; ++i) {
      programs.push_back(sofar.nodes[random.Pick(sofar.nodes.size())].text);
    }
    random.Tags(c, random.Pick(12), programs);

    TagsTree tags;
    LoadTagsTree(tags, c.tags, c.structures, c.templates);
    const testing::RefTree ref = testing::RefLoadTags(c.tags, sv, c.templates);
    const auto expected = ref.Lines();
    ASSERT_EQ(WalkLines(tags), expected);
    std::string fault;
    ASSERT_EQ(NavigateLines(tags, &fault), expected);
    ASSERT_EQ(fault, "");
    for (int i = 0; i < 4; ++i)
      programs.push_back(ref.nodes[random.Pick(ref.nodes.size())].text);
    for (const std::string& probe : programs) {
      const auto want = ref.First([&](const testing::RefTree::Node& n) { return n.text == probe; });
      const auto got = tags.FindNodeByText(probe);
      ASSERT_EQ(got.has_value(), want.has_value()) << probe;
      if (want) {
        ASSERT_EQ(*got, want->second) << probe;
        ASSERT_EQ(tags.Text(FindNodeByText(probe, tags)), probe);
      }
    }
  }
}

}  // namespace
}  // namespace varnex::views
