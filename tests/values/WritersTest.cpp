// Values in the four outputs: JSON values of every kind, the paths' third column, the CSV value
// column and " = value" in the text trees; and nothing changed where no values are given.
#include <gtest/gtest.h>

#include <sstream>

#include "Hex.h"
#include "TestModel.h"
#include "values/Decode.h"
#include "views/Export.h"
#include "views/TagPaths.h"
#include "views/Trees.h"
#include "views/ValueText.h"

namespace varnex::testing {
namespace {

using values::Value;

struct Collected {
  model::TagList tags;
  model::TemplateList templates;
  views::StructureTree structures;
  views::TagsTree tree;
  values::ValueMap values;
  std::vector<views::StatusLine> status;

  void Read(const model::TTagObj& tag, std::uint16_t type, std::optional<std::uint16_t> handle,
            const Bytes& bytes) {
    values.emplace(&tag, values::DecodeTagValue(tag, templates, type, handle, bytes));
  }

  Collected() {
    AddMotorTypes(templates);
    for (const auto& t : templates)
      views::AddToTreeView(*t, structures, templates);
    Bytes b;
    PutFloat(b, 42.5f);
    Read(AddTag(tags, "Speed", 1, 0xCA), 0xCA, {}, b);
    Read(AddTag(tags, "Flags", 2, 0x20D3, {1, 0, 0}), 0xD3, {}, Hex("05 00 00 00"));
    Read(AddTag(tags, "Grid", 3, 0x40C3, {2, 2, 0}), 0xC3, {}, Hex("01 00 02 00 03 00 FF FF"));
    Read(AddTag(tags, "Motor1", 4, 0x8000 | kMotor), 0x02A0, 0x2222, MotorBytes());
    Read(AddTag(tags, "Name", 5, 0x8000 | kStr8), 0x02A0, 0x1111, Str8Bytes(5, "a\"b,c"));
    values.emplace(&AddTag(tags, "Locked", 6, 0xC4), Value::Error("no access"));
    AddTag(tags, "NotRead", 7, 0xC4);
    AddTag(tags, "Program:Main", 8, 0x1068);
    Read(AddTag(tags, "Step", 1, 0xC4, {}, "Main"), 0xC4, {}, Hex("03 00 00 00"));
    b.clear();
    PutFloat(b, std::numeric_limits<float>::quiet_NaN());
    Read(AddTag(tags, "Bad", 9, 0xCA), 0xCA, {}, b);
    views::LoadTagsTree(tree, tags, structures, templates);
  }

  views::Result Result() const { return {true, status, tree, structures, tags, templates}; }
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

TEST(ValueWriters, PathsGetAThirdColumnOnTheirValues) {
  const Collected c;
  std::ostringstream out;
  views::WritePaths(out, c.tags, c.templates, &c.values);
  const auto lines = Lines(out.str());
  const std::vector<std::string> expected = {
      "Speed\tREAL\t42.5", "Flags\tBOOL[32]",   "Flags[0]\tBOOL\t1",
      "Flags[1]\tBOOL\t0", "Flags[2]\tBOOL\t1",
  };
  ASSERT_GE(lines.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5), expected);
  const auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  for (const char* line :
       {"Flags[31]\tBOOL\t0", "Grid\tINT[2,2]", "Grid[0,1]\tINT\t2", "Grid[1,1]\tINT\t-1",
        "Motor1\tMOTOR", "Motor1.Run\tBOOL\t1", "Motor1.Fault\tBOOL\t0", "Motor1.Hist\tINT[2]",
        "Motor1.Hist[1]\tINT\t-2", "Motor1.Bits[31]\tBOOL\t1", "Motor1.Name\tSTR8\t\"AB\"",
        "Motor1.Name.LEN\tDINT\t2", "Motor1.Name.DATA[1]\tSINT\t66", "Name\tSTR8\t\"a\\\"b,c\"",
        "Locked\tDINT\tno access", "NotRead\tDINT", "Program:Main.Step\tDINT\t3",
        "Bad\tREAL\tNaN"}) {
    EXPECT_TRUE(has(line)) << line << "\n" << out.str();
  }
  // The same lines, path and type, as without values.
  std::ostringstream plain;
  views::WritePaths(plain, c.tags, c.templates);
  const auto plainLines = Lines(plain.str());
  ASSERT_EQ(plainLines.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i].substr(0, plainLines[i].size() + 1),
              plainLines[i] + (lines[i].size() > plainLines[i].size() ? "\t" : ""));
}

TEST(ValueWriters, CsvValueColumnAndJsonValue) {
  const Collected c;
  std::ostringstream csv;
  views::WriteCsv(csv, c.tags, c.templates, &c.values);
  const auto rows = Lines(csv.str());
  EXPECT_EQ(rows[0],
            "scope,name,data type,dimensions,instance ID,template ID,system,external "
            "access,alias,value\r");
  EXPECT_EQ(rows[1], ",Speed,REAL,,1,,no,,,42.5\r");
  EXPECT_EQ(rows[3], ",Grid,INT,2x2,3,,no,,,\"[[1, 2], [3, -1]]\"\r");
  EXPECT_EQ(rows[5], ",Name,STR8,,5,3841,no,,,\"\"\"a\\\"\"b,c\"\"\"\r");
  EXPECT_EQ(rows[6], ",Locked,DINT,,6,,no,,,\"{\"\"error\"\": \"\"no access\"\"}\"\r");
  EXPECT_EQ(rows[7], ",NotRead,DINT,,7,,no,,,\r");
  EXPECT_EQ(rows[10], ",Bad,REAL,,9,,no,,,\"\"\"NaN\"\"\"\r");

  std::ostringstream json;
  views::WriteJson(json, c.Result(), &c.values);
  const std::string doc = json.str();
  for (
      const char* part :
      {R"("name": "Speed", "program": "", "typeWord": 202, "dimensions": [0, 0, 0], "value": 42.5})",
       R"("name": "NotRead", "program": "", "typeWord": 196, "dimensions": [0, 0, 0]})",
       R"("name": "Step", "program": "Main", "typeWord": 196, "dimensions": [0, 0, 0], "value": 3})",
       R"("value": {"error": "no access"})"}) {
    EXPECT_NE(doc.find(part), std::string::npos) << part;
  }
  EXPECT_NE(doc.find(std::string("\"value\": ") + kMotorJson), std::string::npos);
}

TEST(ValueWriters, TextTreeShowsValuesAfterAtomicNodes) {
  const Collected c;
  std::ostringstream out;
  views::WriteText(out, c.Result(), &c.values);
  const auto lines = Lines(out.str());
  const auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  for (const char* line :
       {"    Speed--CA = 42.5", "    Grid[0,1]--C3 = 2", "    Grid[1,1]--C3 = -1",
        "    Motor1--100", "      Run--C1 = 1", "      Hist--C3 = [1, -2]",
        "      Name--F01 = \"AB\"", "        LEN--C4 = 2", "    Name--F01 = \"a\\\"b,c\"",
        "    Locked--C4 = no access", "    NotRead--C4", "    Step--C4 = 3"}) {
    EXPECT_TRUE(has(line)) << line << "\n" << out.str();
  }
  // A word of a BOOL array shows its 32 BOOLs.
  std::string word = "    Flags[0]--D3 = [true, false, true";
  for (int i = 3; i < 32; ++i)
    word += ", false";
  EXPECT_TRUE(has(word + "]")) << out.str();
}

TEST(ValueWriters, NothingChangesWithoutValues) {
  const Collected c;
  const values::ValueMap none;
  std::ostringstream a, b, x, y;
  views::WriteText(a, c.Result());
  views::WriteText(b, c.Result(), &none);
  EXPECT_EQ(a.str(), b.str());
  views::WriteJson(x, c.Result());
  views::WriteJson(y, c.Result(), &none);
  EXPECT_EQ(x.str(), y.str());
  std::ostringstream p, q;
  views::WritePaths(p, c.tags, c.templates);
  views::WritePaths(q, c.tags, c.templates, &none);
  EXPECT_EQ(p.str(), q.str());
}

TEST(ValueText, CellsAndJson) {
  Value real;
  real.kind = Value::Kind::Real;
  const std::pair<double, const char*> reals[] = {
      {0.0, "0"}, {-0.0, "-0"}, {3.4028234663852886e38, "3.4028235e+38"}, {1.5, "1.5"}};
  for (const auto& [d, text] : reals) {
    real.realValue = d;
    EXPECT_EQ(views::ValueJson(real), text);
    EXPECT_EQ(views::ValueCell(real), text);
  }
  real.realValue = -std::numeric_limits<double>::infinity();
  EXPECT_EQ(views::ValueJson(real), "\"-Infinity\"");
  EXPECT_EQ(views::ValueCell(real), "-Infinity");
  // The BOOLs of one word of a BOOL array: its own bits only, what the array holds of them.
  Value bools;
  bools.kind = Value::Kind::Array;
  bools.dims = {40};
  for (int i = 0; i < 40; ++i) {
    Value bit;
    bit.kind = Value::Kind::Bool;
    bit.boolean = i % 3 == 1;
    bools.items.push_back(bit);
  }
  EXPECT_EQ(views::BoolsCell(bools, 0, 4), "[false, true, false, false]");
  EXPECT_EQ(views::BoolsCell(bools, 32, 32),
            "[false, false, true, false, false, true, false, false]");
  EXPECT_EQ(views::BoolsCell(bools, 64, 32), "[]");
  EXPECT_EQ(views::BoolsCell(bools, std::numeric_limits<std::uint64_t>::max() - 3, 32), "[]");
  EXPECT_EQ(views::BoolsCell(Value::Error("no access"), 0, 32), "no access");
  EXPECT_EQ(views::JsonBytesString(std::string("\x01\x7F\xFF\"\\\n", 6)),
            R"("\u0001\u007F\u00FF\"\\\n")");
  EXPECT_EQ(views::JsonBytesString("\xE2\x82\xAC\xE2\x82"), "\"\xE2\x82\xAC\\u00E2\\u0082\"");
}

}  // namespace
}  // namespace varnex::testing

namespace varnex::testing {
namespace {

values::Value Signed(std::int64_t n) {
  values::Value v;
  v.kind = values::Value::Kind::Signed;
  v.signedValue = n;
  return v;
}

// A value found by the full path the details line shows: members by name, elements by their
// indices in element order, an error standing for every part below it, nothing past the end.
TEST(ValueText, ValueAtPath) {
  model::TagList tags;
  AddTag(tags, "Cube", 1, 0xC4, {2, 3, 2});
  AddTag(tags, "Pump", 2, 0x8101);
  AddTag(tags, "Step", 3, 0xC4, {}, "Main");
  AddTag(tags, "Locked", 4, 0xC4);
  AddTag(tags, "Unread", 5, 0xC4);

  values::ValueMap map;
  values::Value cube;
  cube.kind = values::Value::Kind::Array;
  cube.dims = {2, 3, 2};
  for (int i = 0; i < 12; ++i)
    cube.items.push_back(Signed(i));
  map[tags[0].get()] = cube;
  values::Value bits;  // BOOLs bit by bit: no lengths
  bits.kind = values::Value::Kind::Array;
  bits.items = {Signed(0), Signed(1)};
  values::Value pump;
  pump.kind = values::Value::Kind::Structure;
  pump.names = {"Speed", "Bits", "Inner"};
  pump.items = {Signed(1450), bits, values::Value::Error("reply cut short")};
  map[tags[1].get()] = pump;
  map[tags[2].get()] = Signed(7);
  map[tags[3].get()] = values::Value::Error("no access");

  const std::vector<std::pair<std::string, std::string>> found = {
      {"Cube[1,2,1]", "11"},
      {"Cube[0,1,0]", "2"},
      {"Pump.Speed", "1450"},
      {"Pump.Bits[1]", "1"},
      {"Pump.Inner", "reply cut short"},
      {"Pump.Inner.Deeper[3]", "reply cut short"},
      {"Program:Main.Step", "7"},
      {"Locked", "no access"},
  };
  for (const auto& [path, cell] : found) {
    const Value* v = views::ValueAtPath(tags, map, path);
    ASSERT_NE(v, nullptr) << path;
    EXPECT_EQ(views::ValueCell(*v), cell) << path;
  }
  for (const char* path :
       {"Unread", "Nothing", "Step", "Program:Other.Step", "Program:Main", "Cube[2,0,0]",
        "Cube[0,3,0]", "Cube[1]", "Cube[x,0,0]", "Cube[0,0,0", "Pump.Missing", "Pump.Speed.More",
        "Pump[0]", "Cube.Member", "Pump.Bits[2]", "Pump.Bits[0,0]"}) {
    EXPECT_EQ(views::ValueAtPath(tags, map, path), nullptr) << path;
  }
  EXPECT_EQ(views::ValueAtPath(tags, map, "Pump"), &map[tags[1].get()]);
}

}  // namespace
}  // namespace varnex::testing
