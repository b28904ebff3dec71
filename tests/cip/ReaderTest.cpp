#include "cip/Reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Hex.h"

namespace varnex::cip {
namespace {

using testing::Hex;
using testing::ToHex;

const std::string kNone = "<none>";
constexpr std::size_t kHuge = std::numeric_limits<std::size_t>::max();

template <typename T>
std::string Show(const std::optional<T>& value) {
  if (!value) return kNone;
  if constexpr (std::is_same_v<T, std::string>) {
    return *value;
  } else {
    return std::to_string(*value);
  }
}

using ReadOp = std::function<std::string(Reader&)>;

struct ReadCase {
  const char* name;
  const char* hex;
  std::size_t start;
  ReadOp read;
  std::string expected;  // kNone: refused
  std::size_t end;       // position afterwards; a refusal never moves
};

ReadOp U8() {
  return [](Reader& r) { return Show(r.U8()); };
}
ReadOp U16() {
  return [](Reader& r) { return Show(r.U16()); };
}
ReadOp U32() {
  return [](Reader& r) { return Show(r.U32()); };
}
ReadOp Ansi(std::size_t n) {
  return [n](Reader& r) { return Show(r.Ansi(n)); };
}
ReadOp Z(std::size_t maxLength) {
  return [maxLength](Reader& r) { return Show(r.ZString(maxLength)); };
}
ReadOp Skip(std::size_t n) {
  return [n](Reader& r) { return r.Skip(n) ? std::string("skipped") : kNone; };
}
ReadOp Peek(std::size_t n) {
  return [n](Reader& r) { return ToHex(r.Peek(n)); };
}
ReadOp ZLength(std::size_t maxLength) {
  return [maxLength](Reader& r) { return std::to_string(r.ZLength(maxLength)); };
}

TEST(Reader, ReadsInsideTheDataAndRefusesPastItsEnd) {
  const std::vector<ReadCase> cases = {
      {"U8 last byte", "01 02", 1, U8(), "2", 2},
      {"U8 at the end", "01 02", 2, U8(), kNone, 2},
      {"U8 on no data", "", 0, U8(), kNone, 0},
      {"U16 little-endian", "34 12", 0, U16(), "4660", 2},
      {"U16 one byte short", "00 34", 1, U16(), kNone, 1},
      {"U32 unsigned", "FF FF FF FF", 0, U32(), "4294967295", 4},
      {"U32 byte order", "00 78 56 34 12", 1, U32(), std::to_string(0x12345678), 5},
      {"U32 one byte short", "78 56 34 12", 1, U32(), kNone, 1},
      {"Ansi converts the code page", "41 E9 80", 0, Ansi(3), "A\xC3\xA9\xE2\x82\xAC", 3},
      {"Ansi of nothing at the end", "41", 1, Ansi(0), "", 1},
      {"Ansi one byte short", "41 42", 0, Ansi(3), kNone, 0},
      {"Ansi with a length near the top of size_t", "41 42", 1, Ansi(kHuge), kNone, 1},
      {"ZString stops at the terminator", "41 42 00", 0, Z(255), "AB", 3},
      {"ZString maximum reached, rests on the next byte", "41 42 43", 0, Z(2), "AB", 2},
      {"ZString maximum reached, terminator consumed", "41 42 00", 0, Z(2), "AB", 3},
      {"ZString empty text", "00 41", 0, Z(255), "", 1},
      {"ZString maximum reached at the end", "41 42", 0, Z(2), "AB", 2},
      {"ZString maximum 0 takes one character", "41 42 00", 0, Z(0), "A", 1},
      {"ZString without terminator", "00 41 42", 1, Z(255), kNone, 1},
      {"ZString ends one short of the maximum", "41 42", 0, Z(3), kNone, 0},
      {"ZString at the end", "41 00", 2, Z(255), kNone, 2},
      {"Skip to the end", "01 02 03", 1, Skip(2), "skipped", 3},
      {"Skip one past the end", "01 02 03", 1, Skip(3), kNone, 1},
      {"Skip near the top of size_t", "01 02 03", 1, Skip(kHuge), kNone, 1},
      {"Peek does not move", "01 02 03", 1, Peek(2), "02 03", 1},
      {"Peek one past the end is empty", "01 02 03", 1, Peek(3), "", 1},
      {"Peek near the top of size_t is empty", "01 02 03", 1, Peek(kHuge), "", 1},
      {"ZLength up to the zero", "41 42 00 43", 0, ZLength(255), "2", 0},
      {"ZLength capped by the maximum", "41 42 00 43", 0, ZLength(1), "1", 0},
      {"ZLength never past the end", "41 42", 0, ZLength(255), "2", 0},
      {"ZLength at the end", "41 42", 2, ZLength(255), "0", 2},
      {"a start past the end leaves nothing to read", "01 02", 5, U8(), kNone, 2},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> bytes = Hex(c.hex);
    Reader reader(bytes, c.start);
    EXPECT_EQ(c.read(reader), c.expected);
    EXPECT_EQ(reader.Position(), c.end);
    EXPECT_EQ(reader.Remaining(), bytes.size() - c.end);
    EXPECT_EQ(reader.AtEnd(), c.end == bytes.size());
  }
}

// A short reply read field by field: every field up to the short one succeeds, the short one
// fails, and the position stays on its first byte so a parser can report where it stopped.
TEST(Reader, StopsAtTheShortField) {
  const std::vector<std::uint8_t> bytes = Hex("24 59 00 00  05 00 41 42 43 44 45  C4 00  0A 00");
  Reader reader(bytes);
  EXPECT_EQ(reader.U32(), 0x5924U);
  const std::optional<std::uint16_t> length = reader.U16();
  ASSERT_TRUE(length);
  EXPECT_EQ(reader.Ansi(*length), "ABCDE");
  EXPECT_EQ(reader.U16(), 0x00C4U);
  EXPECT_EQ(reader.U32(), std::nullopt);
  EXPECT_EQ(reader.Position(), 13U);
  EXPECT_EQ(ToHex(reader.Peek(2)), "0A 00");
}

}  // namespace
}  // namespace varnex::cip
