// Small helpers shared by the files of the window logic; not for the fronts.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>

namespace varnex::fetch::internal {

inline std::string Lower(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

inline bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && Lower(a) == Lower(b);
}

}  // namespace varnex::fetch::internal
