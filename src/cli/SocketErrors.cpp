#include "cli/SocketErrors.h"

namespace varnex::cli {

namespace {

constexpr std::string_view kSocketLine = "Socket: ";

}  // namespace

std::string WithSocketErrorMeaning(const std::string& line) {
  const std::string_view text(line);
  if (!text.starts_with(kSocketLine)) return line;
  const std::string_view digits = text.substr(kSocketLine.size());
  // Five digits at most: every Windows Sockets number, and no overflow below.
  if (digits.empty() || digits.size() > 5) return line;
  int code = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return line;
    code = code * 10 + (c - '0');
  }
  const std::string_view meaning = SocketErrorMeaning(code);
  if (meaning.empty()) return line;
  return line + " (" + std::string(meaning) + ")";
}

}  // namespace varnex::cli
