// A socket error's status line as a message of varnex-fetch, with the meaning of its number (the
// table of numbers and meanings is fetch/SocketErrors.h).
#pragma once

#include <string>
#include <string_view>

#include "fetch/SocketErrors.h"

namespace varnex::cli {

// "connection refused" for 10061; empty for a number without a known meaning.
inline std::string_view SocketErrorMeaning(int code) {
  return fetch::wsa::Meaning(code);
}

// A status line as a message: "Socket: 10061" becomes "Socket: 10061 (connection refused)"; any
// other line is left as it is.
std::string WithSocketErrorMeaning(const std::string& line);

}  // namespace varnex::cli
