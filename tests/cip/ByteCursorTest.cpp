/*
 * Table-driven tests for the byte cursor, which reads and writes little-endian fields at an int32
 * position passed by reference. Each read is wrapped as a ReadOp that returns its result as text,
 * so every case shares one expected column. Every case, whether it succeeds or throws
 * std::out_of_range, also checks the final position, so a refused read must leave it where it was.
 * Write cases compare the whole buffer afterwards and require a refused write to leave it
 * untouched. The Put functions advance the position; the Poke functions write at a position
 * without moving it.
 */
#include "cip/ByteCursor.h"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Hex.h"

namespace varnex::cip {
namespace {

using testing::Hex;
using testing::ToHex;

// Sentinel in a case's expected column that switches the loop to EXPECT_THROW instead of a value
// comparison.
const std::string kThrows = "<out_of_range>";

// With at below size, the byte at that index is replaced by value. Called with two arguments, the
// defaults make byte 0 zero and the rest fill; for example Filled(4, 'a') gives 00 61 61 61.
std::vector<std::uint8_t> Filled(std::size_t size, std::uint8_t fill, std::size_t at = 0,
                                 std::uint8_t value = 0) {
  std::vector<std::uint8_t> bytes(size, fill);
  if (at < size) bytes[at] = value;
  return bytes;
}

// Compares floats by bit pattern, so negative zero and NaN are told apart from 0.0F; for example
// 1.0F prints as "bits 3F800000".
std::string Bits(float value) {
  char text[16];
  std::snprintf(text, sizeof text, "bits %08X", std::bit_cast<std::uint32_t>(value));
  return text;
}

using ReadOp = std::function<std::string(ConstBytes, std::int32_t&)>;

const ReadOp kByte = [](ConstBytes b, std::int32_t& p) { return std::to_string(GetByte(b, p)); };
const ReadOp kWord = [](ConstBytes b, std::int32_t& p) { return std::to_string(GetWord(b, p)); };
const ReadOp kDWord = [](ConstBytes b, std::int32_t& p) { return std::to_string(GetDWord(b, p)); };
const ReadOp kSingle = [](ConstBytes b, std::int32_t& p) { return Bits(GetSingle(b, p)); };
// Captures the length so one ReadOp type covers reads that take an extra argument.
ReadOp Ansi(std::int32_t length) {
  return [length](ConstBytes b, std::int32_t& p) { return GetAnsiString(b, p, length); };
}
// GetZString takes the maximum before the position, the reverse of GetAnsiString's argument order.
ReadOp Z(std::int32_t maxLength) {
  return [maxLength](ConstBytes b, std::int32_t& p) { return GetZString(b, maxLength, p); };
}

struct ReadCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  std::int32_t start;
  ReadOp read;
  std::string expected;  // kThrows: std::out_of_range, and the position must not move
  // Position expected after the call; for a kThrows case it equals start.
  std::int32_t end;
};

TEST(ByteCursor, ReadsFieldsAndMovesThePosition) {
  // Expected text for the length-1023 case; the byte at index 1023 is 'b', so reading one byte too
  // many would show up in the result.
  const std::string thousand(1023, 'a');
  // GetByte refuses position 4096 even inside a 4200-byte buffer. GetSingle turns infinities and
  // NaNs into 0 and still adds 4 on a short buffer or negative position. Starting at INT_MAX - 1,
  // adding 4 wraps to INT_MIN + 2. GetAnsiString returns "" without moving for length 0, a
  // negative length or 1024. GetZString treats a maximum below 1 as 1 and consumes a terminator
  // that directly follows a full maximum.
  const std::vector<ReadCase> cases = {
      {"GetByte at 4095 reads", Filled(4096, 0, 4095, 0x5A), 4095, kByte, "90", 4096},
      {"GetByte at 4096 refused even inside a larger buffer", Filled(4200, 0x5A), 4096, kByte,
       kThrows, 4096},
      {"GetByte at -1 refused", Hex("5A"), -1, kByte, kThrows, -1},
      {"GetByte past the buffer refused", Hex("5A"), 1, kByte, kThrows, 1},
      {"GetWord little-endian", Hex("34 12"), 0, kWord, "4660", 2},
      {"GetWord one byte short", Hex("00 34"), 1, kWord, kThrows, 1},
      {"GetDWord 42", Hex("2A 00 00 00"), 0, kDWord, "42", 4},
      {"GetDWord is unsigned", Hex("FF FF FF FF"), 0, kDWord, "4294967295", 4},
      {"GetDWord byte order", Hex("00 78 56 34 12"), 1, kDWord, std::to_string(0x12345678), 5},
      {"GetDWord one byte short", Hex("2A 00 00"), 0, kDWord, kThrows, 0},
      {"GetSingle 1.0", Hex("00 00 80 3F"), 0, kSingle, Bits(1.0F), 4},
      {"GetSingle -2.5", Hex("00 00 20 C0"), 0, kSingle, Bits(-2.5F), 4},
      {"GetSingle +infinity is 0", Hex("00 00 80 7F"), 0, kSingle, Bits(0.0F), 4},
      {"GetSingle -infinity is 0", Hex("00 00 80 FF"), 0, kSingle, Bits(0.0F), 4},
      {"GetSingle quiet NaN is 0", Hex("00 00 C0 7F"), 0, kSingle, Bits(0.0F), 4},
      {"GetSingle signalling negative NaN is 0", Hex("01 00 80 FF"), 0, kSingle, Bits(0.0F), 4},
      {"GetSingle negative zero passes", Hex("00 00 00 80"), 0, kSingle, "bits 80000000", 4},
      {"GetSingle denormal passes", Hex("01 00 00 00"), 0, kSingle, "bits 00000001", 4},
      {"GetSingle largest finite passes", Hex("FF FF 7F 7F"), 0, kSingle, "bits 7F7FFFFF", 4},
      {"GetSingle short buffer gives 0, still +4", Hex("00 00 80"), 0, kSingle, Bits(0.0F), 4},
      {"GetSingle negative position gives 0, still +4", Hex("00 00 80 3F"), -2, kSingle, Bits(0.0F),
       2},
      {"GetSingle at the top of the position range", Hex("00"), INT_MAX - 1, kSingle, Bits(0.0F),
       INT_MIN + 2},
      {"GetAnsiString length 0", Hex("41 42"), 0, Ansi(0), "", 0},
      {"GetAnsiString negative length", Hex("41 42"), 0, Ansi(-5), "", 0},
      {"GetAnsiString length 1024", Filled(1024, 'a'), 0, Ansi(1024), "", 0},
      {"GetAnsiString length 1023", Filled(1024, 'a', 1023, 'b'), 0, Ansi(1023), thousand, 1023},
      {"GetAnsiString keeps a zero byte", Hex("41 00 42"), 0, Ansi(3), std::string("A\0B", 3), 3},
      {"GetAnsiString converts the code page", Hex("80 E9 9F"), 0, Ansi(3),
       "\xE2\x82\xAC\xC3\xA9\xC5\xB8", 3},
      {"GetAnsiString past the buffer refused", Hex("41 42"), 1, Ansi(2), kThrows, 1},
      {"GetZString stops at the terminator", Hex("41 42 00"), 0, Z(255), "AB", 3},
      {"GetZString maximum reached, rests on the next byte", Hex("41 42 43"), 0, Z(2), "AB", 2},
      {"GetZString maximum reached, terminator consumed", Hex("41 42 00"), 0, Z(2), "AB", 3},
      {"GetZString empty text", Hex("00 41"), 0, Z(255), "", 1},
      {"GetZString from an inner position", Hex("00 43 44 00 45"), 1, Z(255), "CD", 4},
      {"GetZString converts the code page", Hex("E9 00"), 0, Z(255), "\xC3\xA9", 2},
      {"GetZString maximum reached at the end of the buffer", Hex("41 42"), 0, Z(2), "AB", 2},
      {"GetZString maximum below 1 takes one character", Hex("41 42 00"), 0, Z(0), "A", 1},
      {"GetZString without terminator inside the buffer", Hex("41 42"), 0, Z(255), kThrows, 0},
      {"GetZString at the end of the buffer", Hex("41 00"), 2, Z(255), kThrows, 2},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy of the start, because each read moves the position through its reference.
    std::int32_t position = c.start;
    if (c.expected == kThrows) {
      EXPECT_THROW(c.read(c.bytes, position), std::out_of_range);
    } else {
      EXPECT_EQ(c.read(c.bytes, position), c.expected);
    }
    // Checked on both branches, so a throwing read that moved the cursor still fails.
    EXPECT_EQ(position, c.end);
  }
}

// PeekSingle takes the offset first and no cursor; it applies the same zero rule for NaN and for a
// read past the end, where offset 6 leaves only two bytes.
TEST(ByteCursor, PeekSingleReadsLikeGetSingle) {
  const std::vector<std::uint8_t> bytes = Hex("00 00 80 3F 00 00 C0 7F");
  EXPECT_EQ(PeekSingle(0, bytes), 1.0F);
  EXPECT_EQ(Bits(PeekSingle(4, bytes)), Bits(0.0F));  // NaN
  EXPECT_EQ(Bits(PeekSingle(6, bytes)), Bits(0.0F));  // runs past the end
}

using WriteOp = std::function<void(Bytes, std::int32_t&)>;

struct WriteCase {
  const char* name;
  std::size_t size;
  std::int32_t start;
  WriteOp write;
  // Expected hex of the whole buffer, including the EE fill bytes the write must not touch.
  std::string expected;  // the whole buffer afterwards; kThrows: untouched, position unchanged
  std::int32_t end;
};

TEST(ByteCursor, WritesFieldsLittleEndian) {
  // The euro, three UTF-8 bytes, becomes the single byte 80, so "A€é" fills three bytes from
  // position 1. The four-byte emoji becomes a single 3F. "ABC" at 2 in a four-byte buffer needs
  // one byte more than remains and writes nothing.
  const std::vector<WriteCase> cases = {
      {"PutByte", 3, 1, [](Bytes b, std::int32_t& p) { PutByte(0xAB, p, b); }, "EE AB EE", 2},
      {"PutWord", 3, 1, [](Bytes b, std::int32_t& p) { PutWord(0x1234, p, b); }, "EE 34 12", 3},
      {"PutDWord", 4, 0, [](Bytes b, std::int32_t& p) { PutDWord(0x12345678, p, b); },
       "78 56 34 12", 4},
      {"PutQWord 1", 8, 0, [](Bytes b, std::int32_t& p) { PutQWord(1, p, b); },
       "01 00 00 00 00 00 00 00", 8},
      {"PutQWord upper half", 9, 1,
       [](Bytes b, std::int32_t& p) { PutQWord(0x0102030405060708, p, b); },
       "EE 08 07 06 05 04 03 02 01", 9},
      {"PokeByte moves nothing", 3, 2, [](Bytes b, std::int32_t& p) { PokeByte(b, p, 0x4B); },
       "EE EE 4B", 2},
      {"PokeWord moves nothing", 5, 2, [](Bytes b, std::int32_t& p) { PokeWord(b, p, 0x0024); },
       "EE EE 24 00 EE", 2},
      {"PokeAnsiString converts the code page", 5, 1,
       [](Bytes b, std::int32_t& p) { PokeAnsiString("A\xE2\x82\xAC\xC3\xA9", p, b); },
       "EE 41 80 E9 EE", 1},
      {"PokeAnsiString writes ? for a character it cannot hold", 4, 0,
       [](Bytes b, std::int32_t& p) { PokeAnsiString("\xCE\xA9x\xF0\x9F\x98\x80", p, b); },
       "3F 78 3F EE", 0},
      {"PokeAnsiString of the empty text", 2, 2,
       [](Bytes b, std::int32_t& p) { PokeAnsiString("", p, b); }, "EE EE", 2},
      {"PutWord one byte short", 4, 3, [](Bytes b, std::int32_t& p) { PutWord(1, p, b); }, kThrows,
       3},
      {"PutQWord one byte short", 7, 0, [](Bytes b, std::int32_t& p) { PutQWord(1, p, b); },
       kThrows, 0},
      {"PutByte at -1", 2, -1, [](Bytes b, std::int32_t& p) { PutByte(1, p, b); }, kThrows, -1},
      {"PokeWord one byte short", 4, 3, [](Bytes b, std::int32_t& p) { PokeWord(b, p, 1); },
       kThrows, 3},
      {"PokeAnsiString one byte short writes nothing", 4, 2,
       [](Bytes b, std::int32_t& p) { PokeAnsiString("ABC", p, b); }, kThrows, 2},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Filling with EE rather than zero makes bytes a write should not reach visible in the hex.
    std::vector<std::uint8_t> buffer(c.size, 0xEE);
    // Snapshot used to prove a refused write changed nothing.
    const std::vector<std::uint8_t> before = buffer;
    std::int32_t position = c.start;
    if (c.expected == kThrows) {
      EXPECT_THROW(c.write(buffer, position), std::out_of_range);
      EXPECT_EQ(ToHex(buffer), ToHex(before));
    } else {
      c.write(buffer, position);
      EXPECT_EQ(ToHex(buffer), testing::CanonicalHex(c.expected));
    }
    EXPECT_EQ(position, c.end);
  }
}

// A length written as a placeholder and patched later leaves the writer's own cursor alone.
TEST(ByteCursor, PatchedPlaceholderKeepsTheCursor) {
  std::vector<std::uint8_t> buffer(7);
  std::int32_t position = 0;
  PutWord(0x00B2, position, buffer);
  PutWord(0, position, buffer);
  PutByte(0x52, position, buffer);
  // The cursor is at 5 after the three Puts; this fills bytes 2 and 3, the zero word written at
  // 295, and the next PutWord still continues at 5 and ends at 7.
  PokeWord(buffer, 2, 0x0024);
  PutWord(0x1111, position, buffer);
  EXPECT_EQ(ToHex(buffer), "B2 00 24 00 52 11 11");
  EXPECT_EQ(position, 7);
}

}  // namespace
}  // namespace varnex::cip
