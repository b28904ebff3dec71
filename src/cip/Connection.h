// Connected explicit messaging: opening and closing a class 3 connection through the Connection
// Manager (Forward Open, Large Forward Open, Forward Close, each sent in SendRRData straight to the
// Connection Manager with the route path in the connection path), the SendUnitData frames that
// carry requests over the connection, and bounded parsers of every reply involved.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cip/Framing.h"
#include "cip/Result.h"
#include "cip/Vocabulary.h"

namespace varnex::cip {

// Connection sizes: the bytes of the connected data item (sequence count + CIP message), both
// ways. A Forward Open can ask for at most 511 bytes; a Large Forward Open for up to 65535.
inline constexpr std::uint16_t kLargeConnectionSize = 4002;
inline constexpr std::uint16_t kStandardConnectionSize = 504;

// Our own originator vendor ID (no registered vendor's number).
inline constexpr std::uint16_t kOriginatorVendorId = 0x5658;

// Fixed parameters of the explicit connection, as clients use them for explicit messaging.
inline constexpr std::uint8_t kConnectionPriorityTimeTick = 0x0A;   // 2^10 ms per tick
inline constexpr std::uint8_t kConnectionTimeoutTicks = 0x05;       // 5 ticks: 5120 ms
inline constexpr std::uint8_t kConnectionTimeoutMultiplier = 0x01;  // x8 the RPI
inline constexpr std::uint32_t kConnectionRpi = 0x00204001;         // 2113537 microseconds
inline constexpr std::uint8_t kTransportClass3 = 0xA3;  // server, application trigger, class 3

// The connected data item's bytes before the CIP reply (sequence count) and a SendUnitData
// frame's bytes before the connected data (header 24, interface handle 4, timeout 2, item count 2,
// address item 8, data item type and length 4).
inline constexpr std::size_t kSequenceCountSize = 2;
inline constexpr std::size_t kUnitDataOverhead = 44;

struct ConnectionParameters {
  bool large = true;                          // Large Forward Open (0x5B) or Forward Open (0x54)
  std::uint16_t size = kLargeConnectionSize;  // both ways
  std::uint32_t toConnectionId = 0;           // T->O: ours, chosen at random
  std::uint16_t connectionSerial = 0;         // random per collection
  std::uint16_t vendorId = kOriginatorVendorId;
  std::uint32_t originatorSerial = 0;  // random per collection
};

// The connection path: the route path bytes followed by the Message Router (20 02 24 01). Fails
// when the route holds an entry outside 0 to 255 or an odd number of bytes (a port segment cannot
// be padded).
Result<std::vector<std::uint8_t>> ConnectionPath(const RoutePath& route);

// The CIP request (service, path to the Connection Manager, request data) of a Forward Open or a
// Large Forward Open. Fails when the connection path cannot be formed or the size does not fit
// the service (511 bytes for a Forward Open).
Result<std::vector<std::uint8_t>> ForwardOpenRequest(const ConnectionParameters& params,
                                                     const RoutePath& route);
// The CIP request of a Forward Close of that connection.
Result<std::vector<std::uint8_t>> ForwardCloseRequest(const ConnectionParameters& params,
                                                      const RoutePath& route);

// SendRRData with a null address item and an unconnected data item holding the CIP request as it
// is (no Unconnected Send around it). Timeout 10 as in every unconnected frame.
std::vector<std::uint8_t> BuildSendRRData(std::uint32_t sessionHandle, std::uint64_t senderContext,
                                          std::span<const std::uint8_t> cipRequest);

// SendUnitData: interface handle 0, timeout 0, the connected address item with the O->T
// connection ID, the connected data item with the sequence count and the CIP request. Fails when
// the request and sequence count exceed 65535 bytes.
Result<std::vector<std::uint8_t>> BuildSendUnitData(std::uint32_t sessionHandle,
                                                    std::uint64_t senderContext,
                                                    std::uint32_t otConnectionId,
                                                    std::uint16_t sequenceCount,
                                                    std::span<const std::uint8_t> cipRequest);

// A CIP reply: service, reserved, general status, additional status words, then the reply data.
struct CipReply {
  std::uint8_t service = 0;
  std::uint8_t generalStatus = 0;
  std::vector<std::uint16_t> additionalStatus;
  std::span<const std::uint8_t> data;
};
// Fails (with a text saying what was short) when the reply cannot hold its four-byte header or its
// additional status words.
Result<CipReply> ParseCipReply(std::span<const std::uint8_t> reply);

// The CIP reply carried by a whole SendRRData reply frame (24-byte header and common packet with
// an unconnected data item); its length is the data item's, which must lie within the frame.
Result<std::span<const std::uint8_t>> UnconnectedReplyMessage(std::span<const std::uint8_t> frame);

// The CIP reply carried by a whole SendUnitData reply frame. Checks the encapsulation command and
// status, the two items, that the address item names expectedToId and that the sequence count
// echoes expectedSequence; the data item must lie within the frame.
Result<std::span<const std::uint8_t>> ConnectedReplyMessage(std::span<const std::uint8_t> frame,
                                                            std::uint32_t expectedToId,
                                                            std::uint16_t expectedSequence);

struct ForwardOpenReply {
  std::uint8_t service = 0;
  std::uint8_t generalStatus = 0;
  std::uint16_t extendedStatus = 0;  // first additional status word, 0 when none
  std::vector<std::uint16_t> additionalStatus;
  // Success
  std::uint32_t otConnectionId = 0;  // the controller's: we send with it
  std::uint32_t toConnectionId = 0;  // ours: the controller replies with it
  std::uint16_t connectionSerial = 0;
  std::uint16_t vendorId = 0;
  std::uint32_t originatorSerial = 0;
  std::uint32_t otApi = 0;
  std::uint32_t toApi = 0;
  std::uint8_t applicationReplyWords = 0;
  // Failure (when the reply carries them)
  std::optional<std::uint8_t> remainingPathSize;
  std::optional<std::uint16_t> largestSize;  // extended status 0x0109: the size the target takes
  bool Success() const { return generalStatus == 0; }
};
// The reply to a Forward Open, Large Forward Open (or a Forward Close, whose success fields are
// the serials only). A success reply shorter than its fields is an error.
Result<ForwardOpenReply> ParseForwardOpenReply(std::span<const std::uint8_t> message);

}  // namespace varnex::cip
