// The benchmarks' view of their own memory, from /proc/self/status (Linux).
#pragma once

#include <fstream>
#include <string>

namespace varnex::bench {

// A "VmRSS:" or "VmHWM:" line's figure in KiB; -1 when the line is not there.
inline long StatusKiB(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == key) {
      long kib = 0;
      status >> kib;
      return kib;
    }
  }
  return -1;
}

}  // namespace varnex::bench
