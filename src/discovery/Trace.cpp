#include "discovery/Trace.h"

namespace varnex::discovery {

namespace {
constexpr char kDigits[] = "0123456789ABCDEF";

void AppendByte(std::string& out, std::uint8_t b) {
  out.push_back(kDigits[b >> 4]);
  out.push_back(kDigits[b & 0x0F]);
  out.push_back(' ');
}
}  // namespace

std::string HexOfRange(std::int32_t start, std::int32_t count, std::span<const std::uint8_t> buf) {
  std::string out;
  if (count <= 0 || start < 0) return out;
  const auto first = static_cast<std::size_t>(start);
  if (first >= buf.size()) return out;
  const std::size_t n = std::min(static_cast<std::size_t>(count), buf.size() - first);
  out.reserve(n * 3);
  for (std::size_t i = 0; i < n; ++i)
    AppendByte(out, buf[first + i]);
  return out;
}

std::string HexOfZString(std::int32_t start, std::int32_t maxCount,
                         std::span<const std::uint8_t> buf) {
  std::string out;
  if (maxCount <= 0 || start < 0) return out;
  for (std::size_t i = static_cast<std::size_t>(start), taken = 0;
       i < buf.size() && taken < static_cast<std::size_t>(maxCount) && buf[i] != 0; ++i, ++taken)
    AppendByte(out, buf[i]);
  return out;
}

std::string Hex(std::uint64_t value, int width) {
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[value & 0x0F]);
    value >>= 4;
  } while (value != 0);
  if (static_cast<int>(digits.size()) < width)
    digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
  return digits;
}

}  // namespace varnex::discovery
