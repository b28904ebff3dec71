// What changed between two collections of the same controller (or two controllers): tags added,
// removed, or changed in data type or dimensions; structure types added, removed, or changed in
// size or members (their types, offsets, bits). Tags are matched by full tag path and types by
// name, never by instance ID: IDs differ between controllers and move on a download.
//
// Each side is first reduced to a Collection, from the model lists of a collection however they
// were obtained: a file of `varnex-fetch --format json` (Json.h) is one loader, a project export
// (Project.h) the other.
//
// A project export set against a controller's collection is a question of its own: does the
// controller run the project? What only a running controller can have (the I/O tags of its
// modules, its own "__" tags, the types they use) and what only an export has by nature (types
// that no tag uses, which a controller may leave unlisted) are then kept apart from the
// differences, in sections of their own, and do not make the two differ.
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
  std::vector<Tag> tags;       // the addressable tags, controller scope first
  std::vector<Type> types;     // every structure type
  std::vector<Tag> ownTags;    // the controller's own "__" tags, never compared
  bool projectExport = false;  // read from a project export rather than from a controller
};

// The tags a user can address (no system entries; the controller-internal "__" tags go to
// ownTags) and every template; a template without a name is named by its ID in hex.
Collection FromModel(const model::TagList& tags, const model::TemplateList& templates);

// A tag of a module's I/O ("Local:1:I", "Rack2:3:O"): a controller-scope name with a colon,
// which no tag a user declares can have.
bool IsModuleTag(const std::string& path);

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

// Something only one side has by nature: a tag (with its type) or a type (with its size).
struct Aside {
  Difference::Subject subject = Difference::Subject::Tag;
  std::string name;
  std::string detail;  // the tag's type, or the type's size ("12 bytes")
  bool operator==(const Aside&) const = default;
};

struct Comparison {
  std::vector<Difference> differences;
  // A project export against a controller's collection (one side each): the sections below are
  // written, even empty.
  bool projectAgainstController = false;
  std::vector<Aside> onlyInController;  // module I/O tags, "__" tags, the types only they use
  std::vector<Aside> onlyInProject;     // types that no differing tag uses
};

// Compare, and when one side is a project export and the other is not, what only one of them
// can have by nature taken out of the differences into the two sections.
Comparison CompareSides(const Collection& before, const Collection& after);

// The differences as above; for a project export against a controller, then the two sections:
// a heading line each and an indented line per item ("  Local:1:I  MODULE:I:0",
// "  type MODULE:I:0  12 bytes").
void WriteComparisonText(std::ostream& out, const Comparison& comparison);
// As above, with "onlyInController" and "onlyInProject" ([{"kind", "name", "detail"}...]) after
// "differences" for a project export against a controller.
void WriteComparisonJson(std::ostream& out, const Comparison& comparison);

// How a member reads in a line: "INT at 4", "BOOL at 0 bit 3".
std::string MemberText(const Member& member);

}  // namespace varnex::diff
