#include "workstation/NICHostUnit.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h:
#include <iphlpapi.h>
#else
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <exception>
#include <memory>
#include <string_view>
#include <utility>

namespace varnex::workstation {

namespace {

// The adapter record's address field holds at most this many characters.
constexpr std::size_t kAddressFieldLength = 16;

#ifdef _WIN32
// The dotted text of an IPv4 socket address.
std::string DottedText(const sockaddr* address) {
  sockaddr_in ipv4{};
  std::copy_n(reinterpret_cast<const unsigned char*>(address), sizeof ipv4,
              reinterpret_cast<unsigned char*>(&ipv4));
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &ipv4.sin_addr, text, sizeof text) == nullptr) return {};
  return text;
}

}  // namespace

// The system's adapter table (GetAdaptersAddresses), in its order: one record per adapter, with
// its first IPv4 unicast address.
std::optional<AdapterTable> SystemAdapterTable() {
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG status = ERROR_BUFFER_OVERFLOW;
  // The table may grow between the call that sizes it and the one that fills it.
  for (int attempt = 0; attempt < 4 && status == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.assign(size, 0);
    status = ::GetAdaptersAddresses(
        AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
        nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  AdapterTable table;
  if (status == ERROR_NO_DATA) return table;
  if (status != NO_ERROR) return std::nullopt;
  for (const IP_ADAPTER_ADDRESSES* adapter =
           reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data());
       adapter != nullptr; adapter = adapter->Next) {
    std::string address;
    for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress;
         unicast != nullptr && address.empty(); unicast = unicast->Next) {
      const sockaddr* raw = unicast->Address.lpSockaddr;
      if (raw != nullptr && raw->sa_family == AF_INET &&
          unicast->Address.iSockaddrLength >= static_cast<INT>(sizeof(sockaddr_in))) {
        address = DottedText(raw);
      }
    }
    table.firstAddresses.push_back(std::move(address));
  }
  table.claimedRecords = static_cast<std::int32_t>(table.firstAddresses.size());
  return table;
}
#else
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

#endif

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
