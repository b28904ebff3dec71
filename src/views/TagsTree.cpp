// The Tags tree, kept as the tag list describes it and unfolded on demand.
//
// What is stored:
//   - tags_: one record per placed tag (name, type code, dimensions, the copy it gets);
//   - copies_: a snapshot of the member list under the Structures node of every template that a
//     tag copies, directly or through members; a member refers to the copy of its own template;
//   - hosts_: the stored nodes. Every root is one; so is any node that received tags (a program
//     found by text), and the nodes on the way down to one that had to be pinned. A host's
//     children are its own copied members (unless they were pinned into hosts too) followed by
//     its items: runs of tag nodes (a plain tag is a run of one, an array a run of its elements)
//     and hosts.
// Every other node is described by a Loc (a tag node and its element index, or the row of a
// member in a copy together with the chain of templates being copied above it) and is produced
// from its parent's Loc when asked for.
//
// A member whose template is already being copied on the path above it gets no children: that
// is what stops a template that contains itself, directly or through others.
//
// Ids: roots are 0..RootCount()-1; the children of any other node get a block of consecutive ids
// the first time one of them is asked for. Any change of the tree forgets the blocks.

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <limits>

#include "views/TreeStore.h"

namespace varnex::views {

namespace {

constexpr std::uint64_t kMaxRows = 0x7FFFFFFFu;  // children of one node that get ids

void AppendDecimal(std::string& out, std::uint64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// Parses a decimal index without sign or leading zeros at `pos`; advances pos.
std::optional<std::uint64_t> ParseIndex(std::string_view text, std::size_t& pos) {
  const std::size_t start = pos;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
    ++pos;
  const std::size_t length = pos - start;
  if (length == 0 || length > 10 || (length > 1 && text[start] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  std::from_chars(text.data() + start, text.data() + pos, value);
  return value;
}

}  // namespace

struct TagsTree::Impl {
  struct TagRec {
    std::uint32_t nameOffset = 0;
    std::uint32_t nameLength = 0;
    std::uint32_t typeCode = 0;
    std::uint8_t dims = 0;  // 0: a plain tag node; 1 to 3: element nodes with that many indices
    std::uint64_t d1 = 0, d2 = 0, d3 = 0;
    std::uint64_t count = 1;  // nodes of the run
    CopyId copy = kNone;
  };
  struct MemberRec {
    std::string text;
    CopyId ref = kNone;
  };
  struct CopyRec {
    std::vector<MemberRec> members;
  };
  // One link of the chain of templates being copied (innermost first when
  // walked up).
  struct PathRec {
    CopyId copy;
    std::uint32_t up;
  };
  enum class Kind : std::uint8_t { Root, Tag, Member };
  struct Loc {
    Kind kind = Kind::Root;
    std::uint32_t host = kNone;  // the stored node, when this node is one
    std::uint32_t record = 0;    // Tag: its tag record; Member: the copy holding it
    std::uint32_t row = 0;       // Member: its row in the copy; Root: its row
    std::uint32_t path = kNone;  // Member: chain of the copy holding it (that copy included)
    std::uint64_t elem = 0;      // Tag: element index
  };
  // The node's own copied members, produced on demand.
  struct Natural {
    CopyId copy = kNone;
    std::uint32_t path = kNone;
    std::uint64_t count = 0;
  };
  struct Item {
    std::uint32_t host = kNone;  // a stored node, or else a run
    std::uint32_t tag = kNone;
    std::uint64_t from = 0, to = 0;
    std::uint64_t Size() const { return host != kNone ? 1 : to - from; }
  };
  struct Host {
    Loc self;
    std::string rootText;
    CopyId natCopy = kNone;
    std::uint32_t natPath = kNone;
    bool materialized = false;  // the copied members are hosts at the head of items
    std::vector<Item> items;
    std::vector<std::uint64_t> ends;  // ends[i]: item rows through items[i]
  };
  struct Block {
    NodeId parent;
    NodeId first;
    std::uint32_t count;
    Loc parentLoc;
    Natural natural;
  };

  std::string names;
  std::vector<TagRec> tags;
  std::vector<CopyRec> copies;
  std::vector<Host> hosts;
  std::vector<std::uint32_t> roots;
  std::unordered_map<std::string, std::uint32_t> rootByText;  // first root with that text
  // Build only: the copy made of each template (by identity; never read
  // through).
  std::unordered_map<const model::TTemplateObj*, CopyId> copyOf;
  // Build only: the last text looked up, while its answer cannot have changed.
  std::string lastText;
  std::uint32_t lastHost = kNone;
  bool lastValid = false;

  mutable std::vector<PathRec> paths;
  mutable std::unordered_map<std::uint64_t, std::uint32_t> pathIndex;
  mutable std::vector<Block> blocks;  // in id order
  mutable std::unordered_map<NodeId, std::uint32_t> blockOf;
  mutable std::uint64_t nextId = 0;

  // ---- Texts

  std::string_view Name(const TagRec& t) const {
    return std::string_view(names).substr(t.nameOffset, t.nameLength);
  }

  void TagText(std::string& out, const TagRec& t, std::uint64_t elem) const {
    out.assign(Name(t));
    if (t.dims > 0) {
      out.push_back('[');
      if (t.dims == 1) {
        AppendDecimal(out, elem);
      } else if (t.dims == 2) {
        AppendDecimal(out, elem / t.d2);
        out.push_back(',');
        AppendDecimal(out, elem % t.d2);
      } else {
        AppendDecimal(out, elem / (t.d2 * t.d3));
        out.push_back(',');
        AppendDecimal(out, (elem / t.d3) % t.d2);
        out.push_back(',');
        AppendDecimal(out, elem % t.d3);
      }
      out.push_back(']');
    }
    out.append("--");
    out.append(TreeHex(t.typeCode));
  }

  // The element (0 for a plain tag) of `t` whose text is `text`.
  std::optional<std::uint64_t> MatchTagText(const TagRec& t, std::string_view text) const {
    const std::string_view name = Name(t);
    if (!text.starts_with(name)) return std::nullopt;
    std::size_t pos = name.size();
    std::uint64_t elem = 0;
    if (t.dims > 0) {
      if (pos >= text.size() || text[pos] != '[') return std::nullopt;
      ++pos;
      std::uint64_t index[3] = {0, 0, 0};
      for (int i = 0; i < t.dims; ++i) {
        if (i > 0) {
          if (pos >= text.size() || text[pos] != ',') return std::nullopt;
          ++pos;
        }
        const auto value = ParseIndex(text, pos);
        if (!value) return std::nullopt;
        index[i] = *value;
      }
      if (pos >= text.size() || text[pos] != ']') return std::nullopt;
      ++pos;
      // Each index within its length, and the element within the nodes shown;
      // checked step by step so that nothing overflows.
      const std::uint64_t lengths[3] = {t.d1, t.d2, t.d3};
      for (int i = 0; i < t.dims; ++i) {
        if (index[i] >= lengths[i]) return std::nullopt;
        elem = elem * lengths[i] + index[i];
        if (elem >= t.count) return std::nullopt;
      }
      if (elem >= t.count) return std::nullopt;
    }
    const std::string_view rest = text.substr(pos);
    if (!rest.starts_with("--") || rest.substr(2) != TreeHex(t.typeCode)) return std::nullopt;
    return elem;
  }

  std::string TextOf(const Loc& loc) const {
    switch (loc.kind) {
      case Kind::Root:
        return hosts[loc.host].rootText;
      case Kind::Tag: {
        std::string text;
        TagText(text, tags[loc.record], loc.elem);
        return text;
      }
      case Kind::Member:
        return copies[loc.record].members[loc.row].text;
    }
    return {};
  }

  bool TextIs(const Loc& loc, std::string_view text) const {
    switch (loc.kind) {
      case Kind::Root:
        return hosts[loc.host].rootText == text;
      case Kind::Tag: {
        const auto elem = MatchTagText(tags[loc.record], text);
        return elem && *elem == loc.elem;
      }
      case Kind::Member:
        return copies[loc.record].members[loc.row].text == text;
    }
    return false;
  }

  // ---- Chains of templates being copied

  std::uint32_t Intern(std::uint32_t up, CopyId copy) const {
    const std::uint64_t key = (static_cast<std::uint64_t>(up) << 32) | copy;
    const auto [it, inserted] =
        pathIndex.try_emplace(key, static_cast<std::uint32_t>(paths.size()));
    if (inserted) paths.push_back({copy, up});
    return it->second;
  }

  bool OnPath(std::uint32_t path, CopyId copy) const {
    for (; path != kNone; path = paths[path].up) {
      if (paths[path].copy == copy) return true;
    }
    return false;
  }

  // ---- Children of a Loc

  // The member's template, unless it is already being copied above it.
  CopyId MemberDescent(const Loc& loc) const {
    const CopyId ref = copies[loc.record].members[loc.row].ref;
    return ref != kNone && !OnPath(loc.path, ref) ? ref : kNone;
  }

  std::uint64_t NaturalCount(const Loc& loc) const {
    CopyId copy = kNone;
    if (loc.host != kNone) {
      const Host& h = hosts[loc.host];
      if (!h.materialized) copy = h.natCopy;
    } else if (loc.kind == Kind::Tag) {
      copy = tags[loc.record].copy;
    } else if (loc.kind == Kind::Member) {
      copy = MemberDescent(loc);
    }
    return copy == kNone ? 0 : copies[copy].members.size();
  }

  Natural NaturalOf(const Loc& loc) const {
    Natural n;
    if (loc.host != kNone) {
      const Host& h = hosts[loc.host];
      if (h.materialized) return n;
      n.copy = h.natCopy;
      n.path = h.natPath;
    } else if (loc.kind == Kind::Tag) {
      n.copy = tags[loc.record].copy;
      if (n.copy != kNone) n.path = Intern(kNone, n.copy);
    } else if (loc.kind == Kind::Member) {
      n.copy = MemberDescent(loc);
      if (n.copy != kNone) n.path = Intern(loc.path, n.copy);
    }
    if (n.copy != kNone) n.count = copies[n.copy].members.size();
    return n;
  }

  std::uint64_t ChildCountOf(const Loc& loc) const {
    std::uint64_t count = NaturalCount(loc);
    if (loc.host != kNone && !hosts[loc.host].ends.empty()) count += hosts[loc.host].ends.back();
    return count;
  }

  Loc ChildAt(const Loc& parent, const Natural& natural, std::uint64_t row) const {
    if (row < natural.count) {
      Loc loc;
      loc.kind = Kind::Member;
      loc.record = natural.copy;
      loc.row = static_cast<std::uint32_t>(row);
      loc.path = natural.path;
      return loc;
    }
    const Host& h = hosts[parent.host];
    const std::uint64_t r = row - natural.count;
    const auto it = std::upper_bound(h.ends.begin(), h.ends.end(), r);
    const auto i = static_cast<std::size_t>(it - h.ends.begin());
    const Item& item = h.items[i];
    if (item.host != kNone) return hosts[item.host].self;
    const std::uint64_t start = i == 0 ? 0 : h.ends[i - 1];
    Loc loc;
    loc.kind = Kind::Tag;
    loc.record = item.tag;
    loc.elem = item.from + (r - start);
    return loc;
  }

  // ---- Building

  void ResetIds() {
    blocks.clear();
    blockOf.clear();
    nextId = roots.size();
  }

  static void RecountEnds(Host& h) {
    h.ends.resize(h.items.size());
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < h.items.size(); ++i)
      h.ends[i] = total += h.items[i].Size();
  }

  std::uint32_t NewHost(const Loc& self) {
    const auto id = static_cast<std::uint32_t>(hosts.size());
    Host h;
    h.self = self;
    h.self.host = id;
    const Natural n = NaturalOf(self);  // self.host is not set yet: the Loc's own members
    h.natCopy = n.copy;
    h.natPath = n.path;
    hosts.push_back(std::move(h));
    return id;
  }

  // Turns the copied members of a host into hosts, so that one of them can take
  // children.
  void Materialize(std::uint32_t host) {
    if (hosts[host].materialized || hosts[host].natCopy == kNone) {
      hosts[host].materialized = true;
      return;
    }
    const CopyId copy = hosts[host].natCopy;
    const std::uint32_t path = hosts[host].natPath;
    std::vector<Item> head;
    for (std::uint32_t row = 0; row < copies[copy].members.size(); ++row) {
      Loc loc;
      loc.kind = Kind::Member;
      loc.record = copy;
      loc.row = row;
      loc.path = path;
      head.push_back({NewHost(loc), kNone, 0, 0});
    }
    Host& h = hosts[host];
    h.items.insert(h.items.begin(), head.begin(), head.end());
    h.materialized = true;
    RecountEnds(h);
  }

  // The host standing for the node at `rows` (from the roots down), creating it
  // if needed.
  std::uint32_t Pin(const std::vector<std::uint64_t>& rows) {
    std::uint32_t host = roots[rows[0]];
    for (std::size_t level = 1; level < rows.size(); ++level) {
      std::uint64_t r = rows[level];
      if (!hosts[host].materialized && hosts[host].natCopy != kNone) Materialize(host);
      Host& h = hosts[host];
      const auto it = std::upper_bound(h.ends.begin(), h.ends.end(), r);
      const auto i = static_cast<std::size_t>(it - h.ends.begin());
      const Item item = h.items[i];
      if (item.host != kNone) {
        host = item.host;
        continue;
      }
      r -= i == 0 ? 0 : h.ends[i - 1];
      const std::uint64_t elem = item.from + r;
      Loc loc;
      loc.kind = Kind::Tag;
      loc.record = item.tag;
      loc.elem = elem;
      const std::uint32_t pinned = NewHost(loc);
      std::vector<Item> split;
      if (elem > item.from) split.push_back({kNone, item.tag, item.from, elem});
      split.push_back({pinned, kNone, 0, 0});
      if (item.to > elem + 1) split.push_back({kNone, item.tag, elem + 1, item.to});
      Host& parent = hosts[host];  // NewHost may have moved the hosts
      parent.items.erase(parent.items.begin() + static_cast<std::ptrdiff_t>(i));
      parent.items.insert(parent.items.begin() + static_cast<std::ptrdiff_t>(i), split.begin(),
                          split.end());
      RecountEnds(parent);
      host = pinned;
    }
    return host;
  }

  // ---- Search in depth-first order

  struct Search {
    const Impl& tree;
    std::string_view text;
    std::vector<std::uint8_t> mayHold;  // per copy: the text may occur in it or below it
    std::vector<std::uint8_t> onPath;   // per copy: being copied on the current path
    std::vector<std::uint64_t> rows;

    Search(const Impl& t, std::string_view x) : tree(t), text(x) {
      const std::size_t n = tree.copies.size();
      mayHold.assign(n, 0);
      onPath.assign(n, 0);
      std::vector<std::vector<CopyId>> heldBy(n);
      std::vector<CopyId> pending;
      for (CopyId c = 0; c < n; ++c) {
        for (const MemberRec& m : tree.copies[c].members) {
          if (m.ref != kNone) heldBy[m.ref].push_back(c);
          if (!mayHold[c] && m.text == text) {
            mayHold[c] = 1;
            pending.push_back(c);
          }
        }
      }
      while (!pending.empty()) {
        const CopyId c = pending.back();
        pending.pop_back();
        for (const CopyId holder : heldBy[c]) {
          if (!mayHold[holder]) {
            mayHold[holder] = 1;
            pending.push_back(holder);
          }
        }
      }
    }

    // Members of `copy` (marked on the path by the caller); appends the rows of
    // the first match.
    bool InCopy(CopyId copy) {
      const auto& members = tree.copies[copy].members;
      for (std::size_t row = 0; row < members.size(); ++row) {
        rows.push_back(row);
        if (members[row].text == text) return true;
        const CopyId ref = members[row].ref;
        if (ref != kNone && !onPath[ref] && mayHold[ref]) {
          onPath[ref] = 1;
          const bool found = InCopy(ref);
          onPath[ref] = 0;
          if (found) return true;
        }
        rows.pop_back();
      }
      return false;
    }

    bool InNatural(CopyId copy, std::uint32_t path) {
      if (copy == kNone || !mayHold[copy]) return false;
      for (std::uint32_t p = path; p != kNone; p = tree.paths[p].up)
        onPath[tree.paths[p].copy] = 1;
      const bool found = InCopy(copy);
      for (std::uint32_t p = path; p != kNone; p = tree.paths[p].up)
        onPath[tree.paths[p].copy] = 0;
      return found;
    }

    // The descendants of a host, in order; appends the rows of the first match.
    bool InHost(std::uint32_t root) {
      struct Frame {
        std::uint32_t host;
        std::size_t item;  // next item to look at; kNone-like start before the members
        bool started;
      };
      std::vector<Frame> stack{{root, 0, false}};
      while (!stack.empty()) {
        Frame& f = stack.back();
        const Host& h = tree.hosts[f.host];
        const std::uint64_t natural = h.materialized ? 0 : tree.NaturalCount(h.self);
        if (!f.started) {
          f.started = true;
          if (!h.materialized && InNatural(h.natCopy, h.natPath)) return true;
        }
        if (f.item >= h.items.size()) {
          stack.pop_back();
          if (!stack.empty()) rows.pop_back();
          continue;
        }
        const std::size_t i = f.item++;
        const Item& item = h.items[i];
        const std::uint64_t start = natural + (i == 0 ? 0 : h.ends[i - 1]);
        if (item.host != kNone) {
          rows.push_back(start);
          if (tree.TextIs(tree.hosts[item.host].self, text)) return true;
          stack.push_back({item.host, 0, false});
          continue;
        }
        const TagRec& t = tree.tags[item.tag];
        const auto byText = tree.MatchTagText(t, text);
        const bool textInRun = byText && *byText >= item.from && *byText < item.to;
        if (textInRun && *byText == item.from) {
          rows.push_back(start);
          return true;
        }
        // Every node of the run holds the same members, so only the first one
        // can hold the earliest match below a node of the run.
        if (t.copy != kNone && mayHold[t.copy]) {
          rows.push_back(start);
          onPath[t.copy] = 1;
          const bool found = InCopy(t.copy);
          onPath[t.copy] = 0;
          if (found) return true;
          rows.pop_back();
        }
        if (textInRun) {
          rows.push_back(start + (*byText - item.from));
          return true;
        }
      }
      return false;
    }
  };

  std::optional<std::vector<std::uint64_t>> Find(std::string_view text) const {
    // Every node below a root has a text with "--" in it (name, "--", type), so
    // a text without it can only be a root's.
    if (text.find("--") == std::string_view::npos) {
      const auto it = rootByText.find(std::string(text));
      if (it == rootByText.end()) return std::nullopt;
      return std::vector<std::uint64_t>{hosts[it->second].self.row};
    }
    Search search(*this, text);
    for (std::size_t r = 0; r < roots.size(); ++r) {
      search.rows.assign(1, r);
      if (hosts[roots[r]].rootText == text) return search.rows;
      if (search.InHost(roots[r])) return search.rows;
    }
    return std::nullopt;
  }

  // ---- Ids

  std::optional<Loc> LocOf(NodeId id) const {
    if (id < roots.size()) return hosts[roots[id]].self;
    if (blocks.empty() || id >= nextId) return std::nullopt;
    const auto it = std::upper_bound(blocks.begin(), blocks.end(), id,
                                     [](NodeId v, const Block& b) { return v < b.first; });
    if (it == blocks.begin()) return std::nullopt;
    const Block& b = *(it - 1);
    if (id - b.first >= b.count) return std::nullopt;
    return ChildAt(b.parentLoc, b.natural, id - b.first);
  }

  const Block* BlockFor(NodeId id) const {
    if (id < roots.size()) return nullptr;
    const auto it = std::upper_bound(blocks.begin(), blocks.end(), id,
                                     [](NodeId v, const Block& b) { return v < b.first; });
    if (it == blocks.begin()) return nullptr;
    const Block& b = *(it - 1);
    return id - b.first < b.count ? &b : nullptr;
  }

  const Block* EnsureBlock(NodeId parent) const {
    const auto found = blockOf.find(parent);
    if (found != blockOf.end()) return &blocks[found->second];
    const auto loc = LocOf(parent);
    if (!loc) return nullptr;
    const std::uint64_t count = std::min(ChildCountOf(*loc), kMaxRows);
    if (count == 0 || nextId + count > kNoNode) return nullptr;  // no children, or no ids left
    Block b{parent, static_cast<NodeId>(nextId), static_cast<std::uint32_t>(count), *loc,
            NaturalOf(*loc)};
    nextId += count;
    blocks.push_back(b);
    blockOf.emplace(parent, static_cast<std::uint32_t>(blocks.size() - 1));
    return &blocks.back();
  }

  // ---- Walk

  struct Walker {
    const Impl& tree;
    const std::function<void(const std::string&, int)>& visit;
    std::vector<std::uint8_t> onPath;
    std::string text;

    void Copy(CopyId copy, int depth) {
      for (const MemberRec& m : tree.copies[copy].members) {
        visit(m.text, depth);
        if (m.ref != kNone && !onPath[m.ref]) {
          onPath[m.ref] = 1;
          Copy(m.ref, depth + 1);
          onPath[m.ref] = 0;
        }
      }
    }

    void Natural(CopyId copy, std::uint32_t path, int depth) {
      if (copy == kNone) return;
      for (std::uint32_t p = path; p != kNone; p = tree.paths[p].up)
        onPath[tree.paths[p].copy] = 1;
      Copy(copy, depth);
      for (std::uint32_t p = path; p != kNone; p = tree.paths[p].up)
        onPath[tree.paths[p].copy] = 0;
    }

    void Below(std::uint32_t root, int rootDepth) {
      struct Frame {
        std::uint32_t host;
        int depth;
        std::size_t item;
        bool started;
      };
      std::vector<Frame> stack{{root, rootDepth, 0, false}};
      while (!stack.empty()) {
        Frame& f = stack.back();
        const Impl::Host& h = tree.hosts[f.host];
        const int depth = f.depth;
        if (!f.started) {
          f.started = true;
          if (!h.materialized) Natural(h.natCopy, h.natPath, depth + 1);
        }
        if (f.item >= h.items.size()) {
          stack.pop_back();
          continue;
        }
        const Item& item = h.items[f.item++];
        if (item.host != kNone) {
          visit(tree.TextOf(tree.hosts[item.host].self), depth + 1);
          stack.push_back({item.host, depth + 1, 0, false});
          continue;
        }
        const TagRec& t = tree.tags[item.tag];
        for (std::uint64_t e = item.from; e < item.to; ++e) {
          tree.TagText(text, t, e);
          visit(text, depth + 1);
          if (t.copy != kNone) {
            onPath[t.copy] = 1;
            Copy(t.copy, depth + 2);
            onPath[t.copy] = 0;
          }
        }
      }
    }
  };
};

// ---- TagsTree

TagsTree::TagsTree() : impl_(std::make_unique<Impl>()) {}
TagsTree::~TagsTree() = default;

void TagsTree::Clear() {
  impl_ = std::make_unique<Impl>();
}

TagsTree::HostId TagsTree::AppendRoot(std::string_view text) {
  Impl& d = *impl_;
  Impl::Loc loc;
  loc.kind = Impl::Kind::Root;
  loc.row = static_cast<std::uint32_t>(d.roots.size());  // the root's row
  const std::uint32_t host = d.NewHost(loc);
  d.hosts[host].rootText = std::string(text);
  d.roots.push_back(host);
  d.rootByText.try_emplace(std::string(text), host);
  d.ResetIds();
  return host;
}

void TagsTree::AppendTag(HostId parent, const model::TTagObj& tag, bool asArray, CopyId copy) {
  Impl& d = *impl_;
  if (parent >= d.hosts.size()) return;
  Impl::TagRec t;
  t.copy = copy < d.copies.size() ? copy : kNone;
  t.typeCode = tag.masked11Bits;
  if (asArray) {
    // Elements in order, the last index fastest; a length of 0 or less gives no
    // elements.
    const std::int32_t d1 = tag.arrayCounts[0], d2 = tag.arrayCounts[1], d3 = tag.arrayCounts[2];
    std::uint64_t count = 0;
    auto product = [](std::initializer_list<std::int32_t> lengths) {
      std::uint64_t n = 1;
      for (const std::int32_t length : lengths) {
        if (length <= 0) return std::uint64_t{0};
        n = std::min<std::uint64_t>(n * static_cast<std::uint64_t>(length), kMaxElements + 1);
      }
      return n;
    };
    if (d3 > 0) {
      t.dims = 3;
      count = product({d1, d2, d3});
    } else if (d2 > 0) {
      t.dims = 2;
      count = product({d1, d2});
    } else {
      t.dims = 1;
      count = product({d1});
    }
    t.d1 = static_cast<std::uint64_t>(d1);
    t.d2 = d2 > 0 ? static_cast<std::uint64_t>(d2) : 0;
    t.d3 = d3 > 0 ? static_cast<std::uint64_t>(d3) : 0;
    t.count = std::min(count, kMaxElements);
    if (t.count == 0) return;
  }
  if (d.names.size() + tag.symbolName.size() > std::numeric_limits<std::uint32_t>::max()) return;
  t.nameOffset = static_cast<std::uint32_t>(d.names.size());
  t.nameLength = static_cast<std::uint32_t>(tag.symbolName.size());
  d.names.append(tag.symbolName);
  const auto index = static_cast<std::uint32_t>(d.tags.size());
  d.tags.push_back(t);
  Impl::Host& h = d.hosts[parent];
  h.items.push_back({kNone, index, 0, t.count});
  h.ends.push_back((h.ends.empty() ? 0 : h.ends.back()) + t.count);
  // Nodes appended elsewhere may come before the node found last in depth-first
  // order.
  if (parent != d.lastHost) d.lastValid = false;
  d.ResetIds();
}

TagsTree::CopyId TagsTree::CopyTemplateChildren(const StructureTree& sv,
                                                const model::TTemplateObj& t) {
  Impl& d = *impl_;
  const auto known = d.copyOf.find(&t);
  if (known != d.copyOf.end()) return known->second;
  // Templates reached through members are taken in as well, each once; a
  // template met again (also one that contains itself) reuses its copy.
  auto copyFor = [&d](const model::TTemplateObj* templ,
                      std::vector<const model::TTemplateObj*>& todo) {
    const auto [it, inserted] = d.copyOf.try_emplace(templ, static_cast<CopyId>(d.copies.size()));
    if (inserted) {
      d.copies.emplace_back();
      todo.push_back(templ);
    }
    return it->second;
  };
  std::vector<const model::TTemplateObj*> todo;
  const CopyId result = copyFor(&t, todo);
  while (!todo.empty()) {
    const model::TTemplateObj* templ = todo.back();
    todo.pop_back();
    const CopyId copy = d.copyOf[templ];
    const NodeId node = sv.FindTemplateNode(templ);
    if (node == kNoNode) continue;  // never read, or no visible member: nothing to copy
    std::vector<Impl::MemberRec> members;
    const std::size_t n = sv.ChildCount(node);
    members.reserve(n);
    for (std::size_t row = 0; row < n; ++row) {
      const NodeId child = sv.Child(node, row);
      const model::TTemplateObj* ref = sv.Reference(child);
      members.push_back({sv.Text(child), ref != nullptr ? copyFor(ref, todo) : kNone});
    }
    d.copies[copy].members = std::move(members);
  }
  return result;
}

TagsTree::HostId TagsTree::FindHostByText(std::string_view text) {
  Impl& d = *impl_;
  if (d.lastValid && d.lastText == text) return d.lastHost;
  const auto rows = d.Find(text);
  const std::uint32_t host = rows ? d.Pin(*rows) : kNone;
  d.lastText = std::string(text);
  d.lastHost = host;
  d.lastValid = host != kNone;
  d.ResetIds();
  return host;
}

void TagsTree::FinishBuild() {
  impl_->copyOf.clear();
  impl_->lastValid = false;
  impl_->ResetIds();
}

std::optional<std::vector<std::uint64_t>> TagsTree::FindNodeByText(std::string_view text) const {
  return impl_->Find(text);
}

NodeId TagsTree::NodeAt(const std::vector<std::uint64_t>& rows) const {
  if (rows.empty()) return kNoNode;
  NodeId id = Root(rows[0]);
  for (std::size_t i = 1; i < rows.size() && id != kNoNode; ++i)
    id = Child(id, rows[i]);
  return id;
}

std::size_t TagsTree::IdsGiven() const {
  return impl_->nextId;
}

std::size_t TagsTree::RootCount() const {
  return impl_->roots.size();
}

NodeId TagsTree::Root(std::size_t row) const {
  return row < impl_->roots.size() ? static_cast<NodeId>(row) : kNoNode;
}

std::size_t TagsTree::ChildCount(NodeId node) const {
  const auto loc = impl_->LocOf(node);
  return loc ? std::min(impl_->ChildCountOf(*loc), kMaxRows) : 0;
}

NodeId TagsTree::Child(NodeId node, std::size_t row) const {
  const Impl::Block* b = impl_->EnsureBlock(node);
  if (b == nullptr || row >= b->count) return kNoNode;
  return b->first + static_cast<NodeId>(row);
}

NodeId TagsTree::Parent(NodeId node) const {
  const Impl::Block* b = impl_->BlockFor(node);
  return b != nullptr ? b->parent : kNoNode;
}

std::size_t TagsTree::Row(NodeId node) const {
  if (node < impl_->roots.size()) return node;
  const Impl::Block* b = impl_->BlockFor(node);
  return b != nullptr ? node - b->first : 0;
}

std::string TagsTree::Text(NodeId node) const {
  const auto loc = impl_->LocOf(node);
  return loc ? impl_->TextOf(*loc) : std::string();
}

bool TagsTree::HasChildren(NodeId node) const {
  const auto loc = impl_->LocOf(node);
  return loc && impl_->ChildCountOf(*loc) > 0;
}

void TagsTree::Walk(const std::function<void(const std::string& text, int depth)>& visit) const {
  const Impl& d = *impl_;
  Impl::Walker walker{d, visit, std::vector<std::uint8_t>(d.copies.size(), 0), {}};
  for (const std::uint32_t root : d.roots) {
    visit(d.hosts[root].rootText, 0);
    walker.Below(root, 0);
  }
}

}  // namespace varnex::views
