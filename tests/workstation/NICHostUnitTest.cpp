#include "workstation/NICHostUnit.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace varnex::workstation {
namespace {

using Strings = std::vector<std::string>;

struct AdapterCase {
  const char* label;
  std::optional<AdapterTable> table;  // none = the platform call failed
  Strings expected;
};

TEST(NICInformationTest, AddressesFromMadeUpTables) {
  Strings seventeen;
  for (int i = 1; i <= 17; ++i)
    seventeen.push_back("10.0.0." + std::to_string(i));
  const Strings firstSixteen(seventeen.begin(), seventeen.begin() + 16);

  const std::vector<AdapterCase> cases = {
      {"table not available", std::nullopt, {}},
      {"no adapters", AdapterTable{0, {}}, {}},
      {"only adapter at 0.0.0.0", AdapterTable{1, {"0.0.0.0"}}, {}},
      {"two adapters in system order",
       AdapterTable{2, {"192.168.1.10", "10.0.0.5"}},
       {"192.168.1.10", "10.0.0.5"}},
      {"more records claimed than linked",
       AdapterTable{9, {"192.168.1.10", "10.0.0.5"}},
       {"192.168.1.10", "10.0.0.5"}},
      {"fewer records claimed than linked",
       AdapterTable{1, {"192.168.1.10", "10.0.0.5"}},
       {"192.168.1.10"}},
      {"failure count", AdapterTable{-1, {"192.168.1.10"}}, {}},
      {"loopback first contributes nothing",
       AdapterTable{2, {"127.0.0.1", "10.0.0.5"}},
       {"10.0.0.5"}},
      {"only 127.0.0.1 is loopback here", AdapterTable{1, {"127.0.1.1"}}, {"127.0.1.1"}},
      {"adapters without an address",
       AdapterTable{4, {"", "10.0.0.5", "", "0.0.0.0"}},
       {"10.0.0.5"}},
      {"duplicates kept, nothing sorted",
       AdapterTable{3, {"192.168.1.10", "10.0.0.5", "192.168.1.10"}},
       {"192.168.1.10", "10.0.0.5", "192.168.1.10"}},
      {"sixteen kept, the rest ignored", AdapterTable{17, seventeen}, firstSixteen},
      {"text ends at a zero byte",
       AdapterTable{1, {std::string("10.0.0.5\0junk", 13)}},
       {"10.0.0.5"}},
      {"text ends after sixteen characters",
       AdapterTable{1, {"1234567890123456789"}},
       {"1234567890123456"}},
  };
  for (const AdapterCase& c : cases) {
    SCOPED_TRACE(c.label);
    int calls = 0;
    const TNICInformation info([&] {
      ++calls;
      return c.table;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(info.ReturnInStringList(), c.expected);
    EXPECT_EQ(info.numberOfNICS, static_cast<std::int32_t>(c.expected.size()));
    for (std::size_t i = c.expected.size(); i < info.cardIPAddress.size(); ++i) {
      EXPECT_TRUE(info.cardIPAddress[i].empty()) << "entry " << i + 1;
    }
  }
}

TEST(NICInformationTest, FailingSourceGivesNoAddresses) {
  const TNICInformation throwing(
      []() -> std::optional<AdapterTable> { throw std::runtime_error("adapter table"); });
  EXPECT_EQ(throwing.numberOfNICS, 0);
  EXPECT_TRUE(throwing.ReturnInStringList().empty());

  const TNICInformation none{AdapterTableSource{}};
  EXPECT_EQ(none.numberOfNICS, 0);
  EXPECT_TRUE(none.ReturnInStringList().empty());
}

// The machine's own table: one record per interface, each empty or a dotted IPv4 address.
TEST(NICInformationTest, SystemTableHoldsDottedAddresses) {
  const auto table = SystemAdapterTable();
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->claimedRecords, static_cast<std::int32_t>(table->firstAddresses.size()));
  for (const std::string& address : table->firstAddresses) {
    if (address.empty()) continue;
    in_addr parsed{};
    EXPECT_EQ(::inet_pton(AF_INET, address.c_str(), &parsed), 1) << address;
  }
  for (const std::string& address : TNICInformation::Create().ReturnInStringList()) {
    EXPECT_NE(address, "127.0.0.1");
    EXPECT_NE(address, "0.0.0.0");
    EXPECT_FALSE(address.empty());
  }
}

}  // namespace
}  // namespace varnex::workstation
