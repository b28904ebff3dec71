// The state of the optional connected collection: a class 3 connection opened after the presence
// check (Large Forward Open, then Forward Open, then none), the requests carried over it in
// SendUnitData, the template reads batched in Multiple Service Packets, and the Forward Close.
// The window logic holds one of these; with the option off it stays idle and nothing on the wire
// changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "cip/Connection.h"
#include "cip/Vocabulary.h"

namespace varnex::fetch {

// Request codes of the connection requests (the service codes), beside those of the sequence.
inline constexpr std::int32_t kCodeForwardClose = cip::kServiceForwardClose;
inline constexpr std::int32_t kCodeForwardOpen = cip::kServiceForwardOpen;
inline constexpr std::int32_t kCodeLargeForwardOpen = cip::kServiceLargeForwardOpen;

// Reply size of a template attribute request: the reply header and four attributes.
inline constexpr std::size_t kTemplateAttributesReplySize = 34;
// Reply header of a Read Template reply before its bytes.
inline constexpr std::size_t kReadTemplateReplyHeader = 4;

struct ConnectedState {
  bool wanted = false;   // the operator asked for a connected collection
  bool open = false;     // requests go over the connection
  bool closing = false;  // Forward Close sent at the end of a complete collection
  cip::ConnectionParameters params;
  std::uint32_t otConnectionId = 0;  // the controller's: our requests carry it
  std::uint16_t sequence = 0;        // of the request last sent
  // The templates of the outstanding Multiple Service Packet (none: a single request), with the
  // byte count asked for each (Read Template).
  std::vector<std::uint32_t> batch;
  std::vector<std::uint32_t> batchCounts;
  // The reply to the request last sent, laid out as an unconnected reply, so that the reply
  // handlers read a connected reply, or one embedded reply, exactly as they read a single reply.
  std::vector<std::uint8_t> reply;
  bool replyUnwrapped = false;
  // Over the connection the symbol lists also ask the software-control word and the external
  // access (attributes 6 and 10), unless the controller refused them once (before revision 18).
  bool symbolDetailsRefused = false;
  bool symbolDetailsAsked = false;  // by the list request last sent
};

// A reply frame as the unconnected reply handlers read it (fixed offsets up to the CIP reply at
// 40), around the given CIP reply.
std::vector<std::uint8_t> AsUnconnectedReply(std::span<const std::uint8_t> cipReply,
                                             std::uint32_t sessionHandle);

}  // namespace varnex::fetch
