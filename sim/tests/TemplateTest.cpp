// Structure types laid out as a controller lays them out, checked against the layouts a real
// controller reported for the same types (fixtures/project-export/decoded_tag_list.json).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "TestSupport.h"

namespace vsim::test {
namespace {

// The user types of the exported project, as the export declares them.
ControllerSpec projectTypes() {
  return parseControllerJson(R"({
    "types": [
      {"name": "pycomm3_AtomicUDT", "members": [
        {"name": "bool", "type": "BOOL"}, {"name": "sint", "type": "SINT"}, {"name": "int", "type": "INT"},
        {"name": "dint", "type": "DINT"}, {"name": "lint", "type": "LINT"}, {"name": "real", "type": "REAL"}]},
      {"name": "pycomm3_AtomicArrayUDT", "members": [
        {"name": "bools", "type": "BOOL", "array": 64}, {"name": "sints", "type": "SINT", "array": 8},
        {"name": "ints", "type": "INT", "array": 4}, {"name": "dints", "type": "DINT", "array": 10},
        {"name": "lints", "type": "LINT", "array": 4}, {"name": "reals", "type": "REAL", "array": 10}]},
      {"name": "pycomm3_NestedUDT", "members": [
        {"name": "udt1", "type": "pycomm3_AtomicUDT"}, {"name": "udt_ary1", "type": "pycomm3_AtomicUDT", "array": 5},
        {"name": "udt2", "type": "pycomm3_AtomicArrayUDT"},
        {"name": "udt_ary2", "type": "pycomm3_AtomicArrayUDT", "array": 5},
        {"name": "str1", "type": "STRING"}, {"name": "str_ary1", "type": "STRING", "array": 5}]},
      {"name": "pycomm3_PaddedUDT", "members": [
        {"name": "bool1", "type": "BOOL"}, {"name": "sint", "type": "SINT"}, {"name": "dint1", "type": "DINT"},
        {"name": "bool2", "type": "BOOL"}, {"name": "dint2", "type": "DINT"}]},
      {"name": "pycomm3_BoolsUDT", "members": [
        {"name": "b1", "type": "BOOL"}, {"name": "b2", "type": "BOOL"}, {"name": "b3", "type": "BOOL"},
        {"name": "b4", "type": "BOOL"}, {"name": "b5", "type": "BOOL"}, {"name": "b6", "type": "BOOL"},
        {"name": "b7", "type": "BOOL"}, {"name": "b8", "type": "BOOL"}, {"name": "b9", "type": "BOOL"},
        {"name": "b10", "type": "BOOL"}, {"name": "b11", "type": "BOOL"}, {"name": "b12", "type": "BOOL"},
        {"name": "b13", "type": "BOOL"}, {"name": "b14", "type": "BOOL"}, {"name": "b15", "type": "BOOL"},
        {"name": "b16", "type": "BOOL"}, {"name": "int", "type": "INT"}, {"name": "bb1", "type": "BOOL"}]}
    ]})");
}

const Template& byName(const Controller& c, const std::string& name) {
  for (const auto& [id, t] : c.templates)
    if (t.name == name) return t;
  throw std::runtime_error("no template " + name);
}

nlohmann::json reportedTypes() {
  std::ifstream in(fixture("project-export/decoded_tag_list.json"));
  const auto tags = nlohmann::json::parse(in);
  nlohmann::json types = nlohmann::json::object();
  std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& dt) {
    if (!dt.is_object() || types.contains(dt["name"].get<std::string>())) return;
    types[dt["name"].get<std::string>()] = dt;
    for (const auto& [name, m] : dt["internal_tags"].items())
      if (m["tag_type"] == "struct") walk(m["data_type"]);
  };
  for (const auto& [name, tag] : tags.items())
    if (tag["tag_type"] == "struct") walk(tag["data_type"]);
  return types;
}

TEST(TemplateLayoutTest, MatchesTheLayoutsARealControllerReported) {
  const auto c = buildController(projectTypes());
  const auto reported = reportedTypes();
  for (const char* name :
       {"pycomm3_AtomicUDT", "pycomm3_AtomicArrayUDT", "pycomm3_NestedUDT", "STRING", "CONTROL"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(reported.contains(name));
    const auto& r = reported[name];
    const auto& t = byName(c, name);
    EXPECT_EQ(t.structureSize, r["template"]["structure_size"].get<std::uint32_t>());
    EXPECT_EQ(t.members.size(), r["template"]["member_count"].get<std::size_t>());
    EXPECT_EQ(t.definitionWords, r["template"]["object_definition_size"].get<std::uint32_t>());
    for (const auto& [memberName, m] : r["internal_tags"].items()) {
      SCOPED_TRACE(memberName);
      const auto it = std::find_if(t.members.begin(), t.members.end(),
                                   [&](const TemplateMember& x) { return x.name == memberName; });
      ASSERT_NE(it, t.members.end());
      EXPECT_EQ(it->offset, m["offset"].get<std::uint32_t>());
      if (m.contains("bit")) {
        EXPECT_EQ(it->type, 0xC1);
        EXPECT_EQ(it->info, m["bit"].get<std::uint16_t>());
      } else {
        EXPECT_EQ(it->info, m["array"].get<std::uint16_t>());
      }
    }
  }
}

TEST(TemplateLayoutTest, PacksBoolsIntoHiddenHostsNamedAsTheProjectNamesThem) {
  const auto c = buildController(projectTypes());
  // Host names and offsets as the project export shows them.
  const auto& bools = byName(c, "pycomm3_BoolsUDT");
  std::vector<std::pair<std::string, std::uint32_t>> hosts;
  for (const auto& m : bools.members)
    if (m.name.rfind(kHiddenPrefix, 0) == 0) hosts.emplace_back(m.name, m.offset);
  const std::vector<std::pair<std::string, std::uint32_t>> expected = {
      {"ZZZZZZZZZZpycomm3_Bo0", 0}, {"ZZZZZZZZZZpycomm3_Bo9", 1}, {"ZZZZZZZZZZpycomm3_Bo19", 4}};
  EXPECT_EQ(hosts, expected);
  EXPECT_EQ(bools.members[18].name, "int");
  EXPECT_EQ(bools.members[18].offset, 2u);
  EXPECT_EQ(bools.members[20].name, "bb1");
  EXPECT_EQ(bools.members[20].offset, 4u);
  EXPECT_EQ(bools.structureSize, 8u);

  const auto& padded = byName(c, "pycomm3_PaddedUDT");
  std::vector<std::pair<std::string, std::uint32_t>> layout;
  for (const auto& m : padded.members)
    layout.emplace_back(m.name, m.offset);
  const std::vector<std::pair<std::string, std::uint32_t>> paddedExpected = {
      {"ZZZZZZZZZZpycomm3_Pa0", 0}, {"bool1", 0}, {"sint", 1},  {"dint1", 4},
      {"ZZZZZZZZZZpycomm3_Pa4", 8}, {"bool2", 8}, {"dint2", 12}};
  EXPECT_EQ(layout, paddedExpected);
  EXPECT_EQ(padded.structureSize, 16u);
}

TEST(TemplateLayoutTest, DefinitionHasRecordsNameStringNamesAndFiller) {
  const auto t = layoutTemplate(
      "my_UDT", 0x123, {{"udt_member1_real", 0, 0xCA, 0}, {"udt_member2_dint", 0, 0xC4, 4}}, 8);
  const auto expected = cat({hex("0000 CA00 00000000 0000 C400 04000000"),
                             Bytes{'m', 'y', '_', 'U', 'D', 'T'}, hex("3B 6E 48 41 45 41 00")});
  ASSERT_GE(t.definition.size(), expected.size());
  EXPECT_EQ(Bytes(t.definition.begin(),
                  t.definition.begin() + static_cast<std::ptrdiff_t>(expected.size())),
            expected);
  EXPECT_EQ(t.definitionLength, 63u);
  // The least word count for which words * 4 - 20 bytes, what a client reads, hold the 63
  // bytes (the rule of the real controller's figures in TemplateLayoutTest above); the filler
  // runs on to the 68 bytes the recorded reply shows.
  EXPECT_EQ(t.definitionWords, 21u);
  EXPECT_EQ(t.definition.size(), 68u);
  // Every demo template obeys the rule with the least word count.
  for (const auto& [id, tpl] : demo().templates) {
    SCOPED_TRACE(tpl.name);
    EXPECT_GE(tpl.definitionWords * 4 - 20, tpl.definitionLength);
    EXPECT_LT((tpl.definitionWords - 1) * 4 - 20, tpl.definitionLength);
    EXPECT_GE(tpl.definition.size(), tpl.definitionWords * 4 - 20);
  }
}

TEST(TemplateLayoutTest, PredefinedTypesHaveTheirIdsAndNames) {
  const auto c = buildController({});
  const std::vector<std::tuple<std::uint16_t, const char*, std::uint32_t, std::size_t>> expected = {
      {0x0F81, "CONTROL", 12, 11},
      {0x0F82, "COUNTER", 12, 8},
      {0x0F83, "TIMER", 12, 6},
      {0x0FCE, "STRING", 88, 2}};
  for (const auto& [id, name, size, members] : expected) {
    SCOPED_TRACE(name);
    const auto* t = c.findTemplate(id);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->name, name);
    EXPECT_EQ(t->structureSize, size);
    EXPECT_EQ(t->members.size(), members);
    EXPECT_EQ(t->handle, id);
  }
}

}  // namespace
}  // namespace vsim::test
