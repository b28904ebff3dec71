// Small helpers shared by the files of the window logic; not for the fronts.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>

namespace varnex::fetch::internal {

// The request codes kept in lastCommand: which handler the next reply goes to.
inline constexpr std::int32_t kCodeTemplateAttributes = 3;
inline constexpr std::int32_t kCodeReadTemplate = 76;
inline constexpr std::int32_t kCodeRegisterSession = 101;
inline constexpr std::int32_t kCodeUnRegisterSession = 102;
inline constexpr std::int32_t kCodePresenceCheck = 107;
inline constexpr std::int32_t kCodeControllerTags = 207;
inline constexpr std::int32_t kCodeProgramTags = 307;

inline std::string Lower(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

inline bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && Lower(a) == Lower(b);
}

}  // namespace varnex::fetch::internal
