// The two small requests that tell whether a remembered collection still holds: the Identity
// object (who the controller is) and the tag-table version (which state of its tags and types it
// has). Requests are the bytes that follow the Unconnected Send's message request size; the
// parsers take a reply's general status and its reply data, whatever transport carried them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "cip/Result.h"
#include "discovery/Trace.h"
#include "model/Identity.h"

namespace varnex::discovery {

// Get Attributes All on the Identity object, instance 1: 01 02 20 01 24 01.
std::vector<std::uint8_t> IdentityRequest();
// Get Attribute List on the tag table object (class 0xAC), instance 1, attributes 1, 2, 3, 4
// and 10: 03 02 20 AC 24 01 05 00 01 00 02 00 03 00 04 00 0A 00.
std::vector<std::uint8_t> TagTableVersionRequest();

// Vendor, device type, product code, revision, status (not kept: it follows the controller's
// mode), serial number and product name; what follows the name is not looked at.
cip::Result<model::ControllerIdentity> ParseIdentity(std::uint8_t generalStatus,
                                                     std::span<const std::uint8_t> data,
                                                     const TraceFn& trace);

// What general status 0x05 of the version request means: a download replacing the table, or (on
// a device that has no tag table object) no such object. The two cannot be told apart.
inline constexpr const char* kVersionStatus05Text =
    "download in progress, or no tag-table version object (0x05)";

struct TagTableVersionReply {
  enum class State {
    Known,               // version holds the 38 bytes
    DownloadInProgress,  // general status 0x05: kVersionStatus05Text
    NotKept,             // 0x08, or 0x14 for the attributes: this controller keeps no version
  };
  State state = State::NotKept;
  model::TagTableVersion version{};
};

// Fails (with the reason) on any reply that is neither of the three: another status, another
// attribute list, a value cut short, bytes left over.
cip::Result<TagTableVersionReply> ParseTagTableVersion(std::uint8_t generalStatus,
                                                       std::span<const std::uint8_t> data,
                                                       const TraceFn& trace);

}  // namespace varnex::discovery
