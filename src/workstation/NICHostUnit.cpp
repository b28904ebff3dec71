#include "workstation/NICHostUnit.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <string_view>
#include <utility>

namespace varnex::workstation {

namespace {

// The adapter record's address field holds at most this many characters.
constexpr std::size_t kAddressFieldLength = 16;

struct IfAddrsDeleter {
  void operator()(ifaddrs* list) const { ::freeifaddrs(list); }
};

}  // namespace

std::optional<AdapterTable> SystemAdapterTable() {
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) return std::nullopt;
  const std::unique_ptr<ifaddrs, IfAddrsDeleter> list(raw);

  // The system lists one entry per interface and address family; an adapter here is one
  // interface name, in the order its first entry appears, with the first IPv4 address found.
  std::vector<std::string> names;
  AdapterTable table;
  for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr) continue;
    const std::string_view name(entry->ifa_name);
    const auto it = std::find(names.begin(), names.end(), name);
    const auto record = static_cast<std::size_t>(it - names.begin());
    if (it == names.end()) {
      names.emplace_back(name);
      table.firstAddresses.emplace_back();
    }
    std::string& address = table.firstAddresses[record];
    if (!address.empty() || entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
      continue;
    }
    sockaddr_in ipv4{};
    std::copy_n(reinterpret_cast<const unsigned char*>(entry->ifa_addr), sizeof ipv4,
                reinterpret_cast<unsigned char*>(&ipv4));
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &ipv4.sin_addr, text, sizeof text) != nullptr) address = text;
  }
  table.claimedRecords = static_cast<std::int32_t>(table.firstAddresses.size());
  return table;
}

TNICInformation::TNICInformation(AdapterTableSource source) : source_(std::move(source)) {
  CollectAddresses();
}

std::vector<std::string> TNICInformation::ReturnInStringList() const {
  const auto count = static_cast<std::size_t>(std::clamp<std::int32_t>(numberOfNICS, 0, 16));
  return {cardIPAddress.begin(), cardIPAddress.begin() + static_cast<std::ptrdiff_t>(count)};
}

std::int32_t TNICInformation::FetchAdaptersInfo() {
  adapterInfo.reset();
  if (!source_) return -1;
  try {
    adapterInfo = source_();
  } catch (const std::exception&) {
    adapterInfo.reset();
  }
  if (!adapterInfo) return -1;
  return adapterInfo->claimedRecords;
}

void TNICInformation::CollectAddresses() {
  // The table is released on every way out, as it is only needed while collecting.
  struct Release {
    std::optional<AdapterTable>& table;
    ~Release() { table.reset(); }
  } release{adapterInfo};

  numberOfNICS = FetchAdaptersInfo();
  std::int32_t kept = 0;
  if (numberOfNICS > 0) {
    // The walk follows the records that are really there, however many the table claims.
    const std::vector<std::string>& records = adapterInfo->firstAddresses;
    const std::size_t walk = std::min(static_cast<std::size_t>(numberOfNICS), records.size());
    for (std::size_t i = 0; i < walk; ++i) {
      std::string_view text = records[i];
      text = text.substr(0, std::min(text.find('\0'), kAddressFieldLength));
      if (text.empty() || text == "0.0.0.0" || text == "127.0.0.1") continue;
      // Room for sixteen; any further address is left out.
      if (kept == static_cast<std::int32_t>(cardIPAddress.size())) break;
      cardIPAddress[static_cast<std::size_t>(kept)] = std::string(text);
      ++kept;
    }
  }
  numberOfNICS = kept;
}

}  // namespace varnex::workstation
