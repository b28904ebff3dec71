// The wire's single-byte code page (Windows-1252) against the UTF-8 texts held in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace varnex::cip {

// Every byte becomes one character (bytes that Windows-1252 leaves undefined map to the C1
// control of the same value, so nothing is lost and every byte round-trips).
std::string AnsiToUtf8(std::span<const std::uint8_t> bytes);

// One byte per character (Unicode code point); a character the code page cannot hold becomes
// '?'. Invalid UTF-8 sequences count as one character each and become '?'.
std::vector<std::uint8_t> Utf8ToAnsi(const std::string& text);

// Number of characters (code points) in a UTF-8 text, counted as Utf8ToAnsi counts them.
std::size_t AnsiLength(const std::string& text);

}  // namespace varnex::cip
