// Who a controller is and which state of its tag table a collection saw: the Identity object's
// fields and the 38 bytes of the tag-table version. A remembered collection is keyed by the
// identity and the route path, and trusted only while the version is the same.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace varnex::model {

struct ControllerIdentity {
  std::uint16_t vendor = 0;
  std::uint16_t deviceType = 0;
  std::uint16_t productCode = 0;
  std::uint8_t revisionMajor = 0;
  std::uint8_t revisionMinor = 0;
  std::uint32_t serialNumber = 0;
  std::string productName;  // as the controller sends it (its short string's bytes)

  bool operator==(const ControllerIdentity&) const = default;
};

// The reply data of the version request, count word included, kept as it came: what the values
// mean is not published, so two versions are only ever compared whole.
inline constexpr std::size_t kTagTableVersionSize = 38;
using TagTableVersion = std::array<std::uint8_t, kTagTableVersionSize>;

}  // namespace varnex::model
