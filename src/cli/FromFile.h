// varnex-fetch --l5x: a project export listed as a collection, with no controller and no event
// loop. Plain C++.
#pragma once

#include <ostream>

#include "cli/Options.h"

namespace varnex::cli {

// Reads options.l5x and writes the result in options.format to `out`, the status lines to
// `status` (none: quiet). The exit code: 0 listed, 1 the result could not be written, 2 the file
// could not be read (the message on `errors`).
int ListProjectExport(const Options& options, std::ostream& out, std::ostream* status,
                      std::ostream& errors);

}  // namespace varnex::cli
