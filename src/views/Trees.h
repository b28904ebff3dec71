// The Tags and Structures trees as data, apart from the code that shows them.
//
// Contract used by the window logic and by both fronts (the views owner may add to it):
//   StructureTree: stored nodes, cleared before each collection, one root per template as its
//     definition completes (AddToTreeView).
//   TagsTree: rebuilt by LoadTagsTree at the end of a collection. Array elements and copied
//     structure members may be generated on demand, but every node, its text and its order are
//     exactly those of the full tree. A TagsTree owns everything it shows: it stays valid after
//     the tag and template lists and the Structures tree it was built from are cleared.
#pragma once

#include "model/LL.h"
#include "views/TreeStore.h"

namespace varnex::views {

// Adds the template's root and its visible members to the Structures tree.
void AddToTreeView(const model::TTemplateObj& t, StructureTree& tv,
                   const model::TemplateList& templates);

// Rebuilds the Tags tree from the tag list.
void LoadTagsTree(TagsTree& tv, const model::TagList& tags, const StructureTree& sv,
                  const model::TemplateList& templates);

}  // namespace varnex::views
