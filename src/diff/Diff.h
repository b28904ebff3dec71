// What changed between two collections of the same controller (or two controllers): tags added,
// removed, or changed in data type or dimensions; structure types added, removed, or changed in
// size or members (their types, offsets, bits). Tags are matched by full tag path and types by
// name, never by instance ID: IDs differ between controllers and move on a download.
//
// Each side is first reduced to a Collection, from the model lists of a collection however they
// were obtained: a file of `varnex-fetch --format json` (Json.h) is one loader.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "model/LL.h"

namespace varnex::diff {

struct Tag {
  std::string path;  // Speed, Program:Main.Step
  std::string type;  // DINT, VALVE, DINT[2,3], BOOL[64]
};

struct Member {
  std::string name;
  std::string type;  // as a tag's type text; BOOL[32] for a member of packed BOOL words
  std::uint32_t offset = 0;
  std::optional<std::uint32_t> bit;  // of a BOOL member, in its host byte
  bool operator==(const Member&) const = default;
};

struct Type {
  std::string name;
  std::uint32_t size = 0;       // bytes of one instance
  std::vector<Member> members;  // the visible ones, in definition order
};

struct Collection {
  std::vector<Tag> tags;    // the addressable tags, controller scope first
  std::vector<Type> types;  // every structure type
};

// The tags a user can address (no system entries, no controller-internal "__" tags) and every
// template; a template without a name is named by its ID in hex.
Collection FromModel(const model::TagList& tags, const model::TemplateList& templates);

struct Difference {
  enum class Change { Added, Removed, Changed };
  enum class Subject { Tag, Type, Member };
  Change change = Change::Changed;
  Subject subject = Subject::Tag;
  std::string name;    // tag path, type name, or TYPE.member
  std::string before;  // description on the first side; empty when added
  std::string after;   // on the second side; empty when removed
};

// Tags first (removed and changed in the first side's order, then added in the second's), then
// types the same way, each changed type followed by its member differences.
std::vector<Difference> Compare(const Collection& before, const Collection& after);

// One line per difference: "+ Program:Main.Step2  DINT", "- Valve3  VALVE",
// "~ Speed  REAL -> LREAL", "~ type VALVE  12 bytes -> 16 bytes", "+ member VALVE.Pos  INT at 4".
void WriteText(std::ostream& out, const std::vector<Difference>& differences);
// {"same": bool, "differences": [{"change", "kind", "name", "before", "after"}...]}.
void WriteJson(std::ostream& out, const std::vector<Difference>& differences);

// How a member reads in a line: "INT at 4", "BOOL at 0 bit 3".
std::string MemberText(const Member& member);

}  // namespace varnex::diff
