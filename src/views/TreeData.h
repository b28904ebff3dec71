// Read-only access to a tree for the fronts (the Qt item model, the console printer): the one
// interface both trees implement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace varnex::views {

using NodeId = std::uint32_t;
inline constexpr NodeId kNoNode = 0xFFFFFFFFu;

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
};

}  // namespace varnex::views
