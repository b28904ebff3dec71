#include "model/LLEnetIP.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <locale>
#include <string>
#include <vector>

namespace varnex::model {
namespace {

TEST(DataTypeNameTest, NamesAndHexTexts) {
  const std::vector<std::pair<std::int32_t, std::string>> cases = {
      {0x81, "Control"},
      {0xF81, "Control"},
      {0x8F81, "Control"},
      {0x82, "Counter"},
      {0xF82, "Counter"},
      {0x8F82, "Counter"},
      {0x83, "Timer"},
      {0xF83, "Timer"},
      {0x8F83, "Timer"},
      {0xA0, "Structure"},
      {0xC1, "Boolean"},
      {0xC2, "Signed 8 bit"},
      {0xC3, "Signed 16 bit integer"},
      {0xC4, "Signed 32 bit integer"},
      {0xC5, "Signed 64 bit integer"},
      {0xC6, "Unsigned 8 bit integer"},
      {0xC7, "Unsigned 16 bit integer"},
      {0xC8, "Unsigned 32 bit integer"},
      {0xC9, "Unsigned 64 bit integer"},
      {0xCA, "32 bit floating point"},
      {0xCB, "64 bit floating point"},
      {0xD3, "Boolean[x]"},
      {0xF88, "Cam"},
      {0xF8B, "Alarm"},
      {0xF92, "High Limit"},
      {0x8F92, "High Limit"},
      {0xFCE, "String"},
      // Without a name: upper-case hex, at least four digits.
      {0x0, "0000"},
      {0x23, "0023"},
      {0x123, "0123"},
      {0xF8A, "0F8A"},
      {0x84, "0084"},
      {0x92, "0092"},
      {0x8F88, "8F88"},
      {0x8FCE, "8FCE"},
      {0x1FCE, "1FCE"},
      {0xFFFF, "FFFF"},
      {0x10000, "10000"},
      {0x12345, "12345"},
      {0x7FFFFFFF, "7FFFFFFF"},
      {-1, "FFFFFFFF"},
      {-0xC4, "FFFFFF3C"},
      {std::numeric_limits<std::int32_t>::min(), "80000000"},
  };
  for (const auto& [code, text] : cases) {
    SCOPED_TRACE(::testing::Message() << "code " << code);
    TLogixPoint point = TLogixPoint::Create("");
    point.dataType = code;
    EXPECT_EQ(point.DataTypeAsString(), text);
    EXPECT_EQ(DataTypeName(code), text);
  }
}

std::int32_t BitsOf(float value) {
  return std::bit_cast<std::int32_t>(value);
}

struct ValueCase {
  const char* label;
  std::int32_t dataType;
  std::int32_t dataValue;
  std::int64_t lDint;
  std::uint64_t uDint;
  std::string dataString;
  std::string expected;
};

TEST(ValueAsStringTest, TextPerType) {
  constexpr auto kMaxU64 = std::numeric_limits<std::uint64_t>::max();
  constexpr auto kMinI64 = std::numeric_limits<std::int64_t>::min();
  const std::vector<ValueCase> cases = {
      {"structure text", 0xA0, 7, 7, 7, "a;b c", "a;b c"},
      {"BOOL set", 0xC1, 5, 0, 0, "", "True"},
      {"BOOL clear", 0xC1, 0, 1, 1, "x", "False"},
      {"BOOL negative", 0xC1, -1, 0, 0, "", "True"},
      {"bit array set", 0xD3, 1, 0, 0, "", "True"},
      {"bit array clear", 0xD3, 0, 0, 0, "", "False"},
      {"SINT", 0xC2, -128, 0, 0, "", "-128"},
      {"INT", 0xC3, 32767, 0, 0, "", "32767"},
      {"DINT reads dataValue only", 0xC4, std::numeric_limits<std::int32_t>::min(), 99, 99, "",
       "-2147483648"},
      {"LINT -1", 0xC5, 3, -1, 0, "", "-1"},
      {"LINT smallest", 0xC5, 0, kMinI64, 0, "", "-9223372036854775808"},
      {"ULINT largest, unsigned", 0xC9, -1, -1, kMaxU64, "", "18446744073709551615"},
      {"REAL 1.0", 0xCA, BitsOf(1.0f), 0, 0, "", "1"},
      {"REAL -2.0", 0xCA, BitsOf(-2.0f), 0, 0, "", "-2"},
      {"REAL zero", 0xCA, 0, 0, 0, "", "0"},
      {"REAL 16777216", 0xCA, BitsOf(16777216.0f), 0, 0, "", "16777216"},
      {"REAL 1e20, general format", 0xCA, BitsOf(1e20f), 0, 0, "", "1.00000002004088e+20"},
      {"REAL quiet NaN", 0xCA, BitsOf(std::numeric_limits<float>::quiet_NaN()), 0, 0, "", "0"},
      {"REAL infinity", 0xCA, BitsOf(std::numeric_limits<float>::infinity()), 0, 0, "", "0"},
      {"REAL minus infinity", 0xCA, BitsOf(-std::numeric_limits<float>::infinity()), 0, 0, "", "0"},
      {"USINT has no value text", 0xC6, 1, 1, 1, "", "Error"},
      {"UINT", 0xC7, 1, 1, 1, "", "Error"},
      {"UDINT", 0xC8, 1, 1, 1, "", "Error"},
      {"LREAL", 0xCB, 1, 1, 1, "", "Error"},
      {"code 0", 0, 1, 1, 1, "", "Error"},
      {"masked structure code", 0x8FCE, 1, 1, 1, "s", "Error"},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.label);
    TLogixPoint point;
    point.dataType = c.dataType;
    point.dataValue = c.dataValue;
    point.lDint = c.lDint;
    point.uDint = c.uDint;
    point.dataString = c.dataString;
    const std::string text = point.ValueAsString();
    if (c.dataType == 0xCA && c.expected.find('.') != std::string::npos) {
      // The separator is the user's; compare the digits around it.
      const char separator = std::use_facet<std::numpunct<char>>(UserLocale()).decimal_point();
      std::string expected = c.expected;
      expected[expected.find('.')] = separator;
      EXPECT_EQ(text, expected);
    } else {
      EXPECT_EQ(text, c.expected);
    }
  }
}

// A locale whose numbers use a decimal comma and group thousands with dots.
struct CommaPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

TEST(FloatAsTextTest, GeneralFormatWithTheLocaleSeparator) {
  const std::locale comma(std::locale::classic(), new CommaPunct);
  const std::locale& classic = std::locale::classic();
  struct Case {
    double value;
    std::string withComma;
    std::string withPoint;
  };
  const std::vector<Case> cases = {
      {1.0, "1", "1"},
      {0.5, "0,5", "0.5"},
      {-1234.5, "-1234,5", "-1234.5"},                                        // no grouping
      {1234567.0, "1234567", "1234567"},                                      // no grouping
      {static_cast<double>(0.1f), "0,100000001490116", "0.100000001490116"},  // 15 digits
      {123456789012345.0, "123456789012345", "123456789012345"},
      {1234567890123456.0, "1,23456789012346e+15", "1.23456789012346e+15"},
      {0.0001, "0,0001", "0.0001"},
      {0.00001, "1e-05", "1e-05"},
      {1.5e-7, "1,5e-07", "1.5e-07"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.withPoint);
    EXPECT_EQ(FloatAsText(c.value, comma), c.withComma);
    EXPECT_EQ(FloatAsText(c.value, classic), c.withPoint);
  }
}

TEST(TimeOfDayAsTextTest, TimePartOnly) {
  const std::locale& classic = std::locale::classic();  // long time format hh:mm:ss
  const double second = 1.0 / 86400.0;
  struct Case {
    const char* label;
    double dateTime;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"midnight of day 0", 0.0, "00:00:00"},
      {"six in the morning", 0.25, "06:00:00"},
      {"date part ignored", 45000.75, "18:00:00"},
      {"one second past noon", 0.5 + second, "12:00:01"},
      {"23:59:59", 1.0 - second, "23:59:59"},
      {"milliseconds dropped", 0.5 + 1.999 * second, "12:00:01"},
      {"rounds to the next midnight", 0.9999999999999, "00:00:00"},
      {"before 1899: fraction counts from midnight", -1.25, "06:00:00"},
      {"not a number", std::nan(""), "00:00:00"},
      {"infinite", std::numeric_limits<double>::infinity(), "00:00:00"},
      {"far beyond any date", 1e300, "00:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(TimeOfDayAsText(c.dateTime, classic), c.expected);
  }
}

}  // namespace
}  // namespace varnex::model
