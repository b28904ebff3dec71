// What a collection reads: tags, structure templates and their members, the symbol type word,
// and the template list with its look-ups. Also the steps of a collection.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace varnex::model {

// The steps of one collection, in declared order (one byte).
enum class FetchCycle : std::uint8_t {
  FCNoAction,
  FCOpenConnection,
  FCCheckCPUPresent,
  FCRegisterSession,
  FCFetchControllerTags,
  FCFetchProgramTags,
  FCFetchTemplateSize,
  FCFetchTemplateMembers,
  FCUnRegisterSession,
  FCCloseConnection,
  FCLoadTagsTree,
  FCFetchValues,  // after the lists, when the values were asked for
};

struct templateMember {
  std::uint32_t info = 0;      // bit number of a BOOL, element count of an array, else 0
  std::uint32_t dataType = 0;  // type word AND 0x0FFF
  std::uint32_t offset = 0;    // byte offset in the structure
  std::string name;            // "ZZZZZZZZZZ..." = hidden member
};

using TMemberArray = std::vector<templateMember>;

class TTagObj {
 public:
  std::string symbolName;
  std::string progamName;  // program scope only, without "Program:"
  std::uint32_t symbolType = 0;
  std::uint32_t instanceID = 0;
  std::uint32_t masked11Bits = 0;  // twelve bits: data type code or template ID
  std::uint32_t arrayCount = 0;
  bool systemTag = false;
  bool atomicTag = false;
  bool programTag = false;
  std::array<std::int32_t, 3> arrayCounts{};
  // Read only when the symbol list asked for them (a connected collection of a controller that
  // knows them); none otherwise, and then nothing is known of them.
  std::optional<std::uint32_t> softwareControl;  // attribute 6
  std::optional<std::uint8_t> externalAccess;    // attribute 10
  // A collection holds one of these for every tag, so nothing is kept here that the others give:
  // the name of the program a program tag marks is that of the tag, a project export's
  // descriptions are kept by its collection (views::Source).

  // The fields by their meaning, for code outside the model.
  // The program of a program-scope tag; empty for a controller-scope tag.
  const std::string& ProgramName() const { return progamName; }
  // The type word's low twelve bits: an atomic tag's data type code, a structure tag's template
  // ID.
  std::uint32_t TypeCode() const { return masked11Bits; }
  // How many dimensions the tag has: 0 to 3.
  std::uint32_t DimensionCount() const { return arrayCount; }

  // Takes the type word apart; symbolName must be set first.
  void DisassembleTypeCode(std::uint32_t inCode);
  // The program a program tag ("Program:Main") marks: everything after "Program:", possibly
  // nothing; "" for any other tag.
  std::string ProgramNameForProgramTag() const;
};

class TTemplateObj {
 public:
  std::uint32_t instanceID = 0;
  std::uint32_t att1 = 0;         // structure handle
  std::uint32_t memberCount = 0;  // attribute 2
  std::uint32_t att4 = 0;         // definition size in 32-bit words
  std::uint32_t att5 = 0;         // structure size in bytes
  bool fetchedStructure = false;
  bool fetchedMembers = false;
  std::string templateName;
  TMemberArray members;

  // The attributes by their meaning, for code outside the model.
  std::uint32_t StructureHandle() const { return att1; }     // attribute 1
  std::uint32_t MemberCount() const { return memberCount; }  // attribute 2
  std::uint32_t DefinitionWords() const { return att4; }     // attribute 4: 32-bit words
  std::uint32_t StructureSize() const { return att5; }       // attribute 5: bytes of one value

  // From a project export (a controller lists none): the type's, and its members' by position.
  std::string description;
  std::vector<std::string> memberDescriptions;
};

using TagList = std::vector<std::unique_ptr<TTagObj>>;

// The software-control word's bit that marks a base tag; an alias has it clear.
inline constexpr std::uint32_t kBaseTagBit = 1u << 26;
// External access codes (attribute 10).
inline constexpr std::uint8_t kAccessReadWrite = 0;
inline constexpr std::uint8_t kAccessReadOnly = 2;
inline constexpr std::uint8_t kAccessNone = 3;

// Whether the tag is an alias; none when the software-control word was not read.
std::optional<bool> IsAlias(const TTagObj& tag);
// "Read/Write", "Read Only", "None"; none for a code without a meaning.
const char* ExternalAccessText(std::uint8_t code);
// Whether a client may write the tag: only when its access was read and is Read/Write.
bool IsWritable(const TTagObj& tag);
// Whether the tag is listed for clients at all: not when its access is None.
bool IsExternallyVisible(const TTagObj& tag);
// A STRING-family type: a length DINT (LEN) followed by an array of SINT (DATA), whatever the
// type is named.
bool IsStringTemplate(const TTemplateObj& t);

// The window's attributeList: owns its templates, keeps them in the order their IDs were first
// met, and holds no two with the same instance ID. Look-ups give the same answers as a scan in
// list order would, without scanning.
class TemplateList {
 public:
  TemplateList() = default;
  TemplateList(const TemplateList&) = delete;
  TemplateList& operator=(const TemplateList&) = delete;
  TemplateList(TemplateList&&) = default;
  TemplateList& operator=(TemplateList&&) = default;

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  TTemplateObj& operator[](std::size_t i) { return *items_[i]; }
  const TTemplateObj& operator[](std::size_t i) const { return *items_[i]; }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

  void Clear();
  bool Has(std::uint32_t id) const;
  // Appends a new template with that ID unless one is listed already.
  void Add(std::uint32_t id);
  TTemplateObj* Find(std::uint32_t id);
  const TTemplateObj* Find(std::uint32_t id) const;
  // First template (list order) whose size has not been read; 0 when none.
  std::uint32_t NextForSize() const;
  // First template whose size has been read and whose members have not; 0 when none.
  std::uint32_t NextForMembers() const;
  // Puts the templates in the order of these IDs; templates not named follow in their order.
  void Arrange(const std::vector<std::uint32_t>& order);

 private:
  std::vector<std::unique_ptr<TTemplateObj>> items_;
  std::unordered_map<std::uint32_t, std::size_t> index_;
  // Everything before these positions is known to be sized / to have its members; the flags only
  // ever go from false to true, so the hints only move forward.
  mutable std::size_t sizeHint_ = 0;
  mutable std::size_t membersHint_ = 0;
};

// The first template in the list with that ID, or none.
TTemplateObj* FindTemplate(std::uint32_t id, TemplateList& list);
const TTemplateObj* FindTemplate(std::uint32_t id, const TemplateList& list);

}  // namespace varnex::model
