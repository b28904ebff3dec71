// Controller files, the demo and the generator: what they build, and the clear error each
// broken description gets.
#include <gtest/gtest.h>

#include <set>

#include "TestSupport.h"

namespace vsim::test {
namespace {

const Symbol* find(const Scope& s, const std::string& name) {
  for (const auto& x : s.symbols)
    if (x.name == name) return &x;
  return nullptr;
}

TEST(ControllerFileTest, BuildsTagsSystemEntriesAndProgramsAsTheFileSays) {
  const auto c = buildController(parseControllerJson(R"({
    "identity": {"productName": "Line 4", "serial": "0x1234", "revision": "32.12"},
    "types": [{"name": "UDT_A", "id": "0x2A0", "members": [{"name": "x", "type": "DINT"}]}],
    "tags": [
      {"name": "A", "type": "UDT_A", "dims": [2, 3, 4]},
      {"name": "B", "type": "BOOL", "dims": [96], "instance": 500},
      {"name": "C", "type": "lreal", "externalAccess": "Read Only"},
      {"name": "T", "type": "TIMER"}],
    "system": [{"name": "Task:T1", "type": "0x1070", "instance": 7}],
    "programs": [{"name": "P1", "instance": 9, "tags": [{"name": "A", "type": "STRING"}],
                  "system": [{"name": "Routine:R", "type": 4205}]}]})"));
  EXPECT_EQ(c.identity.productName, "Line 4");
  EXPECT_EQ(c.identity.serial, 0x1234u);
  EXPECT_EQ(c.identity.revisionMajor, 32);
  EXPECT_EQ(c.identity.revisionMinor, 12);
  const auto& cs = c.controllerScope;
  ASSERT_EQ(cs.symbols.size(), 6u);
  EXPECT_EQ(find(cs, "A")->type, 0x8000 | 0x6000 | 0x2A0);
  EXPECT_EQ(find(cs, "A")->dims, (std::array<std::uint32_t, 3>{2, 3, 4}));
  EXPECT_EQ(find(cs, "B")->type, 0x20D3);  // BOOL[96] is held as three 32-bit words
  EXPECT_EQ(find(cs, "B")->dims[0], 3u);
  EXPECT_EQ(find(cs, "B")->instance, 500u);
  EXPECT_EQ(find(cs, "C")->type, 0x00CB);
  EXPECT_EQ(find(cs, "C")->externalAccess, 2);
  EXPECT_EQ(find(cs, "T")->type, 0x8F83);
  EXPECT_EQ(find(cs, "T")->elementSize, 12);
  EXPECT_EQ(find(cs, "Task:T1")->instance, 7u);
  EXPECT_EQ(find(cs, "Program:P1")->type, 0x1068);
  EXPECT_EQ(find(cs, "Program:P1")->instance, 9u);
  for (std::size_t i = 1; i < cs.symbols.size(); ++i)
    EXPECT_LT(cs.symbols[i - 1].instance, cs.symbols[i].instance);
  ASSERT_NE(c.findProgram("p1"), nullptr);
  EXPECT_EQ(find(*c.findProgram("P1"), "A")->type, 0x8FCE);
  EXPECT_EQ(find(*c.findProgram("P1"), "Routine:R")->type, 0x106D);
}

TEST(ControllerFileTest, BrokenDescriptionsAreRefusedWithTheirPlace) {
  struct Case {
    const char* json;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"{", "not valid JSON"},
      {R"({"tagz": []})", "unknown key \"tagz\""},
      {R"({"tags": [{"name": "A"}]})", "\"type\" must be a text"},
      {R"({"tags": [{"name": "A", "type": "NOPE"}]})", "unknown data type NOPE"},
      {R"({"tags": [{"name": "A", "type": "DINT"}, {"name": "a", "type": "INT"}]})",
       "listed twice"},
      {R"({"tags": [{"name": "A", "type": "DINT", "dims": [1, 2, 3, 4]}]})",
       "more than 3 dimensions"},
      {R"({"tags": [{"name": "A", "type": "DINT", "dims": [0]}]})", "dimension of 0"},
      {R"({"tags": [{"name": "A", "type": "BOOL", "dims": [10]}]})", "multiple of 32"},
      {R"({"tags": [{"name": "A", "type": "DINT", "instance": "0x5"}, {"name": "B", "type": "DINT", "instance": 5}]})",
       "unique"},
      {R"({"tags": [{"name": "A", "type": "DINT", "instance": "0x5x"}]})", "not a number"},
      {R"({"system": [{"name": "Map:X", "type": "0x0069"}]})", "bit 12"},
      {R"({"types": [{"name": "A", "members": [{"name": "b", "type": "B"}]},
                     {"name": "B", "members": [{"name": "a", "type": "A"}]}]})",
       "contains itself"},
      {R"({"types": [{"name": "A", "members": []}]})", "has no members"},
      {R"({"types": [{"name": "TIMER", "members": [{"name": "x", "type": "DINT"}]}]})", "reserved"},
      {R"({"types": [{"name": "A", "id": "0xF83", "members": [{"name": "x", "type": "DINT"}]}]})",
       "unused"},
      {R"({"programs": [{"name": "P"}, {"name": "p"}]})", "listed twice"},
      {R"({"tags": [{"name": "Bad\u0001Name", "type": "DINT"}]})", "printable"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.json);
    try {
      buildController(parseControllerJson(k.json));
      ADD_FAILURE() << "accepted";
    } catch (const ConfigError& e) {
      EXPECT_NE(std::string(e.what()).find(k.message), std::string::npos) << e.what();
    }
  }
}

TEST(ControllerFileTest, DemoIsRealisticAndTheBuiltInTextIsTheFile) {
  EXPECT_EQ(std::string(demoControllerJson()), toText(readFile(VSIM_DEMO_FILE)));
  const auto c = demo();
  EXPECT_GE(c.programs.size(), 3u);
  std::set<int> dimCounts;
  bool structArray = false, timer = false, text = false, counter = false, io = false;
  for (const auto& s : c.controllerScope.symbols) {
    dimCounts.insert((s.type >> 13) & 3);
    structArray = structArray || ((s.type & 0x8000) && (s.type & 0x6000));
    timer = timer || (s.type & 0x0FFF) == predefined::Timer;
    counter = counter || (s.type & 0x0FFF) == predefined::Counter;
    text = text || (s.type & 0x0FFF) == predefined::String;
    io = io || s.name.find(':') != std::string::npos;
  }
  EXPECT_EQ(dimCounts, (std::set<int>{0, 1, 2, 3}));
  EXPECT_TRUE(structArray && timer && counter && text && io);
  // Nested structures, BOOL members in hidden hosts.
  bool nested = false, hosts = false;
  for (const auto& [id, t] : c.templates)
    for (const auto& m : t.members) {
      nested =
          nested || ((m.type & 0x8000) && (m.type & 0x0FFF) >= 0x100 && (m.type & 0x0FFF) < 0xF00);
      hosts = hosts || m.name.rfind(kHiddenPrefix, 0) == 0;
    }
  EXPECT_TRUE(nested && hosts);
}

TEST(ControllerFileTest, GeneratorBuildsTheLargeControllerDeterministically) {
  const auto spec = generateController("tags=20000,programs=10,programTags=200,types=500");
  const auto c = buildController(spec);
  EXPECT_EQ(c.controllerScope.symbols.size(), 20000u + 2 + 10);
  ASSERT_EQ(c.programs.size(), 10u);
  for (const auto& p : c.programs)
    EXPECT_EQ(p.symbols.size(), 201u);
  EXPECT_EQ(c.templates.size(), 500u + 4);
  // Below 65536 in every scope of fewer than 65,000 entries; 17 bits when asked for, and in
  // a scope too large for 16 bits.
  auto widest = [](const Scope& scope) {
    std::set<std::uint32_t> instances;
    std::uint32_t top = 0;
    for (const auto& s : scope.symbols) {
      instances.insert(s.instance);
      top = std::max(top, s.instance);
    }
    EXPECT_EQ(instances.size(), scope.symbols.size());
    return top;
  };
  EXPECT_LE(widest(c.controllerScope), 0xFFFFu);
  for (const auto& p : c.programs)
    EXPECT_LE(widest(p), 0xFFFFu);
  EXPECT_GT(widest(buildController(generateController("tags=2000,programs=1,wideInstances=1"))
                       .controllerScope),
            0xFFFFu);
  EXPECT_GT(
      widest(buildController(generateController("tags=70000,programs=0,types=10")).controllerScope),
      0xFFFFu);
  const auto again =
      buildController(generateController("tags=20000,programs=10,programTags=200,types=500"));
  EXPECT_EQ(again.controllerScope.symbols.back().name, c.controllerScope.symbols.back().name);
  EXPECT_EQ(again.templates.rbegin()->second.definition, c.templates.rbegin()->second.definition);

  for (const char* bad : {"tags", "tags=x", "colour=3", "tags=99999999", "wideInstances=2"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(generateController(bad), ConfigError);
  }
}

}  // namespace
}  // namespace vsim::test
