#include "cip/Framing.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "cip/ByteCursor.h"
#include "cip/Reader.h"

namespace varnex::cip {
namespace {

constexpr std::uint8_t kPriorityTimeTick = 0x06;  // 2^6 ms per tick
constexpr std::uint8_t kTimeoutTicks = 0x9A;      // 154 ticks, 9856 ms
constexpr std::uint16_t kRRDataTimeout = 10;

// Bytes before the embedded request: header 24, RR data header 12, item part 12, size word 2.
constexpr std::size_t kFrameOverhead = 50;
constexpr std::size_t kPacketSize = std::tuple_size_v<decltype(PacketBuffer::data)>;

// Number of route path bytes: the entries before the first -1, eight at most.
std::size_t RoutePathLength(const RoutePath& path) {
  return static_cast<std::size_t>(std::find(path.begin(), path.end(), -1) - path.begin());
}

void RequireRoom(const char* operation, std::int32_t position, std::size_t n) {
  if (position < 0 || static_cast<std::size_t>(position) > kPacketSize ||
      kPacketSize - static_cast<std::size_t>(position) < n) {
    throw std::out_of_range(std::string(operation) + ": " + std::to_string(n) +
                            " byte(s) at position " + std::to_string(position) +
                            " do not fit the packet buffer");
  }
}

}  // namespace

void WriteEncapsulationHeader(std::int32_t start, std::uint16_t command,
                              std::uint32_t sessionHandle, std::uint64_t senderContext,
                              PacketBuffer& buffer) {
  RequireRoom("WriteEncapsulationHeader", start, 20);
  std::int32_t position = start;
  PutWord(command, position, buffer.data);
  PutWord(0, position, buffer.data);  // length, patched once the request is complete
  PutDWord(sessionHandle, position, buffer.data);
  PutDWord(0, position, buffer.data);  // status
  PutQWord(senderContext, position, buffer.data);
}

void WriteRRDataHeader(std::int32_t& position, PacketBuffer& buffer) {
  RequireRoom("WriteRRDataHeader", position, 12);
  PutDWord(0, position, buffer.data);  // interface handle
  PutWord(kRRDataTimeout, position, buffer.data);
  PutWord(2, position, buffer.data);                 // item count
  PutWord(kNullAddressItem, position, buffer.data);  // null address item: type
  PutWord(0, position, buffer.data);                 // and length
}

int WriteInstanceSegment(std::uint32_t instance, std::int32_t& position, PacketBuffer& buffer) {
  if (instance <= 0xFF) {
    RequireRoom("WriteInstanceSegment", position, 2);
    PutByte(kLogicalInstance8Segment, position, buffer.data);
    PutByte(static_cast<std::uint8_t>(instance), position, buffer.data);
    return 2;
  }
  if (instance <= 0xFFFF) {
    RequireRoom("WriteInstanceSegment", position, 4);
    PutByte(kLogicalInstance16Segment, position, buffer.data);
    PutByte(0, position, buffer.data);  // pad
    PutWord(static_cast<std::uint16_t>(instance), position, buffer.data);
    return 4;
  }
  RequireRoom("WriteInstanceSegment", position, 6);
  PutByte(kLogicalInstance32Segment, position, buffer.data);
  PutByte(0, position, buffer.data);  // pad
  PutDWord(instance, position, buffer.data);
  return 6;
}

std::optional<std::size_t> EncapsulatedReplyLength(std::span<const std::uint8_t> held) {
  const std::optional<std::uint16_t> length = Reader(held, kReplyEncapsulationLength).U16();
  if (!length) return std::nullopt;
  return static_cast<std::size_t>(*length) + kEncapsulationHeaderSize;
}

bool RoutePathIsValid(const RoutePath& path) {
  const std::size_t count = RoutePathLength(path);
  return std::all_of(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(count),
                     [](std::int32_t entry) { return entry >= 0 && entry <= 255; });
}

int WriteRoutePath(const RoutePath& path, std::int32_t& position, PacketBuffer& buffer) {
  // The last guard before the wire: an entry that is no byte value is never truncated into one.
  if (!RoutePathIsValid(path)) {
    throw std::invalid_argument("WriteRoutePath: a route path entry lies outside 0 to 255");
  }
  const std::size_t count = RoutePathLength(path);
  RequireRoom("WriteRoutePath", position, count + 2);
  const std::int32_t start = position;
  PutByte(0, position, buffer.data);  // path size, written below
  PutByte(0, position, buffer.data);  // reserved
  for (std::size_t i = 0; i < count; ++i) {
    PutByte(static_cast<std::uint8_t>(path[i]), position, buffer.data);
  }
  // Words, rounded down: an odd path gets no pad byte.
  PokeByte(buffer.data, start, static_cast<std::uint8_t>(count / 2));
  return static_cast<int>(count) + 2;
}

Result<std::vector<std::uint8_t>> BuildUnconnectedSend(
    std::uint32_t sessionHandle, std::uint64_t senderContext,
    std::span<const std::uint8_t> embeddedRequest, const RoutePath& path) {
  if (!RoutePathIsValid(path))
    return Failure{"Request cannot be framed: route path entries must be 0 to 255"};
  const std::size_t routeBytes = RoutePathLength(path);
  if (embeddedRequest.size() > kPacketSize ||
      kFrameOverhead + embeddedRequest.size() + routeBytes + 2 > kPacketSize) {
    return Failure{"Request cannot be framed: " + std::to_string(embeddedRequest.size()) +
                   " request bytes do not fit the " + std::to_string(kPacketSize) +
                   "-byte packet buffer"};
  }

  PacketBuffer header;
  PacketBuffer item;
  PacketBuffer embedded;
  PacketBuffer send;

  WriteEncapsulationHeader(0, kSendRRData, sessionHandle, senderContext, header);
  header.position = kEncapsulationHeaderSize;
  WriteRRDataHeader(header.position, header);

  PutWord(kUnconnectedDataItem, item.position, item.data);
  PutWord(0, item.position, item.data);  // data item length, patched below
  for (const std::uint8_t b :
       {kServiceUnconnectedSend, std::uint8_t{2}, kLogicalClassSegment, kConnectionManagerClass,
        kLogicalInstance8Segment, std::uint8_t{1}, kPriorityTimeTick, kTimeoutTicks}) {
    PutByte(b, item.position, item.data);
  }

  PutWord(0, embedded.position, embedded.data);  // message request size, patched below
  std::copy(embeddedRequest.begin(), embeddedRequest.end(),
            embedded.data.begin() + embedded.position);
  embedded.position += static_cast<std::int32_t>(embeddedRequest.size());
  const int routePart = WriteRoutePath(path, embedded.position, embedded);

  const std::int32_t requestSize = embedded.position - routePart - 2;
  PokeWord(embedded.data, 0, static_cast<std::uint16_t>(requestSize));
  const std::int32_t itemLength = requestSize + routePart + (item.position - 4) + 2;
  PokeWord(item.data, 2, static_cast<std::uint16_t>(itemLength));
  PokeWord(header.data, 2, static_cast<std::uint16_t>(itemLength + 16));

  for (const PacketBuffer* part : {&header, &item, &embedded}) {
    std::copy_n(part->data.begin(), part->position, send.data.begin() + send.position);
    send.position += part->position;
  }
  return std::vector<std::uint8_t>(send.data.begin(), send.data.begin() + send.position);
}

}  // namespace varnex::cip
