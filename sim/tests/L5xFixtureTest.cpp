// The demo controller's project export served as a controller, checked against what a client
// decoded from that very controller over the network (fixtures/project-export): every tag's
// name, program, dimensions and type, every template's structure size, member count,
// definition size in words and members. The structure handle is a checksum of the controller
// and is not compared.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <set>

#include "L5x.h"
#include "Services.h"
#include "TestSupport.h"

namespace vsim::test {
namespace {

using nlohmann::json;

std::string typeName(const Controller& c, std::uint16_t word) {
  if (word & 0x8000) {
    const auto* t = c.findTemplate(word & 0x0FFF);
    return t ? t->name : "(no template)";
  }
  switch (word & 0xFF) {
    case 0xC1:
      return "BOOL";
    case 0xC2:
      return "SINT";
    case 0xC3:
      return "INT";
    case 0xC4:
      return "DINT";
    case 0xC5:
      return "LINT";
    case 0xC6:
      return "USINT";
    case 0xC7:
      return "UINT";
    case 0xC8:
      return "UDINT";
    case 0xC9:
      return "ULINT";
    case 0xCA:
      return "REAL";
    case 0xCB:
      return "LREAL";
    case 0xD3:
      return "DWORD";
    default:
      return "(unnamed)";
  }
}

const Template* templateNamed(const Controller& c, const std::string& name) {
  for (const auto& [id, t] : c.templates)
    if (t.name == name) return &t;
  return nullptr;
}

class ProjectExportTest : public ::testing::Test {
 protected:
  // Loaded by the first test, so that a missing file fails that test (a failure in a suite's
  // set-up would only mark its tests skipped).
  static void load() {
    project_ = new L5xProject(loadL5xFile(fixture("project-export/demo.L5X")));
    controller_ = new Controller(buildL5xController(*project_));
    std::ifstream in(fixture("project-export/decoded_tag_list.json"));
    decoded_ = new json(json::parse(in));
  }
  static void TearDownTestSuite() {
    delete decoded_;
    delete controller_;
    delete project_;
  }
  void SetUp() override {
    if (!attempted_) {
      attempted_ = true;
      ASSERT_NO_THROW(load());
    }
    ASSERT_TRUE(project_ && controller_ && decoded_) << "the project export could not be loaded";
  }

  // The controller's templates as the decoded list gives them, by name.
  static std::map<std::string, json> reportedTemplates() {
    std::map<std::string, json> out;
    std::function<void(const json&)> walk = [&](const json& dt) {
      const auto name = dt["name"].get<std::string>();
      if (out.count(name)) return;
      out[name] = dt;
      for (const auto& [member, m] : dt["internal_tags"].items())
        if (m["tag_type"] == "struct") walk(m["data_type"]);
    };
    for (const auto& [name, tag] : decoded_->items())
      if (tag["tag_type"] == "struct") walk(tag["data_type"]);
    return out;
  }

  // Every member the controller reported, where the controller put it; with `attributes`,
  // the template's size, member count and definition size too.
  static void expectSameTemplate(const Controller& c, const Template& ours, const json& reported,
                                 bool attributes) {
    const auto& attrs = reported["template"];
    if (attributes) {
      EXPECT_EQ(ours.structureSize, attrs["structure_size"].get<std::uint32_t>());
      EXPECT_EQ(ours.members.size(), attrs["member_count"].get<std::size_t>());
      EXPECT_EQ(ours.definitionWords, attrs["object_definition_size"].get<std::uint32_t>());
    }
    for (const auto& [name, m] : reported["internal_tags"].items()) {
      SCOPED_TRACE(name);
      const auto it = std::find_if(
          ours.members.begin(), ours.members.end(),
          [&, &memberName = name](const TemplateMember& x) { return x.name == memberName; });
      ASSERT_NE(it, ours.members.end());
      EXPECT_EQ(it->offset, m["offset"].get<std::uint32_t>());
      EXPECT_EQ(typeName(c, it->type), m["data_type_name"].get<std::string>());
      EXPECT_EQ(it->info, m.contains("bit") ? m["bit"].get<std::uint16_t>()
                                            : m["array"].get<std::uint16_t>());
    }
  }

  static inline L5xProject* project_ = nullptr;
  static inline Controller* controller_ = nullptr;
  static inline json* decoded_ = nullptr;
  static inline bool attempted_ = false;
};

TEST_F(ProjectExportTest, EveryTagIsTheTagTheControllerListed) {
  EXPECT_TRUE(project_->leftOut.empty());
  const auto& c = *controller_;
  // Ours, named as the decoded list names them: "Program:NAME.tag" in a program's scope.
  std::map<std::string, const Symbol*> ours;
  for (const auto& s : c.controllerScope.symbols)
    if (!(s.type & 0x1000)) ours[s.name] = &s;
  for (const auto& p : c.programs)
    for (const auto& s : p.symbols)
      if (!(s.type & 0x1000)) ours["Program:" + p.name + "." + s.name] = &s;

  std::size_t compared = 0, moduleTags = 0;
  for (const auto& [key, tag] : decoded_->items()) {
    SCOPED_TRACE(key);
    const auto found = ours.find(key);
    if (key.rfind("Local:", 0) == 0) {
      // The I/O tags of the controller's modules: a program export holds no modules.
      EXPECT_EQ(found, ours.end());
      ++moduleTags;
      continue;
    }
    ASSERT_NE(found, ours.end());
    const Symbol& s = *found->second;
    EXPECT_EQ((s.type >> 13) & 3, tag["dim"].get<int>());
    EXPECT_EQ(s.dims, (tag["dimensions"].get<std::array<std::uint32_t, 3>>()));
    const auto& type = tag["data_type"];
    EXPECT_EQ(typeName(c, s.type),
              type.is_string() ? type.get<std::string>() : type["name"].get<std::string>());
    if (tag.contains("bit_position")) {
      EXPECT_EQ((s.type >> 8) & 7, tag["bit_position"].get<int>());
    }
    ++compared;
  }
  EXPECT_EQ(compared, 209u - 11u);
  EXPECT_EQ(moduleTags, 11u);

  // The export holds tags that the decoded list does not: the project gained them after the
  // list was read (the export's nested type gained members too, see below).
  std::set<std::string> extra;
  for (const auto& [key, s] : ours)
    if (!decoded_->contains(key)) extra.insert(key);
  const std::set<std::string> expected = {
      "FALSE",
      "TRUE",
      "read_aoi1",
      "read_timer1",
      "read_timer2",
      "read_timer_ary1",
      "read_udt3",
      "read_udt4",
      "write_aoi1",
      "write_timer1",
      "write_timer2",
      "write_timer_ary1",
      "write_udt3",
      "write_udt4",
      "Program:pycomm3.read_prog_aoi1",
      "Program:pycomm3.read_prog_timer1",
      "Program:pycomm3.read_prog_timer2",
      "Program:pycomm3.read_prog_timer_ary1",
      "Program:pycomm3.read_prog_udt3",
      "Program:pycomm3.read_prog_udt4",
      "Program:pycomm3.write_prog_aoi1",
      "Program:pycomm3.write_prog_timer1",
      "Program:pycomm3.write_prog_timer2",
      "Program:pycomm3.write_prog_timer_ary1",
      "Program:pycomm3.write_prog_udt3",
      "Program:pycomm3.write_prog_udt4",
  };
  EXPECT_EQ(extra, expected);
}

// The export's data is the tags' bytes as the controller held them; every one has the size
// the simulator lays the tag out with, and reads give it back.
TEST_F(ProjectExportTest, TagsStartWithTheDataOfTheExport) {
  for (const auto& line : controller_->valuesNotServed)
    ADD_FAILURE() << line;
  const Options options;
  std::vector<Connection> connections;
  Services services(*controller_, options, connections, 1);
  auto value = [&](const std::string& tag) {
    return toHex(services.call(read(tag), 500, false).reply);
  };
  EXPECT_EQ(value("write_sint_min"), "cc 00 00 00 c2 00 80");
  EXPECT_EQ(value("write_dint_2d_ary1[1,1]"), "cc 00 00 00 c4 00 58 02 00 00");
  EXPECT_EQ(value("read_str_symbols").substr(0, 41), "cc 00 00 00 a0 02 ce 0f 1f 00 00 00 a1 a2");
}

TEST_F(ProjectExportTest, EveryTemplateIsLaidOutAsTheControllerReportedIt) {
  const auto reported = reportedTemplates();
  std::size_t compared = 0;
  for (const auto& [name, r] : reported) {
    SCOPED_TRACE(name);
    const auto* ours = templateNamed(*controller_, name);
    if (name.rfind("AB:", 0) == 0) {
      // Types the controller's modules define: not in a program export.
      EXPECT_EQ(ours, nullptr);
      continue;
    }
    ASSERT_NE(ours, nullptr);
    // The export's nested type has members the controller's did not have yet; the next test
    // compares it as the controller had it.
    expectSameTemplate(*controller_, *ours, r, name != "pycomm3_NestedUDT");
    ++compared;
  }
  // STRING, STRING20, STRING480, CONTROL and the three user types.
  EXPECT_EQ(compared, 7u);
}

TEST_F(ProjectExportTest, TheNestedTypeAsTheControllerHadIt) {
  const auto reported = reportedTemplates().at("pycomm3_NestedUDT");
  const auto& now = *templateNamed(*controller_, "pycomm3_NestedUDT");
  std::vector<std::string> added;
  for (std::size_t i = reported["internal_tags"].size(); i < now.members.size(); ++i)
    added.push_back(now.members[i].name);
  EXPECT_EQ(added, (std::vector<std::string>{"udt3", "udt_ary3", "udt4", "udt_ary4"}));

  // The type cut back to the members the controller had: its size, member count and
  // definition size are the controller's.
  auto spec = project_->spec;
  for (auto& t : spec.types)
    if (t.name == "pycomm3_NestedUDT") t.members.resize(reported["internal_tags"].size());
  const auto then = buildController(spec);
  expectSameTemplate(then, *templateNamed(then, "pycomm3_NestedUDT"), reported, true);
}

}  // namespace
}  // namespace vsim::test
