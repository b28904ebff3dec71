#include "fetch/SocketErrors.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <string>

#ifdef _WIN32
#include <winsock2.h>
#endif

namespace varnex::fetch::wsa {

namespace {

struct Row {
  SocketError error;
  // The system's own numbers for it besides the number itself (0: none): errno values on POSIX
  // systems; on Windows, where a socket error is this number, other errors filed under it.
  std::array<int, 3> native;
  // Lower-case pieces of an English error text that name it (empty: none).
  std::array<std::string_view, 2> texts;
};

#ifdef _WIN32
#define VARNEX_NATIVE(posix, windows) windows
#else
#define VARNEX_NATIVE(posix, windows) posix
#endif

// In ascending order of number.
constexpr Row kRows[] = {
    {{kAccessDenied, "WSAEACCES", "permission denied"},
     VARNEX_NATIVE((std::array<int, 3>{EACCES, EPERM, 0}),
                   (std::array<int, 3>{ERROR_ACCESS_DENIED, 0, 0})),
     {"permission", "protected"}},
    {{kWouldBlock, "WSAEWOULDBLOCK", "resource temporarily unavailable"},
     VARNEX_NATIVE((std::array<int, 3>{EWOULDBLOCK, EAGAIN, 0}),
                   (std::array<int, 3>{ERROR_RETRY, 0, 0})),
     {}},
    {{kMessageTooLong, "WSAEMSGSIZE", "message too long"},
     VARNEX_NATIVE((std::array<int, 3>{EMSGSIZE, 0, 0}), (std::array<int, 3>{})),
     {}},
    {{kOperationNotSupported, "WSAEOPNOTSUPP", "operation not supported"},
     VARNEX_NATIVE((std::array<int, 3>{EOPNOTSUPP, EAFNOSUPPORT, 0}),
                   (std::array<int, 3>{WSAEAFNOSUPPORT, 0, 0})),
     {}},
    {{kAddressInUse, "WSAEADDRINUSE", "address already in use"},
     VARNEX_NATIVE((std::array<int, 3>{EADDRINUSE, 0, 0}), (std::array<int, 3>{})),
     {"in use"}},
    {{kAddressNotAvailable, "WSAEADDRNOTAVAIL", "address not available"},
     VARNEX_NATIVE((std::array<int, 3>{EADDRNOTAVAIL, 0, 0}), (std::array<int, 3>{})),
     {"not available"}},
    {{kNetworkDown, "WSAENETDOWN", "network is down"},
     VARNEX_NATIVE((std::array<int, 3>{ENETDOWN, 0, 0}), (std::array<int, 3>{})),
     {}},
    {{kNetworkUnreachable, "WSAENETUNREACH", "network unreachable"},
     VARNEX_NATIVE((std::array<int, 3>{ENETUNREACH, 0, 0}), (std::array<int, 3>{})),
     {"network unreachable"}},
    {{kConnectionAborted, "WSAECONNABORTED", "connection aborted"},
     VARNEX_NATIVE((std::array<int, 3>{ECONNABORTED, 0, 0}), (std::array<int, 3>{})),
     {}},
    {{kConnectionReset, "WSAECONNRESET", "connection reset by the controller"},
     VARNEX_NATIVE((std::array<int, 3>{ECONNRESET, 0, 0}), (std::array<int, 3>{})),
     {"reset"}},
    {{kNoBufferSpace, "WSAENOBUFS", "no buffer space available"},
     VARNEX_NATIVE((std::array<int, 3>{ENOBUFS, ENOMEM, EMFILE}),
                   (std::array<int, 3>{ERROR_OUTOFMEMORY, WSAEMFILE, 0})),
     {}},
    {{kNotConnected, "WSAENOTCONN", "not connected"},
     VARNEX_NATIVE((std::array<int, 3>{ENOTCONN, 0, 0}), (std::array<int, 3>{})),
     {}},
    {{kTimedOut, "WSAETIMEDOUT", "connection timed out"},
     VARNEX_NATIVE((std::array<int, 3>{ETIMEDOUT, 0, 0}), (std::array<int, 3>{})),
     {"timed out"}},
    {{kConnectionRefused, "WSAECONNREFUSED", "connection refused"},
     VARNEX_NATIVE((std::array<int, 3>{ECONNREFUSED, 0, 0}), (std::array<int, 3>{})),
     {"refused"}},
    {{kHostUnreachable, "WSAEHOSTUNREACH", "host unreachable"},
     VARNEX_NATIVE((std::array<int, 3>{EHOSTUNREACH, EHOSTDOWN, 0}),
                   (std::array<int, 3>{WSAEHOSTDOWN, 0, 0})),
     {"host unreachable"}},
    {{kHostNotFound, "WSAHOST_NOT_FOUND", "host not found"}, {}, {}},
};

#undef VARNEX_NATIVE

constexpr std::array<SocketError, std::size(kRows)> ErrorsOf() {
  std::array<SocketError, std::size(kRows)> errors{};
  for (std::size_t i = 0; i < std::size(kRows); ++i)
    errors[i] = kRows[i].error;
  return errors;
}

constexpr std::array<SocketError, std::size(kRows)> kErrors = ErrorsOf();

constexpr bool Ascending() {
  for (std::size_t i = 1; i < std::size(kRows); ++i)
    if (kRows[i - 1].error.code >= kRows[i].error.code) return false;
  return true;
}
static_assert(Ascending(), "one row per number, in ascending order");

}  // namespace

std::span<const SocketError> SocketErrors() {
  return kErrors;
}

std::string_view Meaning(int code) {
  for (const Row& row : kRows)
    if (row.error.code == code) return row.error.meaning;
  return {};
}

int FromSystemError(int native) {
  if (native == 0) return 0;
  for (const Row& row : kRows) {
#ifdef _WIN32
    if (row.error.code == native) return native;
#endif
    if (std::find(row.native.begin(), row.native.end(), native) != row.native.end())
      return row.error.code;
  }
  return 0;
}

int FromErrorText(std::string_view text, int fallback) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const Row& row : kRows)
    for (const std::string_view piece : row.texts)
      if (!piece.empty() && lower.find(piece) != std::string::npos) return row.error.code;
  return fallback;
}

}  // namespace varnex::fetch::wsa
