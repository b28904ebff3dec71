// The identity and tag-table version requests byte for byte, and their parsers over good and
// hostile replies.
#include <gtest/gtest.h>

#include "Hex.h"
#include "discovery/ControllerVersion.h"

namespace varnex::discovery {
namespace {

using varnex::testing::Hex;
using State = TagTableVersionReply::State;

const TraceFn kNoTrace = [](const std::string&) {};

// A good version reply: count 5, then attribute, status 0, value.
const char* const kVersionData =
    "05 00"
    " 01 00 00 00 34 12"
    " 02 00 00 00 78 56"
    " 03 00 00 00 01 02 03 04"
    " 04 00 00 00 05 06 07 08"
    " 0A 00 00 00 09 0A 0B 0C";

TEST(ControllerVersion, RequestsByteForByte) {
  EXPECT_EQ(TagTableVersionRequest(), Hex("03 02 20 AC 24 01 05 00 01 00 02 00 03 00 04 00 0A 00"));
  EXPECT_EQ(IdentityRequest(), Hex("01 02 20 01 24 01"));
}

TEST(ControllerVersion, KeepsTheThirtyEightBytesWhole) {
  const auto data = Hex(kVersionData);
  ASSERT_EQ(data.size(), 38u);
  std::vector<std::string> trace;
  const auto reply =
      ParseTagTableVersion(0x00, data, [&](const std::string& line) { trace.push_back(line); });
  ASSERT_TRUE(reply) << reply.Error();
  EXPECT_EQ(reply->state, State::Known);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), reply->version.begin()));
  // One line with the entry's bytes and one with its value, per attribute.
  EXPECT_NE(std::find(trace.begin(), trace.end(), "Attribute 10: 09 0A 0B 0C "), trace.end());
}

TEST(ControllerVersion, StatesOtherThanAVersion) {
  struct Case {
    const char* name;
    std::uint8_t status;
    const char* data;
    State state;
  };
  const Case cases[] = {
      {"download in progress", 0x05, "", State::DownloadInProgress},
      {"service not supported", 0x08, "", State::NotKept},
      {"object without the attributes", 0x14, "", State::NotKept},
      {"every attribute unsupported", 0x0A,
       "05 00 01 00 14 00 02 00 14 00 03 00 14 00 04 00 14 00 0A 00 14 00", State::NotKept},
      {"only attribute 10 unsupported", 0x0A,
       "05 00 01 00 00 00 34 12 02 00 00 00 78 56 03 00 00 00 01 02 03 04"
       " 04 00 00 00 05 06 07 08 0A 00 14 00",
       State::NotKept},
  };
  for (const Case& c : cases) {
    const auto reply = ParseTagTableVersion(c.status, Hex(c.data), kNoTrace);
    ASSERT_TRUE(reply) << c.name << ": " << reply.Error();
    EXPECT_EQ(reply->state, c.state) << c.name;
  }
}

TEST(ControllerVersion, HostileVersionRepliesAreRefused) {
  const std::string good = kVersionData;
  struct Case {
    const char* name;
    std::uint8_t status;
    std::string data;
    const char* message;  // part of the failure's text
  };
  const Case cases[] = {
      {"other status", 0x1E, good, "status 1E"},
      {"empty", 0x00, "", "cut short at byte 0"},
      {"count only", 0x00, "05 00", "cut short at byte 2"},
      {"value cut short", 0x00, good.substr(0, good.size() - 3), "cut short"},
      {"bytes left over", 0x00, good + " 00", "1 bytes after the five attributes"},
      {"count of 6", 0x00, "06" + good.substr(2), "names 6 attributes"},
      {"attributes swapped", 0x00,
       "05 00 02 00 00 00 34 12 01 00 00 00 78 56 03 00 00 00 01 02 03 04"
       " 04 00 00 00 05 06 07 08 0A 00 00 00 09 0A 0B 0C",
       "attribute 2 where 1"},
      {"other attribute status", 0x0A,
       "05 00 01 00 09 00 02 00 00 00 78 56 03 00 00 00 01 02 03 04"
       " 04 00 00 00 05 06 07 08 0A 00 00 00 09 0A 0B 0C",
       "attribute 1 status 0009"},
      {"unsupported under success", 0x00,
       "05 00 01 00 14 00 02 00 14 00 03 00 14 00 04 00 14 00 0A 00 14 00", "an attribute failed"},
      {"list error with every value", 0x0A, good, "with every attribute answered"},
  };
  for (const Case& c : cases) {
    const auto reply = ParseTagTableVersion(c.status, Hex(c.data), kNoTrace);
    ASSERT_FALSE(reply) << c.name;
    EXPECT_NE(reply.Error().find(c.message), std::string::npos) << c.name << ": " << reply.Error();
  }
}

TEST(ControllerVersion, IdentityFields) {
  // Vendor 1, device type 14, product code 166, revision 33.11, status 3060, serial 00C0FFEE,
  // "L85E\xE9" (Windows-1252), then the state byte a controller appends.
  const auto data = Hex("01 00 0E 00 A6 00 21 0B 60 30 EE FF C0 00 05 4C 38 35 45 E9 03");
  std::vector<std::string> trace;
  const auto id =
      ParseIdentity(0x00, data, [&](const std::string& line) { trace.push_back(line); });
  ASSERT_TRUE(id) << id.Error();
  EXPECT_EQ(id->vendor, 1);
  EXPECT_EQ(id->deviceType, 14);
  EXPECT_EQ(id->productCode, 166);
  EXPECT_EQ(id->revisionMajor, 33);
  EXPECT_EQ(id->revisionMinor, 11);
  EXPECT_EQ(id->serialNumber, 0x00C0FFEEu);
  EXPECT_EQ(id->productName, "L85E\xE9");  // the bytes, for the key
  EXPECT_NE(std::find(trace.begin(), trace.end(), "Product name: L85E\xC3\xA9"), trace.end());
}

TEST(ControllerVersion, HostileIdentityRepliesAreRefused) {
  struct Case {
    const char* name;
    std::uint8_t status;
    const char* data;
    const char* message;
  };
  const Case cases[] = {
      {"refused", 0x08, "", "status 08 (Service not supported)"},
      {"empty", 0x00, "", "too short: 0"},
      {"before the name", 0x00, "01 00 0E 00 A6 00 21 0B 60 30 EE FF C0 00", "too short: 14"},
      {"name past the end", 0x00, "01 00 0E 00 A6 00 21 0B 60 30 EE FF C0 00 FF 4C 38",
       "255 bytes runs past the 17"},
  };
  for (const Case& c : cases) {
    const auto id = ParseIdentity(c.status, Hex(c.data), kNoTrace);
    ASSERT_FALSE(id) << c.name;
    EXPECT_NE(id.Error().find(c.message), std::string::npos) << c.name << ": " << id.Error();
  }
  // A name of zero bytes is a name.
  const auto empty =
      ParseIdentity(0, Hex("01 00 0E 00 A6 00 21 0B 60 30 EE FF C0 00 00"), kNoTrace);
  ASSERT_TRUE(empty) << empty.Error();
  EXPECT_EQ(empty->productName, "");
}

}  // namespace
}  // namespace varnex::discovery
