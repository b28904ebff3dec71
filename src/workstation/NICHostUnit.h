// The local IPv4 addresses the operator may bind the connection to.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace varnex::workstation {

// What the platform's adapter table gives: the number of records the table claims, and the linked
// records in the system's order, each with its first IPv4 address as dotted text (empty when the
// adapter has none). Nothing when reading the table failed.
struct AdapterTable {
  std::int32_t claimedRecords = 0;
  std::vector<std::string> firstAddresses;
};
using AdapterTableSource = std::function<std::optional<AdapterTable>()>;

// The operating system's interface list (getifaddrs; on Windows GetAdaptersAddresses), in its
// order.
std::optional<AdapterTable> SystemAdapterTable();

class TNICInformation {
 public:
  explicit TNICInformation(AdapterTableSource source = SystemAdapterTable);
  static TNICInformation Create() { return TNICInformation(); }

  std::vector<std::string> ReturnInStringList() const;

  std::int32_t numberOfNICS = 0;
  std::array<std::string, 16> cardIPAddress;  // entries 1..16 are [0..15]

 private:
  std::int32_t FetchAdaptersInfo();
  void CollectAddresses();

  AdapterTableSource source_;
  std::optional<AdapterTable> adapterInfo;
};

}  // namespace varnex::workstation
