// One data point of a Logix controller, and the names of CIP data type codes.
#pragma once

#include <cstdint>
#include <string>

namespace varnex::model {

class TLogixPoint {
 public:
  explicit TLogixPoint(std::string addressStr = {});
  static TLogixPoint Create(const std::string& addressStr) { return TLogixPoint(addressStr); }

  void* pt = nullptr;
  std::string sourceAddress;
  double lastUpdate = 0.0;  // days since 30 December 1899; the fraction is the time of day
  std::int32_t ownerListIndex = 0;
  std::int32_t dataValue = 0;
  std::int32_t ptQuality = 0;
  std::int32_t dataType = 0;
  std::string dataString;
  std::int64_t lDint = 0;
  std::uint64_t uDint = 0;

  std::string DataTypeAsString() const;
  std::string ValueAsString() const;
  std::string LastUpdateAsString() const;
};

// The name of a data type code, as TLogixPoint::DataTypeAsString gives it.
std::string DataTypeName(std::int32_t dataType);

}  // namespace varnex::model
