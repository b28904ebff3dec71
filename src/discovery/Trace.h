// Texts of the trace pane: hex dumps of the bytes a field came from, and number formats.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace varnex::discovery {

// The line that ends a symbol entry or a template, and frames each phase's title: 31 hyphens.
inline constexpr const char* kHyphens = "-------------------------------";

// One line for the trace pane.
using TraceFn = std::function<void(const std::string& line)>;

// Two upper-case hex digits and one blank per byte, for count bytes from start. A count of 0 or
// less gives the empty text; bytes outside the buffer are never read.
std::string HexOfRange(std::int32_t start, std::int32_t count, std::span<const std::uint8_t> buf);
// The same for the bytes from start up to, not including, the first zero byte, at most maxCount.
std::string HexOfZString(std::int32_t start, std::int32_t maxCount,
                         std::span<const std::uint8_t> buf);

// value as upper-case hex, zero-padded to width digits.
std::string Hex(std::uint64_t value, int width);

}  // namespace varnex::discovery
