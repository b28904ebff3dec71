#include "cip/MultipleService.h"

#include "cip/ByteWriter.h"
#include "cip/Reader.h"

namespace varnex::cip {

std::size_t RequestsThatFit(std::span<const std::vector<std::uint8_t>> requests,
                            std::span<const std::size_t> expectedReplySizes,
                            std::size_t connectionSize) {
  if (requests.empty()) return 0;
  const std::size_t message =
      connectionSize > kSequenceCountSize ? connectionSize - kSequenceCountSize : 0;
  std::size_t requestBytes = kMspRequestOverhead;
  std::size_t replyBytes = kMspReplyOverhead;
  std::size_t n = 0;
  for (; n < requests.size(); ++n) {
    const std::size_t reply = n < expectedReplySizes.size() ? expectedReplySizes[n] : message;
    requestBytes += kMspPerService + requests[n].size();
    replyBytes += kMspPerService + reply;
    // The count and the offsets are 16-bit: no packet can hold more than that says.
    if (requestBytes > message || replyBytes > message || n + 1 > 0xFFFF) break;
  }
  return n == 0 ? 1 : n;
}

std::vector<std::uint8_t> MultipleServiceRequest(
    std::span<const std::vector<std::uint8_t>> requests) {
  ByteWriter out;
  out.U8(kServiceMultipleServicePacket).U8(sizeof kMessageRouterPath / 2).Bytes(kMessageRouterPath);
  out.U16(static_cast<std::uint16_t>(requests.size()));
  std::size_t offset = 2 + 2 * requests.size();
  for (const auto& request : requests) {
    out.U16(static_cast<std::uint16_t>(offset));
    offset += request.size();
  }
  for (const auto& request : requests)
    out.Bytes(request);
  return out.Take();
}

Result<std::vector<std::span<const std::uint8_t>>> ParseMultipleServiceReply(
    std::span<const std::uint8_t> replyData, std::size_t expectedCount) {
  Reader r(replyData);
  const auto count = r.U16();
  if (!count) {
    return Failure{"Multiple Service Packet reply too short for its count"};
  }
  if (*count != expectedCount) {
    return Failure{"Multiple Service Packet reply holds " + std::to_string(*count) +
                   " replies, not " + std::to_string(expectedCount)};
  }
  std::vector<std::size_t> offsets;
  offsets.reserve(*count);
  for (std::uint16_t i = 0; i < *count; ++i) {
    const auto offset = r.U16();
    if (!offset) {
      return Failure{"Multiple Service Packet reply too short for its " + std::to_string(*count) +
                     " offsets"};
    }
    offsets.push_back(*offset);
  }
  const std::size_t tableEnd = r.Position();
  std::vector<std::span<const std::uint8_t>> parsed;
  parsed.reserve(offsets.size());
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    const std::size_t begin = offsets[i];
    if (begin < tableEnd || begin > replyData.size() || (i > 0 && begin < offsets[i - 1])) {
      return Failure{"Multiple Service Packet reply " + std::to_string(i + 1) + " at offset " +
                     std::to_string(begin) + " lies outside the " +
                     std::to_string(replyData.size()) + " bytes of its data"};
    }
  }
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    const std::size_t end = i + 1 < offsets.size() ? offsets[i + 1] : replyData.size();
    parsed.push_back(replyData.subspan(offsets[i], end - offsets[i]));
  }
  return parsed;
}

}  // namespace varnex::cip
