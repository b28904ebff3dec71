// The two trees behind the tabs "Structures" and "Tags".
//
// StructureTree keeps every node: one root per template, its visible members beneath it. It is
// small (a few thousand nodes on the largest controllers).
//
// TagsTree is large: every array element and every copied structure member is a node, so a
// real controller gives millions of them. It keeps only what the tag list says: the roots, one
// run per tag (a plain tag node, or the element nodes of an array, under its parent), and a
// snapshot of the member lists of the templates it copies. Element nodes and copied members are
// produced when somebody asks for them, with the texts and the order that copying every node
// would give. Node ids handed out through TreeData are plain sequential numbers, given to the
// children of a node the first time one of them is asked for.
//
// Both trees are read through TreeData only once they are built; building is single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/LL.h"
#include "views/TreeData.h"

namespace varnex::views {

// Hex of a node text: upper case, at least two digits, no prefix.
std::string TreeHex(std::uint32_t value);

// What a node of the Structures tree stands for, as the details line shows it: a template (a
// root) or one of its members (a row below it).
struct StructureNodeDetails {
  static constexpr std::size_t kNoMember = static_cast<std::size_t>(-1);
  std::string typeName;            // the template's name
  std::uint32_t templateId = 0;    // its instance ID, as listed
  std::size_t member = kNoMember;  // a member row: its position in the template's members
  std::string memberName;          // a member row: the member's name
  bool IsMember() const { return member != kNoMember; }
};

class StructureTree final : public TreeData {
 public:
  StructureTree() = default;
  StructureTree(const StructureTree&) = delete;
  StructureTree& operator=(const StructureTree&) = delete;

  void Clear();
  // `details`: what the node stands for (the text is only how it shows).
  NodeId AppendRoot(std::string text, const model::TTemplateObj* ref,
                    StructureNodeDetails details = {});
  NodeId AppendChild(NodeId parent, std::string text, const model::TTemplateObj* ref,
                     StructureNodeDetails details = {});
  // What the node stands for; empty for a node that is not in the tree.
  const StructureNodeDetails& Details(NodeId node) const;

  std::size_t NodeCount() const { return nodes_.size(); }
  // The template a node refers to, or none. Only compared, never read through: the templates
  // are freed at the start of a collection just before this tree is cleared.
  const model::TTemplateObj* Reference(NodeId node) const;
  // First node in depth-first order that refers to `t` and has at least one child.
  NodeId FindTemplateNode(const model::TTemplateObj* t) const;

  std::size_t RootCount() const override { return roots_.size(); }
  NodeId Root(std::size_t row) const override;
  std::size_t ChildCount(NodeId node) const override;
  NodeId Child(NodeId node, std::size_t row) const override;
  NodeId Parent(NodeId node) const override;
  std::size_t Row(NodeId node) const override;
  std::string Text(NodeId node) const override;
  bool HasChildren(NodeId node) const override;
  void Walk(const std::function<void(const std::string& text, int depth)>& visit) const override;
  std::uint64_t Generation() const override { return generation_; }

 private:
  struct Node {
    std::string text;
    const model::TTemplateObj* ref = nullptr;
    StructureNodeDetails details;
    NodeId parent = kNoNode;
    std::uint32_t row = 0;
    std::vector<NodeId> children;
  };
  bool Valid(NodeId node) const { return node < nodes_.size(); }
  bool PrecedesInDepthFirst(NodeId a, NodeId b) const;

  std::vector<Node> nodes_;
  std::vector<NodeId> roots_;
  std::unordered_map<const model::TTemplateObj*, NodeId> templateNodes_;
  std::uint64_t generation_ = 0;
};

// The first node of the Structures tree in depth-first order that refers to `t` and has at
// least one child, or kNoNode.
NodeId FindTemplateNode(const model::TTemplateObj& t, const StructureTree& sv);

// What the window's details line shows for a node of the Tags tree.
struct NodeDetails {
  enum class Kind { Root, Tag, Element, Member };
  Kind kind = Kind::Root;
  std::string path;        // full tag path (TagPaths.h); empty for "Controller"
  std::string name;        // the last part of the path: a tag's name, an element, a member
  std::string typeText;    // with the dimensions of an array: "DINT[2,3]"; empty for a root
  std::string dimensions;  // "2,3" for an array tag, the element count of an array member
  std::optional<std::uint32_t> instanceId;  // of the tag the node belongs to
  // Of the tag the node belongs to, when the symbol list carried them.
  std::optional<std::uint8_t> externalAccess;
  std::optional<bool> alias;
  std::optional<std::uint32_t> offset;  // a member's byte offset in its structure
  std::optional<std::uint32_t> bit;     // a BOOL member's bit number
  // The BOOLs that an element of a BOOL array (a 32-bit word) holds: first and count.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> bools;
  // The full path of the tag the node is or lies below ("Speed", "Program:Main.Step"), without
  // element or member; empty for a root. For an element of an array tag, or a node below one,
  // the element's position in the array (a BOOL array: the 32-bit word's).
  std::string tagPath;
  std::optional<std::uint64_t> element;
};

class TagsTree final : public TreeData {
 public:
  // A node of the tree under construction that tags can be appended to.
  using HostId = std::uint32_t;
  // The copy of one template's members (an index into the tree's own snapshot).
  using CopyId = std::uint32_t;
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  // An array shows at most this many elements (node rows are counted in 31 bits).
  static constexpr std::uint64_t kMaxElements = 0x7FFFFFFFu;

  TagsTree();
  ~TagsTree() override;
  TagsTree(const TagsTree&) = delete;
  TagsTree& operator=(const TagsTree&) = delete;

  void Clear();

  // ---- Building (LoadTagsTree and the operations it calls)
  // Room for this many tags, so a large listing is not copied as it grows.
  void ReserveTags(std::size_t tags);
  HostId AppendRoot(std::string_view text);
  // Appends the tag's node (asArray false) or the nodes of its array elements under `parent`;
  // each of them gets the members of `copy` (kNone: none) beneath it.
  // `typeName` is the tag's type name without dimensions (TagTypeName).
  void AppendTag(HostId parent, const model::TTagObj& tag, bool asArray, CopyId copy,
                 std::string_view typeName = {});
  // The copy of the members under the Structures node of `t`; the same template gives the same
  // copy. Referenced templates are taken into the snapshot as well.
  CopyId CopyTemplateChildren(const StructureTree& sv, const model::TTemplateObj& t);
  // The node that FindNodeByText finds, made ready to take children; kNone when there is none.
  HostId FindHostByText(std::string_view text);
  // Drops what only the build needs (the references into the Structures tree).
  void FinishBuild();

  // ---- Reading
  // Rows from the roots down to the first node in depth-first order whose text is `text`.
  std::optional<std::vector<std::uint64_t>> FindNodeByText(std::string_view text) const;
  // The node id of a row path (as FindNodeByText gives), or kNoNode.
  NodeId NodeAt(const std::vector<std::uint64_t>& rows) const;
  // Ids handed out so far (roots included): what the on-demand presentation has generated.
  std::size_t IdsGiven() const;

  // ---- Full tag paths of the nodes (TagPaths.h). An element of a BOOL array, which holds 32
  // BOOLs, has the array's path; a member that is an array has the member's path.
  std::string Path(NodeId node) const;
  NodeDetails Details(NodeId node) const;
  // Nodes whose path contains `text` (ASCII letters' case ignored), in depth-first order. The
  // search works on the stored runs and copies, so it costs far less than visiting every node.
  std::uint64_t CountPathMatches(std::string_view text) const;
  // Rows from the roots down to the k-th (from 0) of those nodes; none when there are fewer.
  std::optional<std::vector<std::uint64_t>> PathMatch(std::string_view text, std::uint64_t k) const;

  std::size_t RootCount() const override;
  NodeId Root(std::size_t row) const override;
  std::size_t ChildCount(NodeId node) const override;
  NodeId Child(NodeId node, std::size_t row) const override;
  NodeId Parent(NodeId node) const override;
  std::size_t Row(NodeId node) const override;
  std::string Text(NodeId node) const override;
  bool HasChildren(NodeId node) const override;
  void Walk(const std::function<void(const std::string& text, int depth)>& visit) const override;
  std::uint64_t Generation() const override { return generation_; }

 private:
  struct Impl;
  std::uint64_t generation_ = 0;
  std::unique_ptr<Impl> impl_;
};

// The Tags tree operations, with the tag as a parameter (the model knows nothing of views).
void AddToTreeView(const model::TTagObj& tag, TagsTree& tv, const StructureTree& sv,
                   const model::TemplateList& templates, TagsTree::HostId controllerNode);
void AddToTreeViewArray(const model::TTagObj& tag, TagsTree& tv, const StructureTree& sv,
                        const model::TemplateList& templates, TagsTree::HostId inNode);
// The members a node of this tag (or each of its elements) gets: kNone for an atomic tag or a
// template that is not listed.
TagsTree::CopyId CheckForTagIsStructure(const model::TTagObj& tag, TagsTree& tv,
                                        const StructureTree& sv,
                                        const model::TemplateList& templates);
// The first node of the Tags tree in depth-first order whose text is `text`, or kNoNode.
NodeId FindNodeByText(std::string_view text, const TagsTree& tv);

}  // namespace varnex::views
