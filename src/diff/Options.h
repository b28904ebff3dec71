// varnex-diff's command line, parsed without I/O so the tests can check it.
#pragma once

#include <string>
#include <vector>

#include "cip/Result.h"

namespace varnex::diff {

struct Options {
  enum class Format { Text, Json };
  Format format = Format::Text;
  std::string before, after;  // the two files
  bool help = false;
  bool version = false;
};

cip::Result<Options> ParseOptions(const std::vector<std::string>& args);
const char* UsageText();

// The whole run, apart from the process: writes the differences to out and messages to err;
// returns the exit status (0 the same, 1 different, 2 trouble).
int Run(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace varnex::diff
