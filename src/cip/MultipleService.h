// Multiple Service Packet (service 0x0A to the Message Router, class 2 instance 1): several CIP
// requests in one message, and the bounded reading of its reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "cip/Connection.h"

namespace varnex::cip {

// Bytes a Multiple Service Packet adds around its requests: the request's service, path size and
// path (6) and the count (2); the reply's four-byte header and the count (6); each request or
// reply adds a two-byte offset.
inline constexpr std::size_t kMspRequestOverhead = 8;
inline constexpr std::size_t kMspReplyOverhead = 6;
inline constexpr std::size_t kMspPerService = 2;

// How many of the requests, taken from the first, fit one Multiple Service Packet over a
// connection of connectionSize bytes both ways: the packet's request and the largest reply it can
// bring (the replies' expected sizes) must each fit the connection's CIP message (the size less
// the sequence count). At least 1 when there is a request at all (a request that does not fit on
// its own is sent by itself); 0 for none.
std::size_t RequestsThatFit(std::span<const std::vector<std::uint8_t>> requests,
                            std::span<const std::size_t> expectedReplySizes,
                            std::size_t connectionSize);

// The packet: 0A 02 20 02 24 01, the count, the offsets (from the count's first byte) and the
// requests one after another.
std::vector<std::uint8_t> MultipleServiceRequest(
    std::span<const std::vector<std::uint8_t>> requests);

// The embedded replies of a Multiple Service Packet's reply data (after the reply's own header):
// the count, the offset table and each reply from its offset to the next one's (the last to the
// end). Fails when the count differs from expectedCount, when the table or an offset runs outside
// the data or the offsets do not rise.
Result<std::vector<std::span<const std::uint8_t>>> ParseMultipleServiceReply(
    std::span<const std::uint8_t> replyData, std::size_t expectedCount);

}  // namespace varnex::cip
