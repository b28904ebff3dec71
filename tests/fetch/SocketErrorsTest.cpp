// The table of socket error numbers: every number a socket layer gives has a meaning for the
// messages, and each system's own errors land on the same numbers.
#include "fetch/SocketErrors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

#ifdef _WIN32
#include <winsock2.h>
#endif

namespace varnex::fetch::wsa {
namespace {

TEST(SocketErrorsTest, EveryNumberTheLayersGiveHasANameAndAMeaning) {
  const int given[] = {
      kAccessDenied,      kWouldBlock,          kMessageTooLong,  kOperationNotSupported,
      kAddressInUse,      kAddressNotAvailable, kNetworkDown,     kNetworkUnreachable,
      kConnectionAborted, kConnectionReset,     kNoBufferSpace,   kNotConnected,
      kTimedOut,          kConnectionRefused,   kHostUnreachable, kHostNotFound};
  std::set<int> listed;
  for (const SocketError& e : SocketErrors()) {
    SCOPED_TRACE(e.code);
    EXPECT_TRUE(listed.insert(e.code).second) << "listed twice";
    EXPECT_TRUE(e.name.starts_with("WSA")) << e.name;
    EXPECT_EQ(Meaning(e.code), e.meaning);
  }
  for (const int code : given) {
    SCOPED_TRACE(code);
    EXPECT_TRUE(listed.count(code) == 1);
    EXPECT_FALSE(Meaning(code).empty());
  }
  EXPECT_EQ(Meaning(kConnectionRefused), "connection refused");
  EXPECT_EQ(Meaning(10999), "");
  EXPECT_EQ(Meaning(0), "");
}

TEST(SocketErrorsTest, SystemErrorsLandOnTheSameNumbersEverywhere) {
  struct Case {
    int native;
    int expected;
  };
  const Case cases[] = {
#ifdef _WIN32
      {WSAECONNREFUSED, kConnectionRefused},
      {WSAETIMEDOUT, kTimedOut},
      {WSAEHOSTUNREACH, kHostUnreachable},
      {WSAEHOSTDOWN, kHostUnreachable},
      {WSAEADDRNOTAVAIL, kAddressNotAvailable},
      {ERROR_ACCESS_DENIED, kAccessDenied},
      {ERROR_OUTOFMEMORY, kNoBufferSpace},
      {WSAEMFILE, kNoBufferSpace},
      {WSAEAFNOSUPPORT, kOperationNotSupported},
      {ERROR_RETRY, kWouldBlock},
      {WSAEFAULT, 0},
#else
      {ECONNREFUSED, kConnectionRefused},
      {ETIMEDOUT, kTimedOut},
      {EHOSTUNREACH, kHostUnreachable},
      {EHOSTDOWN, kHostUnreachable},
      {EADDRNOTAVAIL, kAddressNotAvailable},
      {EPERM, kAccessDenied},
      {ENOMEM, kNoBufferSpace},
      {EMFILE, kNoBufferSpace},
      {EAFNOSUPPORT, kOperationNotSupported},
      {EAGAIN, kWouldBlock},
      {EFAULT, 0},
      // An errno value that happens to equal a Windows Sockets number is no such error.
      {kConnectionRefused, 0},
#endif
      {0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.native);
    EXPECT_EQ(FromSystemError(c.native), c.expected);
  }
}

TEST(SocketErrorsTest, ErrorTextsNameTheirNumbers) {
  const std::pair<std::string, int> cases[] = {
      {"Connection refused", kConnectionRefused},
      {"Network unreachable", kNetworkUnreachable},
      {"Host unreachable", kHostUnreachable},
      {"Connection reset by peer", kConnectionReset},
      {"The address is protected", kAccessDenied},
      {"CONNECTION TIMED OUT", kTimedOut},
      {"Something else", -1},
      {"", -1},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(FromErrorText(text, -1), expected) << text;
}

}  // namespace
}  // namespace varnex::fetch::wsa
