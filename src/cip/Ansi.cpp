#include "cip/Ansi.h"

#include <array>

namespace varnex::cip {
namespace {

// Code points of the bytes 0x80 to 0x9F. The five bytes that Windows-1252 leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the C1 control of the same value.
constexpr std::array<char32_t, 32> kHighHalf = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

constexpr char32_t kInvalid = 0xFFFFFFFF;

char32_t CodePointOf(std::uint8_t byte) {
  return (byte >= 0x80 && byte <= 0x9F) ? kHighHalf[byte - 0x80] : char32_t{byte};
}

std::uint8_t ByteOf(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<std::uint8_t>(cp);
  for (std::size_t i = 0; i < kHighHalf.size(); ++i) {
    if (kHighHalf[i] == cp) return static_cast<std::uint8_t>(0x80 + i);
  }
  return '?';
}

struct Decoded {
  char32_t cp;       // kInvalid for an ill-formed sequence
  std::size_t size;  // bytes taken, at least 1
};

// Decodes the UTF-8 sequence at i (i < text.size()). An ill-formed sequence is taken as its
// maximal subpart (the longest start of a well-formed sequence, at least one byte), so every
// invalid run counts as the fewest characters that Unicode's recommended practice gives.
Decoded DecodeAt(const std::string& text, std::size_t i) {
  const auto lead = static_cast<std::uint8_t>(text[i]);
  if (lead < 0x80) return {lead, 1};
  std::size_t need;
  std::uint8_t low = 0x80;  // allowed range of the second byte
  std::uint8_t high = 0xBF;
  char32_t cp;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {kInvalid, 1};
  }
  std::size_t taken = 1;
  for (std::size_t k = 0; k < need; ++k) {
    if (i + taken >= text.size()) return {kInvalid, taken};
    const auto b = static_cast<std::uint8_t>(text[i + taken]);
    const std::uint8_t lo = k == 0 ? low : 0x80;
    const std::uint8_t hi = k == 0 ? high : 0xBF;
    if (b < lo || b > hi) return {kInvalid, taken};
    cp = (cp << 6) | (b & 0x3F);
    ++taken;
  }
  return {cp, taken};
}

}  // namespace

std::string AnsiToUtf8(std::span<const std::uint8_t> bytes) {
  std::size_t length = 0;
  for (const std::uint8_t b : bytes) {
    if (b < 0x80) {
      ++length;
    } else {
      length += CodePointOf(b) < 0x800 ? 2 : 3;
    }
  }
  if (length == bytes.size()) return std::string(bytes.begin(), bytes.end());  // all ASCII
  std::string text(length, '\0');
  std::size_t o = 0;
  for (const std::uint8_t b : bytes) {
    const char32_t cp = CodePointOf(b);
    if (cp < 0x80) {
      text[o++] = static_cast<char>(cp);
    } else if (cp < 0x800) {
      text[o++] = static_cast<char>(0xC0 | (cp >> 6));
      text[o++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      text[o++] = static_cast<char>(0xE0 | (cp >> 12));
      text[o++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      text[o++] = static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return text;
}

std::vector<std::uint8_t> Utf8ToAnsi(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = DecodeAt(text, i);
    bytes.push_back(d.cp == kInvalid ? std::uint8_t{'?'} : ByteOf(d.cp));
    i += d.size;
  }
  return bytes;
}

std::size_t AnsiLength(const std::string& text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count)
    i += DecodeAt(text, i).size;
  return count;
}

}  // namespace varnex::cip
