// The three result forms on a made-up controller whose trees are worked out by hand below, and
// the quoting of JSON strings and CSV fields.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Writers.h"
#include "views/Trees.h"
#include "views/ValueText.h"

namespace varnex::cli {
namespace {

using nlohmann::json;

// A small controller: two templates (MOTOR holds a GEAR), controller tags, one program.
struct Made {
  model::TagList tags;
  model::TemplateList templates;
  views::StructureTree structures;
  views::TagsTree tagsTree;

  model::TTagObj& Tag(std::string name, std::uint32_t typeWord, std::uint32_t instance,
                      std::array<std::int32_t, 3> dims = {0, 0, 0}, std::string program = {}) {
    auto tag = std::make_unique<model::TTagObj>();
    tag->symbolName = std::move(name);
    tag->progamName = std::move(program);
    tag->instanceID = instance;
    tag->DisassembleTypeCode(typeWord);
    tag->arrayCounts = dims;
    tags.push_back(std::move(tag));
    return *tags.back();
  }
  void Template(std::uint32_t id, std::string name, std::vector<model::templateMember> members) {
    templates.Add(id);
    model::TTemplateObj& t = *templates.Find(id);
    t.templateName = std::move(name);
    t.att1 = id * 2;
    t.memberCount = static_cast<std::uint32_t>(members.size());
    t.att4 = 20 + t.memberCount * 5;
    t.att5 = 4 * t.memberCount;
    t.members = std::move(members);
    t.fetchedStructure = t.fetchedMembers = true;
  }

  Made() {
    Template(0x584, "GEAR", {{0, 0xCA, 0, "Ratio"}});
    Template(0x95F, "MOTOR",
             {{0, 0xC1, 0, "Run"},
              {0, 0xCA, 4, "Speed"},
              {0, 0xC4, 8, "ZZZZZZZZZZMOTOR0"},
              {0, 0x584, 12, "Gear"}});
    // In the order the definitions completed.
    views::AddToTreeView(*templates.Find(0x584), structures, templates);
    views::AddToTreeView(*templates.Find(0x95F), structures, templates);

    Tag("Counter1", 0xC4, 1);
    Tag("Motor1", 0x895F, 2);
    Tag("Arr", 0x20C4, 3, {2, 0, 0});
    Tag("Program:Main", 0x1068, 4);
    Tag("Map:Local", 0x1069, 5);
    Tag("Local", 0xC1, 6, {0, 0, 0}, "Main");
    views::LoadTagsTree(tagsTree, tags, structures, templates);
  }
};

const std::vector<StatusLine> kStatus = {
    {"Open TCP connection: 10.0.0.5", false},
    {"Wrong \"quoted\" \\ line", true},
};

TEST(WritersTest, TextShowsBothTreesIndentedUnderTheirHeaders) {
  Made m;
  std::ostringstream out;
  WriteText(out, {true, kStatus, m.tagsTree, m.structures, m.tags, m.templates});
  EXPECT_EQ(out.str(),
            "Tags\n"
            "  Controller\n"
            "    Counter1--C4\n"
            "    Motor1--95F\n"
            "      Run--C1\n"
            "      Speed--CA\n"
            "      Gear--584\n"
            "        Ratio--CA\n"
            "    Arr[0]--C4\n"
            "    Arr[1]--C4\n"
            "  Main\n"
            "    Local--C1\n"
            "Structures\n"
            "  GEAR--584\n"
            "    Ratio--CA\n"
            "  MOTOR--95F\n"
            "    Run--C1\n"
            "    Speed--CA\n"
            "    Gear--584\n");
}

json Node(const std::string& text, json children = json::array()) {
  return {{"text", text}, {"children", std::move(children)}};
}

TEST(WritersTest, JsonIsOneDocumentWithEveryPart) {
  Made m;
  std::ostringstream out;
  WriteJson(out, {true, kStatus, m.tagsTree, m.structures, m.tags, m.templates});
  const json doc = json::parse(out.str());  // throws on anything that is not one JSON document

  EXPECT_EQ(doc["complete"], true);
  EXPECT_EQ(doc["status"], json::parse(R"([
      {"text": "Open TCP connection: 10.0.0.5", "red": false},
      {"text": "Wrong \"quoted\" \\ line", "red": true}])"));
  const json tags = json::array(
      {Node("Controller", {Node("Counter1--C4"),
                           Node("Motor1--95F", {Node("Run--C1"), Node("Speed--CA"),
                                                Node("Gear--584", {Node("Ratio--CA")})}),
                           Node("Arr[0]--C4"), Node("Arr[1]--C4")}),
       Node("Main", {Node("Local--C1")})});
  EXPECT_EQ(doc["tags"], tags);
  const json structures =
      json::array({Node("GEAR--584", {Node("Ratio--CA")}),
                   Node("MOTOR--95F", {Node("Run--C1"), Node("Speed--CA"), Node("Gear--584")})});
  EXPECT_EQ(doc["structures"], structures);

  ASSERT_EQ(doc["tagList"].size(), 6u);
  EXPECT_EQ(doc["tagList"][2], json::parse(R"({"instanceId": 3, "name": "Arr", "program": "",
      "typeWord": 8388, "dimensions": [2, 0, 0]})"));
  EXPECT_EQ(doc["tagList"][5], json::parse(R"({"instanceId": 6, "name": "Local",
      "program": "Main", "typeWord": 193, "dimensions": [0, 0, 0]})"));
  EXPECT_EQ(doc["tagList"][3]["name"], "Program:Main");

  EXPECT_EQ(doc["templates"], json::parse(R"([
      {"instanceId": 1412, "name": "GEAR", "handle": 2824, "memberCount": 1,
       "definitionWords": 25, "structureSize": 4, "string": false,
       "members": [{"name": "Ratio", "info": 0, "dataType": 202, "offset": 0}]},
      {"instanceId": 2399, "name": "MOTOR", "handle": 4798, "memberCount": 4,
       "definitionWords": 40, "structureSize": 16, "string": false,
       "members": [{"name": "Run", "info": 0, "dataType": 193, "offset": 0},
                   {"name": "Speed", "info": 0, "dataType": 202, "offset": 4},
                   {"name": "ZZZZZZZZZZMOTOR0", "info": 0, "dataType": 196, "offset": 8},
                   {"name": "Gear", "info": 0, "dataType": 1412, "offset": 12}]}])"));
}

TEST(WritersTest, JsonOfAHaltedCollectionWithNothingRead) {
  const model::TagList tags;
  const model::TemplateList templates;
  const views::StructureTree structures;
  const views::TagsTree tagsTree;
  const std::vector<StatusLine> status = {{"Data collection halted", true}};
  std::ostringstream out;
  WriteJson(out, {false, status, tagsTree, structures, tags, templates});
  EXPECT_EQ(json::parse(out.str()), json::parse(R"({"complete": false,
      "status": [{"text": "Data collection halted", "red": true}],
      "tags": [], "structures": [], "tagList": [], "templates": []})"));

  std::ostringstream text;
  WriteText(text, {false, status, tagsTree, structures, tags, templates});
  EXPECT_EQ(text.str(), "Tags\nStructures\n");
}

TEST(WritersTest, CsvHasOneRowPerTagSystemTagsFlagged) {
  Made m;
  m.Tag("Odd \"x\",y", 0xCA, 7, {0, 0, 0}, "Line,2");
  m.Tag("Cube", 0x60CA, 8, {2, 3, 4});
  m.Tag("Unread", 0x8ABC, 9);
  // Read over a connection: external access and the software-control word.
  const std::pair<std::uint8_t, std::uint32_t> details[] = {
      {0, 0x04000000u}, {2, 0x04000001u}, {3, 0x5A5A0000u}, {7, 0x04000000u}};
  std::uint32_t instance = 10;
  for (const auto& [access, control] : details) {
    model::TTagObj& tag = m.Tag("D" + std::to_string(instance), 0xC4, instance);
    tag.externalAccess = access;
    tag.softwareControl = control;
    ++instance;
  }
  std::ostringstream out;
  WriteCsv(out, m.tags, m.templates);
  // Unread details are empty cells: nothing is known of them.
  EXPECT_EQ(out.str(),
            "scope,name,data type,dimensions,instance ID,template ID,system,external access,"
            "alias\r\n"
            ",Counter1,DINT,,1,,no,,\r\n"
            ",Motor1,MOTOR,,2,2399,no,,\r\n"
            ",Arr,DINT,2,3,,no,,\r\n"
            ",Program:Main,0068,,4,,yes,,\r\n"
            ",Map:Local,0069,,5,,yes,,\r\n"
            "Main,Local,BOOL,,6,,no,,\r\n"
            "\"Line,2\",\"Odd \"\"x\"\",y\",REAL,,7,,no,,\r\n"
            ",Cube,REAL,2x3x4,8,,no,,\r\n"
            ",Unread,0ABC,,9,2748,no,,\r\n"
            ",D10,DINT,,10,,no,Read/Write,no\r\n"
            ",D11,DINT,,11,,no,Read Only,no\r\n"
            ",D12,DINT,,12,,no,None,yes\r\n"
            ",D13,DINT,,13,,no,code 7,no\r\n");

  std::ostringstream whole;
  WriteJson(whole, {true, kStatus, m.tagsTree, m.structures, m.tags, m.templates});
  const json doc = json::parse(whole.str());
  EXPECT_FALSE(doc["tagList"][0].contains("externalAccess"));
  EXPECT_FALSE(doc["tagList"][0].contains("alias"));
  const char* const access[] = {"Read/Write", "Read Only", "None", "code 7"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(doc["tagList"][9 + i]["externalAccess"], access[i]);
    EXPECT_EQ(doc["tagList"][9 + i]["alias"], i == 2);
  }
}

TEST(WritersTest, CsvDataTypeNames) {
  Made m;
  const std::vector<std::pair<std::uint32_t, std::string>> table = {
      {0xC1, "BOOL"},  {0xC2, "SINT"},   {0xC3, "INT"},    {0xC4, "DINT"},
      {0xC5, "LINT"},  {0xC6, "USINT"},  {0xC7, "UINT"},   {0xC8, "UDINT"},
      {0xC9, "ULINT"}, {0xCA, "REAL"},   {0xCB, "LREAL"},  {0xD3, "DWORD"},
      {0x2C4, "02C4"}, {0x8584, "GEAR"}, {0xA584, "GEAR"}, {0x8123, "0123"},
  };
  for (const auto& [typeWord, name] : table) {
    SCOPED_TRACE(typeWord);
    model::TTagObj tag;
    tag.DisassembleTypeCode(typeWord);
    EXPECT_EQ(CsvDataType(tag, m.templates), name);
  }
  // A template listed whose name was never read shows its ID.
  m.templates.Add(0x0777);
  model::TTagObj tag;
  tag.DisassembleTypeCode(0x8777);
  EXPECT_EQ(CsvDataType(tag, m.templates), "0777");
}

TEST(WritersTest, DimensionsFollowTheDimensionCount) {
  const std::vector<std::tuple<std::uint32_t, std::array<std::int32_t, 3>, std::string>> table = {
      {0x00C4, {0, 0, 0}, ""},      {0x20C4, {10, 0, 0}, "10"}, {0x40C4, {2, 3, 0}, "2x3"},
      {0x60C4, {2, 3, 4}, "2x3x4"}, {0x20C4, {0, 0, 0}, "0"},  // declared an array, first length 0:
                                                               // shown as it came
  };
  for (const auto& [typeWord, dims, text] : table) {
    SCOPED_TRACE(text);
    model::TTagObj tag;
    tag.DisassembleTypeCode(typeWord);
    tag.arrayCounts = dims;
    EXPECT_EQ(DimensionsText(tag), text);
  }
}

TEST(WritersTest, JsonStringsEscapeAndStayValid) {
  // (input bytes, literal written, the string a JSON reader gets back)
  const std::vector<std::tuple<std::string, std::string, std::string>> table = {
      {"Tag_1", R"("Tag_1")", "Tag_1"},
      {"a\"b\\c", R"("a\"b\\c")", "a\"b\\c"},
      {"x\n\r\t\b\f", R"("x\n\r\t\b\f")", "x\n\r\t\b\f"},
      {std::string("\x01\x1f\x00z", 4), R"("\u0001\u001F\u0000z")",
       std::string("\x01\x1f\x00z", 4)},
      {"\x7f/", "\"\x7f/\"", "\x7f/"},
      {"Zähler €", "\"Zähler €\"", "Zähler €"},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\"", "\xF0\x9F\x98\x80"},
      // Bytes that are not UTF-8: each becomes U+FFFD.
      {"a\xFF"
       "b",
       R"("a\uFFFDb")",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC3", R"("\uFFFD")", "\xEF\xBF\xBD"},
      {"\xC0\x80", R"("\uFFFD\uFFFD")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", R"("\uFFFD\uFFFD\uFFFD")", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", R"("\uFFFD\uFFFD\uFFFD\uFFFD")",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE2\x82", R"("\uFFFD\uFFFD")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& [input, literal, decoded] : table) {
    SCOPED_TRACE(literal);
    EXPECT_EQ(JsonString(input), literal);
    EXPECT_EQ(json::parse(JsonString(input)).get<std::string>(), decoded);
  }
}

TEST(WritersTest, EveryByteGivesValidJsonNamesReplacedValuesByTheirValue) {
  // Each byte alone and between two letters: as a name (not UTF-8: U+FFFD), and as a
  // controller's bytes (not UTF-8: the character of the byte's value, so none is lost).
  for (unsigned b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const std::string byte(1, static_cast<char>(b));
    for (const std::string& input : {byte, "a" + byte + "z"}) {
      const bool ascii = b < 0x80;
      const std::string name = ascii ? byte : "\xEF\xBF\xBD";
      std::string value;
      if (ascii) {
        value = byte;
      } else {
        value += static_cast<char>(0xC0 | (b >> 6));
        value += static_cast<char>(0x80 | (b & 0x3F));
      }
      const bool wrapped = input.size() == 3;
      const auto expect = [&](const std::string& middle) {
        return wrapped ? "a" + middle + "z" : middle;
      };
      EXPECT_EQ(json::parse(JsonString(input)).get<std::string>(), expect(name));
      EXPECT_EQ(json::parse(views::JsonBytesString(input)).get<std::string>(), expect(value));
      // Only printable ASCII is written raw (quote and backslash aside, which are escaped and
      // shown above); a controller's DEL, BS and FF are numbers too.
      if (b != '"' && b != '\\') {
        EXPECT_EQ(views::JsonBytesString(input).find(byte) != std::string::npos,
                  b >= 0x20 && b < 0x7F);
      }
    }
  }
  EXPECT_EQ(JsonString("\b\f\x7F"), "\"\\b\\f\x7F\"");
  EXPECT_EQ(views::JsonBytesString("\b\f\x7F"), R"("\u0008\u000C\u007F")");
  // Both keep well-formed UTF-8 as it is.
  for (const char* text : {"Z\xC3\xA4hler \xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
    EXPECT_EQ(JsonString(text), "\"" + std::string(text) + "\"");
    EXPECT_EQ(views::JsonBytesString(text), "\"" + std::string(text) + "\"");
  }
}

TEST(WritersTest, CsvFieldsQuotedAsNeeded) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {"", ""},
      {"plain", "plain"},
      {"a b;c", "a b;c"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
  };
  for (const auto& [field, quoted] : table) {
    SCOPED_TRACE(field);
    EXPECT_EQ(CsvField(field), quoted);
  }
}

}  // namespace
}  // namespace varnex::cli
