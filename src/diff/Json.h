// Reading back a collection that `varnex-fetch --format json` (or the window's Save…) wrote: its
// tag list and templates, as the model holds them. Anything that is not such a document, or is
// cut short, is refused with the reason.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cip/Result.h"
#include "model/LL.h"

namespace varnex::diff {

struct Lists {
  model::TagList tags;
  model::TemplateList templates;
  bool complete = true;  // false when the collection was halted ("complete": false)
  // Written by varnex-fetch --l5x ("source": {"projectExport": ...}): no instance IDs (null),
  // the templates named by their "number".
  bool projectExport = false;
};

cip::Result<std::unique_ptr<Lists>> ReadCollectionJson(std::string_view text);

// The file's text, or why it cannot be read.
cip::Result<std::string> ReadTextFile(const std::string& path);

}  // namespace varnex::diff
