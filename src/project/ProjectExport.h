// A project export (L5X, the XML export of a Logix project) read into what a controller running
// that project would list: its tags (controller and program scope), the structure types they use
// laid out as the controller lays them out (byte offsets, the hidden hosts of BOOL members,
// sizes), alias tags resolved to what they stand for, and the descriptions the export carries.
//
// Plain C++ over pugixml; both the client and the simulator read exports through it. A file
// that is not a well-formed export of a controller or a program is refused with a message that
// names the element at fault and its line; what the export holds and no controller listing
// would show (module I/O tags, protected add-on instructions, types whose layout an export
// does not give) is left out and named in `leftOut`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace varnex::project {

// A file that cannot be read as a project export; the message names the element and its line.
class ReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Access : std::uint8_t { ReadWrite = 0, ReadOnly = 2, None = 3 };

// "Read/Write", "Read Only", "None".
const char* AccessText(Access access);

// A member of a structure type as the export declares it.
struct DeclaredMember {
  std::string name;
  std::string type;         // as written: "DINT", "TIMER", "MyType"; BIT members give "BOOL"
  std::uint32_t array = 0;  // element count; 0: a single value
  bool hidden = false;
  // A BOOL member that is bit `bitNumber` of the earlier member `target` (how an export lists
  // the BOOLs of a user type, with their hidden SINT hosts among the members).
  std::string target;
  std::uint32_t bitNumber = 0;
  std::string description;
};

// A member as the controller lays it out (and a template definition lists it).
struct Member {
  std::string name;  // hidden hosts begin with kHiddenPrefix
  // The atomic type code (0xC1 BOOL ... 0xD3 DWORD), or 0 for a structure (`type` says which).
  std::uint16_t atomic = 0;
  int type = -1;  // index into Export::types for a structure member
  bool array = false;
  std::uint32_t info = 0;  // bit number of a BOOL, element count of an array, else 0
  std::uint32_t offset = 0;
  std::string description;
};

struct DataType {
  enum class Kind : std::uint8_t { Predefined, User, AddOnInstruction };
  std::string name;
  Kind kind = Kind::User;
  // The id a controller gives the predefined types it defines (TIMER 0x0F83 ...); user types get
  // theirs from the controller that downloads the project, so the export has none.
  std::optional<std::uint16_t> controllerId;
  std::string description;
  std::vector<DeclaredMember> declared;  // empty for a predefined type
  std::vector<Member> members;
  std::uint32_t structureSize = 0;
  // What a controller reports as the definition's size in 32-bit words.
  std::uint32_t definitionWords = 0;
};

struct Tag {
  std::string name;
  // The type: an atomic code (with `type` -1) or a structure (`type` an index into
  // Export::types). For an alias tag, the type of what it stands for.
  std::uint16_t atomic = 0;
  int type = -1;
  std::string typeName;              // as the export names it, or what the alias stands for
  std::vector<std::uint32_t> dims;   // up to three; a BOOL array counts its BOOLs
  std::optional<std::uint32_t> bit;  // an alias tag of one bit: the bit's number in its word
  std::string aliasFor;              // empty for a base tag
  std::string usage;                 // TagType: "Base", "Produced", "Consumed", "Alias"
  Access access = Access::ReadWrite;
  bool constant = false;
  std::string description;
  // The <Data> without Format (the tag's bytes as the controller holds them), when given and
  // well formed.
  std::optional<std::string> data;
};

// Memory for the blocks of the scopes' tag lists, apart from the C library's heap: blocks come
// from regions of 1 MiB of their own (a large block, as a long list's index, from a mapping of
// its own), and a region goes back to the system with its last block. A list read whole and then
// listed from its front, as a collection lists it, so leaves no holes in the heap under what is
// made from it. Throws std::bad_alloc.
void* AllocateTagBlock(std::size_t bytes);
void FreeTagBlock(void* block, std::size_t bytes) noexcept;

template <class T>
struct TagBlockAllocator {
  using value_type = T;
  TagBlockAllocator() noexcept = default;
  template <class U>
  TagBlockAllocator(const TagBlockAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(AllocateTagBlock(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { FreeTagBlock(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const TagBlockAllocator<U>&) const noexcept {
    return true;
  }
};

// The tags of one scope, in the order of the file. A deque, so that whoever lists them can let
// each go as soon as it is listed (pop_front gives its block back) and the list and what is made
// from it are never both held whole.
using ScopeTags = std::deque<Tag, TagBlockAllocator<Tag>>;

struct Program {
  std::string name;
  std::string description;
  ScopeTags tags;
  std::vector<std::string> routines;
};

struct Export {
  std::string targetType;  // "Controller" or "Program"
  std::string controllerName;
  std::string processorType;
  std::optional<std::uint8_t> majorRev, minorRev;
  // The predefined types first, then every user type and add-on instruction that can be laid
  // out, each after the types it holds.
  std::vector<DataType> types;
  ScopeTags tags;  // controller scope
  std::vector<Program> programs;
  std::vector<std::string> tasks;
  // What is left out, one line per element, each naming it.
  std::vector<std::string> leftOut;
  // Tags whose <Data> could not be kept (only read with ReadOptions::data).
  std::vector<std::string> dataNotes;
};

// Hidden members that hold BOOL members begin with this (kept apart from the client's model for
// the reason given in ExportTypes.h).
inline constexpr std::string_view kHiddenPrefix = "ZZZZZZZZZZ";
// Past this a file is no project export (whole-controller exports of large plants run to some
// hundreds of MiB).
inline constexpr std::size_t kMaxFileBytes = std::size_t{1024} << 20;
// What the XML reader may take in memory while reading.
inline constexpr std::size_t kXmlMemoryLimit = std::size_t{4} << 30;

struct ReadOptions {
  std::size_t memoryLimit = kXmlMemoryLimit;
  bool data = false;  // keep each tag's <Data> (the simulator serves it as the tag's value)
  // List the modules' I/O tags ("Local:1:I", "Adapter:O") in the controller scope, each with
  // the type its decorated data gives ("AB:1769_IQ16:I:0"), laid out as a user type is. Only
  // types whose layout that settles are listed (no BOOL members, which a module type places
  // as it likes), and only tags whose data, when given, fills the type exactly; the others
  // are left out and named.
  bool moduleTags = false;
};

// Throws ReadError.
Export Read(std::string_view xml, const ReadOptions& options = {});
// The file's name leads every message.
Export ReadFile(const std::string& path, const ReadOptions& options = {});

// The size of one element of the type: an atomic type's bytes or a structure's size.
std::uint32_t ElementSize(const Export& e, std::uint16_t atomic, int type);
// The name of an atomic type code, or nullptr.
const char* AtomicName(std::uint16_t code);

// Case-insensitive (ASCII), as a controller compares names.
bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace varnex::project
