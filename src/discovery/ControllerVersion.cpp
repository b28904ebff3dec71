#include "discovery/ControllerVersion.h"

#include <algorithm>
#include <array>
#include <optional>

#include "cip/Reader.h"
#include "cip/Vocabulary.h"

namespace varnex::discovery {

namespace {

using cip::Failure;

struct VersionAttribute {
  std::uint16_t number;
  std::size_t size;  // of its value
};
// In the order the request names them and the reply answers them.
constexpr std::array<VersionAttribute, 5> kVersionAttributes{
    {{1, 2}, {2, 2}, {3, 4}, {4, 4}, {10, 4}}};

std::string Dec(std::uint64_t v) {
  return std::to_string(v);
}

std::string StatusText(std::uint8_t status) {
  std::string text = Hex(status, 2);
  const std::string_view name = cip::GeneralStatusName(status);
  if (!name.empty()) text += " (" + std::string(name) + ")";
  return text;
}

}  // namespace

std::vector<std::uint8_t> IdentityRequest() {
  return {cip::kServiceGetAttributesAll, 2, cip::kLogicalClassSegment, cip::kIdentityClass,
          cip::kLogicalInstance8Segment, 1};
}

std::vector<std::uint8_t> TagTableVersionRequest() {
  std::vector<std::uint8_t> b{cip::kServiceGetAttributeList, 2,
                              cip::kLogicalClassSegment,     cip::kTagTableClass,
                              cip::kLogicalInstance8Segment, 1};
  const auto word = [&b](std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  word(static_cast<std::uint16_t>(kVersionAttributes.size()));
  for (const VersionAttribute& a : kVersionAttributes)
    word(a.number);
  return b;
}

cip::Result<model::ControllerIdentity> ParseIdentity(std::uint8_t generalStatus,
                                                     std::span<const std::uint8_t> data,
                                                     const TraceFn& trace) {
  if (generalStatus != cip::kStatusSuccess)
    return Failure{"Identity refused: status " + StatusText(generalStatus)};
  constexpr std::size_t kFixed = 15;  // up to and including the name's length byte
  if (data.size() < kFixed)
    return Failure{"Identity reply too short: " + Dec(data.size()) + " data bytes"};
  const std::size_t nameLength = data[kFixed - 1];
  if (data.size() - kFixed < nameLength) {
    return Failure{"Identity reply: product name of " + Dec(nameLength) + " bytes runs past the " +
                   Dec(data.size()) + " data bytes"};
  }
  cip::Reader r(data);
  const auto at = [&] { return static_cast<std::int32_t>(r.Position()); };
  model::ControllerIdentity id;
  trace(HexOfRange(at(), 2, data));
  id.vendor = *r.U16();
  trace("Vendor: " + Dec(id.vendor));
  trace(HexOfRange(at(), 2, data));
  id.deviceType = *r.U16();
  trace("Device type: " + Dec(id.deviceType));
  trace(HexOfRange(at(), 2, data));
  id.productCode = *r.U16();
  trace("Product code: " + Dec(id.productCode));
  trace(HexOfRange(at(), 2, data));
  id.revisionMajor = *r.U8();
  id.revisionMinor = *r.U8();
  trace("Revision: " + Dec(id.revisionMajor) + "." + Dec(id.revisionMinor));
  trace(HexOfRange(at(), 2, data));
  trace("Status: " + Hex(*r.U16(), 4));
  trace(HexOfRange(at(), 4, data));
  id.serialNumber = *r.U32();
  trace("Serial number: " + Hex(id.serialNumber, 8));
  r.Skip(1);
  trace(HexOfRange(at(), static_cast<std::int32_t>(nameLength), data));
  const auto name = r.Peek(nameLength);
  id.productName.assign(name.begin(), name.end());
  trace("Product name: " + (nameLength > 0 ? *cip::Reader(name).Ansi(nameLength) : std::string()));
  trace(kHyphens);
  return id;
}

cip::Result<TagTableVersionReply> ParseTagTableVersion(std::uint8_t generalStatus,
                                                       std::span<const std::uint8_t> data,
                                                       const TraceFn& trace) {
  TagTableVersionReply reply;
  if (generalStatus == cip::kStatusPathDestinationUnknown) {
    trace(std::string("Tag table version: ") + kVersionStatus05Text);
    reply.state = TagTableVersionReply::State::DownloadInProgress;
    return reply;
  }
  if (generalStatus == cip::kStatusServiceNotSupported ||
      generalStatus == cip::kStatusAttributeNotSupported) {
    trace("Tag table version: not kept by this controller");
    return reply;
  }
  if (generalStatus != cip::kStatusSuccess && generalStatus != cip::kStatusAttributeListError)
    return Failure{"Tag table version refused: status " + StatusText(generalStatus)};

  // The entries in order; an entry whose status is not 0 carries no value.
  cip::Reader r(data);
  const auto at = [&] { return static_cast<std::int32_t>(r.Position()); };
  const auto cut = [&] {
    return Failure{"Tag table version reply cut short at byte " + Dec(r.Position()) + " of " +
                   Dec(data.size())};
  };
  const std::optional<std::uint16_t> count = r.U16();
  if (!count) return cut();
  if (*count != kVersionAttributes.size())
    return Failure{"Tag table version reply names " + Dec(*count) + " attributes, 5 asked for"};
  bool allKnown = true;
  bool anyNotSupported = false;
  for (const VersionAttribute& expected : kVersionAttributes) {
    const std::size_t start = r.Position();
    const std::optional<std::uint16_t> number = r.U16();
    const std::optional<std::uint16_t> status = r.U16();
    if (!number || !status) return cut();
    if (*number != expected.number) {
      return Failure{"Tag table version reply: attribute " + Dec(*number) + " where " +
                     Dec(expected.number) + " was asked for"};
    }
    if (*status != 0) {
      if (*status != cip::kStatusAttributeNotSupported) {
        return Failure{"Tag table version reply: attribute " + Dec(*number) + " status " +
                       Hex(*status, 4)};
      }
      anyNotSupported = true;
      allKnown = false;
      trace(HexOfRange(static_cast<std::int32_t>(start), 4, data));
      trace("Attribute " + Dec(*number) + ": not supported");
      continue;
    }
    if (!r.Skip(expected.size)) return cut();
    trace(HexOfRange(static_cast<std::int32_t>(start),
                     static_cast<std::int32_t>(r.Position() - start), data));
    trace("Attribute " + Dec(*number) + ": " +
          HexOfRange(at() - static_cast<std::int32_t>(expected.size),
                     static_cast<std::int32_t>(expected.size), data));
  }
  if (!r.AtEnd()) {
    return Failure{"Tag table version reply: " + Dec(r.Remaining()) +
                   " bytes after the five attributes"};
  }
  if (!allKnown) {
    // Attributes this controller does not have: it keeps no version. Any other mixture is
    // answered with a general status of success, which is not what was sent.
    if (!anyNotSupported || generalStatus != cip::kStatusAttributeListError)
      return Failure{"Tag table version reply: an attribute failed under status " +
                     StatusText(generalStatus)};
    trace("Tag table version: not kept by this controller");
    return reply;
  }
  if (generalStatus != cip::kStatusSuccess)
    return Failure{"Tag table version reply: status " + StatusText(generalStatus) +
                   " with every attribute answered"};
  if (data.size() != model::kTagTableVersionSize)
    return Failure{"Tag table version reply of " + Dec(data.size()) + " bytes, 38 expected"};
  std::copy(data.begin(), data.end(), reply.version.begin());
  reply.state = TagTableVersionReply::State::Known;
  trace(kHyphens);
  return reply;
}

}  // namespace varnex::discovery
