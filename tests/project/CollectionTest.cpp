// A project export as a collection: the tag list, template list and trees a controller of the
// project would give, and the writers' forms for it (null IDs, the source, the descriptions).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "project/Collection.h"
#include "views/TagPaths.h"

namespace varnex::project {
namespace {

using nlohmann::json;

const char* kExport = R"(<?xml version="1.0" encoding="UTF-8"?>
<RSLogix5000Content TargetType="Controller"><Controller Name="Line2" ProcessorType="1756-L83E">
<DataTypes>
<DataType Name="Valve"><Description><![CDATA[An on/off valve]]></Description><Members>
<Member Name="ZZZZZZZZZZValve0" DataType="SINT" Hidden="true"/>
<Member Name="Open" DataType="BIT" Target="ZZZZZZZZZZValve0" BitNumber="0"><Description><![CDATA[Open, "now"]]></Description></Member>
<Member Name="Delay" DataType="TIMER"/>
</Members></DataType>
<DataType Name="Skid"><Members>
<Member Name="V" DataType="Valve" Dimension="2"/><Member Name="Speed" DataType="REAL"/>
</Members></DataType>
<DataType Name="Unused"><Members><Member Name="X" DataType="DINT"/></Members></DataType>
</DataTypes>
<Tags>
<Tag Name="Skid1" DataType="Skid"><Description><![CDATA[Skid, line 2]]></Description></Tag>
<Tag Name="Lamps" DataType="BOOL" Dimensions="64"/>
<Tag Name="OpenA" TagType="Alias" AliasFor="Skid1.V[1].Open"/>
<Tag Name="DoneA" TagType="Alias" AliasFor="Skid1.V[0].Delay.DN"/>
<Tag Name="Msg" DataType="MESSAGE"/>
</Tags>
<Programs><Program Name="Main"><Tags><Tag Name="Grid" DataType="DINT" Dimensions="2 3"/></Tags>
<Routines><Routine Name="R1"/></Routines></Program></Programs>
</Controller></RSLogix5000Content>
)";

class CollectionTest : public ::testing::Test {
 protected:
  void SetUp() override { c_ = MakeCollection(Read(kExport), "line2.L5X"); }

  const model::TTagObj& tag(const std::string& name) const {
    for (const auto& t : c_->tags)
      if (t->symbolName == name) return *t;
    throw std::runtime_error("no tag " + name);
  }
  const model::TTemplateObj& templ(const std::string& name) const {
    for (const auto& t : c_->templates)
      if (t->templateName == name) return *t;
    throw std::runtime_error("no template " + name);
  }

  std::unique_ptr<Collection> c_;
};

TEST_F(CollectionTest, TagsAndTemplatesAreListedAsAControllerListsThem) {
  std::vector<std::pair<std::string, std::uint32_t>> words;
  for (const auto& t : c_->tags)
    words.emplace_back(t->progamName + "/" + t->symbolName, t->symbolType);
  const auto skid = templ("Skid").instanceID;
  const auto valve = templ("Valve").instanceID;
  EXPECT_EQ(words, (std::vector<std::pair<std::string, std::uint32_t>>{
                       {"/Skid1", 0x8000 | skid},
                       {"/Lamps", 0x20D3},  // BOOL[64] as two 32-bit words
                       {"/OpenA", 0x00C1},
                       {"/DoneA", 0x05C1},  // DN: bit 5 of its byte
                       {"/Program:Main", 0x1068},
                       {"Main/Grid", 0x40C4},
                       {"Main/Routine:R1", 0x106D}}));
  EXPECT_EQ(tag("Lamps").arrayCounts, (std::array<std::int32_t, 3>{2, 0, 0}));
  EXPECT_EQ(tag("Grid").arrayCounts, (std::array<std::int32_t, 3>{2, 3, 0}));
  EXPECT_EQ(tag("Skid1").instanceID, 0u) << "a project export has no instance IDs";
  EXPECT_EQ(c_->source.TagDescription(tag("Skid1")), "Skid, line 2");
  EXPECT_EQ(c_->source.TagDescription(tag("Lamps")), "");

  // Those the tags use, in the order a collection meets them; the predefined with their ids.
  std::vector<std::string> names;
  for (const auto& t : c_->templates) {
    names.push_back(t->templateName);
    const auto low = t->instanceID & 0xFF;
    EXPECT_FALSE((low >= 0xC1 && low <= 0xCB) || low == 0xD3) << t->templateName;
    EXPECT_TRUE(t->fetchedMembers);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Skid", "Valve", "TIMER"}));
  EXPECT_EQ(templ("TIMER").instanceID, 0x0F83u);
  const auto& s = templ("Skid");
  ASSERT_EQ(s.members.size(), 2u);
  EXPECT_EQ(s.members[0].dataType, valve);
  EXPECT_EQ(s.members[0].info, 2u);
  EXPECT_EQ(s.members[1].offset, 32u);
  EXPECT_EQ(s.att5, 36u);
  EXPECT_EQ(templ("Valve").memberDescriptions[1], "Open, \"now\"");

  // The trees, and full tag paths through them.
  std::vector<std::string> paths;
  views::ForEachTagPath(c_->tags, c_->templates, [&](const std::string& path, const std::string&) {
    paths.push_back(path);
  });
  EXPECT_NE(std::find(paths.begin(), paths.end(), "Skid1.V[1].Delay.DN"), paths.end());
  EXPECT_NE(std::find(paths.begin(), paths.end(), "Program:Main.Grid[1,2]"), paths.end());
  EXPECT_EQ(c_->structures.RootCount(), 3u);
  EXPECT_EQ(c_->tagsTree.RootCount(), 2u);

  // The status says where the data came from and what was left out.
  std::string status;
  for (const auto& line : c_->status)
    status += line.text + "\n";
  EXPECT_NE(status.find("Project export: line2.L5X"), std::string::npos) << status;
  EXPECT_NE(status.find("Left out: tag \"Msg\""), std::string::npos) << status;
  EXPECT_NE(status.find("No instance IDs"), std::string::npos) << status;
}

TEST_F(CollectionTest, WritersGiveNullIdsTheSourceAndTheDescriptions) {
  std::ostringstream text;
  const views::Result result{true,           c_->status, c_->tagsTree,
                             c_->structures, c_->tags,   c_->templates};
  views::WriteJson(text, result, nullptr, &c_->source);
  const auto doc = json::parse(text.str());
  EXPECT_EQ(doc["source"]["projectExport"], "line2.L5X");
  for (const auto& t : doc["tagList"])
    EXPECT_TRUE(t["instanceId"].is_null());
  EXPECT_EQ(doc["tagList"][0]["description"], "Skid, line 2");
  EXPECT_TRUE(doc["templates"][0]["instanceId"].is_null());
  EXPECT_TRUE(doc["templates"][0]["handle"].is_null());
  EXPECT_EQ(doc["templates"][0]["number"], templ("Skid").instanceID);
  EXPECT_EQ(doc["templates"][1]["description"], "An on/off valve");
  EXPECT_EQ(doc["templates"][1]["members"][1]["description"], "Open, \"now\"");

  std::ostringstream csv;
  views::WriteCsv(csv, c_->tags, c_->templates, nullptr, &c_->source);
  std::istringstream lines(csv.str());
  std::string header, first;
  std::getline(lines, header);
  std::getline(lines, first);
  EXPECT_EQ(header,
            "scope,name,data type,dimensions,instance ID,template ID,system,external "
            "access,alias,description\r");
  EXPECT_EQ(first, ",Skid1,Skid,,,,no,Read/Write,no,\"Skid, line 2\"\r");

  // Without a source the forms stay those of a controller.
  std::ostringstream plain;
  views::WriteCsv(plain, c_->tags, c_->templates);
  EXPECT_EQ(
      plain.str().substr(0, plain.str().find('\n')),
      "scope,name,data type,dimensions,instance ID,template ID,system,external access,alias\r");
}

// The same export listed from a kept export, from one given up tag by tag as it is listed, and
// without the trees: the same tag list and templates, written byte for byte the same.
TEST_F(CollectionTest, EveryWayOfMakingItListsTheSame) {
  const auto csv = [](const Collection& c) {
    std::ostringstream out;
    views::WriteCsv(out, c.tags, c.templates, nullptr, &c.source);
    return out.str();
  };
  const Export kept = Read(kExport);
  const auto fromKept = MakeCollection(kept, "line2.L5X");
  EXPECT_EQ(kept.tags.size(), 4u) << "a kept export keeps its tags (Msg is left out)";
  EXPECT_EQ(kept.programs.at(0).tags.size(), 1u);

  Export given = Read(kExport);
  const auto withoutTrees = MakeCollection(std::move(given), "line2.L5X", Trees::Skip);
  EXPECT_TRUE(given.tags.empty()) << "each tag is let go once listed";
  EXPECT_TRUE(given.programs.at(0).tags.empty());
  EXPECT_TRUE(given.types.empty()) << "and its types once they are templates";
  EXPECT_FALSE(kept.types.empty());

  EXPECT_EQ(csv(*fromKept), csv(*c_));
  EXPECT_EQ(csv(*withoutTrees), csv(*c_));
  EXPECT_EQ(fromKept->tagsTree.RootCount(), 2u);
  EXPECT_EQ(withoutTrees->tagsTree.RootCount(), 0u);
  EXPECT_EQ(withoutTrees->structures.RootCount(), 0u);
  ASSERT_EQ(withoutTrees->status.size(), c_->status.size());
  for (std::size_t i = 0; i < c_->status.size(); ++i)
    EXPECT_EQ(withoutTrees->status[i].text, c_->status[i].text);
}

}  // namespace
}  // namespace varnex::project
