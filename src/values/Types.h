// The data types a value is made of: atomic type codes and their sizes, structures and their
// strings, and the shape of a tag's value (how many elements of how many bytes).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "cip/Result.h"
#include "model/LL.h"

namespace varnex::values {

inline constexpr std::uint32_t kBool = 0xC1;
inline constexpr std::uint32_t kSint = 0xC2;
inline constexpr std::uint32_t kInt = 0xC3;
inline constexpr std::uint32_t kDint = 0xC4;
inline constexpr std::uint32_t kLint = 0xC5;
inline constexpr std::uint32_t kUsint = 0xC6;
inline constexpr std::uint32_t kUint = 0xC7;
inline constexpr std::uint32_t kUdint = 0xC8;
inline constexpr std::uint32_t kUlint = 0xC9;
inline constexpr std::uint32_t kReal = 0xCA;
inline constexpr std::uint32_t kLreal = 0xCB;
inline constexpr std::uint32_t kDword = 0xD3;  // as an array (tag or member): 32 BOOLs a word
inline constexpr std::uint32_t kBitsPerWord = 32;
// The type field a reply names a structure with (A0 02), followed by the structure handle.
inline constexpr std::uint16_t kStructureTypeField = 0x02A0;

// Bytes of one value of an atomic type code; 0 for any other code.
std::uint32_t AtomicSize(std::uint32_t code);

// Whether the name is that of a hidden member (the host of packed BOOLs).
bool IsHiddenMember(std::string_view name);

// A string structure: a length DINT and a SINT data array, its only visible members, in that
// order; whatever the type is called. The members' indexes in the template.
struct StringLayout {
  std::size_t length = 0;
  std::size_t data = 0;
};
std::optional<StringLayout> StringLayoutOf(const model::TTemplateObj& t);

// A tag's value as a read brings it whole: elements of one type, one after another.
struct TagShape {
  bool structure = false;
  bool boolArray = false;  // a one-dimensional DWORD array, shown bit by bit
  std::uint32_t code = 0;  // atomic type code, or the template ID
  const model::TTemplateObj* templ = nullptr;
  std::vector<std::uint32_t> dims;  // empty for a tag that is not an array
  std::uint64_t elements = 1;
  std::uint64_t elementSize = 0;
  std::uint64_t Bytes() const { return elements * elementSize; }
  std::uint32_t TypeFieldSize() const { return structure ? 4 : 2; }
};
// Fails for a tag whose type's size is not known (a structure whose template was not read, a
// code that is neither atomic nor a listed template) or that holds no element.
cip::Result<TagShape> ShapeOf(const model::TTagObj& tag, const model::TemplateList& templates);

}  // namespace varnex::values
