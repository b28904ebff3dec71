// The client's protocol vocabulary: EtherNet/IP encapsulation commands and items, CIP services,
// classes, path segment types and general status values, the fixed offsets of a reply, and the
// names of general statuses for messages. Every client layer (cip, discovery, fetch, the fronts)
// takes its protocol numbers from here. The simulator keeps a vocabulary of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace varnex::cip {

// ---- Encapsulation
inline constexpr std::uint16_t kRegisterSession = 0x0065;
inline constexpr std::uint16_t kUnRegisterSession = 0x0066;
inline constexpr std::uint16_t kSendRRData = 0x006F;
inline constexpr std::uint16_t kSendUnitData = 0x0070;
inline constexpr int kEncapsulationHeaderSize = 24;
// Common packet format items.
inline constexpr std::uint16_t kNullAddressItem = 0x0000;
inline constexpr std::uint16_t kUnconnectedDataItem = 0x00B2;
inline constexpr std::uint16_t kConnectedAddressItem = 0x00A1;
inline constexpr std::uint16_t kConnectedDataItem = 0x00B1;

// ---- Services (a reply carries the request's service with kReplyBit set)
inline constexpr std::uint8_t kServiceGetAttributeList = 0x03;
inline constexpr std::uint8_t kServiceMultipleServicePacket = 0x0A;
inline constexpr std::uint8_t kServiceCheckPresent = 0x4B;
inline constexpr std::uint8_t kServiceReadTemplate = 0x4C;
// On a tag's path: its value, whole or from a byte offset on (the same numbers as Read Template
// and Unconnected Send; the path tells them apart).
inline constexpr std::uint8_t kServiceReadTag = 0x4C;
inline constexpr std::uint8_t kServiceReadTagFragmented = 0x52;
inline constexpr std::uint8_t kServiceForwardClose = 0x4E;
inline constexpr std::uint8_t kServiceUnconnectedSend = 0x52;
inline constexpr std::uint8_t kServiceForwardOpen = 0x54;
inline constexpr std::uint8_t kServiceGetInstanceAttributeList = 0x55;
inline constexpr std::uint8_t kServiceLargeForwardOpen = 0x5B;
inline constexpr std::uint8_t kReplyBit = 0x80;

// ---- Classes
inline constexpr std::uint8_t kMessageRouterClass = 0x02;
inline constexpr std::uint8_t kConnectionManagerClass = 0x06;
inline constexpr std::uint8_t kSymbolClass = 0x6B;
inline constexpr std::uint8_t kTemplateClass = 0x6C;

// ---- Path segments
inline constexpr std::uint8_t kLogicalClassSegment = 0x20;
inline constexpr std::uint8_t kLogicalInstance8Segment = 0x24;
inline constexpr std::uint8_t kLogicalInstance16Segment = 0x25;
inline constexpr std::uint8_t kLogicalInstance32Segment = 0x26;
inline constexpr std::uint8_t kSymbolicSegment = 0x91;  // ANSI extended symbol
inline constexpr std::uint8_t kLogicalElement8Segment = 0x28;
inline constexpr std::uint8_t kLogicalElement16Segment = 0x29;
inline constexpr std::uint8_t kLogicalElement32Segment = 0x2A;

// ---- Fixed parts of requests
// The timeout word of every SendRRData frame.
inline constexpr std::uint16_t kRRDataTimeout = 10;
// Paths to the Connection Manager and the Message Router (class, instance 1).
inline constexpr std::uint8_t kConnectionManagerPath[] = {
    kLogicalClassSegment, kConnectionManagerClass, kLogicalInstance8Segment, 0x01};
inline constexpr std::uint8_t kMessageRouterPath[] = {kLogicalClassSegment, kMessageRouterClass,
                                                      kLogicalInstance8Segment, 0x01};

// ---- General status
inline constexpr std::uint8_t kStatusSuccess = 0x00;
// Part of the data: the reply carries a page and more follows (symbol lists, template
// definitions).
inline constexpr std::uint8_t kStatusPartialTransfer = 0x06;
// A Multiple Service Packet one or more of whose requests failed (each reply says which).
inline constexpr std::uint8_t kStatusEmbeddedServiceError = 0x1E;
inline constexpr std::uint8_t kStatusPathSegmentError = 0x04;
inline constexpr std::uint8_t kStatusPathDestinationUnknown = 0x05;
inline constexpr std::uint8_t kStatusPrivilegeViolation = 0x0F;

// The general status's name for messages ("Path destination unknown"); empty for a value
// without one.
std::string_view GeneralStatusName(std::uint8_t status);

// ---- The controller's identity and the version of its tag table
inline constexpr std::uint8_t kServiceGetAttributesAll = 0x01;
inline constexpr std::uint8_t kIdentityClass = 0x01;
inline constexpr std::uint8_t kTagTableClass = 0xAC;
// What a version request may meet besides success: a download in progress (the table is being
// replaced), a controller that keeps no version (the service, or each attribute, unsupported).
inline constexpr std::uint8_t kStatusServiceNotSupported = 0x08;
inline constexpr std::uint8_t kStatusAttributeListError = 0x0A;
inline constexpr std::uint8_t kStatusAttributeNotSupported = 0x14;

// ---- The Logix symbol type word (of a symbol entry, and of a template member)
inline constexpr std::uint32_t kTypeCodeMask = 0x0FFF;  // data type code, or template ID
inline constexpr std::uint32_t kSystemTagBit = 1u << 12;
inline constexpr std::uint32_t kDimensionShift = 13;  // bits 13 and 14: the dimension count
inline constexpr std::uint32_t kDimensionMask = 3;
inline constexpr std::uint32_t kStructureBit = 1u << 15;
inline constexpr std::uint16_t kTypeBool = 0x00C1;

// ---- Where a SendRRData reply holds its fields
inline constexpr int kReplyEncapsulationLength = 2;  // plus the 24-byte header: the whole reply
inline constexpr int kReplyEncapsulationStatus = 8;
inline constexpr int kReplyDataItemLength = 38;
inline constexpr int kReplyService = 40;
inline constexpr int kReplyGeneralStatus = 42;
inline constexpr int kReplyData = 44;

}  // namespace varnex::cip
