// Made-up tags and templates for the tree tests, the tree printers, and a plain reference build
// that stores every node (the way the trees would be built without on-demand unfolding).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/LL.h"
#include "views/Trees.h"

namespace varnex::views::testing {

// ---- Made-up objects

struct MemberSpec {
  std::string name;
  std::uint32_t type;
};

inline model::TTagObj MakeTag(std::string name, std::uint32_t typeWord,
                              std::array<std::int32_t, 3> dims = {0, 0, 0},
                              std::string program = {}) {
  model::TTagObj tag;
  tag.symbolName = std::move(name);
  tag.progamName = std::move(program);
  tag.DisassembleTypeCode(typeWord);
  tag.arrayCounts = dims;
  return tag;
}

inline model::TTagObj Marker(const std::string& program) {
  return MakeTag("Program:" + program, 0x1068);
}

// A list of tags and a list of templates, with the Structures tree built from chosen templates.
struct Controller {
  model::TagList tags;
  model::TemplateList templates;
  StructureTree structures;

  void Tag(model::TTagObj tag) { tags.push_back(std::make_unique<model::TTagObj>(std::move(tag))); }
  // Lists a template; its definition is "read" (added to the Structures tree) by Complete.
  model::TTemplateObj& Template(std::uint32_t id, std::string name,
                                std::vector<MemberSpec> members) {
    templates.Add(id);
    model::TTemplateObj& t = *model::FindTemplate(id, templates);
    t.templateName = std::move(name);
    t.memberCount = static_cast<std::uint32_t>(members.size());
    t.members.clear();
    for (auto& m : members)
      t.members.push_back({0, m.type, 0, std::move(m.name)});
    t.fetchedStructure = true;
    return t;
  }
  void Complete(std::uint32_t id) {
    model::TTemplateObj& t = *model::FindTemplate(id, templates);
    t.fetchedMembers = true;
    AddToTreeView(t, structures, templates);
  }
};

// ---- Printing a tree as indented lines (two blanks per level)

inline std::string Line(const std::string& text, int depth) {
  return std::string(static_cast<std::size_t>(depth) * 2, ' ') + text;
}

inline std::vector<std::string> WalkLines(const TreeData& tree) {
  std::vector<std::string> lines;
  tree.Walk([&](const std::string& text, int depth) { lines.push_back(Line(text, depth)); });
  return lines;
}

// Depth first through ChildCount/Child/Text, checking Parent, Row and HasChildren on the way.
inline std::vector<std::string> NavigateLines(const TreeData& tree, std::string* fault) {
  std::vector<std::string> lines;
  struct Frame {
    NodeId node;
    int depth;
  };
  std::vector<Frame> stack;
  for (std::size_t r = tree.RootCount(); r-- > 0;)
    stack.push_back({tree.Root(r), 0});
  while (!stack.empty()) {
    const Frame f = stack.back();
    stack.pop_back();
    lines.push_back(Line(tree.Text(f.node), f.depth));
    const std::size_t n = tree.ChildCount(f.node);
    if (tree.HasChildren(f.node) != (n > 0) && fault->empty()) {
      *fault = "HasChildren disagrees with ChildCount at " + tree.Text(f.node);
    }
    std::vector<Frame> children;
    for (std::size_t r = 0; r < n; ++r) {
      const NodeId c = tree.Child(f.node, r);
      if ((c == kNoNode || tree.Parent(c) != f.node || tree.Row(c) != r) && fault->empty()) {
        *fault = "Child/Parent/Row disagree under " + tree.Text(f.node);
      }
      children.push_back({c, f.depth + 1});
    }
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  return lines;
}

// ---- Reference build: every node stored, every look-up a scan in depth-first order

struct RefTree {
  struct Node {
    std::string text;
    const model::TTemplateObj* ref = nullptr;
    std::vector<int> children;
  };
  std::vector<Node> nodes;
  std::vector<int> roots;

  int Root(std::string text, const model::TTemplateObj* ref = nullptr) {
    nodes.push_back({std::move(text), ref, {}});
    roots.push_back(static_cast<int>(nodes.size()) - 1);
    return roots.back();
  }
  int Child(int parent, std::string text, const model::TTemplateObj* ref = nullptr) {
    nodes.push_back({std::move(text), ref, {}});
    const int id = static_cast<int>(nodes.size()) - 1;
    nodes[static_cast<std::size_t>(parent)].children.push_back(id);
    return id;
  }
  // The first node in depth-first order that passes `test`, with the rows leading to it.
  template <typename Test>
  std::optional<std::pair<int, std::vector<std::uint64_t>>> First(Test test) const {
    std::vector<std::uint64_t> rows;
    std::optional<std::pair<int, std::vector<std::uint64_t>>> found;
    auto visit = [&](auto& self, int n) -> bool {
      if (test(nodes[static_cast<std::size_t>(n)])) {
        found = std::make_pair(n, rows);
        return true;
      }
      const auto& children = nodes[static_cast<std::size_t>(n)].children;
      for (std::size_t r = 0; r < children.size(); ++r) {
        rows.push_back(r);
        if (self(self, children[r])) return true;
        rows.pop_back();
      }
      return false;
    };
    for (std::size_t r = 0; r < roots.size(); ++r) {
      rows.assign(1, r);
      if (visit(visit, roots[r])) return found;
    }
    return std::nullopt;
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    auto visit = [&](auto& self, int n, int depth) -> void {
      lines.push_back(Line(nodes[static_cast<std::size_t>(n)].text, depth));
      for (int c : nodes[static_cast<std::size_t>(n)].children)
        self(self, c, depth + 1);
    };
    for (int r : roots)
      visit(visit, r, 0);
    return lines;
  }
};

inline std::string RefHex(std::uint32_t v) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  do {
    s.insert(s.begin(), digits[v % 16]);
    v /= 16;
  } while (v != 0);
  if (s.size() < 2) s.insert(s.begin(), '0');
  return s;
}

inline void RefAddTemplate(const model::TTemplateObj& t, RefTree& sv,
                           const model::TemplateList& templates) {
  const int root = sv.Root(t.templateName + "--" + RefHex(t.instanceID & 0xFFF), &t);
  for (const auto& m : t.members) {
    if (m.name.rfind("ZZZZZZZZZZ", 0) == 0) continue;
    sv.Child(root, m.name + "--" + RefHex(m.dataType), model::FindTemplate(m.dataType, templates));
  }
}

inline void RefCopy(RefTree& tv, int node, const model::TTemplateObj* t, const RefTree& sv,
                    std::vector<const model::TTemplateObj*>& path) {
  const auto n =
      sv.First([&](const RefTree::Node& x) { return x.ref == t && !x.children.empty(); });
  if (!n) return;
  path.push_back(t);
  for (int c : sv.nodes[static_cast<std::size_t>(n->first)].children) {
    const auto& child = sv.nodes[static_cast<std::size_t>(c)];
    const int copy = tv.Child(node, child.text);
    if (child.ref != nullptr && std::find(path.begin(), path.end(), child.ref) == path.end()) {
      RefCopy(tv, copy, child.ref, sv, path);
    }
  }
  path.pop_back();
}

inline RefTree RefLoadTags(const model::TagList& tags, const RefTree& sv,
                           const model::TemplateList& templates) {
  RefTree tv;
  const int controller = tv.Root("Controller");
  auto structure = [&](const model::TTagObj& tag, int node) {
    if (tag.atomicTag) return;
    const model::TTemplateObj* t = model::FindTemplate(tag.masked11Bits, templates);
    if (t == nullptr) return;
    std::vector<const model::TTemplateObj*> path;
    RefCopy(tv, node, t, sv, path);
  };
  for (const auto& p : tags) {
    const model::TTagObj& tag = *p;
    if (tag.systemTag && tag.programTag) {
      tv.Root(tag.ProgramNameForProgramTag());
      continue;
    }
    if (tag.systemTag) continue;
    int parent = controller;
    if (!tag.progamName.empty()) {
      const auto found = tv.First([&](const RefTree::Node& x) { return x.text == tag.progamName; });
      if (!found) continue;
      parent = found->first;
    }
    const std::string hex = "--" + RefHex(tag.masked11Bits);
    const auto [d1, d2, d3] = tag.arrayCounts;
    if (d1 <= 0) {
      structure(tag, tv.Child(parent, tag.symbolName + hex));
      continue;
    }
    std::vector<int> elements;
    for (int i = 0; i < d1; ++i) {
      if (d3 > 0) {
        for (int j = 0; j < d2; ++j)
          for (int k = 0; k < d3; ++k)
            elements.push_back(tv.Child(parent, tag.symbolName + "[" + std::to_string(i) + "," +
                                                    std::to_string(j) + "," + std::to_string(k) +
                                                    "]" + hex));
      } else if (d2 > 0) {
        for (int j = 0; j < d2; ++j)
          elements.push_back(tv.Child(parent, tag.symbolName + "[" + std::to_string(i) + "," +
                                                  std::to_string(j) + "]" + hex));
      } else {
        elements.push_back(tv.Child(parent, tag.symbolName + "[" + std::to_string(i) + "]" + hex));
      }
    }
    for (int e : elements)
      structure(tag, e);
  }
  return tv;
}

}  // namespace varnex::views::testing
