// Arbitrary bytes as a symbol list reply: the fixed fields are read by the reply header reader,
// then the entries one after the other, as the window logic reads a page. A failure must leave
// the cursor where the entry began; a parsed entry takes at least its 20 fixed bytes and its name.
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
  const std::span<const std::uint8_t> reply(bytes, size);
  const varnex::cip::Result<varnex::discovery::ReplyHeader> header =
      varnex::discovery::ReadReplyHeader(reply);
  if (!header) {
    Require(!header.Error().empty());
    return 0;
  }
  Require(header->dataStart <= header->dataEnd && header->dataEnd <= reply.size());
  std::size_t traced = 0;
  const auto trace = [&](const std::string& line) { traced += line.size(); };
  varnex::cip::Reader cursor(reply.first(header->dataEnd), header->dataStart);
  std::optional<std::uint32_t> last;
  // The reply's encapsulation status field (never read by the parser) chooses the layout:
  // with the software-control word and external access (a connected list) or without.
  const bool details = (reply[8] & 1) != 0;
  while (!cursor.AtEnd()) {
    const std::size_t start = cursor.Position();
    const auto entry =
        varnex::discovery::ParseSymbolEntry(cursor, "Main", last, trace, 0,
                                            details ? varnex::discovery::SymbolAttributes::Details
                                                    : varnex::discovery::SymbolAttributes::Basic);
    if (!entry) {
      Require(cursor.Position() == start && !entry.Error().empty());
      break;
    }
    Require(entry->tag != nullptr);
    Require(cursor.Position() >= start + (details ? 25 : 20));
    Require(entry->tag->externalAccess.has_value() == details);
    Require(entry->tag->softwareControl.has_value() == details);
    Require(entry->tag->progamName == "Main");
    last = entry->tag->instanceID;
  }
  return 0;
}
