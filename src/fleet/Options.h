// varnex-fleet's command line: one row per option (cmdline/OptionTable.h), the help made from
// the rows.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cip/Result.h"
#include "fleet/Fleet.h"

namespace varnex::fleet {

inline constexpr int kDefaultJobs = 64;

struct Options {
  std::optional<std::string> inventory;  // the file; "-" reads stdin
  std::vector<std::string> ranges;       // --range, repeatable
  bool discover = false;
  std::vector<int> route = kDefaultRoute;  // --path: of every controller without its own
  int port = 44818;
  int jobs = kDefaultJobs;
  Format format = Format::Text;
  std::optional<std::string> cacheDir;
  bool cold = false;
  bool connected = false;
  bool help = false;
  bool version = false;
};

// The options, or the message that refuses them ("--jobs: '0' is not a count (1 to 4096)").
cip::Result<Options> ParseOptions(const std::vector<std::string>& args);
const char* UsageText();

}  // namespace varnex::fleet
