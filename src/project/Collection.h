// A project export as a collection: the tag list, the template list and the two trees a
// controller running the project would give, so that everything that shows or writes a
// collection shows and writes it. A project export has no instance IDs and no structure
// handles: they stay 0 here, and the writers say so (views::Source). Structure types get
// numbers of the reader's own (the predefined ones their controller ids) so that tags and
// members can name them.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/LL.h"
#include "project/ProjectExport.h"
#include "views/Export.h"
#include "views/TreeStore.h"

namespace varnex::project {

struct Collection {
  std::string file;
  model::TagList tags;
  model::TemplateList templates;
  views::StructureTree structures;
  views::TagsTree tagsTree;
  std::vector<views::StatusLine> status;
  views::Source source;
  // Tags' descriptions by full tag path ("Speed", "Program:Main.Step"); only those that have one.
  std::unordered_map<std::string, std::string> descriptions;

  // The description of the tag with that full path, or "".
  std::string TagDescription(const std::string& path) const;
};

// Whether the collection gets its Tags and Structures trees. A writer of the tag list alone (CSV,
// paths, the tag imports, a comparison) has no use for them; they then stay empty, and making
// the collection takes less time and memory.
enum class Trees { Make, Skip };

// Lists what the export holds as a controller would list it. Status lines say where the data
// came from and what was left out.
std::unique_ptr<Collection> MakeCollection(const Export& e, const std::string& file,
                                           Trees trees = Trees::Make);
// The same, letting go of the export's tags as they are listed and of its types once they are
// templates (what is left of `e` is its identity, programs without their tags, tasks and what
// was left out).
std::unique_ptr<Collection> MakeCollection(Export&& e, const std::string& file,
                                           Trees trees = Trees::Make);

// Reads the file and makes the collection; throws ReadError.
std::unique_ptr<Collection> OpenProjectExport(const std::string& file, Trees trees = Trees::Make);

}  // namespace varnex::project
