// Parsing of the replies to the discovery requests, over the bytes of one complete reply. Every
// parser checks the extent of what it is about to read first and, when the reply cannot hold it,
// fails with a message for the status pane and changes nothing; otherwise it writes the trace
// lines of what it reads and fills the model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cip/Reader.h"
#include "cip/Result.h"
#include "discovery/Requests.h"
#include "discovery/Trace.h"
#include "model/LL.h"

namespace varnex::discovery {

using Bytes = std::span<const std::uint8_t>;

struct ReplyHeader {
  std::uint8_t service = 0;
  std::uint8_t generalStatus = 0;
  std::size_t dataStart = 0;  // where the reply data begins
  std::size_t dataEnd = 0;    // where it ends: the data item's end
};

// The fixed fields of a complete SendRRData reply. Fails when the reply is too short to hold
// them or when its data item runs past the bytes received.
cip::Result<ReplyHeader> ReadReplyHeader(Bytes reply);

struct SymbolEntry {
  std::unique_ptr<model::TTagObj> tag;
  bool repeated = false;  // same instance as the last entry listed in this scope
};

// One symbol entry at the cursor (the cursor's data ends where the reply data ends). The tag's
// progamName is programName (empty in the controller scope). The trace and the messages number
// the cursor's bytes from origin (the place of its first byte in the reply frame). With the details
// the entry carries the software-control word after the type word and the external access byte
// after the dimensions (attributes 1, 2, 6, 8, 10 in that order).
cip::Result<SymbolEntry> ParseSymbolEntry(cip::Reader& cursor, const std::string& programName,
                                          std::optional<std::uint32_t> lastListed,
                                          const TraceFn& trace, std::size_t origin = 0,
                                          SymbolAttributes attributes = SymbolAttributes::Basic);

// The four template attributes from the reply data at the cursor (its data ending where the reply
// data ends; the trace numbers its bytes from origin). onLargeDefinition is called with the red
// warning's text when the definition exceeds 32000 bytes.
cip::Result<void> ParseTemplateAttributes(
    cip::Reader& cursor, model::TTemplateObj& templ, const TraceFn& trace,
    const std::function<void(const std::string&)>& onLargeDefinition, std::size_t origin = 0);

// A template's whole definition: member records, template name, member names. Gives, in member
// order, the template IDs of members that are structures.
cip::Result<std::vector<std::uint32_t>> ParseTemplateDefinition(Bytes definition,
                                                                model::TTemplateObj& templ,
                                                                const TraceFn& trace);

std::string CutAtChar(const std::string& text, char c);

}  // namespace varnex::discovery
