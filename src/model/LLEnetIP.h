// One data point of a Logix controller, and the names of CIP data type codes.
#pragma once

#include <cstdint>
#include <locale>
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

// The user's locale as the environment names it, or the classic locale when this machine does not
// have the one named.
const std::locale& UserLocale();
// A number in general format with at most 15 significant digits and the locale's decimal
// separator (no digit grouping); what ValueAsString gives for a float.
std::string FloatAsText(double value, const std::locale& loc);
// The time of day of a date-time (days since 30 December 1899) in the locale's time format; what
// LastUpdateAsString gives.
std::string TimeOfDayAsText(double dateTime, const std::locale& loc);

}  // namespace varnex::model
