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

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "model/LL.h"

namespace varnex::views {

using NodeId = std::uint32_t;
inline constexpr NodeId kNoNode = 0xFFFFFFFFu;

// Read-only access for the fronts (the Qt item model, the console printer).
class TreeData {
 public:
  virtual ~TreeData() = default;
  virtual std::size_t RootCount() const = 0;
  virtual NodeId Root(std::size_t row) const = 0;
  // May generate the node's children on first use.
  virtual std::size_t ChildCount(NodeId node) const = 0;
  virtual NodeId Child(NodeId node, std::size_t row) const = 0;
  virtual NodeId Parent(NodeId node) const = 0;  // kNoNode for a root
  virtual std::size_t Row(NodeId node) const = 0;
  virtual std::string Text(NodeId node) const = 0;
  // Without generating anything.
  virtual bool HasChildren(NodeId node) const = 0;
  // Every node in depth-first order with its depth (0 for roots), without keeping generated
  // nodes: for printing trees of millions of nodes.
  virtual void Walk(const std::function<void(const std::string& text, int depth)>& visit) const = 0;
  // Changes whenever the tree changes in any way other than by appending roots (each with its
  // whole subtree at once): a view that saw generation g and n roots may show the roots from n on
  // as inserted rows when the generation is still g, and must start over otherwise.
  virtual std::uint64_t Generation() const = 0;
};

class StructureTree;
class TagsTree;

// Adds the template's root and its visible members to the Structures tree.
void AddToTreeView(const model::TTemplateObj& t, StructureTree& tv,
                   const model::TemplateList& templates);

// Rebuilds the Tags tree from the tag list.
void LoadTagsTree(TagsTree& tv, const model::TagList& tags, const StructureTree& sv,
                  const model::TemplateList& templates);

}  // namespace varnex::views

// StructureTree and TagsTree are declared in TreeStore.h (views owner).
#include "views/TreeStore.h"
