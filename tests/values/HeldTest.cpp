// Values held as the bytes read and decoded when looked at: the same trees an eager decode gives,
// for whole values, ranges and every kind of fault; decoded through the templates as they are
// when looked at; and trees that stay alive while they are in use.
#include <gtest/gtest.h>

#include "Hex.h"
#include "TestModel.h"
#include "values/Decode.h"
#include "values/Value.h"
#include "views/ValueText.h"

namespace varnex::testing {
namespace {

using values::Value;
using values::ValueMap;
using views::ValueJson;

struct HeldCase {
  const char* name;
  std::uint32_t typeWord;
  std::array<std::int32_t, 3> dims;
  std::uint16_t typeCode;
  std::optional<std::uint16_t> handle;
  Bytes bytes;
  std::optional<std::uint64_t> range;
};

Bytes Repeat(const Bytes& one, int n) {
  Bytes b;
  for (int i = 0; i < n; ++i)
    b.insert(b.end(), one.begin(), one.end());
  return b;
}

Bytes Cut(Bytes b, std::size_t n) {
  b.resize(n);
  return b;
}

TEST(HeldValues, DecodeAsTheBytesDidWhenRead) {
  model::TemplateList templates;
  AddMotorTypes(templates);
  // Arrays of structures holding strings, one of them too long; faults of every kind, each
  // beside good values so that a wrong offset into the held bytes shows.
  Bytes motors = Repeat(MotorBytes("XY", 2), 3);
  const Bytes badName = MotorBytes("AB", 9);
  motors.insert(motors.end(), badName.begin(), badName.end());
  const std::vector<HeldCase> cases = {
      {"Speed", 0xCA, {}, 0xCA, {}, Hex("00 00 2A 42"), {}},
      {"Motors", 0x2000 | 0x8000 | kMotor, {4, 0, 0}, 0x02A0, 0x2222, motors, {}},
      {"Name", 0x8000 | kStr8, {}, 0x02A0, 0x1111, Str8Bytes(3, "abc"), {}},
      {"TooLong", 0x8000 | kStr8, {}, 0x02A0, 0x1111, Str8Bytes(9, "abcdefgh"), {}},
      {"Names",
       0x2000 | 0x8000 | kStr8,
       {2, 0, 0},
       0x02A0,
       0x1111,
       Repeat(Str8Bytes(-1, "x"), 2),
       {}},
      {"Flags", 0x20D3, {2, 0, 0}, 0xD3, {}, Hex("05 00 00 00 00 00 00 80"), {}},
      {"Grid", 0x40C3, {2, 2, 0}, 0xC3, {}, Hex("01 00 02 00 03 00 FF FF"), {}},
      {"Trend", 0x20C4, {100, 0, 0}, 0xC4, {}, Hex("01 00 00 00 02 00 00 00"), 2},
      {"ShortRange", 0x20C4, {100, 0, 0}, 0xC4, {}, Hex("01 00 00 00 02 00"), 2},
      {"NoRange", 0x20C4, {100, 0, 0}, 0xC4, {}, {}, 0},
      {"PastEnd", 0x20C4, {100, 0, 0}, 0xC4, {}, Repeat(Hex("00 00 00 00"), 101), 101},
      {"Short", 0xC4, {}, 0xC4, {}, Hex("01 00"), {}},
      {"Long", 0xC4, {}, 0xC4, {}, Hex("01 00 00 00 00"), {}},
      {"Empty", 0xC4, {}, 0xC4, {}, {}, {}},
      {"Foreign", 0xC4, {}, 0xCA, {}, Hex("01 00 00 00"), {}},
      {"WrongHandle", 0x8000 | kMotor, {}, 0x02A0, 0x1111, MotorBytes(), {}},
      {"NoHandle", 0x8000 | kMotor, {}, 0x02A0, {}, MotorBytes(), {}},
      {"CutMotor", 0x8000 | kMotor, {}, 0x02A0, 0x2222, Cut(MotorBytes(), 20), {}},
      {"UnknownType", 0x8000 | 0x0777, {}, 0x02A0, 0x0777, Hex("00 00 00 00"), {}},
      {"Step", 0xC4, {}, 0xC4, {}, Hex("FF FF FF FF"), {}},
  };
  model::TagList tags;
  ValueMap held;
  std::size_t errors = 0;
  std::vector<std::string> expected;
  for (const HeldCase& c : cases) {
    const model::TTagObj& tag = AddTag(tags, c.name, 1, c.typeWord, c.dims);
    const Value eager =
        c.range
            ? values::DecodeElementRange(tag, templates, c.typeCode, c.handle, c.bytes, *c.range)
            : values::DecodeTagValue(tag, templates, c.typeCode, c.handle, c.bytes);
    expected.push_back(ValueJson(eager));
    if (eager.IsError()) ++errors;
    held.Hold(&tag, templates, c.typeCode, c.handle, c.bytes, c.range);
  }
  ASSERT_EQ(held.size(), cases.size());
  // Errors are known without decoding, and are the eager decode's.
  EXPECT_EQ(held.Errors(), errors);
  // Looked at in another order than held, and each more than once.
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = cases.size(); i-- > 0;) {
      const auto it = held.find(tags[i].get());
      ASSERT_NE(it, held.end()) << cases[i].name;
      EXPECT_EQ(ValueJson(it->second), expected[i]) << cases[i].name;
    }
  }
  // Every tag once when gone over.
  std::size_t seen = 0;
  for (const auto& [tag, value] : held) {
    const auto at = std::find_if(tags.begin(), tags.end(),
                                 [&, t = tag](const auto& owned) { return owned.get() == t; });
    ASSERT_NE(at, tags.end());
    EXPECT_EQ(ValueJson(value), expected[static_cast<std::size_t>(at - tags.begin())]);
    ++seen;
  }
  EXPECT_EQ(seen, cases.size());
}

// A value is decoded through the templates as they are when it is looked at: a member whose type
// was not known when the bytes came in shows once its template has its members.
TEST(HeldValues, MemberTemplateThatArrivesLater) {
  model::TemplateList templates;
  AddTemplate(templates, 0x0200, "OUTER", 16, 0x3333, {{0, 0xC4, 0, "Id"}, {0, kStr8, 4, "Label"}});
  templates.Add(kStr8);  // listed, its members not read yet
  model::TagList tags;
  const model::TTagObj& tag = AddTag(tags, "Outer", 1, 0x8000 | 0x0200);
  Bytes bytes;
  PutLe(bytes, 7, 4);
  const Bytes label = Str8Bytes(2, "ok");
  bytes.insert(bytes.end(), label.begin(), label.end());

  ValueMap held;
  held.Hold(&tag, templates, 0x02A0, 0x3333, bytes);
  const std::string before = ValueJson(held.at(&tag));
  EXPECT_EQ(before, ValueJson(values::DecodeTagValue(tag, templates, 0x02A0, 0x3333, bytes)));
  EXPECT_NE(before.find("is not known"), std::string::npos) << before;

  model::TTemplateObj& str8 = *templates.Find(kStr8);
  str8.templateName = "STR8";
  str8.att5 = 12;
  str8.att1 = 0x1111;
  str8.memberCount = 2;
  str8.members = {{0, 0xC4, 0, "LEN"}, {8, 0xC2, 4, "DATA"}};
  str8.fetchedStructure = true;
  str8.fetchedMembers = true;
  // Another tag looked at in between, so that the first is decoded again.
  const model::TTagObj& other = AddTag(tags, "A", 2, 0xC4);
  const model::TTagObj& another = AddTag(tags, "B", 3, 0xC4);
  held.Hold(&other, templates, 0xC4, {}, Hex("01 00 00 00"));
  held.Hold(&another, templates, 0xC4, {}, Hex("02 00 00 00"));
  EXPECT_EQ(ValueJson(held.at(&other)), "1");
  EXPECT_EQ(ValueJson(held.at(&another)), "2");
  EXPECT_EQ(ValueJson(held.at(&tag)), R"({"Id": 7, "Label": "ok"})");
}

// A tree in use outlives the lookups of other tags made meanwhile; a held value can be replaced.
TEST(HeldValues, TreesInUseStayAlive) {
  model::TemplateList templates;
  AddMotorTypes(templates);
  model::TagList tags;
  ValueMap held;
  for (int i = 0; i < 8; ++i) {
    const model::TTagObj& tag = AddTag(tags, "M" + std::to_string(i), 1, 0x8000 | kMotor);
    held.Hold(&tag, templates, 0x02A0, 0x2222, MotorBytes(std::string(1, 'a' + i), 1));
  }
  const auto first = held.find(tags[0].get());
  const Value& kept = first->second;
  for (const auto& tag : tags)
    EXPECT_EQ(held.at(tag.get()).kind, Value::Kind::Structure);
  // Still the first tag's tree (under the address sanitizer: still alive).
  ASSERT_EQ(kept.names.back(), "Name");
  EXPECT_EQ(kept.items.back().text, "a");

  Value& replaced = held[tags[1].get()];
  EXPECT_EQ(replaced.items.back().text, "b");
  replaced = Value::Error("not read");
  EXPECT_EQ(ValueJson(held.at(tags[1].get())), ValueJson(Value::Error("not read")));
  EXPECT_EQ(held.size(), 8u);
  EXPECT_EQ(held.Errors(), 1u);
  EXPECT_FALSE(held.emplace(tags[2].get(), Value::Error("again")).second);
  EXPECT_EQ(held.at(tags[2].get()).items.back().text, "c");
}

}  // namespace
}  // namespace varnex::testing
