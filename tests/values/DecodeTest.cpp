// Value decoding from reply bytes made by hand: every atomic type, structures split by their
// members, strings, arrays of one to three dimensions, BOOL arrays bit by bit, and every way a
// reply or a template can fall short, each an error on its tag and never a read past the bytes.
#include <gtest/gtest.h>

#include <limits>

#include "Hex.h"
#include "TestModel.h"
#include "values/Decode.h"
#include "views/ValueText.h"

namespace varnex::testing {
namespace {

using values::DecodeTagValue;
using values::Value;
using views::ValueJson;

// The value of a tag of this type word and dimensions from reply data (type field and bytes).
std::string Decoded(std::uint32_t typeWord, const Bytes& reply,
                    std::array<std::int32_t, 3> dims = {}) {
  model::TagList tags;
  model::TemplateList templates;
  AddMotorTypes(templates);
  const model::TTagObj& tag = AddTag(tags, "T", 1, typeWord, dims);
  const auto data = values::ParseReadData(reply);
  if (!data) return "parse: " + data.Error();
  return ValueJson(DecodeTagValue(tag, templates, *data));
}

Bytes Reply(std::uint16_t type, const std::string& hex) {
  Bytes b;
  PutLe(b, type, 2);
  const Bytes data = Hex(hex);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

Bytes StructReply(std::uint16_t handle, const Bytes& data) {
  Bytes b;
  PutLe(b, 0x02A0, 2);
  PutLe(b, handle, 2);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

struct AtomicCase {
  std::uint16_t code;
  const char* hex;
  const char* json;
};

TEST(DecodeValue, EveryAtomicType) {
  const AtomicCase cases[] = {
      {0xC1, "01", "true"},
      {0xC1, "FF", "true"},
      {0xC1, "00", "false"},
      {0xC2, "80", "-128"},
      {0xC3, "00 80", "-32768"},
      {0xC4, "FF FF FF 7F", "2147483647"},
      {0xC5, "00 00 00 00 00 00 00 80", "-9223372036854775808"},
      {0xC5, "FF FF FF FF FF FF FF FF", "-1"},
      {0xC6, "FF", "255"},
      {0xC7, "FF FF", "65535"},
      {0xC8, "FF FF FF FF", "4294967295"},
      {0xC9, "FF FF FF FF FF FF FF FF", "18446744073709551615"},
      {0xC9, "01 00 00 00 00 00 20 00", "9007199254740993"},  // beyond a double's integers
      {0xCA, "00 00 80 3F", "1"},
      {0xCA, "CD CC CC 3D", "0.1"},  // the REAL nearest 0.1, not 0.10000000149011612
      {0xCA, "00 00 28 42", "42"},
      {0xCA, "01 00 00 00", "1e-45"},
      {0xCA, "00 00 C0 7F", "\"NaN\""},
      {0xCA, "00 00 80 7F", "\"Infinity\""},
      {0xCA, "00 00 80 FF", "\"-Infinity\""},
      {0xCB, "9A 99 99 99 99 99 B9 3F", "0.1"},
      {0xCB, "00 00 00 00 00 00 F0 FF", "\"-Infinity\""},
      {0xCB, "FF FF FF FF FF FF EF 7F", "1.7976931348623157e+308"},
      {0xD3, "01 00 00 80", "2147483649"},  // a DWORD that is not an array: its number
  };
  for (const AtomicCase& c : cases) {
    EXPECT_EQ(Decoded(c.code, Reply(c.code, c.hex)), c.json) << std::hex << c.code << " " << c.hex;
  }
}

TEST(DecodeValue, StructureSplitByItsMembers) {
  EXPECT_EQ(Decoded(0x8000 | kMotor, StructReply(0x2222, MotorBytes())), kMotorJson);
}

TEST(DecodeValue, StringsOfSeveralLengths) {
  const std::pair<std::int32_t, const char*> cases[] = {
      {0, R"("")"},
      {1, R"("H")"},
      {5, R"("Hello")"},
      {8, R"("Hello, W")"},  // as long as its data array
      {9, R"({"error": "string length 9 beyond its 8 characters"})"},
      {-1, R"({"error": "string length -1 beyond its 8 characters"})"},
      {0x7FFFFFFF, R"({"error": "string length 2147483647 beyond its 8 characters"})"},
  };
  for (const auto& [length, json] : cases) {
    EXPECT_EQ(Decoded(0x8000 | kStr8, StructReply(0x1111, Str8Bytes(length, "Hello, World"))), json)
        << length;
  }
  // A string's bytes are kept as they are; in JSON a byte that is no UTF-8 is written as its value.
  Bytes odd = Str8Bytes(4, "");
  odd[4] = 'A';
  odd[5] = 0xE9;
  odd[6] = 0xC3;
  odd[7] = 0xA9;  // é in UTF-8
  EXPECT_EQ(Decoded(0x8000 | kStr8, StructReply(0x1111, odd)), "\"A\\u00E9\xC3\xA9\"");
}

TEST(DecodeValue, StringStructureWhateverItsName) {
  model::TagList tags;
  model::TemplateList templates;
  AddTemplate(templates, 0x0222, "Message_Text", 88, 7,
              {{0, 0xC4, 0, "LEN"}, {84, 0xC2, 4, "DATA"}});
  // Not a string: a third visible member.
  AddTemplate(templates, 0x0223, "RECORD", 16, 8,
              {{0, 0xC4, 0, "LEN"}, {8, 0xC2, 4, "DATA"}, {0, 0xC4, 12, "More"}});
  const auto& text = AddTag(tags, "Msg", 1, 0x8222);
  const auto& record = AddTag(tags, "Rec", 2, 0x8223);
  Bytes bytes = Str8Bytes(3, "Hey");
  bytes.resize(88, 0);
  EXPECT_EQ(ValueJson(DecodeTagValue(text, templates, 0x02A0, 7, bytes)), R"("Hey")");
  Bytes r = Str8Bytes(3, "Hey");
  PutLe(r, 9, 4);
  EXPECT_EQ(ValueJson(DecodeTagValue(record, templates, 0x02A0, 8, r)),
            R"({"LEN": 3, "DATA": [72, 101, 121, 0, 0, 0, 0, 0], "More": 9})");
}

TEST(DecodeValue, ArraysInElementOrder) {
  EXPECT_EQ(Decoded(0x20C4, Reply(0xC4, "01 00 00 00 02 00 00 00 03 00 00 00"), {3, 0, 0}),
            "[1, 2, 3]");
  EXPECT_EQ(Decoded(0x40C2, Reply(0xC2, "00 01 02 03 04 05"), {2, 3, 0}), "[[0, 1, 2], [3, 4, 5]]");
  EXPECT_EQ(Decoded(0x60C2, Reply(0xC2, "00 01 02 03 04 05 06 07 08 09 0A 0B"), {2, 3, 2}),
            "[[[0, 1], [2, 3], [4, 5]], [[6, 7], [8, 9], [10, 11]]]");
  // BOOL arrays are words of 32 BOOLs, shown bit by bit: bit 0 of the first word first.
  const std::string bits = Decoded(0x20D3, Reply(0xD3, "05 00 00 80 00 00 00 00"), {2, 0, 0});
  std::string expected = "[true, false, true";
  for (int i = 3; i < 31; ++i)
    expected += ", false";
  expected += ", true";
  for (int i = 32; i < 64; ++i)
    expected += ", false";
  expected += "]";
  EXPECT_EQ(bits, expected);
  // Structures in an array, each split alike.
  Bytes two = MotorBytes("AB");
  const Bytes second = MotorBytes("XYZ", 3);
  two.insert(two.end(), second.begin(), second.end());
  const std::string motors = Decoded(0xA000 | kMotor, StructReply(0x2222, two), {2, 0, 0});
  EXPECT_EQ(motors.substr(0, 1 + std::string(kMotorJson).size()), "[" + std::string(kMotorJson));
  EXPECT_NE(motors.find(R"("Name": "XYZ"}])"), std::string::npos) << motors;
}

TEST(DecodeValue, ShortOrLongRepliesAndForeignTypesAreErrors) {
  const std::pair<Bytes, const char*> cases[] = {
      {Reply(0xC4, "01 02 03"), R"({"error": "reply holds 3 bytes, the type 4"})"},
      {Reply(0xC4, "01 02 03 04 05"), R"({"error": "reply holds 5 bytes, the type 4"})"},
      {Reply(0xC3, "01 02 03 04"), R"({"error": "reply type 00C3 is not 00C4"})"},
      {StructReply(0x2222, Hex("01 00 00 00")), R"({"error": "reply type 02A0 2222 is not 00C4"})"},
  };
  for (const auto& [reply, json] : cases)
    EXPECT_EQ(Decoded(0xC4, reply), json);
  Bytes motor = MotorBytes();
  motor.pop_back();
  EXPECT_EQ(Decoded(0x8000 | kMotor, StructReply(0x2222, motor)),
            R"({"error": "reply holds 31 bytes, the type 32"})");
  EXPECT_EQ(Decoded(0x8000 | kMotor, StructReply(0x2223, MotorBytes())),
            R"({"error": "reply type 02A0 2223 is not structure MOTOR's"})");
  EXPECT_EQ(Decoded(0x8000 | kMotor, Reply(0xC4, "00 00 00 00")),
            R"({"error": "reply type 00C4 is not structure MOTOR's"})");
  EXPECT_EQ(Decoded(0xC4, Hex("C4")), "parse: read reply too short for its type");
  EXPECT_EQ(Decoded(0x8000 | kMotor, Hex("A0 02 22")),
            "parse: read reply too short for its structure handle");
  EXPECT_EQ(Decoded(0x8000 | 0x0555, StructReply(1, Hex("00"))),
            R"({"error": "structure 0555 was not read"})");
  EXPECT_EQ(Decoded(0x00DD, Reply(0xDD, "00")), R"({"error": "type 00DD has no known size"})");
  EXPECT_EQ(Decoded(0x60C4, Reply(0xC4, ""), {3, 0, 2}), R"({"error": "array holds no element"})");
}

TEST(DecodeValue, TemplateThatPromisesMoreThanItHoldsFailsOnlyThatMember) {
  model::TagList tags;
  model::TemplateList templates;
  // Size 8, but Far says it lies at 6 (4 bytes), Bit at byte 9, Arr 3 DINTs from 0, and Self
  // holds its own type.
  AddTemplate(templates, 0x0300, "ODD", 8, 3,
              {{0, 0xC4, 0, "Ok"},
               {0, 0xC4, 6, "Far"},
               {9 * 8, 0xC1, 0, "Bit"},
               {3, 0xC4, 0, "Arr"},
               {0, 0x0300, 0, "Self"},
               {0, 0x0777, 0, "Unknown"}});
  const auto& tag = AddTag(tags, "Odd", 1, 0x8300);
  const Bytes bytes = Hex("05 00 00 00 06 00 00 00");
  EXPECT_EQ(ValueJson(DecodeTagValue(tag, templates, 0x02A0, 3, bytes)),
            R"({"Ok": 5, "Far": {"error": "member Far lies beyond the structure's 8 bytes"}, )"
            R"("Bit": {"error": "member Bit lies beyond the structure's 8 bytes"}, )"
            R"("Arr": {"error": "member Arr lies beyond the structure's 8 bytes"}, )"
            R"("Self": {"error": "structure ODD holds itself"}, )"
            R"("Unknown": {"error": "type 0777 of member Unknown is not known"}})");
}

TEST(DecodeValue, StatusTexts) {
  EXPECT_EQ(values::ReadStatusText(0x0F), "no access");
  EXPECT_EQ(values::ReadStatusText(0x04), "not found");
  EXPECT_EQ(values::ReadStatusText(0x05), "not found");
  EXPECT_EQ(values::ReadStatusText(0x08), "Service not supported");
  EXPECT_EQ(values::ReadStatusText(0xFF), "General error");
  EXPECT_EQ(values::ReadStatusText(0x99), "general status 99");
}

TEST(ValueAssembly, PiecesInOrderWithinTheTag) {
  const Bytes a = Hex("01 02 03 04"), b = Hex("05 06"), c = Hex("07 08");
  values::ValueAssembly whole(8);
  ASSERT_TRUE(whole.Add(0, {0xC4, {}, a}));
  EXPECT_EQ(whole.Add(2, {0xC4, {}, b}).Error(), "fragment at byte 2 where 4 bytes are held");
  EXPECT_EQ(whole.Add(4, {0xC3, {}, b}).Error(), "fragment of another type than the first");
  EXPECT_EQ(whole.Add(4, {0xC4, {}, {}}).Error(), "fragment brings no bytes");
  ASSERT_TRUE(whole.Add(4, {0xC4, {}, b}));
  EXPECT_EQ(whole.Add(6, {0xC4, {}, a}).Error(), "fragment runs past the tag's 8 bytes");
  EXPECT_FALSE(whole.Complete());
  ASSERT_TRUE(whole.Add(6, {0xC4, {}, c}));
  EXPECT_TRUE(whole.Complete());
  EXPECT_EQ(ToHex(whole.Bytes()), "01 02 03 04 05 06 07 08");
}

}  // namespace
}  // namespace varnex::testing
