// The benchmarks' view of their own memory, from /proc/self/status (Linux).
#pragma once

#include <fstream>
#include <string>

namespace varnex::bench {

// A line's figure in KiB ("VmRSS:", "VmHWM:", "RssAnon:" the private pages, "RssFile:" the pages
// of mapped files: the libraries' code and data, shared with other processes); -1 when the line
// is not there.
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
