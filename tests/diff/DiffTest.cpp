// varnex-diff on hand-made pairs of collections: each kind of change, matching by path and name
// (never by instance ID), both output forms, and files that are not collections.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "DiffFiles.h"
#include "diff/Diff.h"
#include "diff/Json.h"
#include "diff/Options.h"

namespace varnex::diff {
namespace {

using nlohmann::json;

// A collection document as varnex-fetch writes it (the parts varnex-diff reads).
struct Doc {
  json tags = json::array();
  json templates = json::array();

  Doc& Tag(const std::string& name, std::uint32_t typeWord, std::uint32_t instance,
           std::vector<int> dims = {0, 0, 0}, const std::string& program = "") {
    tags.push_back({{"instanceId", instance},
                    {"name", name},
                    {"program", program},
                    {"typeWord", typeWord},
                    {"dimensions", dims}});
    return *this;
  }
  // members: name, info, dataType, offset.
  Doc& Type(std::uint32_t id, const std::string& name, std::uint32_t size,
            std::vector<std::tuple<std::string, int, int, int>> members) {
    json list = json::array();
    for (const auto& [n, info, type, offset] : members)
      list.push_back({{"name", n}, {"info", info}, {"dataType", type}, {"offset", offset}});
    templates.push_back({{"instanceId", id},
                         {"name", name},
                         {"handle", id},
                         {"memberCount", members.size()},
                         {"definitionWords", 10},
                         {"structureSize", size},
                         {"members", list}});
    return *this;
  }
  std::string Text() const {
    return json{
        {"complete", true}, {"status", json::array()}, {"tagList", tags}, {"templates", templates}}
        .dump(1);
  }
};

// The base both sides of most cases start from: VALVE with a packed BOOL, a program.
Doc Base() {
  Doc d;
  d.Type(0x100, "VALVE", 8,
         {{"ZZZZZZZZZZVALVE0", 0, 0xC2, 0},
          {"Open", 0, 0xC1, 0},
          {"Pos", 0, 0xC3, 2},
          {"Travel", 0, 0xCA, 4}});
  d.Tag("Speed", 0xCA, 10).Tag("Valve3", 0x8100, 11).Tag("Grid", 0x40C4, 12, {2, 3, 0});
  d.Tag("Program:Main", 0x1068, 13).Tag("Step", 0xC4, 1, {0, 0, 0}, "Main");
  d.Tag("__hidden", 0xC4, 14);
  return d;
}

Collection Load(const Doc& d) {
  auto lists = ReadCollectionJson(d.Text());
  EXPECT_TRUE(lists) << lists.Error();
  if (!lists) return {};
  return FromModel((*lists)->tags, (*lists)->templates);
}

std::string TextOf(const Doc& before, const Doc& after) {
  std::ostringstream out;
  WriteText(out, Compare(Load(before), Load(after)));
  return out.str();
}

TEST(Diff, SameCollectionsHaveNoDifferenceWhateverTheInstanceIds) {
  Doc moved;
  // The same tags and types under other instance and template IDs, in another order.
  moved.Type(0x2A0, "VALVE", 8,
             {{"ZZZZZZZZZZVALVE0", 0, 0xC2, 0},
              {"Open", 0, 0xC1, 0},
              {"Pos", 0, 0xC3, 2},
              {"Travel", 0, 0xCA, 4}});
  moved.Tag("Program:Main", 0x1068, 99).Tag("Valve3", 0x82A0, 7).Tag("Speed", 0xCA, 1234);
  moved.Tag("Grid", 0x40C4, 55, {2, 3, 0}).Tag("Step", 0xC4, 3, {0, 0, 0}, "Main");
  EXPECT_EQ(TextOf(Base(), moved), "");
  EXPECT_EQ(TextOf(Base(), Base()), "");
}

TEST(Diff, EachKindOfChange) {
  struct Case {
    const char* name;
    std::function<void(Doc&)> edit;  // applied to the second side
    const char* expected;
  };
  const Case cases[] = {
      {"tag added in a program",
       [](Doc& d) {
         d.Tag("Step2", 0xC4, 2, {0, 0, 0}, "Main");
       },
       "+ Program:Main.Step2  DINT\n"},
      {"tag removed", [](Doc& d) { d.tags.erase(1); }, "- Valve3  VALVE\n"},
      {"data type changed", [](Doc& d) { d.tags[0]["typeWord"] = 0xCB; },
       "~ Speed  REAL -> LREAL\n"},
      {"dimensions changed",
       [](Doc& d) {
         d.tags[2]["dimensions"] = {4, 3, 0};
       },
       "~ Grid  DINT[2,3] -> DINT[4,3]\n"},
      {"scalar became an array",
       [](Doc& d) {
         d.tags[0]["typeWord"] = 0x20CA;
         d.tags[0]["dimensions"] = {5, 0, 0};
       },
       "~ Speed  REAL -> REAL[5]\n"},
      {"type size changed", [](Doc& d) { d.templates[0]["structureSize"] = 12; },
       "~ type VALVE  8 bytes -> 12 bytes\n"},
      {"member type and offset changed",
       [](Doc& d) {
         d.templates[0]["members"][2]["dataType"] = 0xC4;
         d.templates[0]["members"][2]["offset"] = 4;
       },
       "~ member VALVE.Pos  INT at 2 -> DINT at 4\n"},
      {"member bit changed", [](Doc& d) { d.templates[0]["members"][1]["info"] = 3; },
       "~ member VALVE.Open  BOOL at 0 bit 0 -> BOOL at 0 bit 3\n"},
      {"member added and removed", [](Doc& d) { d.templates[0]["members"][3]["name"] = "Stroke"; },
       "- member VALVE.Travel  REAL at 4\n+ member VALVE.Stroke  REAL at 4\n"},
      {"type added",
       [](Doc& d) {
         d.Type(0x300, "MOTOR", 16, {{"Amps", 0, 0xCA, 0}});
       },
       "+ type MOTOR  16 bytes\n"},
      {"type removed with its tag",
       [](Doc& d) {
         d.templates.erase(0);
         d.tags.erase(1);
       },
       "- Valve3  VALVE\n- type VALVE  8 bytes\n"},
      {"hidden host renamed: not a difference",
       [](Doc& d) { d.templates[0]["members"][0]["name"] = "ZZZZZZZZZZVALVE9"; }, ""},
      {"system entries and hidden tags are not compared",
       [](Doc& d) {
         d.tags.erase(5);
         d.Tag("Task:Main", 0x1070, 20);
       },
       ""},
  };
  for (const Case& c : cases) {
    Doc after = Base();
    c.edit(after);
    EXPECT_EQ(TextOf(Base(), after), c.expected) << c.name;
  }
}

TEST(Diff, RemovedAndChangedInTheFirstOrderThenAddedTagsBeforeTypes) {
  Doc after = Base();
  after.tags[0]["typeWord"] = 0xCB;
  after.tags.erase(1);
  after.Tag("Valve4", 0x8100, 30);
  after.templates[0]["structureSize"] = 12;
  EXPECT_EQ(TextOf(Base(), after),
            "~ Speed  REAL -> LREAL\n- Valve3  VALVE\n+ Valve4  VALVE\n"
            "~ type VALVE  8 bytes -> 12 bytes\n");
}

TEST(Diff, JsonForm) {
  Doc after = Base();
  after.tags[0]["typeWord"] = 0xCB;
  after.Tag("Step2", 0xC4, 2, {0, 0, 0}, "Main");
  std::ostringstream out;
  WriteJson(out, Compare(Load(Base()), Load(after)));
  const json doc = json::parse(out.str());
  EXPECT_EQ(doc["same"], false);
  ASSERT_EQ(doc["differences"].size(), 2u);
  EXPECT_EQ(doc["differences"][0], (json{{"change", "changed"},
                                         {"kind", "tag"},
                                         {"name", "Speed"},
                                         {"before", "REAL"},
                                         {"after", "LREAL"}}));
  EXPECT_EQ(doc["differences"][1]["change"], "added");
  EXPECT_TRUE(doc["differences"][1]["before"].is_null());

  std::ostringstream same;
  WriteJson(same, {});
  EXPECT_EQ(json::parse(same.str()), (json{{"same", true}, {"differences", json::array()}}));
}

// Files on disk, through the whole run: exit status and messages.
class DiffRun : public DiffFiles {};

TEST_F(DiffRun, ExitStatusSameDifferentTrouble) {
  const std::string a = File("a.json", Base().Text());
  Doc changed = Base();
  changed.tags[0]["typeWord"] = 0xCB;
  const std::string b = File("b.json", changed.Text());
  EXPECT_EQ(Run({a, a}), 0);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(Run({a, b}), 1);
  EXPECT_EQ(out_.str(), "~ Speed  REAL -> LREAL\n");
  EXPECT_EQ(Run({"--format", "json", a, b}), 1);
  EXPECT_EQ(json::parse(out_.str())["differences"].size(), 1u);
  EXPECT_EQ(Run({"--format=json", a, a}), 0);
}

TEST_F(DiffRun, FilesThatAreNotCollectionsSayWhy) {
  const std::string good = File("good.json", Base().Text());
  const std::string whole = Base().Text();
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"cut", whole.substr(0, whole.size() / 2), "cut short: the document ends at byte"},
      {"empty", "", "empty: not a collection"},
      {"csv", "scope,name,data type\r\n", "not JSON"},
      {"other json", R"({"name": "x"})", "not a collection: no \"tagList\""},
      {"tag without type", R"({"tagList": [{"instanceId": 1, "name": "A", "program": "",
           "dimensions": [0,0,0]}], "templates": []})",
       "tagList[0] has no \"typeWord\""},
      {"type word too wide", R"({"tagList": [{"instanceId": 1, "name": "A", "program": "",
           "typeWord": 70000, "dimensions": [0,0,0]}], "templates": []})",
       "tagList[0].typeWord is not a whole number from 0 to 65535"},
      {"two dimensions", R"({"tagList": [{"instanceId": 1, "name": "A", "program": "",
           "typeWord": 196, "dimensions": [0,0]}], "templates": []})",
       "does not hold three lengths"},
      {"template twice", R"({"tagList": [], "templates": [
           {"instanceId": 5, "name": "A", "handle": 0, "memberCount": 0, "definitionWords": 0,
            "structureSize": 0, "members": []},
           {"instanceId": 5, "name": "B", "handle": 0, "memberCount": 0, "definitionWords": 0,
            "structureSize": 0, "members": []}]})",
       "template 5 listed twice"},
      {"member not an object", R"({"tagList": [], "templates": [
           {"instanceId": 5, "name": "A", "handle": 0, "memberCount": 1, "definitionWords": 0,
            "structureSize": 0, "members": [3]}]})",
       "templates[0].members[0] is not an object"},
  };
  for (const Case& c : cases) {
    const std::string bad = File(std::string(c.name) + ".json", c.text);
    EXPECT_EQ(Run({good, bad}), 2) << c.name;
    EXPECT_EQ(out_.str(), "") << c.name;
    EXPECT_NE(err_.str().find(bad + ": "), std::string::npos) << c.name << ": " << err_.str();
    EXPECT_NE(err_.str().find(c.message), std::string::npos) << c.name << ": " << err_.str();
  }
  EXPECT_EQ(Run({good, "/nonexistent/varnex.json"}), 2);
  EXPECT_NE(err_.str().find("cannot be read"), std::string::npos);
}

TEST_F(DiffRun, AHaltedCollectionIsComparedWithAWarning) {
  json halted = json::parse(Base().Text());
  halted["complete"] = false;
  const std::string a = File("a.json", Base().Text());
  const std::string b = File("halted.json", halted.dump());
  EXPECT_EQ(Run({a, b}), 0);
  EXPECT_NE(err_.str().find("halted"), std::string::npos);
}

TEST_F(DiffRun, CommandLine) {
  EXPECT_EQ(Run({"only-one.json"}), 2);
  EXPECT_NE(err_.str().find("two files expected"), std::string::npos);
  EXPECT_EQ(Run({"--format", "csv", "a", "b"}), 2);
  EXPECT_EQ(Run({"--frobnicate", "a", "b"}), 2);
  EXPECT_TRUE(ParseOptions({"--help"})->help);
  EXPECT_TRUE(ParseOptions({"--version"})->version);
}

// A real collection of the simulator's demo controller, against itself and an edited copy.
TEST_F(DiffRun, DemoCollection) {
  const std::string demo = std::string(E2E_SOURCE_DIR) + "/demo_expected.json";
  EXPECT_EQ(Run({demo, demo}), 0) << err_.str();
  auto text = ReadTextFile(demo);
  ASSERT_TRUE(text);
  json edited = json::parse(*text);
  ASSERT_FALSE(edited["tagList"].empty());
  // Every instance ID moved, as after a download: still the same.
  for (auto& tag : edited["tagList"])
    tag["instanceId"] = tag["instanceId"].get<std::uint32_t>() + 7;
  const std::string moved = File("moved.json", edited.dump());
  EXPECT_EQ(Run({demo, moved}), 0) << out_.str();
  ASSERT_EQ(edited["tagList"][2]["name"], "Batch_Timer");
  edited["tagList"].erase(2);
  const std::string shorter = File("shorter.json", edited.dump());
  EXPECT_EQ(Run({demo, shorter}), 1);
  EXPECT_EQ(out_.str(), "- Batch_Timer  TIMER\n");
}

}  // namespace
}  // namespace varnex::diff
