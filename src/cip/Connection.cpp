#include "cip/Connection.h"

#include <algorithm>

#include "cip/Reader.h"

namespace varnex::cip {
namespace {

constexpr std::size_t kMaxStandardConnectionSize = 511;

// Network connection parameters: point to point (bits 13-14 = 2), low priority, variable size
// (bit 9), the size in the low bits; 16 bits for a Forward Open, 32 for a Large Forward Open.
constexpr std::uint32_t kNetworkParameters = 0x4200;

void ConnectionManagerService(ByteWriter& out, std::uint8_t service) {
  out.U8(service).U8(sizeof kConnectionManagerPath / 2).Bytes(kConnectionManagerPath);
}

std::string Short(const char* what) {
  return std::string(what) + " too short";
}

}  // namespace

Result<std::vector<std::uint8_t>> ConnectionPath(const RoutePath& route) {
  if (!RoutePathIsValid(route))
    return Failure{"No connection path: route path entries must be 0 to 255"};
  std::vector<std::uint8_t> path;
  for (const std::int32_t entry : route) {
    if (entry == -1) break;
    path.push_back(static_cast<std::uint8_t>(entry));
  }
  if (path.size() % 2 != 0)
    return Failure{"No connection path: a route of " + std::to_string(path.size()) +
                   " bytes cannot be padded"};
  path.insert(path.end(), std::begin(kMessageRouterPath), std::end(kMessageRouterPath));
  return path;
}

Result<std::vector<std::uint8_t>> ForwardOpenRequest(const ConnectionParameters& params,
                                                     const RoutePath& route) {
  const Result<std::vector<std::uint8_t>> path = ConnectionPath(route);
  if (!path) return Failure{path.Error()};
  if (params.size < kSequenceCountSize + 4)
    return Failure{"No connection of " + std::to_string(params.size) + " bytes"};
  if (!params.large && params.size > kMaxStandardConnectionSize)
    return Failure{"A Forward Open cannot ask for " + std::to_string(params.size) + " bytes"};
  ByteWriter out;
  ConnectionManagerService(out, params.large ? kServiceLargeForwardOpen : kServiceForwardOpen);
  out.U8(kConnectionPriorityTimeTick).U8(kConnectionTimeoutTicks);
  out.U32(0);  // O->T connection ID: the controller chooses it
  out.U32(params.toConnectionId);
  out.U16(params.connectionSerial).U16(params.vendorId).U32(params.originatorSerial);
  out.U8(kConnectionTimeoutMultiplier);
  out.U8(0).U8(0).U8(0);                                 // reserved
  for (int direction = 0; direction < 2; ++direction) {  // O->T, then T->O
    out.U32(kConnectionRpi);
    if (params.large)
      out.U32(kNetworkParameters << 16 | params.size);
    else
      out.U16(static_cast<std::uint16_t>(kNetworkParameters | params.size));
  }
  out.U8(kTransportClass3);
  out.U8(static_cast<std::uint8_t>(path->size() / 2)).Bytes(*path);
  return out.Take();
}

Result<std::vector<std::uint8_t>> ForwardCloseRequest(const ConnectionParameters& params,
                                                      const RoutePath& route) {
  const Result<std::vector<std::uint8_t>> path = ConnectionPath(route);
  if (!path) return Failure{path.Error()};
  ByteWriter out;
  ConnectionManagerService(out, kServiceForwardClose);
  out.U8(kConnectionPriorityTimeTick).U8(kConnectionTimeoutTicks);
  out.U16(params.connectionSerial).U16(params.vendorId).U32(params.originatorSerial);
  out.U8(static_cast<std::uint8_t>(path->size() / 2)).U8(0);  // path size, reserved
  out.Bytes(*path);
  return out.Take();
}

std::vector<std::uint8_t> BuildSendRRData(std::uint32_t sessionHandle, std::uint64_t senderContext,
                                          std::span<const std::uint8_t> cipRequest) {
  ByteWriter out;
  AppendEncapsulationHeader(out, kSendRRData, sessionHandle, senderContext);
  AppendRRDataHeader(out);
  out.U16(kUnconnectedDataItem).U16(static_cast<std::uint16_t>(cipRequest.size()));
  out.Bytes(cipRequest);
  FinishEncapsulation(out);
  return out.Take();
}

Result<std::vector<std::uint8_t>> BuildSendUnitData(std::uint32_t sessionHandle,
                                                    std::uint64_t senderContext,
                                                    std::uint32_t otConnectionId,
                                                    std::uint16_t sequenceCount,
                                                    std::span<const std::uint8_t> cipRequest) {
  if (cipRequest.size() + kSequenceCountSize + kUnitDataOverhead - kEncapsulationHeaderSize >
      0xFFFF)
    return Failure{"Request too large for the connection: " + std::to_string(cipRequest.size()) +
                   " bytes"};
  ByteWriter out;
  AppendEncapsulationHeader(out, kSendUnitData, sessionHandle, senderContext);
  out.U32(0);  // interface handle
  out.U16(0);  // timeout: 0 for connected data
  out.U16(2);  // item count
  out.U16(kConnectedAddressItem).U16(4).U32(otConnectionId);
  out.U16(kConnectedDataItem)
      .U16(static_cast<std::uint16_t>(kSequenceCountSize + cipRequest.size()));
  out.U16(sequenceCount).Bytes(cipRequest);
  FinishEncapsulation(out);
  return out.Take();
}

Result<CipReply> ParseCipReply(std::span<const std::uint8_t> reply) {
  Reader r(reply);
  const auto service = r.U8();
  const auto reserved = r.U8();
  const auto status = r.U8();
  const auto words = r.U8();
  if (!service || !reserved || !status || !words) {
    return Failure{"CIP reply too short: " + std::to_string(reply.size()) + " bytes"};
  }
  CipReply parsed;
  parsed.service = *service;
  parsed.generalStatus = *status;
  for (std::uint8_t i = 0; i < *words; ++i) {
    const auto word = r.U16();
    if (!word) {
      return Failure{"CIP reply too short for its " + std::to_string(*words) +
                     " additional status word(s)"};
    }
    parsed.additionalStatus.push_back(*word);
  }
  parsed.data = reply.subspan(r.Position());
  return parsed;
}

namespace {

// The part of a reply frame that the encapsulation header, the interface handle, the timeout and
// the item count take, checked against what was received.
Result<void> FrameHeader(std::span<const std::uint8_t> frame, std::uint16_t command, Reader& r) {
  const auto cmd = r.U16();
  const auto length = r.U16();
  if (!cmd || !length || !r.Skip(4)) {
    return Failure{Short("Reply frame")};
  }
  const auto status = r.U32();
  if (!status || !r.Skip(8 + 4)) {
    return Failure{Short("Reply frame")};
  }
  if (*cmd != command) {
    return Failure{"Reply frame carries command " + std::to_string(*cmd) + ", not " +
                   std::to_string(command)};
  }
  if (*status != 0) {
    return Failure{"Reply frame encapsulation status " + std::to_string(*status)};
  }
  if (std::size_t{*length} + kEncapsulationHeaderSize > frame.size()) {
    return Failure{"Reply frame length " + std::to_string(*length) + " runs past the " +
                   std::to_string(frame.size()) + " bytes received"};
  }
  const auto interfaceHandle = r.U32();
  const auto timeout = r.U16();
  const auto items = r.U16();
  if (!interfaceHandle || !timeout || !items) {
    return Failure{Short("Reply frame")};
  }
  if (*items != 2) {
    return Failure{"Reply frame holds " + std::to_string(*items) + " items, not 2"};
  }
  return {};
}

Result<std::span<const std::uint8_t>> DataItem(Reader& r, std::uint16_t type) {
  const auto itemType = r.U16();
  const auto itemLength = r.U16();
  if (!itemType || !itemLength) {
    return Failure{Short("Reply data item")};
  }
  if (*itemType != type) {
    return Failure{"Reply data item type " + std::to_string(*itemType) + ", not " +
                   std::to_string(type)};
  }
  const std::span<const std::uint8_t> data = r.Peek(*itemLength);
  if (data.size() != *itemLength) {
    return Failure{"Reply data item of " + std::to_string(*itemLength) +
                   " bytes runs past the frame"};
  }
  return data;
}

}  // namespace

Result<std::span<const std::uint8_t>> UnconnectedReplyMessage(std::span<const std::uint8_t> frame) {
  Reader r(frame);
  if (Result<void> header = FrameHeader(frame, kSendRRData, r); !header)
    return Failure{header.Error()};
  const auto addressType = r.U16();
  const auto addressLength = r.U16();
  if (!addressType || !addressLength) {
    return Failure{Short("Reply address item")};
  }
  if (*addressType != kNullAddressItem || *addressLength != 0) {
    return Failure{"Reply address item is not a null address item"};
  }
  return DataItem(r, kUnconnectedDataItem);
}

Result<std::span<const std::uint8_t>> ConnectedReplyMessage(std::span<const std::uint8_t> frame,
                                                            std::uint32_t expectedToId,
                                                            std::uint16_t expectedSequence) {
  Reader r(frame);
  if (Result<void> header = FrameHeader(frame, kSendUnitData, r); !header)
    return Failure{header.Error()};
  const auto addressType = r.U16();
  const auto addressLength = r.U16();
  const auto connectionId = r.U32();
  if (!addressType || !addressLength || !connectionId) {
    return Failure{Short("Reply address item")};
  }
  if (*addressType != kConnectedAddressItem || *addressLength != 4) {
    return Failure{"Reply address item is not a connected address item"};
  }
  if (*connectionId != expectedToId) {
    return Failure{"Reply on connection ID " + std::to_string(*connectionId) + ", not ours (" +
                   std::to_string(expectedToId) + ")"};
  }
  const Result<std::span<const std::uint8_t>> item = DataItem(r, kConnectedDataItem);
  if (!item) return Failure{item.Error()};
  const std::span<const std::uint8_t> data = *item;
  Reader d(data);
  const auto sequence = d.U16();
  if (!sequence) {
    return Failure{Short("Reply connected data item")};
  }
  if (*sequence != expectedSequence) {
    return Failure{"Reply sequence count " + std::to_string(*sequence) + ", not " +
                   std::to_string(expectedSequence)};
  }
  return data.subspan(kSequenceCountSize);
}

Result<ForwardOpenReply> ParseForwardOpenReply(std::span<const std::uint8_t> message) {
  const Result<CipReply> cip = ParseCipReply(message);
  if (!cip) return Failure{cip.Error()};
  const CipReply& reply = *cip;
  ForwardOpenReply parsed;
  parsed.service = reply.service;
  parsed.generalStatus = reply.generalStatus;
  parsed.additionalStatus = reply.additionalStatus;
  if (!reply.additionalStatus.empty()) parsed.extendedStatus = reply.additionalStatus[0];
  Reader r(reply.data);
  if (parsed.generalStatus != 0) {
    if (parsed.extendedStatus == 0x0109 && reply.additionalStatus.size() >= 2)
      parsed.largestSize = reply.additionalStatus[1];
    // Serials, then the remaining path size: present in a Connection Manager's failure reply,
    // absent from a plain error (service not supported, for instance).
    const auto serial = r.U16();
    const auto vendor = r.U16();
    const auto originator = r.U32();
    const auto remaining = r.U8();
    if (serial && vendor && originator) {
      parsed.connectionSerial = *serial;
      parsed.vendorId = *vendor;
      parsed.originatorSerial = *originator;
      if (remaining) parsed.remainingPathSize = *remaining;
    }
    return parsed;
  }
  const bool close = (parsed.service & 0x7F) == kServiceForwardClose;
  if (!close) {
    const auto ot = r.U32();
    const auto to = r.U32();
    if (!ot || !to) {
      return Failure{Short("Forward Open reply")};
    }
    parsed.otConnectionId = *ot;
    parsed.toConnectionId = *to;
  }
  const auto serial = r.U16();
  const auto vendor = r.U16();
  const auto originator = r.U32();
  if (!serial || !vendor || !originator) {
    return Failure{Short(close ? "Forward Close reply" : "Forward Open reply")};
  }
  parsed.connectionSerial = *serial;
  parsed.vendorId = *vendor;
  parsed.originatorSerial = *originator;
  if (!close) {
    const auto otApi = r.U32();
    const auto toApi = r.U32();
    if (!otApi || !toApi) {
      return Failure{Short("Forward Open reply")};
    }
    parsed.otApi = *otApi;
    parsed.toApi = *toApi;
  }
  const auto words = r.U8();
  if (!words || !r.Skip(1)) {
    return Failure{Short(close ? "Forward Close reply" : "Forward Open reply")};
  }
  parsed.applicationReplyWords = *words;
  if (!r.Skip(std::size_t{*words} * 2)) {
    return Failure{(close ? std::string("Forward Close") : std::string("Forward Open")) +
                   " reply too short for its application reply"};
  }
  return parsed;
}

}  // namespace varnex::cip
