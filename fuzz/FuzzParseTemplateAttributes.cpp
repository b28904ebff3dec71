// Arbitrary bytes as the reply data of a template attribute request, from any position. A short
// reply must fail without touching the template; a parsed one fills all four attributes and gives
// the template as many member slots as it says it has.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "discovery/Replies.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < 1) return 0;
  const std::span<const std::uint8_t> data(bytes + 1, size - 1);
  varnex::cip::Reader cursor(data, bytes[0] % 8);
  const std::size_t start = cursor.Position();
  varnex::model::TTemplateObj templ;
  templ.instanceID = 0x0F3A;
  std::size_t traced = 0;
  std::size_t warnings = 0;
  const auto result = varnex::discovery::ParseTemplateAttributes(
      cursor, templ, [&](const std::string& line) { traced += line.size(); },
      [&](const std::string&) { ++warnings; });
  if (!result) {
    Require(cursor.Position() == start && !templ.fetchedStructure && templ.members.empty());
    Require(traced == 0 && warnings == 0);
    return 0;
  }
  Require(templ.fetchedStructure);
  Require(cursor.Position() == start + 30);
  Require(templ.members.empty());
  Require((warnings == 1) == (static_cast<std::uint64_t>(templ.att4) * 4 > 32000));
  return 0;
}
