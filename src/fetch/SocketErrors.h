// The socket error numbers the status lines give ("Socket: 10061"): Windows Sockets numbers, the
// same on every system, in one table with their Winsock names, their meanings for messages, and
// what each socket layer is told by its system (an errno value, a Windows error, or only an
// English error text) that stands for them.
#pragma once

#include <span>
#include <string_view>

namespace varnex::fetch::wsa {

inline constexpr int kAccessDenied = 10013;
inline constexpr int kWouldBlock = 10035;
inline constexpr int kMessageTooLong = 10040;
inline constexpr int kOperationNotSupported = 10045;
inline constexpr int kAddressInUse = 10048;
inline constexpr int kAddressNotAvailable = 10049;
inline constexpr int kNetworkDown = 10050;
inline constexpr int kNetworkUnreachable = 10051;
inline constexpr int kConnectionAborted = 10053;
inline constexpr int kConnectionReset = 10054;
inline constexpr int kNoBufferSpace = 10055;
inline constexpr int kNotConnected = 10057;
inline constexpr int kTimedOut = 10060;
inline constexpr int kConnectionRefused = 10061;
inline constexpr int kHostUnreachable = 10065;
inline constexpr int kHostNotFound = 11001;

struct SocketError {
  int code;                  // the Windows Sockets number
  std::string_view name;     // its Winsock name: "WSAECONNREFUSED"
  std::string_view meaning;  // for messages: "connection refused"
};

// Every number a socket layer gives, in ascending order.
std::span<const SocketError> SocketErrors();

// "connection refused" for 10061; empty for a number not in the table.
std::string_view Meaning(int code);

// The number for an error as the system reports it: an errno value on POSIX systems, a Windows
// Sockets or Windows error on Windows; 0 for an error without one.
int FromSystemError(int native);

// The number for an English error text ("Connection refused", "Network unreachable"), for a layer
// that tells several errors apart only by their text; `fallback` for a text that names none.
int FromErrorText(std::string_view text, int fallback);

}  // namespace varnex::fetch::wsa
