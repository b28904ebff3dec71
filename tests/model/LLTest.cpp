#include "model/LL.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace varnex::model {
namespace {

// ---- The symbol type word

struct TypeWordCase {
  const char* label;
  std::uint32_t word;
  std::string name;
  std::uint32_t masked;
  std::uint32_t dimensions;
  bool system;
  bool atomic;
  bool programMarker;
  std::string programName;  // checked only for markers
};

TEST(TypeWordTest, TakesTheWordApart) {
  const std::vector<TypeWordCase> cases = {
      {"atomic DINT", 0x00C4, "Speed", 0xC4, 0, false, true, false, ""},
      {"one dimension", 0x20C4, "Speeds", 0xC4, 1, false, true, false, ""},
      {"two dimensions", 0x40C3, "Grid", 0xC3, 2, false, true, false, ""},
      {"structure", 0x8F3A, "Motor", 0xF3A, 0, false, false, false, ""},
      {"structure, three dimensions", 0xE123, "Cube", 0x123, 3, false, false, false, ""},
      {"every bit set, ordinary name", 0xFFFF, "Whatever", 0xFFF, 3, true, false, false, ""},
      {"bits above the word kept in symbolType only", 0x0001'10C4, "Wide", 0x0C4, 0, true, true,
       false, ""},
      // Program markers: a system tag whose name begins with "Program:" exactly.
      {"program marker", 0x1068, "Program:MainProgram", 0x068, 0, true, true, true, "MainProgram"},
      {"marker with a colon in the name", 0x1068, "Program:Line:2", 0x068, 0, true, true, true,
       "Line:2"},
      {"marker with an empty name", 0x1068, "Program:", 0x068, 0, true, true, true, ""},
      {"marker with non-ASCII name", 0x1068, "Program:F\xC3\xBCller", 0x068, 0, true, true, true,
       "F\xC3\xBCller"},
      {"marker name without bit 12", 0x0068, "Program:MainProgram", 0x068, 0, false, true, false,
       ""},
      {"lower-case prefix", 0x1068, "program:MainProgram", 0x068, 0, true, true, false, ""},
      {"upper-case prefix", 0x1068, "PROGRAM:MainProgram", 0x068, 0, true, true, false, ""},
      {"seven characters", 0x1068, "Program", 0x068, 0, true, true, false, ""},
      {"one character", 0x1068, "P", 0x068, 0, true, true, false, ""},
      {"empty name", 0x1068, "", 0x068, 0, true, true, false, ""},
      {"prefix not at the start", 0x1068, " Program:Main", 0x068, 0, true, true, false, ""},
  };
  for (const TypeWordCase& c : cases) {
    SCOPED_TRACE(c.label);
    TTagObj tag;
    tag.symbolName = c.name;
    tag.DisassembleTypeCode(c.word);
    EXPECT_EQ(tag.symbolType, c.word);
    EXPECT_EQ(tag.masked11Bits, c.masked);
    EXPECT_EQ(tag.arrayCount, c.dimensions);
    EXPECT_EQ(tag.systemTag, c.system);
    EXPECT_EQ(tag.atomicTag, c.atomic);
    EXPECT_EQ(tag.programTag, c.programMarker);
    if (c.programMarker) {
      EXPECT_EQ(tag.ProgramNameForProgramTag(), c.programName);
    }
    EXPECT_EQ(tag.symbolName, c.name);  // the name itself is left as read
  }
}

// ---- The template list

enum class State { Listed, SizeRead, MembersRead };

void SetState(TTemplateObj& templ, State state) {
  templ.fetchedStructure = state != State::Listed;
  templ.fetchedMembers = state == State::MembersRead;
}

TEST(TemplateListTest, EmptyListAnswersNone) {
  TemplateList list;
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(list.Has(0));
  EXPECT_FALSE(list.Has(0x123));
  EXPECT_EQ(list.Find(0x123), nullptr);
  EXPECT_EQ(FindTemplate(0x123, list), nullptr);
  EXPECT_EQ(list.NextForSize(), 0u);
  EXPECT_EQ(list.NextForMembers(), 0u);
}

TEST(TemplateListTest, AddKeepsFirstMeetingOrderAndNoDuplicates) {
  TemplateList list;
  for (std::uint32_t id : {0x300u, 0x100u, 0x300u, 0x200u, 0x100u})
    list.Add(id);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].instanceID, 0x300u);
  EXPECT_EQ(list[1].instanceID, 0x100u);
  EXPECT_EQ(list[2].instanceID, 0x200u);
  EXPECT_TRUE(list.Has(0x200));
  EXPECT_FALSE(list.Has(0x400));
  // A new template starts listed, with nothing read.
  EXPECT_FALSE(list[0].fetchedStructure);
  EXPECT_FALSE(list[0].fetchedMembers);
  EXPECT_TRUE(list[0].members.empty());
}

TEST(TemplateListTest, FoundTemplateStaysPutWhileTheListGrows) {
  TemplateList list;
  list.Add(7);
  TTemplateObj* seven = FindTemplate(7, list);
  ASSERT_NE(seven, nullptr);
  seven->templateName = "Motor";
  for (std::uint32_t id = 100; id < 5000; ++id)
    list.Add(id);
  EXPECT_EQ(FindTemplate(7, list), seven);
  EXPECT_EQ(list.Find(7)->templateName, "Motor");
  const TemplateList& constList = list;
  EXPECT_EQ(FindTemplate(4999, constList), &constList[constList.size() - 1]);
}

// The three states in every order: the size look-up finds the listed one and the member look-up
// the one whose size is read, wherever they stand.
TEST(TemplateListTest, LookUpsFollowTheStatesInEveryOrder) {
  std::array<State, 3> states{State::Listed, State::SizeRead, State::MembersRead};
  std::sort(states.begin(), states.end());
  do {
    TemplateList list;
    std::uint32_t listedId = 0;
    std::uint32_t sizedId = 0;
    for (std::size_t i = 0; i < states.size(); ++i) {
      const auto id = static_cast<std::uint32_t>(0xA00 + i);
      list.Add(id);
      SetState(list[i], states[i]);
      if (states[i] == State::Listed) listedId = id;
      if (states[i] == State::SizeRead) sizedId = id;
    }
    SCOPED_TRACE(::testing::Message() << "listed " << listedId << ", size read " << sizedId);
    EXPECT_EQ(list.NextForSize(), listedId);
    EXPECT_EQ(list.NextForMembers(), sizedId);

    for (std::size_t i = 0; i < list.size(); ++i)
      SetState(list[i], State::MembersRead);
    EXPECT_EQ(list.NextForSize(), 0u);
    EXPECT_EQ(list.NextForMembers(), 0u);
  } while (std::next_permutation(states.begin(), states.end()));
}

TEST(TemplateListTest, TemplateWithIdZeroLooksLikeNone) {
  TemplateList list;
  list.Add(0);
  list.Add(9);
  EXPECT_TRUE(list.Has(0));
  ASSERT_NE(list.Find(0), nullptr);
  // It is picked first, and its ID is the same 0 that means "none left".
  EXPECT_EQ(list.NextForSize(), 0u);
  list[0].fetchedStructure = true;
  EXPECT_EQ(list.NextForSize(), 9u);
  EXPECT_EQ(list.NextForMembers(), 0u);
  list[0].fetchedMembers = true;
  EXPECT_EQ(list.NextForMembers(), 0u);  // template 9 has no size yet
  list[1].fetchedStructure = true;
  EXPECT_EQ(list.NextForMembers(), 9u);
}

TEST(TemplateListTest, ClearEmptiesListIndexAndProgress) {
  TemplateList list;
  for (std::uint32_t id = 1; id <= 4; ++id) {
    list.Add(id);
    SetState(list[id - 1], State::MembersRead);
  }
  EXPECT_EQ(list.NextForSize(), 0u);  // moves past all four
  EXPECT_EQ(list.NextForMembers(), 0u);
  list.Clear();
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(list.Has(1));
  EXPECT_EQ(list.Find(1), nullptr);

  list.Add(2);
  EXPECT_EQ(list.NextForSize(), 2u);
  list[0].fetchedStructure = true;
  EXPECT_EQ(list.NextForMembers(), 2u);
  list.Clear();
  list.Clear();  // clearing an empty list does nothing
  EXPECT_TRUE(list.empty());
}

// A long run of collection-like changes, checked after every step against a plain scan from the
// front: templates are added while others are read, flags only ever go from false to true.
TEST(TemplateListTest, LookUpsMatchAScanFromTheFront) {
  std::mt19937 random(20240611);
  TemplateList list;
  std::vector<std::uint32_t> order;  // the IDs as a scan would meet them

  const auto scanForSize = [&] {
    for (std::uint32_t id : order) {
      if (!list.Find(id)->fetchedStructure) return id;
    }
    return 0u;
  };
  const auto scanForMembers = [&] {
    for (std::uint32_t id : order) {
      const TTemplateObj& t = *list.Find(id);
      if (t.fetchedStructure && !t.fetchedMembers) return id;
    }
    return 0u;
  };

  for (int step = 0; step < 4000; ++step) {
    const int action = static_cast<int>(random() % 10);
    if (action < 4 || list.empty()) {
      const auto id = static_cast<std::uint32_t>(random() % 1500);
      if (std::find(order.begin(), order.end(), id) == order.end()) order.push_back(id);
      list.Add(id);
    } else if (action < 6) {
      // Read the size of the template the size look-up offers, or of any other.
      const std::uint32_t next = list.NextForSize();
      if (next != 0) list.Find(next)->fetchedStructure = true;
    } else if (action < 8) {
      const std::uint32_t next = list.NextForMembers();
      if (next != 0) list.Find(next)->fetchedMembers = true;
    } else {
      TTemplateObj& t = list[random() % list.size()];
      if (t.fetchedStructure) t.fetchedMembers = true;
      t.fetchedStructure = true;
    }
    ASSERT_EQ(list.size(), order.size());
    ASSERT_EQ(list.NextForSize(), scanForSize()) << "step " << step;
    ASSERT_EQ(list.NextForMembers(), scanForMembers()) << "step " << step;
    const auto probe = static_cast<std::uint32_t>(random() % 1600);
    ASSERT_EQ(list.Has(probe), std::find(order.begin(), order.end(), probe) != order.end());
  }
  for (std::size_t i = 0; i < order.size(); ++i)
    EXPECT_EQ(list[i].instanceID, order[i]);
}

// STRING-family types by their layout, whatever they are called; near misses are not strings.
TEST(LLTest, StringFamilyTemplates) {
  const templateMember len{0, 0xC4, 0, "LEN"};
  const templateMember data{82, 0xC2, 4, "DATA"};
  struct Case {
    const char* what;
    TMemberArray members;
    bool string;
  };
  const Case cases[] = {
      {"STRING", {len, data}, true},
      {"a STRING20 in lower case", {{0, 0xC4, 0, "len"}, {20, 0xC2, 4, "Data"}}, true},
      {"no members", {}, false},
      {"a third member", {len, data, {0, 0xC4, 88, "X"}}, false},
      {"length not a DINT", {{0, 0xC3, 0, "LEN"}, data}, false},
      {"data not an array", {len, {0, 0xC2, 4, "DATA"}}, false},
      {"data of INTs", {len, {41, 0xC3, 4, "DATA"}}, false},
      {"other names", {{0, 0xC4, 0, "Count"}, {82, 0xC2, 4, "Bytes"}}, false},
      {"data not after the length", {len, {82, 0xC2, 8, "DATA"}}, false},
  };
  for (const Case& c : cases) {
    TTemplateObj t;
    t.templateName = "ANY_NAME";
    t.members = c.members;
    EXPECT_EQ(IsStringTemplate(t), c.string) << c.what;
  }
}

TEST(LLTest, AccessAndAlias) {
  TTagObj tag;
  EXPECT_FALSE(IsAlias(tag));
  EXPECT_FALSE(IsWritable(tag));          // not known: not claimed
  EXPECT_TRUE(IsExternallyVisible(tag));  // not known: listed
  tag.softwareControl = kBaseTagBit | 0x1234;
  EXPECT_EQ(IsAlias(tag), false);
  tag.softwareControl = ~kBaseTagBit;
  EXPECT_EQ(IsAlias(tag), true);
  const std::pair<std::uint8_t, const char*> texts[] = {
      {0, "Read/Write"}, {2, "Read Only"}, {3, "None"}, {1, nullptr}, {255, nullptr}};
  for (const auto& [code, text] : texts) {
    tag.externalAccess = code;
    EXPECT_EQ(ExternalAccessText(code) == nullptr, text == nullptr) << int{code};
    if (text != nullptr) {
      EXPECT_STREQ(ExternalAccessText(code), text);
    }
    EXPECT_EQ(IsWritable(tag), code == 0) << int{code};
    EXPECT_EQ(IsExternallyVisible(tag), code != 3) << int{code};
  }
}

}  // namespace
}  // namespace varnex::model
