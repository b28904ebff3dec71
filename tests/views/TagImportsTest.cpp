// The tag imports (NodeSet2, Kepware CSV, Ignition JSON): each against a golden file checked by
// hand against the product's documentation, the leaf rules they share, and names that a hostile
// controller may send, read back with a real XML, CSV and JSON reader.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "TreeFixtures.h"
#include "views/Export.h"
#include "views/TagImports.h"

namespace varnex::views {
namespace {

using testing::Controller;
using testing::MakeTag;
using testing::Marker;

const std::string kGolden = std::string(VARNEX_VIEWS_TEST_DIR) + "/golden/";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

model::TTagObj WithAccess(model::TTagObj tag, std::uint8_t access, bool alias = false) {
  tag.externalAccess = access;
  tag.softwareControl = alias ? 0u : model::kBaseTagBit;
  return tag;
}

// A small controller that meets every rule: packed BOOLs with their hidden host, a BOOL array, a
// two-dimensional array, a STRING tag and a STRING array (a type named otherwise), a structure
// array holding a structure array, a read-only tag, one without access, an alias, a system entry,
// a controller's own "__" tag, and a program.
void Fill(Controller& c) {
  c.templates.Add(0x2A0);
  c.templates.Add(0x2B0);
  c.templates.Add(0xFCE);
  c.templates.Add(0x310);
  model::TTemplateObj& valve = *c.templates.Find(0x2A0);
  valve.templateName = "VALVE";
  valve.members = {{0, 0xC2, 0, "ZZZZZZZZZZVALVE0"},
                   {0, 0xC1, 0, "Open"},
                   {1, 0xC1, 0, "Closed"},
                   {0, 0xC3, 2, "Pos"}};
  model::TTemplateObj& skid = *c.templates.Find(0x2B0);
  skid.templateName = "SKID";
  skid.members = {
      {2, 0x2A0, 0, "V"}, {3, 0xC7, 8, "Hist"}, {1, 0xD3, 16, "Bits"}, {0, 0xFCE, 20, "Label"}};
  model::TTemplateObj& text = *c.templates.Find(0xFCE);
  text.templateName = "STRING";
  text.members = {{0, 0xC4, 0, "LEN"}, {82, 0xC2, 4, "DATA"}};
  model::TTemplateObj& shortText = *c.templates.Find(0x310);
  shortText.templateName = "STRING20";
  shortText.members = {{0, 0xC4, 0, "LEN"}, {20, 0xC2, 4, "DATA"}};
  for (const std::uint32_t id : {0x2A0u, 0x2B0u, 0xFCEu, 0x310u}) {
    c.templates.Find(id)->fetchedStructure = true;
    c.templates.Find(id)->fetchedMembers = true;
  }

  c.Tag(WithAccess(MakeTag("Speed", 0xCA), model::kAccessReadWrite));
  c.Tag(WithAccess(MakeTag("Status", 0xC4), model::kAccessReadOnly));
  c.Tag(WithAccess(MakeTag("Secret", 0xC4), model::kAccessNone));
  c.Tag(WithAccess(MakeTag("SpeedAlias", 0xCA), model::kAccessReadWrite, true));
  c.Tag(Marker("MainProgram"));
  c.Tag(MakeTag("Task:MainTask", 0x1070));
  c.Tag(MakeTag("__Scratch", 0xC4));
  c.Tag(MakeTag("Flags", 0x20D3, {1, 0, 0}));
  c.Tag(MakeTag("Grid", 0x40C5, {2, 2, 0}));
  c.Tag(MakeTag("Count", 0xC9));
  c.Tag(MakeTag("Title", 0x8FCE));
  c.Tag(MakeTag("Notes", 0xA310, {2, 0, 0}));
  c.Tag(WithAccess(MakeTag("Skids", 0xA2B0, {1, 0, 0}), model::kAccessReadOnly));
  c.Tag(MakeTag("Step", 0xC3, {0, 0, 0}, "MainProgram"));
  c.Tag(MakeTag("Ratio", 0xCB, {0, 0, 0}, "MainProgram"));
}

struct Export {
  const char* golden;
  std::string (*write)(const Controller&);
};

std::string NodeSetOf(const Controller& c) {
  std::ostringstream out;
  WriteNodeSet(out, c.tags, c.templates, "Line3");
  return out.str();
}
std::string KepwareOf(const Controller& c) {
  std::ostringstream out;
  WriteKepware(out, c.tags, c.templates);
  return out.str();
}
std::string IgnitionOf(const Controller& c) {
  std::ostringstream out;
  WriteIgnition(out, c.tags, c.templates, "Line3");
  return out.str();
}

TEST(TagImports, GoldenFiles) {
  Controller c;
  Fill(c);
  const Export exports[] = {{"imports.nodeset.xml", NodeSetOf},
                            {"imports.kepware.csv", KepwareOf},
                            {"imports.ignition.json", IgnitionOf}};
  for (const Export& e : exports) {
    SCOPED_TRACE(e.golden);
    EXPECT_EQ(e.write(c), ReadFile(kGolden + e.golden));
  }
}

// The leaves every import lists, read back from each: the same paths, types and access.
struct LeafRow {
  std::string path;
  std::string type;  // the NodeSet's data type
  bool readOnly;
};

std::vector<LeafRow> LeavesOf(const Controller& c, bool wholeArrays) {
  struct Collect final : ImportVisitor {
    std::vector<LeafRow> leaves;
    void BeginScope(std::string_view) override {}
    void EndScope() override {}
    void BeginObject(const std::string&, std::string_view, bool) override {}
    void EndObject() override {}
    void Leaf(const ImportLeaf& leaf) override {
      static const char* const kTypes[] = {"Boolean", "SByte", "Int16",  "Int32",
                                           "Int64",   "Byte",  "UInt16", "UInt32",
                                           "UInt64",  "Float", "Double", "String"};
      std::string type = kTypes[static_cast<int>(leaf.type)];
      for (const std::uint32_t d : leaf.dims)
        type += "[" + std::to_string(d) + "]";
      leaves.push_back({leaf.path, type, leaf.readOnly});
    }
  } collect;
  WalkImportLeaves(c.tags, c.templates, wholeArrays, collect);
  return collect.leaves;
}

TEST(TagImports, LeavesFollowThePathRules) {
  Controller c;
  Fill(c);
  const std::vector<LeafRow> leaves = LeavesOf(c, false);
  std::vector<std::string> paths;
  for (const LeafRow& l : leaves)
    paths.push_back(l.path + " " + l.type + (l.readOnly ? " RO" : ""));
  std::vector<std::string> expected = {"Speed Float", "Status Int32 RO", "SpeedAlias Float"};
  for (int b = 0; b < 32; ++b)
    expected.push_back("Flags[" + std::to_string(b) + "] Boolean");
  for (const char* e : {"Grid[0,0] Int64", "Grid[0,1] Int64", "Grid[1,0] Int64", "Grid[1,1] Int64",
                        "Count UInt64", "Title String", "Notes[0] String", "Notes[1] String"})
    expected.push_back(e);
  for (const char* v : {"Skids[0].V[0]", "Skids[0].V[1]"}) {
    expected.push_back(std::string(v) + ".Open Boolean RO");
    expected.push_back(std::string(v) + ".Closed Boolean RO");
    expected.push_back(std::string(v) + ".Pos Int16 RO");
  }
  for (int h = 0; h < 3; ++h)
    expected.push_back("Skids[0].Hist[" + std::to_string(h) + "] UInt16 RO");
  for (int b = 0; b < 32; ++b)
    expected.push_back("Skids[0].Bits[" + std::to_string(b) + "] Boolean RO");
  expected.push_back("Skids[0].Label String RO");
  expected.push_back("Program:MainProgram.Step Int16");
  expected.push_back("Program:MainProgram.Ratio Double");
  EXPECT_EQ(paths, expected);

  // Kept whole, atomic and string arrays are one leaf each with their dimensions.
  std::vector<std::string> whole;
  for (const LeafRow& l : LeavesOf(c, true))
    if (l.type.find('[') != std::string::npos) whole.push_back(l.path + " " + l.type);
  EXPECT_EQ(whole,
            (std::vector<std::string>{"Flags Boolean[32]", "Grid Int64[2][2]", "Notes String[2]",
                                      "Skids[0].Hist UInt16[3]", "Skids[0].Bits Boolean[32]"}));
}

// ---- Hostile names

// Whether the text is well-formed UTF-8 from end to end.
bool IsValidUtf8(const std::string& text) {
  return ValidUtf8(text) == text;
}

// Fields of an RFC 4180 CSV text (quoted fields may hold commas, quotes and line ends).
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (quoted) {
      if (ch == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        rows.back().back() += '"';
        ++i;
      } else if (ch == '"') {
        quoted = false;
      } else {
        rows.back().back() += ch;
      }
    } else if (ch == '"') {
      quoted = true;
    } else if (ch == ',') {
      rows.back().emplace_back();
    } else if (ch == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      rows.emplace_back(1);
      ++i;
    } else {
      rows.back().back() += ch;
    }
  }
  if (rows.back().size() == 1 && rows.back()[0].empty()) rows.pop_back();
  return rows;
}

TEST(TagImports, HostileNamesAreEscapedAndReadBack) {
  const std::vector<std::string> names = {
      "Quote\"d",    "Comma,Name",    "Less<Than>&Amp", "Line\nBreak", "Carriage\rReturn",
      "Bad\xFF\xFE", "Tab\tBell\x07", "Apos'",          "]Bracket[",   ""};
  Controller c;
  c.Tag(Marker("Pro\"g<ram>\xC3"));
  c.templates.Add(0x2A0);
  model::TTemplateObj& t = *c.templates.Find(0x2A0);
  t.templateName = "UDT";
  for (std::size_t i = 0; i < names.size(); ++i)
    t.members.push_back({0, 0xC4, static_cast<std::uint32_t>(4 * i), names[i]});
  t.fetchedStructure = t.fetchedMembers = true;
  std::vector<std::string> paths;
  for (const std::string& name : names) {
    c.Tag(MakeTag(name, 0xC4));
    paths.push_back(name);
  }
  c.Tag(MakeTag("S\"<\n\xFF", 0x82A0));
  for (const std::string& name : names)
    paths.push_back("S\"<\n\xFF." + name);
  c.Tag(MakeTag("X,\"\xF0\x9F", 0xC4, {0, 0, 0}, "Pro\"g<ram>\xC3"));
  paths.push_back("Program:Pro\"g<ram>\xC3.X,\"\xF0\x9F");

  std::vector<std::string> expected;
  for (const std::string& p : paths)
    expected.push_back(ValidUtf8(p));

  // NodeSet2: well-formed XML whose NodeIds give the paths back.
  {
    const std::string xml = NodeSetOf(c);
    EXPECT_TRUE(IsValidUtf8(xml));
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed =
        doc.load_string(xml.c_str(), pugi::parse_minimal | pugi::parse_escapes);
    ASSERT_TRUE(parsed) << parsed.description();
    std::vector<std::string> ids;
    for (const pugi::xml_node n : doc.child("UANodeSet").children("UAVariable"))
      ids.push_back(std::string(n.attribute("NodeId").value()).substr(7));
    std::vector<std::string> expectedIds;
    for (std::string p : expected) {
      // Controls other than tab, LF and CR cannot be in XML: U+FFFD stands for them.
      for (std::size_t at; (at = p.find('\x07')) != std::string::npos;)
        p.replace(at, 1, "\xEF\xBF\xBD");
      expectedIds.push_back(p);
    }
    EXPECT_EQ(ids, expectedIds);
  }
  // Kepware CSV: one row per leaf, each with all its columns, the address the path.
  {
    const std::string csv = KepwareOf(c);
    EXPECT_TRUE(IsValidUtf8(csv));
    const auto rows = ParseCsv(csv);
    ASSERT_EQ(rows.size(), expected.size() + 1);
    for (std::size_t i = 1; i < rows.size(); ++i) {
      ASSERT_EQ(rows[i].size(), rows[0].size()) << i;
      EXPECT_EQ(rows[i][1], expected[i - 1]);
      // Tag names: letters, digits, underscores and the group dots only.
      EXPECT_EQ(rows[i][0].find_first_not_of(
                    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_."),
                std::string::npos)
          << rows[i][0];
    }
  }
  // Ignition JSON: valid JSON whose item paths give the paths back.
  {
    const std::string text = IgnitionOf(c);
    EXPECT_TRUE(IsValidUtf8(text));
    const nlohmann::json doc = nlohmann::json::parse(text);
    std::vector<std::string> items;
    std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& node) {
      if (node.contains("opcItemPath")) {
        const std::string item = node["opcItemPath"];
        ASSERT_EQ(item.rfind("ns=1;s=[Line3]", 0), 0u) << item;
        items.push_back(item.substr(14));
      }
      const std::string name = node["name"];
      EXPECT_EQ(name.find_first_of(".[]/\\{}\"\n\r\t<>,&"), std::string::npos) << name;
      if (node.contains("tags"))
        for (const auto& child : node["tags"])
          walk(child);
    };
    walk(doc);
    EXPECT_EQ(items, expected);
  }
}

TEST(TagImports, XmlAndUtf8Escapes) {
  EXPECT_EQ(XmlText("a<b>&\"'"), "a&lt;b&gt;&amp;&quot;&apos;");
  EXPECT_EQ(XmlText("\t\n\r\x01"), "&#x9;&#xA;&#xD;&#xFFFD;");
  EXPECT_EQ(XmlText("\xFF\xC3\xA9\xEF\xBF\xBF"), "&#xFFFD;\xC3\xA9&#xFFFD;");
  EXPECT_EQ(ValidUtf8("ok\xC3\xA9\xC3\xED\xA0\x80"),
            "ok\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace varnex::views
