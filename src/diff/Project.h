// A project export (L5X) as one side of a comparison: read with the project reader into the
// collection a controller running the project would give, plus the types the export defines
// that no tag uses (a controller may list them too, and then they are compared).
#pragma once

#include <string>
#include <string_view>

#include "cip/Result.h"
#include "diff/Diff.h"

namespace varnex::diff {

// Whether a file's text is XML (a project export) rather than JSON: its first character past a
// byte order mark and white space is '<'.
bool LooksLikeXml(std::string_view text);

// The export's collection, marked as a project export. A file that is no export, or a build
// without the reader, fails with the reason (naming the element and its line where the reader
// gives them).
cip::Result<Collection> ReadProjectExport(std::string_view text);

}  // namespace varnex::diff
