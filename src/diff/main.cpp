// varnex-diff: what changed between two collections saved with varnex-fetch --format json.
#include <cstdio>
#include <iostream>

#include "VarnexVersion.h"
#include "diff/Options.h"

int main(int argc, char* argv[]) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const auto options = varnex::diff::ParseOptions(args);
  if (!options) {
    std::cerr << "varnex-diff: " << options.Error() << " (see --help)\n";
    return 2;
  }
  if (options->help) {
    std::cout << varnex::diff::UsageText();
    return 0;
  }
  if (options->version) {
    std::cout << "varnex-diff " << varnex::kVersionText << '\n';
    return 0;
  }
  return varnex::diff::Run(*options, std::cout, std::cerr);
}
