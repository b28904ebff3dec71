// varnex-diff with a project export on one side: a small hand-made export (fixtures/plant.L5X)
// against collections of a controller running it, edited to differ; what only a controller or
// only an export has by nature kept apart; both output forms; exports that cannot be read.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "DiffFiles.h"
#include "diff/Diff.h"
#include "diff/Json.h"
#include "diff/Options.h"
#include "diff/Project.h"

namespace varnex::diff {
namespace {

using nlohmann::json;

const std::string kPlant = std::string(DIFF_FIXTURES_DIR) + "/plant.L5X";

// A collection as varnex-fetch writes it from a controller running plant.L5X: its tags and
// types, plus a module's input tag and type and a tag of the controller's own.
json Controller() {
  const auto tag = [](const std::string& name, int word, int id, const std::string& program = "",
                      std::vector<int> dims = {0, 0, 0}) {
    return json{{"instanceId", id},
                {"name", name},
                {"program", program},
                {"typeWord", word},
                {"dimensions", dims}};
  };
  const auto member = [](const std::string& name, int info, int type, int offset) {
    return json{{"name", name}, {"info", info}, {"dataType", type}, {"offset", offset}};
  };
  const auto type = [](int id, const std::string& name, int size, json members) {
    return json{{"instanceId", id},     {"name", name},
                {"handle", 0x1234},     {"memberCount", members.size()},
                {"definitionWords", 9}, {"structureSize", size},
                {"members", members}};
  };
  json doc;
  doc["complete"] = true;
  doc["tagList"] = {tag("Local:1:I", 0x8A21, 3), tag("Speed", 0xCA, 40),
                    tag("Valve3", 0x8F10, 41),   tag("Grid", 0x40C4, 42, "", {2, 3, 0}),
                    tag("Out", 0xC4, 43),        tag("SpeedA", 0xCA, 44),
                    tag("__Trend1", 0xC4, 45),   tag("Program:Main", 0x1068, 46),
                    tag("Step", 0xC4, 2, "Main")};
  doc["templates"] = {type(0xA21, "MOD:Embedded_IQ16:I:0", 8,
                           {member("Fault", 0, 0xC4, 0), member("Data", 0, 0xC4, 4)}),
                      type(0xF10, "Valve", 8,
                           {member("ZZZZZZZZZZValve0", 0, 0xC2, 0), member("Open", 0, 0xC1, 0),
                            member("Closed", 1, 0xC1, 0), member("Pos", 0, 0xC3, 2),
                            member("Travel", 0, 0xCA, 4)})};
  return doc;
}

class ProjectDiff : public DiffFiles {};

constexpr const char* kAsides =
    "Only in the controller (module I/O, its own tags, the types they use):\n"
    "  Local:1:I  MOD:Embedded_IQ16:I:0\n"
    "  __Trend1  DINT\n"
    "  type MOD:Embedded_IQ16:I:0  8 bytes\n"
    "Only in the project export (types no differing tag uses):\n"
    "  type Spare  4 bytes\n";

TEST_F(ProjectDiff, TheControllerRunsTheProject) {
  const std::string live = File("live.json", Controller().dump());
  EXPECT_EQ(Run({kPlant, live}), 0) << err_.str();
  EXPECT_EQ(out_.str(), kAsides);
  EXPECT_EQ(err_.str(), "");

  // Either side: the sections are named by what each side is, not by its place.
  EXPECT_EQ(Run({live, kPlant}), 0) << err_.str();
  EXPECT_EQ(out_.str(), kAsides);

  EXPECT_EQ(Run({"--format", "json", kPlant, live}), 0);
  const json doc = json::parse(out_.str());
  EXPECT_EQ(doc["same"], true);
  EXPECT_EQ(doc["differences"], json::array());
  EXPECT_EQ(doc["onlyInController"],
            json::parse(R"([{"kind": "tag", "name": "Local:1:I", "detail": "MOD:Embedded_IQ16:I:0"},
                           {"kind": "tag", "name": "__Trend1", "detail": "DINT"},
                           {"kind": "type", "name": "MOD:Embedded_IQ16:I:0",
                            "detail": "8 bytes"}])"));
  EXPECT_EQ(doc["onlyInProject"],
            json::parse(R"([{"kind": "type", "name": "Spare", "detail": "4 bytes"}])"));

  // Two controllers keep the plain comparison: a module tag on one side only is a difference.
  json noModule = Controller();
  noModule["tagList"].erase(0);
  const std::string other = File("other.json", noModule.dump());
  EXPECT_EQ(Run({other, live}), 1);
  EXPECT_EQ(out_.str(), "+ Local:1:I  MOD:Embedded_IQ16:I:0\n");
}

TEST_F(ProjectDiff, WhatTheControllerRunsOtherwiseIsADifference) {
  struct Case {
    const char* name;
    std::function<void(json&)> edit;  // applied to the controller's collection
    const char* lines;                // the export first, the controller second
  };
  const auto tagNamed = [](json& doc, const std::string& name) -> json& {
    for (json& t : doc["tagList"])
      if (t["name"] == name) return t;
    throw std::runtime_error("no tag " + name);
  };
  const auto valve = [](json& doc) -> json& { return doc["templates"][1]; };
  const Case cases[] = {
      {"a type changed", [&](json& d) { tagNamed(d, "Speed")["typeWord"] = 0xCB; },
       "~ Speed  REAL -> LREAL\n"},
      {"dimensions changed",
       [&](json& d) {
         tagNamed(d, "Grid")["dimensions"] = {2, 4, 0};
       },
       "~ Grid  DINT[2,3] -> DINT[2,4]\n"},
      {"a program's tag missing", [&](json& d) { d["tagList"].erase(d["tagList"].size() - 1); },
       "- Program:Main.Step  DINT\n"},
      {"a tag of a new type only in the controller",
       [&](json& d) {
         d["tagList"].push_back({{"instanceId", 77},
                                 {"name", "Extra"},
                                 {"program", ""},
                                 {"typeWord", 0x8B00},
                                 {"dimensions", {0, 0, 0}}});
         d["templates"].push_back(
             {{"instanceId", 0xB00},
              {"name", "Pump"},
              {"handle", 1},
              {"memberCount", 1},
              {"definitionWords", 4},
              {"structureSize", 4},
              {"members", {{{"name", "Rate"}, {"info", 0}, {"dataType", 0xCA}, {"offset", 0}}}}});
       },
       "+ Extra  Pump\n+ type Pump  4 bytes\n"},
      {"a tag of the user type missing", [&](json& d) { d["tagList"].erase(2); },
       // Valve is still compared (the controller lists it), so it stays out of both sections.
       "- Valve3  Valve\n"},
      {"a member moved",
       [&](json& d) {
         valve(d)["members"][3]["offset"] = 4;
         valve(d)["members"][4]["offset"] = 8;
         valve(d)["structureSize"] = 12;
       },
       "~ type Valve  8 bytes -> 12 bytes\n~ member Valve.Pos  INT at 2 -> INT at 4\n"
       "~ member Valve.Travel  REAL at 4 -> REAL at 8\n"},
      {"a BOOL on another bit", [&](json& d) { valve(d)["members"][2]["info"] = 2; },
       "~ member Valve.Closed  BOOL at 0 bit 1 -> BOOL at 0 bit 2\n"},
      {"a colon in a program's tag path is no module's",
       [&](json& d) {
         d["tagList"].push_back({{"instanceId", 78},
                                 {"name", "Spare:1"},
                                 {"program", "Main"},
                                 {"typeWord", 0xC4},
                                 {"dimensions", {0, 0, 0}}});
       },
       "+ Program:Main.Spare:1  DINT\n"},
  };
  for (const Case& c : cases) {
    json live = Controller();
    c.edit(live);
    const std::string path = File("edited.json", live.dump());
    EXPECT_EQ(Run({kPlant, path}), 1) << c.name << ": " << err_.str();
    const std::string out = out_.str();
    const auto sections = out.find("Only in the controller");
    ASSERT_NE(sections, std::string::npos) << c.name << ": " << out;
    EXPECT_EQ(out.substr(0, sections), c.lines) << c.name;

    // The JSON form agrees on the count and on the exit status.
    EXPECT_EQ(Run({"--format", "json", kPlant, path}), 1) << c.name;
    const json doc = json::parse(out_.str());
    EXPECT_EQ(doc["same"], false) << c.name;
    std::size_t lines = 0;
    for (const char* p = c.lines; *p; ++p)
      lines += *p == '\n';
    EXPECT_EQ(doc["differences"].size(), lines) << c.name;
  }
}

// A collection that varnex-fetch --l5x wrote (no instance IDs: null) stands for the export.
TEST_F(ProjectDiff, ACollectionWrittenFromAnExportCountsAsTheExport) {
  const auto side = ReadProjectExport(*ReadTextFile(kPlant));
  ASSERT_TRUE(side) << side.Error();
  EXPECT_TRUE(side->projectExport);

  json fromExport = Controller();
  fromExport["source"] = {{"projectExport", "plant.L5X"}};
  json& tags = fromExport["tagList"];
  tags.erase(tags.begin());      // no module tag
  tags.erase(tags.begin() + 5);  // no __ tag
  for (json& t : tags)
    t["instanceId"] = nullptr;
  for (json& t : fromExport["templates"]) {
    t["number"] = t["instanceId"];
    t["instanceId"] = nullptr;
    t["handle"] = nullptr;
  }
  fromExport["templates"].erase(0);
  const std::string exported = File("exported.json", fromExport.dump());
  const std::string live = File("live.json", Controller().dump());
  EXPECT_EQ(Run({exported, live}), 0) << err_.str() << out_.str();
  EXPECT_NE(out_.str().find("  Local:1:I  MOD:Embedded_IQ16:I:0\n"), std::string::npos);

  // Without the source, null IDs are not a controller's collection.
  fromExport.erase("source");
  const std::string bare = File("bare.json", fromExport.dump());
  EXPECT_EQ(Run({bare, live}), 2);
  EXPECT_NE(err_.str().find("tagList[0].instanceId is not a whole number"), std::string::npos)
      << err_.str();
}

TEST_F(ProjectDiff, ExportsThatCannotBeReadNameTheElementAndLine) {
  const std::string plant = *ReadTextFile(kPlant);
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = plant;
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"cut short", plant.substr(0, plant.find("<Tag Name=\"Grid\"") + 20),
       "not well-formed XML at line 24"},
      {"not an export", "<html><body>x</body></html>", "the root element is <html>"},
      {"unknown type",
       replaced("DataType=\"REAL\" Radix=\"Float\" ExternalAccess",
                "DataType=\"Gadget\" ExternalAccess"),
       "tag \"Speed\" of the controller scope: unknown data type \"Gadget\" (line 22)"},
      {"alias loop",
       replaced("AliasFor=\"Speed\" ExternalAccess=\"Read/Write\"/>",
                "AliasFor=\"Back\"/>\n<Tag Name=\"Back\" TagType=\"Alias\" AliasFor=\"SpeedA\"/>"),
       "alias tags that stand for one another"},
      {"absurd dimensions", replaced("Dimensions=\"2 3\"", "Dimensions=\"100000 100000 100000\""),
       "give more elements than a controller holds (line 24)"},
      {"export of a data type", replaced("TargetType=\"Controller\"", "TargetType=\"DataType\""),
       "an export of a DataType, not of a controller or a program"},
  };
  const std::string live = File("live.json", Controller().dump());
  for (const Case& c : cases) {
    const std::string bad = File("bad.L5X", c.text);
    EXPECT_EQ(Run({bad, live}), 2) << c.name;
    EXPECT_EQ(out_.str(), "") << c.name;
    EXPECT_EQ(err_.str().rfind("varnex-diff: " + bad + ": ", 0), 0u)
        << c.name << ": " << err_.str();
    EXPECT_NE(err_.str().find(c.message), std::string::npos) << c.name << ": " << err_.str();
  }
  // Content decides, not the name: JSON in a file named .L5X is read as a collection.
  const std::string named = File("collection.L5X", Controller().dump());
  EXPECT_EQ(Run({named, live}), 0) << err_.str();
  EXPECT_TRUE(LooksLikeXml("\xEF\xBB\xBF \n<?xml version=\"1.0\"?>"));
  EXPECT_FALSE(LooksLikeXml(" {\"tagList\": []}"));
  EXPECT_FALSE(LooksLikeXml(""));
}

}  // namespace
}  // namespace varnex::diff
