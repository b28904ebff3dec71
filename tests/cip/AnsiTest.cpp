/*
 * Tests the conversion between Windows-1252 bytes and UTF-8 text. All 256 byte values must survive
 * AnsiToUtf8 followed by Utf8ToAnsi, and sample bytes must give fixed UTF-8 sequences. UTF-8
 * characters the code page cannot hold, and malformed sequences, must become '?' (3F), with
 * AnsiLength matching the number of bytes Utf8ToAnsi writes. Text and HexOf move test data between
 * hex strings and std::string.
 */
#include "cip/Ansi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Hex.h"

namespace varnex::cip {
namespace {

using testing::CanonicalHex;
using testing::Hex;
using testing::ToHex;

// Builds the string byte by byte from hex, so a test input can carry malformed UTF-8 sequences.
std::string Text(std::string_view hex) {
  const std::vector<std::uint8_t> bytes = Hex(hex);
  return std::string(bytes.begin(), bytes.end());
}

// Reinterprets the string's chars as unsigned bytes, so hex comparison sees the UTF-8 bytes the
// converter produced.
std::string HexOf(const std::string& text) {
  return ToHex({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// The round trip holds even for the bytes the code page leaves undefined, because they become
// U+0081 and similar code points instead of being dropped.
TEST(Ansi, EveryByteRoundTrips) {
  std::vector<std::uint8_t> all(256);
  for (int b = 0; b < 256; ++b)
    all[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(b);
  const std::string text = AnsiToUtf8(all);
  EXPECT_EQ(AnsiLength(text), 256U);
  EXPECT_EQ(ToHex(Utf8ToAnsi(text)), ToHex(all));
}

// The undefined bytes 81, 8D, 8F, 90 and 9D map to the C1 code point of the same value (C2 xx in
// UTF-8), while 80, 8A, 99 and 9F map to the code page's own characters.
TEST(Ansi, BytesBecomeWindows1252Characters) {
  const struct {
    const char* byte;
    const char* utf8;
  } cases[] = {
      {"00", "00"},       {"41", "41"},       {"7F", "7F"},
      {"80", "E2 82 AC"}, {"81", "C2 81"},    {"82", "E2 80 9A"},  // € U+0081 ‚
      {"8A", "C5 A0"},    {"8D", "C2 8D"},    {"8F", "C2 8F"},     // Š
      {"90", "C2 90"},    {"99", "E2 84 A2"}, {"9D", "C2 9D"},     // ™
      {"9F", "C5 B8"},    {"A0", "C2 A0"},    {"E9", "C3 A9"},     // Ÿ NBSP é
      {"FF", "C3 BF"},                                             // ÿ
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.byte);
    EXPECT_EQ(HexOf(AnsiToUtf8(Hex(c.byte))), CanonicalHex(c.utf8));
  }
}

// One byte per character in every case, so AnsiLength always equals the bytes written.
TEST(Ansi, CharactersBecomeOneByteEach) {
  // A truncated sequence costs one '?' and decoding resumes at the byte that broke it, so E2 82 41
  // gives 3F 41. An overlong form, a surrogate half or a value above U+10FFFF gives one '?' per
  // byte. U+0080 also becomes '?' because byte 80 already means the euro.
  const struct {
    const char* name;
    const char* utf8;
    const char* ansi;
  } cases[] = {
      {"ASCII", "41 62 30", "41 62 30"},
      {"euro, e acute, Y diaeresis", "E2 82 AC C3 A9 C5 B8", "80 E9 9F"},
      {"the undefined byte 0x81 as U+0081", "C2 81", "81"},
      {"U+0080 has no byte: 0x80 is the euro", "C2 80", "3F"},
      {"Greek omega", "CE A9", "3F"},
      {"U+0100", "C4 80", "3F"},
      {"replacement character", "EF BF BD", "3F"},
      {"emoji, four bytes", "F0 9F 98 80 41", "3F 41"},
      {"lone continuation byte", "80 41", "3F 41"},
      {"truncated three-byte sequence", "E2 82 41", "3F 41"},
      {"truncated at the end", "41 C3", "41 3F"},
      {"truncated three-byte sequence at the end", "41 E2 82", "41 3F"},
      {"overlong slash", "C0 AF", "3F 3F"},
      {"overlong three-byte form", "E0 80 AF", "3F 3F 3F"},
      {"surrogate half", "ED A0 80", "3F 3F 3F"},
      {"above U+10FFFF", "F4 90 80 80", "3F 3F 3F 3F"},
      {"byte F8", "F8 41", "3F 41"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = Text(c.utf8);
    const std::vector<std::uint8_t> ansi = Utf8ToAnsi(text);
    EXPECT_EQ(ToHex(ansi), CanonicalHex(c.ansi));
    EXPECT_EQ(AnsiLength(text), ansi.size());
  }
}

}  // namespace
}  // namespace varnex::cip
