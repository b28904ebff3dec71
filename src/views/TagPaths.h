// Full tag paths: the names by which an engineer addresses a tag, an array element or a member
// in an HMI, a historian or a script, with the type text of each.
//
//   Speed                      a controller-scope tag
//   Program:MainProgram.Step   a tag of the program MainProgram
//   Grid[1,2]                  an element of a two-dimensional array
//   V1.Pos                     a member of a structure tag
//   Skids[0].V[1].Open         members and elements nested
//
// A BOOL array, which the controller lists as 32-bit words (type 0xD3) both as a tag and as a
// structure member, is addressed bit by bit: Flags[0] to Flags[31] for 32 BOOLs, each a BOOL.
// Arrays are listed as a whole (type text with its dimensions: DINT[2,3], VALVE[2], BOOL[32]) and
// then element by element, members that are arrays included.
//
// Left out, as nothing can address them: system entries (program, task, map, routine and
// connection markers: bit 12 of the type word), tags whose names begin with two underscores (the
// controller's own hidden tags), and the hidden host members of packed BOOLs (names beginning
// with ten Z).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cip/Vocabulary.h"
#include "model/AtomicTypes.h"
#include "model/LL.h"
#include "values/Value.h"

namespace varnex::views {

inline constexpr std::uint32_t kBoolCode = model::kBool;
inline constexpr std::uint32_t kBoolWordsCode = model::kDword;  // as an array, packed BOOLs
inline constexpr std::uint32_t kBitsPerBoolWord = model::kBitsPerDword;

// ---- How a path is written: one rule for the path list below and for the Tags tree.
// The scope of a program's tags, "Program:Name".
std::string ProgramScopePath(std::string_view program);
// A tag's name after the path of its scope: "Speed" in the controller scope (an empty path),
// "Program:Main.Speed" in a program's.
void AppendTagName(std::string& path, std::string_view name);
// A structure member's name after the path of its structure: ".Speed".
void AppendMemberName(std::string& path, std::string_view name);
// The index of an array's element after the array's path, from the element's position in the
// array, the last dimension running fastest: "[i]", "[i,j]" or "[i,j,k]" for `dims` 1 to 3, with
// `d2` and `d3` the lengths of the second and third dimension.
void AppendElementIndex(std::string& path, int dims, std::uint64_t d2, std::uint64_t d3,
                        std::uint64_t element);

// "BOOL", "SINT", ... "LREAL", "DWORD" for an atomic type code; none for any other code.
using model::AtomicTypeName;
// The decimal digits of a value, appended.
void AppendDecimal(std::string& out, std::uint64_t value);
// Four upper-case hex digits at least: the type text of a code with no known name.
std::string TypeCodeText(std::uint32_t code);

// Whether a symbol entry is something a user can address (see above).
bool IsAddressableTag(const model::TTagObj& tag);
// Whether a template member is shown and addressable (not a hidden BOOL host).
bool IsVisibleMember(std::string_view memberName);

// ---- The walk below a tag, one rule for every list of paths. Each step writes the part's path
// after `path` and gives it to `visit`; `path` is as it was when the step returns.
// The elements 0 to count - 1 of an array with `dims` dimensions (see AppendElementIndex):
// visit(element, path).
template <typename Visit>
void ForEachElement(std::string& path, int dims, std::uint64_t d2, std::uint64_t d3,
                    std::uint64_t count, Visit&& visit) {
  const std::size_t base = path.size();
  for (std::uint64_t e = 0; e < count; ++e) {
    path.resize(base);
    AppendElementIndex(path, dims, d2, d3, e);
    visit(e, path);
  }
  path.resize(base);
}
// The members of a structure that are shown (IsVisibleMember), in the template's order:
// visit(member, path).
template <typename Visit>
void ForEachVisibleMember(const model::TTemplateObj& structure, std::string& path, Visit&& visit) {
  const std::size_t base = path.size();
  for (const model::templateMember& m : structure.members) {
    if (!IsVisibleMember(m.name)) continue;
    path.resize(base);
    AppendMemberName(path, m.name);
    visit(m, path);
  }
  path.resize(base);
}
// The structures open on the way down a walk: a template already open (one that holds itself)
// is not entered again.
class OpenStructures {
 public:
  // Whether `t` may be entered; once entered it stays open until Leave.
  bool Enter(const model::TTemplateObj* t);
  void Leave() { open_.pop_back(); }

 private:
  std::vector<const model::TTemplateObj*> open_;
};

// The addressable tags scope by scope, in the Tags tree's order: the controller scope first (with
// or without tags), then each program in the order of its first marker. Tags of a program without
// a marker, and markers without a name, are left out, as the Tags tree leaves them out. Each tag
// comes with its full path ("Speed", "Program:Main.Speed"), in the order the list holds them.
class TagScopeVisitor {
 public:
  virtual ~TagScopeVisitor() = default;
  // `program` is empty for the controller scope.
  virtual void BeginScope(std::string_view program) = 0;
  virtual void EndScope() = 0;
  virtual void Tag(const model::TTagObj& tag, std::string path) = 0;
};
void WalkTagScopes(const model::TagList& tags, TagScopeVisitor& visitor);

// Every addressable path of the collection, with its type text, in the Tags tree's order: the
// controller-scope tags, then the tags of each program in the order of the program markers. Tags
// of a program without a marker are left out, as the Tags tree leaves them out.
using PathVisitor = std::function<void(const std::string& path, const std::string& typeText)>;
void ForEachTagPath(const model::TagList& tags, const model::TemplateList& templates,
                    const PathVisitor& visit);
// The same, with the part of its tag's value that each path stands for (none where the tag has
// no value in the map, or the value has no such part).
using PathValueVisitor = std::function<void(const std::string& path, const std::string& typeText,
                                            const values::Value* value)>;
void ForEachTagPath(const model::TagList& tags, const model::TemplateList& templates,
                    const values::ValueMap& values, const PathValueVisitor& visit);

// The type text of a template member: its type name with "[n]" for an array member. The second
// form is given the member's structure type (none when atomic or not listed).
std::string MemberTypeText(const model::templateMember& member,
                           const model::TemplateList& templates);
std::string MemberTypeText(const model::templateMember& member,
                           const model::TTemplateObj* structure);
// The type name of a tag (no dimensions) and its dimensions text ("2,3"; for a BOOL array the
// number of BOOLs; empty when it is not an array).
std::string TagTypeName(const model::TTagObj& tag, const model::TemplateList& templates);
std::string TagDimensions(const model::TTagObj& tag);

}  // namespace varnex::views
