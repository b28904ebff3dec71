#include "project/ProjectExport.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <pugixml.hpp>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

namespace varnex::project {

namespace {

// No controller holds a tag or a structure of this size or more.
constexpr std::uint64_t kMaxBytes = 0x7FFFFFFF;
// Alias tags may stand for alias tags; past this many steps the chain is refused.
constexpr int kMaxAliasSteps = 64;
constexpr std::uint16_t kBool = 0xC1;
constexpr std::uint16_t kSint = 0xC2;
constexpr std::uint16_t kDint = 0xC4;
constexpr std::uint16_t kDword = 0xD3;

struct Atomic {
  const char* name;
  std::uint16_t code;
  std::uint32_t size;
  std::uint32_t bits;  // width of an integer, whose bits may be named; 0 otherwise
};

constexpr Atomic kAtomics[] = {
    {"BOOL", 0xC1, 1, 0},   {"SINT", 0xC2, 1, 8},  {"INT", 0xC3, 2, 16},  {"DINT", 0xC4, 4, 32},
    {"LINT", 0xC5, 8, 64},  {"USINT", 0xC6, 1, 8}, {"UINT", 0xC7, 2, 16}, {"UDINT", 0xC8, 4, 32},
    {"ULINT", 0xC9, 8, 64}, {"REAL", 0xCA, 4, 0},  {"LREAL", 0xCB, 8, 0}, {"DWORD", 0xD3, 4, 32},
};

// Predefined types of a controller whose layout this reader does not know. A tag or a type that
// uses one is left out and named; a type name that is neither defined by the export nor
// predefined is an error in the file.
constexpr const char* kOtherPredefined[] = {
    "MESSAGE",
    "PID",
    "PID_ENHANCED",
    "PIDE_AUTOTUNE",
    "ALARM",
    "ALARM_ANALOG",
    "ALARM_DIGITAL",
    "CAM",
    "CAM_PROFILE",
    "COORDINATE_SYSTEM",
    "OUTPUT_CAM",
    "OUTPUT_COMPENSATION",
    "SERIAL_PORT_CONTROL",
    "CONNECTION_STATUS",
    "DEADTIME",
    "DERIVATIVE",
    "DISCRETE_2STATE",
    "DISCRETE_3STATE",
    "DOMINANT_RESET",
    "DOMINANT_SET",
    "FILTER_HIGH_PASS",
    "FILTER_LOW_PASS",
    "FILTER_NOTCH",
    "FUNCTION_GENERATOR",
    "HL_LIMIT",
    "INTEGRATOR",
    "LEAD_LAG",
    "LEAD_LAG_SEC_ORDER",
    "MAXIMUM_CAPTURE",
    "MINIMUM_CAPTURE",
    "MOVING_AVERAGE",
    "MOVING_STD_DEV",
    "MULTIPLEXER",
    "PHASE",
    "PHASE_INSTRUCTION",
    "POSITION_PROP",
    "PROP_INT",
    "PULSE_MULTIPLIER",
    "RAMP_SOAK",
    "RATE_LIMITER",
    "SCALE",
    "SELECT",
    "SELECT_ENHANCED",
    "SELECTABLE_NEGATE",
    "SELECTED_SUMMER",
    "SPLIT_RANGE",
    "S_CURVE",
    "TOTALIZER",
    "UP_DOWN_ACCUM",
};
constexpr const char* kOtherPredefinedPrefixes[] = {"AXIS_",  "MOTION_", "FBD_", "SFC_",
                                                    "ALARM_", "ENERGY_", "HMI_"};

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Text from the file as a message shows it: bytes that are not printable ASCII as \xNN, and
// cut short past 100 characters, so that no file writes what it likes to a terminal.
std::string printable(std::string_view s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i == 100) return out + "...";
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c <= 0x7E) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

bool isPrintable(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) <= 0x7E;
  });
}

std::string inQuotes(std::string_view s) {
  return "\"" + printable(s) + "\"";
}

const Atomic* atomicByName(std::string_view name) {
  for (const auto& a : kAtomics)
    if (EqualsNoCase(a.name, name)) return &a;
  return nullptr;
}

const Atomic* atomicByCode(std::uint16_t code) {
  for (const auto& a : kAtomics)
    if (a.code == code) return &a;
  return nullptr;
}

bool isOtherPredefined(std::string_view name) {
  if (std::any_of(std::begin(kOtherPredefined), std::end(kOtherPredefined),
                  [&](const char* p) { return EqualsNoCase(p, name); }))
    return true;
  return std::any_of(
      std::begin(kOtherPredefinedPrefixes), std::end(kOtherPredefinedPrefixes), [&](const char* p) {
        const std::string_view prefix(p);
        return name.size() > prefix.size() && EqualsNoCase(name.substr(0, prefix.size()), prefix);
      });
}

// Types a module defines ("AB:1756_IF8:I:0"): an export does not give their layout.
bool isModuleDefined(std::string_view name) {
  return name.find(':') != std::string_view::npos;
}

std::uint32_t alignUp(std::uint32_t v, std::uint32_t a) {
  return (v + a - 1) / a * a;
}

// ---- The predefined types a controller defines and this reader lays out, with their ids.

Member atomicMember(const char* name, std::uint16_t code, std::uint32_t info, std::uint32_t offset,
                    bool array = false) {
  Member m;
  m.name = name;
  m.atomic = code;
  m.info = info;
  m.offset = offset;
  m.array = array;
  return m;
}

// The size in words a controller reports for a definition: member records, the name string
// (with ";n" and two letters per member, but for CONTROL), the member names.
std::uint32_t definitionWords(const DataType& t, bool typeLetters) {
  std::size_t bytes = t.members.size() * 8 + t.name.size() + 1;
  if (typeLetters) bytes += 2 + 2 * t.members.size();
  for (const auto& m : t.members)
    bytes += m.name.size() + 1;
  return static_cast<std::uint32_t>((bytes + 20 + 3) / 4);
}

std::vector<DataType> predefinedTypes() {
  std::vector<DataType> out;
  auto add = [&](const char* name, std::uint16_t id, std::vector<Member> members,
                 std::uint32_t size, bool typeLetters = true) {
    DataType t;
    t.name = name;
    t.kind = DataType::Kind::Predefined;
    t.controllerId = id;
    t.members = std::move(members);
    t.structureSize = size;
    t.definitionWords = definitionWords(t, typeLetters);
    out.push_back(std::move(t));
  };
  add("TIMER", 0x0F83,
      {atomicMember("CTL", kDint, 0, 0), atomicMember("PRE", kDint, 0, 4),
       atomicMember("ACC", kDint, 0, 8), atomicMember("EN", kBool, 7, 3),
       atomicMember("TT", kBool, 6, 3), atomicMember("DN", kBool, 5, 3)},
      12);
  add("COUNTER", 0x0F82,
      {atomicMember("CTL", kDint, 0, 0), atomicMember("PRE", kDint, 0, 4),
       atomicMember("ACC", kDint, 0, 8), atomicMember("CU", kBool, 7, 3),
       atomicMember("CD", kBool, 6, 3), atomicMember("DN", kBool, 5, 3),
       atomicMember("OV", kBool, 4, 3), atomicMember("UN", kBool, 3, 3)},
      12);
  // A controller gives CONTROL's CTL as a DWORD and its name string without type letters.
  add("CONTROL", 0x0F81,
      {atomicMember("CTL", kDword, 0, 0), atomicMember("LEN", kDint, 0, 4),
       atomicMember("POS", kDint, 0, 8), atomicMember("EN", kBool, 7, 3),
       atomicMember("EU", kBool, 6, 3), atomicMember("DN", kBool, 5, 3),
       atomicMember("EM", kBool, 4, 3), atomicMember("ER", kBool, 3, 3),
       atomicMember("UL", kBool, 2, 3), atomicMember("IN", kBool, 1, 3),
       atomicMember("FD", kBool, 0, 3)},
      12, false);
  add("STRING", 0x0FCE,
      {atomicMember("LEN", kDint, 0, 0), atomicMember("DATA", kSint, 82, 4, true)}, 88);
  return out;
}

// ---- Reading the XML

// The memory the XML reader may take, counted across its allocations: a file of tiny elements
// takes many times its size, and may not take the machine's memory with it.
class XmlMemory {
 public:
  static void use(std::size_t limit) {
    static const bool installed = [] {
      pugi::set_memory_management_functions(allocate, deallocate);
      return true;
    }();
    (void)installed;
    s_limit = limit;
  }

 private:
  // Each block carries its size in front, kept 16-byte aligned for what pugixml stores.
  static constexpr std::size_t kHeader = 16;
  static void* allocate(std::size_t size) {
    if (size > s_limit || s_used.load() > s_limit - size) return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (!block) return nullptr;
    std::memcpy(block, &size, sizeof size);
    s_used += size;
    return block + kHeader;
  }
  static void deallocate(void* p) {
    if (!p) return;
    auto* block = static_cast<unsigned char*>(p) - kHeader;
    std::size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    s_used -= size;
    std::free(block);
  }
  static inline std::atomic<std::size_t> s_used{0};
  static inline std::atomic<std::size_t> s_limit{0};
};

// The line of a byte offset into the text as it was before the XML reader parsed it in place.
using LineOf = std::function<std::size_t(std::ptrdiff_t)>;

std::size_t countLines(std::string_view text, std::ptrdiff_t offset) {
  const auto end = static_cast<std::size_t>(
      std::clamp<std::ptrdiff_t>(offset, 0, static_cast<std::ptrdiff_t>(text.size())));
  return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + end, '\n'));
}

std::size_t columnOf(std::string_view text, std::ptrdiff_t offset) {
  const auto end = static_cast<std::size_t>(
      std::clamp<std::ptrdiff_t>(offset, 0, static_cast<std::ptrdiff_t>(text.size())));
  const auto newline = text.substr(0, end).rfind('\n');
  return newline == std::string_view::npos ? end + 1 : end - newline;
}

std::uint64_t numberOr(std::string_view text, std::uint64_t max, bool& ok) {
  std::uint64_t v = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, v);
  ok = !text.empty() && ec == std::errc() && ptr == end && v <= max;
  return v;
}

std::string description(const pugi::xml_node& n) {
  const auto d = n.child("Description");
  if (!d) return {};
  std::string text = d.child_value();
  if (text.empty()) text = d.child("LocalizedDescription").child_value();
  // Trim the blank lines an export writes around the text.
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// One structure type the export defines: a user type or an add-on instruction.
struct TypeDef {
  std::string what;  // "data type \"X\"", "add-on instruction \"X\""
  DataType type;
  pugi::xml_node node;
};

// What an alias tag stands for.
struct Resolved {
  std::uint16_t atomic = 0;
  int type = -1;
  std::string typeName;
  std::vector<std::uint32_t> dims;
  std::optional<std::uint32_t> bit;
};

struct AliasRef {
  std::size_t scope;      // 0: the controller, k: program k - 1
  std::size_t index;      // into that scope's tags
  std::ptrdiff_t offset;  // of its element in the file's text, or -1
};

// ---- Reading the <Tags> sections slice by slice
//
// A large export is mostly its tags. Rather than one document of every element, the reader
// parses a skeleton (the file without the contents of its <Tags> sections) and then each
// section in slices of whole <Tag> elements, one small document at a time. Messages still name
// the line in the file: offsets in the skeleton and in a slice are taken back to the file's.

struct Region {
  std::size_t open = 0;          // the offset of the name "Tags" in the file
  std::size_t contentBegin = 0;  // past its start tag
  std::size_t tags = 0;          // <Tag> elements in it
  std::vector<std::pair<std::size_t, std::size_t>> slices;  // [begin, end) in the file
};

struct Slicing {
  std::vector<Region> regions;  // in file order
  std::string skeleton;
  std::vector<std::pair<std::size_t, std::size_t>> segments;  // (skeleton offset, file offset)

  std::ptrdiff_t toFile(std::ptrdiff_t skeletonOffset) const {
    if (skeletonOffset < 0) return skeletonOffset;
    const auto at = static_cast<std::size_t>(skeletonOffset);
    auto it = std::upper_bound(segments.begin(), segments.end(), at,
                               [](std::size_t v, const auto& seg) { return v < seg.first; });
    if (it == segments.begin()) return skeletonOffset;
    --it;
    return static_cast<std::ptrdiff_t>(it->second + (at - it->first));
  }
  const Region* regionAt(std::ptrdiff_t fileOffset) const {
    const auto it = std::lower_bound(
        regions.begin(), regions.end(), fileOffset,
        [](const Region& r, std::ptrdiff_t v) { return static_cast<std::ptrdiff_t>(r.open) < v; });
    return it != regions.end() && static_cast<std::ptrdiff_t>(it->open) == fileOffset ? &*it
                                                                                      : nullptr;
  }
};

// Text of slices up to about this size is parsed at once.
constexpr std::size_t kSliceBytes = std::size_t{256} << 10;

bool startsWith(std::string_view text, std::size_t at, std::string_view prefix) {
  return text.substr(at, prefix.size()) == prefix;
}

// The <Tags> sections of the text and its skeleton; nothing when the text is better parsed
// whole: no <Tags> with contents, an encoding other than UTF-8, a document type declaration, or
// anything the scan cannot follow (the whole parse then says what is wrong with it).
std::optional<Slicing> sliceTags(std::string_view text) {
  if (text.size() < 2 || text[0] == '\0' || text[1] == '\0' ||
      static_cast<unsigned char>(text[0]) >= 0xFE)
    return std::nullopt;
  if (text.starts_with("<?xml")) {
    const auto declEnd = text.find("?>");
    if (declEnd == std::string_view::npos) return std::nullopt;
    const auto decl = text.substr(0, declEnd);
    const auto enc = decl.find("encoding");
    if (enc != std::string_view::npos) {
      const auto quote = decl.find_first_of("\"'", enc);
      if (quote == std::string_view::npos) return std::nullopt;
      const auto name = lower(decl.substr(quote + 1, 5));
      if (name != "utf-8" && name != "utf8\"" && name != "utf8'") return std::nullopt;
    }
  }
  Slicing out;
  bool inside = false;
  std::size_t depth = 0, sliceBegin = 0;
  std::size_t i = 0;
  while (true) {
    i = text.find('<', i);
    if (i == std::string_view::npos) break;
    if (startsWith(text, i, "<!--")) {
      const auto end = text.find("-->", i + 4);
      if (end == std::string_view::npos) return std::nullopt;
      i = end + 3;
      continue;
    }
    if (startsWith(text, i, "<![CDATA[")) {
      const auto end = text.find("]]>", i + 9);
      if (end == std::string_view::npos) return std::nullopt;
      i = end + 3;
      continue;
    }
    if (startsWith(text, i, "<?")) {
      const auto end = text.find("?>", i + 2);
      if (end == std::string_view::npos) return std::nullopt;
      i = end + 2;
      continue;
    }
    if (startsWith(text, i, "<!")) return std::nullopt;
    const bool closing = startsWith(text, i, "</");
    // The end of the element's tag, past quoted attribute values.
    std::size_t end = i + 1;
    char quote = 0;
    for (; end < text.size(); ++end) {
      const char c = text[end];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    if (end >= text.size()) return std::nullopt;
    const std::size_t nameBegin = i + (closing ? 2 : 1);
    const auto nameEnd = text.find_first_of(" \t\r\n/>", nameBegin);
    const std::string_view name = text.substr(nameBegin, nameEnd - nameBegin);
    const bool empty = !closing && text[end - 1] == '/';
    const std::size_t after = end + 1;
    if (!inside) {
      if (!closing && !empty && name == "Tags") {
        inside = true;
        depth = 0;
        sliceBegin = after;
        // Where the name begins, as the XML reader gives a node's offset.
        out.regions.push_back(Region{i + 1, after, 0, {}});
      }
    } else if (closing && depth == 0) {
      if (name != "Tags") return std::nullopt;
      if (i > sliceBegin) out.regions.back().slices.emplace_back(sliceBegin, i);
      inside = false;
    } else {
      if (closing) {
        --depth;
      } else if (!empty) {
        if (depth == 0 && name == "Tag") ++out.regions.back().tags;
        ++depth;
      } else if (depth == 0 && name == "Tag") {
        ++out.regions.back().tags;
      }
      if (depth == 0 && after - sliceBegin >= kSliceBytes) {
        out.regions.back().slices.emplace_back(sliceBegin, after);
        sliceBegin = after;
      }
    }
    i = after;
  }
  if (inside || out.regions.empty()) return std::nullopt;
  // The skeleton: the text between the sections' contents.
  std::size_t from = 0, size = 0;
  for (const Region& r : out.regions) {
    size += r.contentBegin - from;
    from = r.slices.empty() ? r.contentBegin : r.slices.back().second;
  }
  out.skeleton.reserve(size + (text.size() - from));
  from = 0;
  for (const Region& r : out.regions) {
    out.segments.emplace_back(out.skeleton.size(), from);
    out.skeleton.append(text.substr(from, r.contentBegin - from));
    from = r.slices.empty() ? r.contentBegin : r.slices.back().second;
  }
  out.segments.emplace_back(out.skeleton.size(), from);
  out.skeleton.append(text.substr(from));
  return out;
}

// "not well-formed XML at line 3, column 7: ..." for a parse that failed at `offset` of the
// file's text.
[[noreturn]] void notWellFormed(const std::string& text, std::ptrdiff_t offset,
                                const pugi::xml_parse_result& result) {
  // No tag closes after the error: the text stops inside the document.
  const auto at = static_cast<std::size_t>(
      std::clamp<std::ptrdiff_t>(offset, 0, static_cast<std::ptrdiff_t>(text.size())));
  const bool cut = !text.empty() && result.status != pugi::status_no_document_element &&
                   text.find('>', at) == std::string::npos;
  throw ReadError("not well-formed XML at line " + std::to_string(countLines(text, offset)) +
                  ", column " + std::to_string(columnOf(text, offset)) + ": " +
                  result.description() +
                  (cut ? " (the file ends before the document does: cut short?)" : ""));
}

// The names of one scope's tags, case ignored, for finding a name listed twice. A table of the
// names' 64-bit hashes rather than of the names: it takes 8 bytes a slot where a set of strings
// takes some 50 a name, and the tags hold the names anyway. A hash met again is checked against
// the names themselves, so two names that share a hash are not taken for one.
class NameSet {
 public:
  void Reserve(std::size_t names) {
    if (names * 2 > m_slots.size()) Grow(names * 2);
  }
  // Whether `name` is new among the scope's tags `listed` and the names left out; a new name is
  // remembered (a name that is then not listed must be given to LeftOut).
  bool Insert(std::string_view name, const ScopeTags& listed) {
    if ((m_count + 1) * 2 > m_slots.size()) Grow(std::max<std::size_t>(64, m_slots.size() * 2));
    const std::uint64_t h = Hash(name);
    std::size_t i = h & (m_slots.size() - 1);
    for (; m_slots[i] != 0; i = (i + 1) & (m_slots.size() - 1)) {
      if (m_slots[i] != h) continue;
      const auto same = [name](std::string_view other) { return EqualsNoCase(name, other); };
      return std::none_of(listed.begin(), listed.end(),
                          [&](const Tag& t) { return same(t.name); }) &&
             std::none_of(m_leftOut.begin(), m_leftOut.end(), same);
    }
    m_slots[i] = h;
    ++m_count;
    return true;
  }
  void LeftOut(std::string name) { m_leftOut.push_back(std::move(name)); }

 private:
  static std::uint64_t Hash(std::string_view name) {
    std::uint64_t h = 0xcbf29ce484222325u;  // FNV-1a, on the names' lower case
    for (const char c : name) {
      h ^= static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c)));
      h *= 0x100000001b3u;
    }
    return h == 0 ? 1 : h;  // 0 marks a free slot
  }
  void Grow(std::size_t atLeast) {
    std::size_t size = 64;
    while (size < atLeast)
      size *= 2;
    std::vector<std::uint64_t> old(size, 0);
    old.swap(m_slots);
    for (const auto h : old) {
      if (h == 0) continue;
      std::size_t i = h & (m_slots.size() - 1);
      while (m_slots[i] != 0)
        i = (i + 1) & (m_slots.size() - 1);
      m_slots[i] = h;
    }
  }

  std::vector<std::uint64_t> m_slots;
  std::size_t m_count = 0;
  std::vector<std::string> m_leftOut;
};

class Parser {
 public:
  // `sliced`: the sections read slice by slice from `text` (parsed in place, slice by slice),
  // and the skeleton the root is of; nullptr when the whole document was parsed.
  // `released` is told of each slice read, whose text is no longer needed.
  Parser(LineOf lineOf, bool data, const Slicing* sliced, std::string_view text,
         std::function<std::string()> original, std::size_t memoryLimit,
         std::function<void(std::size_t, std::size_t)> released)
      : m_lineOf(std::move(lineOf)),
        m_data(data),
        m_sliced(sliced),
        m_text(text),
        m_original(std::move(original)),
        m_memoryLimit(memoryLimit),
        m_released(std::move(released)) {
    if (sliced) m_toFile = [sliced](std::ptrdiff_t o) { return sliced->toFile(o); };
  }

  Export run(const pugi::xml_node& root) {
    if (std::string_view(root.name()) != "RSLogix5000Content")
      fail(root, "not a project export: the root element is <" + printable(root.name()) +
                     ">, not <RSLogix5000Content>");
    m_export.targetType = root.attribute("TargetType").value();
    if (!m_export.targetType.empty() && m_export.targetType != "Controller" &&
        m_export.targetType != "Program")
      fail(root, "an export of a " + printable(m_export.targetType) +
                     ", not of a controller or a program: it lists no controller's tags");
    const auto controller = root.child("Controller");
    if (!controller) fail(root, "not a project export: <Controller> is missing");
    identity(controller);
    dataTypes(controller.child("DataTypes"));
    addOnInstructions(controller.child("AddOnInstructionDefinitions"));
    layoutTypes();
    // The types are laid out: their elements are not read again, and their nodes go back to the
    // XML reader's memory before the tags are read.
    for (auto& def : m_defs)
      def.node = pugi::xml_node();
    pugi::xml_node editable = controller;
    editable.remove_child("DataTypes");
    editable.remove_child("AddOnInstructionDefinitions");

    tags(controller.child("Tags"), m_export.tags, 0, "the controller scope");
    programs(controller.child("Programs"));
    tasks(controller.child("Tasks"));
    modules(controller.child("Modules"));
    if (controller.child("Phases"))
      for (const auto& phase : controller.child("Phases").children("Phase"))
        leave("equipment phase " + inQuotes(phase.attribute("Name").value()) +
              ": equipment phases are not listed");
    resolveAliases();
    return std::move(m_export);
  }

 private:
  enum class Kind { Atomic, Defined, NotLaidOut, Unknown };

  [[noreturn]] void fail(const pugi::xml_node& n, const std::string& message) const {
    const auto offset = n.offset_debug();
    failAt(offset < 0 ? offset : m_toFile(offset), message);
  }
  [[noreturn]] void failAt(std::ptrdiff_t fileOffset, const std::string& message) const {
    if (fileOffset < 0) throw ReadError(message);
    throw ReadError(message + " (line " + std::to_string(m_lineOf(fileOffset)) + ")");
  }

  void leave(std::string line) { m_export.leftOut.push_back(std::move(line)); }

  std::uint64_t number(const pugi::xml_node& n, std::string_view text, std::uint64_t max,
                       const std::string& where, const char* what) const {
    bool ok = false;
    const auto v = numberOr(text, max, ok);
    if (!ok)
      fail(n, where + ": " + what + " " + inQuotes(text) + " is not a whole number from 0 to " +
                  std::to_string(max));
    return v;
  }

  // "5 5", "3,3,3", "10", "0" (a single value). At most three dimensions, none 0, and no more
  // elements than a controller could hold.
  std::vector<std::uint32_t> dimensions(const pugi::xml_node& n, std::string_view text,
                                        const std::string& where, const char* what) const {
    std::vector<std::uint32_t> dims;
    std::uint64_t elements = 1;
    std::size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && (text[i] == ' ' || text[i] == ',' || text[i] == '\t'))
        ++i;
      std::size_t j = i;
      while (j < text.size() && text[j] != ' ' && text[j] != ',' && text[j] != '\t')
        ++j;
      if (j == i) break;
      if (dims.size() == 3)
        fail(n, where + ": " + what + " " + inQuotes(text) + " has more than 3 dimensions");
      const auto d = number(n, text.substr(i, j - i), 0xFFFFFFFFu, where, what);
      elements *= std::max<std::uint64_t>(d, 1);
      if (elements > kMaxBytes)
        fail(n, where + ": " + what + " " + inQuotes(text) +
                    " give more elements than a controller holds");
      dims.push_back(static_cast<std::uint32_t>(d));
      i = j;
    }
    if (dims.size() == 1 && dims[0] == 0) return {};
    if (std::find(dims.begin(), dims.end(), 0u) != dims.end())
      fail(n, where + ": " + what + " " + inQuotes(text) + " has a dimension of 0");
    return dims;
  }

  Access access(const pugi::xml_node& n, const std::string& where) const {
    const auto a = n.attribute("ExternalAccess");
    if (!a) return Access::ReadWrite;
    const std::string_view v = a.value();
    if (v == "Read/Write") return Access::ReadWrite;
    if (v == "Read Only") return Access::ReadOnly;
    if (v == "None") return Access::None;
    fail(n,
         where + ": ExternalAccess " + inQuotes(v) + " is none of Read/Write, Read Only and None");
  }

  static bool isTrue(const pugi::xml_node& n, const char* attribute) {
    return EqualsNoCase(n.attribute(attribute).value(), "true");
  }

  // The element's Name, which must be there: 1 to 255 printable ASCII characters.
  std::string nameOf(const pugi::xml_node& n, const std::string& where,
                     std::size_t position) const {
    const std::string name = n.attribute("Name").value();
    const auto element = "element <" + printable(n.name()) + "> number " + std::to_string(position);
    if (name.empty()) fail(n, where + ": " + element + " has no Name");
    if (name.size() > 255)
      fail(n,
           where + ": " + element + " has a Name of more than 255 characters: " + inQuotes(name));
    if (!isPrintable(name))
      fail(n, where + ": " + element +
                  " has a Name with a character that is not printable ASCII: " + inQuotes(name));
    return name;
  }

  void identity(const pugi::xml_node& controller) {
    const std::string where = "controller " + inQuotes(controller.attribute("Name").value());
    m_export.controllerName = controller.attribute("Name").value();
    m_export.processorType = controller.attribute("ProcessorType").value();
    if (const auto major = controller.attribute("MajorRev"))
      m_export.majorRev =
          static_cast<std::uint8_t>(number(controller, major.value(), 255, where, "MajorRev"));
    if (const auto minor = controller.attribute("MinorRev"))
      m_export.minorRev =
          static_cast<std::uint8_t>(number(controller, minor.value(), 255, where, "MinorRev"));
  }

  void define(TypeDef def) {
    const auto key = lower(def.type.name);
    if (atomicByName(key) || m_predefined.count(key) || key == "bit")
      fail(def.node, def.what + ": the name is that of a predefined type");
    if (m_defIndex.count(key) || m_notLaidOut.count(key))
      fail(def.node, def.what + ": the name is defined twice");
    m_defIndex[key] = m_defs.size();
    m_defs.push_back(std::move(def));
  }

  void dataTypes(const pugi::xml_node& section) {
    std::size_t position = 0;
    for (const auto& dt : section.children("DataType")) {
      ++position;
      TypeDef def;
      def.node = dt;
      def.type.name = nameOf(dt, "<DataTypes>", position);
      def.type.description = description(dt);
      def.what = "data type " + inQuotes(def.type.name);
      std::size_t memberPosition = 0;
      for (const auto& m : dt.child("Members").children("Member")) {
        ++memberPosition;
        DeclaredMember ms;
        ms.name = nameOf(m, def.what, memberPosition);
        const auto where = "member " + inQuotes(ms.name) + " of " + def.what;
        addMember(def, m, std::move(ms), where, MemberOf::DataType);
      }
      define(std::move(def));
    }
  }

  // An add-on instruction's type: its parameters (but InOut ones, which refer to a tag
  // elsewhere), then its local tags.
  void addOnInstructions(const pugi::xml_node& section) {
    std::size_t position = 0;
    for (const auto& aoi : section.children()) {
      ++position;
      const std::string_view element = aoi.name();
      const bool encoded = element == "EncodedData";
      if (element != "AddOnInstructionDefinition" && !encoded) continue;
      TypeDef def;
      def.node = aoi;
      def.type.name = nameOf(aoi, "<AddOnInstructionDefinitions>", position);
      def.type.kind = DataType::Kind::AddOnInstruction;
      def.type.description = description(aoi);
      def.what = "add-on instruction " + inQuotes(def.type.name);
      if (encoded && !(aoi.child("Parameters") && aoi.child("LocalTags"))) {
        const auto key = lower(def.type.name);
        if (m_defIndex.count(key) || m_notLaidOut.count(key))
          fail(aoi, def.what + ": the name is defined twice");
        m_notLaidOut.insert(key);
        leave(def.what +
              ": source-protected, its layout is not in the export; it and every "
              "tag of it are left out");
        continue;
      }
      std::size_t memberPosition = 0;
      for (const auto& p : aoi.child("Parameters").children("Parameter")) {
        ++memberPosition;
        DeclaredMember ms;
        ms.name = nameOf(p, def.what, memberPosition);
        const auto where = "parameter " + inQuotes(ms.name) + " of " + def.what;
        if (EqualsNoCase(p.attribute("Usage").value(), "InOut")) {
          leave(where + ": an InOut parameter refers to a tag elsewhere and is not a member");
          continue;
        }
        if (EqualsNoCase(p.attribute("TagType").value(), "Alias")) {
          leave(where + ": an alias parameter is not a member");
          continue;
        }
        addMember(def, p, std::move(ms), where, MemberOf::AddOnInstruction);
      }
      memberPosition = 0;
      for (const auto& t : aoi.child("LocalTags").children("LocalTag")) {
        ++memberPosition;
        DeclaredMember ms;
        ms.name = nameOf(t, def.what, memberPosition);
        const auto where = "local tag " + inQuotes(ms.name) + " of " + def.what;
        addMember(def, t, std::move(ms), where, MemberOf::AddOnInstruction);
      }
      define(std::move(def));
    }
  }

  // Whose member an element declares: a data type's Member, or an add-on instruction's Parameter
  // or LocalTag. They differ in the name of their dimension attribute, and only a data type's
  // members can be hidden or be a BIT of another member.
  enum class MemberOf { DataType, AddOnInstruction };

  // Reads one declared member (its name is read already; `where` names it in messages) and adds
  // it to the type.
  void addMember(TypeDef& def, const pugi::xml_node& n, DeclaredMember ms, const std::string& where,
                 MemberOf of) const {
    ms.type = n.attribute("DataType").value();
    if (ms.type.empty()) fail(n, where + ": no DataType");
    ms.description = description(n);
    const bool dataType = of == MemberOf::DataType;
    if (dataType) ms.hidden = isTrue(n, "Hidden");
    const char* dimension = dataType ? "Dimension" : "Dimensions";
    const auto dims = dimensions(n, n.attribute(dimension).value(), where, dimension);
    if (dims.size() > 1) fail(n, where + ": a member has at most one dimension");
    ms.array = dims.empty() ? 0 : dims[0];
    if (dataType && EqualsNoCase(ms.type, "BIT")) {
      ms.type = "BOOL";
      ms.target = n.attribute("Target").value();
      if (ms.target.empty()) fail(n, where + ": a BIT member without its Target");
      if (!isPrintable(ms.target))
        fail(n, where + ": Target " + inQuotes(ms.target) + " is no member name");
      ms.bitNumber = static_cast<std::uint32_t>(
          number(n, n.attribute("BitNumber").value(), 63, where, "BitNumber"));
      if (ms.array != 0) fail(n, where + ": a BIT member is a single bit");
    }
    def.type.declared.push_back(std::move(ms));
  }

  Kind classify(const std::string& type, std::size_t* index = nullptr) const {
    if (atomicByName(type)) return Kind::Atomic;
    const auto key = lower(type);
    if (const auto it = m_predefined.find(key); it != m_predefined.end()) return Kind::Atomic;
    if (const auto it = m_defIndex.find(key); it != m_defIndex.end()) {
      if (index) *index = it->second;
      return Kind::Defined;
    }
    if (m_notLaidOut.count(key) || isModuleDefined(type) || isOtherPredefined(type))
      return Kind::NotLaidOut;
    return Kind::Unknown;
  }

  // Which defined types can be laid out, and an order in which every type comes after the
  // types it uses. Depth-first without recursion, so a deep chain of types costs no stack.
  std::vector<std::size_t> layoutOrder() {
    const auto n = m_defs.size();
    std::vector<int> state(n, 0);  // 0 not seen, 1 on the path, 2 done
    m_usable.assign(n, true);
    std::vector<std::string> why(n);
    std::vector<std::size_t> order;
    for (std::size_t root = 0; root < n; ++root) {
      if (state[root] != 0) continue;
      std::vector<std::pair<std::size_t, std::size_t>> path{{root, 0}};
      state[root] = 1;
      while (!path.empty()) {
        auto& [i, next] = path.back();
        const auto& members = m_defs[i].type.declared;
        if (next < members.size()) {
          const auto& m = members[next++];
          std::size_t j = 0;
          switch (classify(m.type, &j)) {
            case Kind::Atomic:
              break;
            case Kind::NotLaidOut:
              if (m_usable[i]) {
                m_usable[i] = false;
                why[i] = "its member " + inQuotes(m.name) + " is of type " + inQuotes(m.type) +
                         ", whose layout an export does not give";
              }
              break;
            case Kind::Unknown:
              fail(m_defs[i].node, "member " + inQuotes(m.name) + " of " + m_defs[i].what +
                                       ": unknown data type " + inQuotes(m.type));
            case Kind::Defined:
              if (state[j] == 1) {
                std::string cycle;
                bool on = false;
                for (const auto& step : path) {
                  on = on || step.first == j;
                  if (on) cycle += m_defs[step.first].type.name + " > ";
                }
                fail(m_defs[j].node,
                     m_defs[j].what + " contains itself: " + cycle + m_defs[j].type.name);
              }
              if (state[j] == 0) {
                state[j] = 1;
                path.emplace_back(j, 0);  // invalidates i and next; the loop takes them anew
              }
              break;
          }
          continue;
        }
        const auto done = i;
        for (const auto& m : members) {
          std::size_t j = 0;
          if (m_usable[done] && classify(m.type, &j) == Kind::Defined && !m_usable[j]) {
            m_usable[done] = false;
            why[done] = "its member " + inQuotes(m.name) + " is of " + m_defs[j].what +
                        ", which is left out";
          }
        }
        state[done] = 2;
        order.push_back(done);
        path.pop_back();
      }
    }
    for (const auto i : order)
      if (!m_usable[i])
        leave(m_defs[i].what + ": " + why[i] + "; it and every tag of it are left out");
    return order;
  }

  void layoutTypes() {
    const auto order = layoutOrder();
    m_export.types = predefinedTypes();
    for (std::size_t i = 0; i < m_export.types.size(); ++i)
      m_typeIndex[lower(m_export.types[i].name)] = static_cast<int>(i);
    for (const auto i : order) {
      if (!m_usable[i]) continue;
      auto& def = m_defs[i];
      layout(def);
      m_typeIndex[lower(def.type.name)] = static_cast<int>(m_export.types.size());
      m_export.types.push_back(std::move(def.type));
    }
  }

  struct TypeRef {
    std::uint16_t atomic = 0;
    int type = -1;
    std::uint32_t size = 0;
    std::uint32_t align = 1;
  };

  TypeRef typeRef(const std::string& name) const {
    if (const auto* a = atomicByName(name)) return TypeRef{a->code, -1, a->size, a->size};
    const int t = m_typeIndex.at(lower(name));
    return TypeRef{0, t, m_export.types[static_cast<std::size_t>(t)].structureSize, 4};
  }

  // The members as a controller lays them out: BOOLs in hidden SINT hosts, eight to a host (an
  // add-on instruction's in hidden DINTs, 32 to a host), BOOL arrays in 32-bit words, each
  // member aligned to its size (a structure to 4), the whole rounded up to 4 bytes.
  void layout(TypeDef& def) {
    auto& t = def.type;
    const bool dints = t.kind == DataType::Kind::AddOnInstruction;
    if (t.declared.empty()) fail(def.node, def.what + ": no members");
    std::uint32_t offset = 0;
    bool hostOpen = false;
    std::uint32_t hostOffset = 0;
    std::uint32_t bitsUsed = 0;
    for (const auto& m : t.declared) {
      const auto where = def.what + ", member " + printable(t.name) + "." + printable(m.name);
      const auto ref = typeRef(m.type);
      Member out;
      out.name = m.hidden && !std::string_view(m.name).starts_with(kHiddenPrefix)
                     ? std::string(kHiddenPrefix) + m.name
                     : m.name;
      out.description = m.description;
      if (!m.target.empty()) {
        bitOfHost(def, m, where, out);
        t.members.push_back(std::move(out));
        continue;
      }
      const bool isBool = ref.atomic == kBool;
      if (isBool && m.array == 0) {
        const std::uint32_t capacity = dints ? 32 : 8;
        if (!hostOpen || bitsUsed == capacity) {
          hostOffset = dints ? alignUp(offset, 4) : offset;
          t.members.push_back(atomicMember("", dints ? kDint : kSint, 0, hostOffset));
          t.members.back().name = std::string(kHiddenPrefix) + t.name.substr(0, 10) +
                                  std::to_string(t.members.size() - 1);
          offset = hostOffset + (dints ? 4 : 1);
          hostOpen = true;
          bitsUsed = 0;
        }
        // A controller gives a bit as the byte that holds it and the bit in that byte.
        out.atomic = kBool;
        out.info = bitsUsed % 8;
        out.offset = hostOffset + bitsUsed / 8;
        t.members.push_back(std::move(out));
        ++bitsUsed;
        continue;
      }
      hostOpen = false;
      out.atomic = ref.atomic;
      out.type = ref.type;
      std::uint32_t size = ref.size, align = ref.align;
      std::uint64_t count = std::max<std::uint32_t>(m.array, 1);
      if (isBool) {
        // A BOOL array is held in 32-bit words.
        if (m.array % 32 != 0)
          fail(def.node, where + ": a BOOL array member must hold a multiple of 32 BOOLs, not " +
                             std::to_string(m.array));
        out.atomic = kDword;
        size = 4;
        align = 4;
        count = m.array / 32;
      }
      if (m.array > 0) {
        if (count > 0xFFFF)
          fail(def.node, where + ": an array of " + std::to_string(count) +
                             " elements, more than a structure's member holds");
        out.array = true;
        out.info = static_cast<std::uint32_t>(count);
      }
      offset = alignUp(offset, align);
      out.offset = offset;
      t.members.push_back(std::move(out));
      const std::uint64_t end = std::uint64_t{offset} + std::uint64_t{size} * count;
      if (end > kMaxBytes)
        fail(def.node, where + ": the structure grows past what a controller holds");
      offset = static_cast<std::uint32_t>(end);
    }
    if (t.members.size() > 0xFFFF) fail(def.node, def.what + ": more than 65,535 members");
    t.structureSize = alignUp(offset, 4);
    t.definitionWords = definitionWords(t, true);
  }

  // A BOOL member given as a bit of an earlier integer member of its type.
  void bitOfHost(const TypeDef& def, const DeclaredMember& m, const std::string& where,
                 Member& out) const {
    const auto& members = def.type.members;
    const auto host = std::find_if(members.begin(), members.end(),
                                   [&](const Member& x) { return EqualsNoCase(x.name, m.target); });
    if (host == members.end())
      fail(def.node, where + ": its host " + printable(m.target) + " is not an earlier member");
    const auto* a = atomicByCode(host->atomic);
    if (host->array || host->type >= 0 || !a || a->bits == 0)
      fail(def.node, where + ": its host " + printable(m.target) + " is not a single integer");
    if (m.bitNumber >= a->bits)
      fail(def.node, where + ": bit " + std::to_string(m.bitNumber) + " is past its host " +
                         printable(m.target));
    out.atomic = kBool;
    out.info = m.bitNumber % 8;
    out.offset = host->offset + m.bitNumber / 8;
  }

  // Whether a tag of this type can be listed; fails for a type nobody defines.
  bool typeListed(const pugi::xml_node& n, const std::string& type, const std::string& where) {
    std::size_t j = 0;
    switch (classify(type, &j)) {
      case Kind::Atomic:
        return true;
      case Kind::Defined:
        if (m_usable[j]) return true;
        leave(where + ": its type " + m_defs[j].what + " is left out, and so is the tag");
        return false;
      case Kind::NotLaidOut:
        leave(where + ": its type " + inQuotes(type) +
              " has no layout in a project export, and the tag is left out");
        return false;
      case Kind::Unknown:
        break;
    }
    fail(n, where + ": unknown data type " + inQuotes(type));
  }

  void tags(const pugi::xml_node& section, ScopeTags& out, std::size_t scope,
            const std::string& scopeWhere) {
    std::size_t position = 0;
    NameSet seen;
    const Region* region =
        m_sliced && section ? m_sliced->regionAt(m_toFile(section.offset_debug())) : nullptr;
    if (!region) {
      tagsOf(section, out, scope, scopeWhere, position, seen);
      return;
    }
    seen.Reserve(region->tags);
    const auto skeleton = m_toFile;
    for (const auto& [begin, end] : region->slices) {
      pugi::xml_document doc;
      m_slice.assign(m_text.substr(begin, end - begin));
      if (m_released) m_released(begin, end);
      const auto result =
          doc.load_buffer_inplace(m_slice.data(), m_slice.size(),
                                  pugi::parse_default | pugi::parse_fragment, pugi::encoding_utf8);
      if (result.status == pugi::status_out_of_memory) tooLarge();
      if (!result)
        notWellFormed(m_original(), static_cast<std::ptrdiff_t>(begin) + result.offset, result);
      m_toFile = [base = static_cast<std::ptrdiff_t>(begin)](std::ptrdiff_t o) { return base + o; };
      tagsOf(doc, out, scope, scopeWhere, position, seen);
      m_toFile = skeleton;
    }
  }

  [[noreturn]] void tooLarge() const {
    throw ReadError("reading the export takes more than " + std::to_string(m_memoryLimit >> 20) +
                    " MiB of memory, more than any project export needs");
  }

  void tagsOf(const pugi::xml_node& section, ScopeTags& out, std::size_t scope,
              const std::string& scopeWhere, std::size_t& position, NameSet& seen) {
    for (const auto& tag : section.children("Tag")) {
      ++position;
      Tag t;
      t.name = nameOf(tag, scopeWhere, position);
      const auto where = "tag " + inQuotes(t.name) + " of " + scopeWhere;
      if (!seen.Insert(t.name, out)) fail(tag, where + ": the name is listed twice in its scope");
      t.access = access(tag, where);
      t.constant = isTrue(tag, "Constant");
      t.usage = tag.attribute("TagType").value();
      if (t.usage.empty()) t.usage = "Base";
      t.description = description(tag);
      if (EqualsNoCase(t.usage, "Alias")) {
        t.aliasFor = tag.attribute("AliasFor").value();
        if (t.aliasFor.empty()) fail(tag, where + ": an alias without AliasFor");
        m_aliases.push_back(AliasRef{scope, out.size(), m_toFile(tag.offset_debug())});
        out.push_back(std::move(t));
        continue;
      }
      t.typeName = tag.attribute("DataType").value();
      if (t.typeName.empty()) fail(tag, where + ": no DataType");
      t.dims = dimensions(tag, tag.attribute("Dimensions").value(), where, "Dimensions");
      if (m_data) t.data = rawData(tag, where);
      if (!typeListed(tag, t.typeName, where)) {
        seen.LeftOut(t.name);
        continue;
      }
      const auto ref = typeRef(t.typeName);
      t.atomic = ref.atomic;
      t.type = ref.type;
      if (ref.atomic == kBool && !t.dims.empty() && (t.dims.size() != 1 || t.dims[0] % 32 != 0))
        fail(tag, where + ": a BOOL array has one dimension, a multiple of 32");
      std::uint64_t bytes = ref.size;
      for (const auto d : t.dims)
        if (bytes <= kMaxBytes) bytes *= d;
      if (ref.atomic == kBool && !t.dims.empty()) bytes = t.dims[0] / 8;
      if (bytes > kMaxBytes)
        fail(tag, where + ": " + std::to_string(bytes) + " bytes, more than a controller holds");
      out.push_back(std::move(t));
    }
  }

  // The tag's data as the controller holds it: the <Data> element without a Format (or
  // Format="L5K"), its bytes in hexadecimal.
  std::optional<std::string> rawData(const pugi::xml_node& tag, const std::string& where) {
    for (const auto& data : tag.children("Data")) {
      const std::string_view format = data.attribute("Format").value();
      if (!format.empty() && !EqualsNoCase(format, "L5K")) continue;
      std::string bytes;
      const std::string_view text = data.child_value();
      int high = -1;
      for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        int digit = -1;
        if (std::isdigit(u))
          digit = c - '0';
        else if (c >= 'A' && c <= 'F')
          digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
          digit = c - 'a' + 10;
        if (digit < 0) {
          if (std::isspace(u) && high < 0) continue;
          m_export.dataNotes.push_back(where + ": its data is not bytes in hexadecimal");
          return std::nullopt;
        }
        if (high < 0) {
          high = digit;
        } else {
          bytes.push_back(static_cast<char>(high * 16 + digit));
          high = -1;
        }
      }
      if (high >= 0) {
        m_export.dataNotes.push_back(where + ": its data ends in half a byte");
        return std::nullopt;
      }
      return bytes;
    }
    return std::nullopt;
  }

  void programs(const pugi::xml_node& section) {
    // Room for every program first: a program holds its tags in a deque, which the list would
    // copy, not move, as it grows (a deque's move may allocate, so it is not noexcept).
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& program : section.children("Program"))
      ++count;
    m_export.programs.reserve(count);
    std::size_t position = 0;
    for (const auto& program : section.children("Program")) {
      ++position;
      Program p;
      p.name = nameOf(program, "<Programs>", position);
      p.description = description(program);
      const auto where = "program " + inQuotes(p.name);
      if (!m_programNames.insert(lower(p.name)).second)
        fail(program, where + ": a program listed twice");
      if (p.name.size() + 8 > 255) fail(program, where + ": the name is too long for a controller");
      m_export.programs.push_back(std::move(p));
      ScopeTags tagsOf;
      tags(program.child("Tags"), tagsOf, m_export.programs.size(), where);
      m_export.programs.back().tags = std::move(tagsOf);
      std::size_t routinePosition = 0;
      for (const auto& routine : program.child("Routines").children()) {
        ++routinePosition;
        // A source-protected routine comes as EncodedData with its name.
        const std::string_view element = routine.name();
        if (element != "Routine" && element != "EncodedData") continue;
        m_export.programs.back().routines.push_back(nameOf(routine, where, routinePosition));
      }
    }
  }

  void tasks(const pugi::xml_node& section) {
    std::size_t position = 0;
    for (const auto& task : section.children("Task")) {
      ++position;
      m_export.tasks.push_back(nameOf(task, "<Tasks>", position));
    }
  }

  void modules(const pugi::xml_node& section) {
    for (const auto& module : section.children("Module")) {
      const auto comms = module.child("Communications");
      bool hasTags = static_cast<bool>(comms.child("ConfigTag"));
      for (const auto& c : comms.child("Connections").children("Connection"))
        hasTags = hasTags || c.child("InputTag") || c.child("OutputTag");
      if (hasTags)
        leave("module " + inQuotes(module.attribute("Name").value()) +
              ": its I/O tags are left out (an export does not give the layout of the types a "
              "module defines)");
    }
  }

  // ---- Alias tags

  ScopeTags& scopeTags(std::size_t scope) {
    return scope == 0 ? m_export.tags : m_export.programs[scope - 1].tags;
  }

  std::string describe(const AliasRef& a) {
    return "alias tag " + inQuotes(scopeTags(a.scope)[a.index].name) + " of " +
           (a.scope == 0 ? std::string("the controller scope")
                         : "program " + inQuotes(m_export.programs[a.scope - 1].name));
  }

  void resolveAliases() {
    if (m_aliases.empty()) return;
    m_scopeNames.resize(m_export.programs.size() + 1);
    for (std::size_t s = 0; s <= m_export.programs.size(); ++s) {
      const auto& list = scopeTags(s);
      for (std::size_t i = 0; i < list.size(); ++i)
        m_scopeNames[s].emplace(lower(list[i].name), i);
    }
    for (std::size_t i = 0; i < m_aliases.size(); ++i)
      m_aliasAt[{m_aliases[i].scope, m_aliases[i].index}] = i;
    m_results.resize(m_aliases.size());
    m_state.assign(m_aliases.size(), 0);
    for (std::size_t i = 0; i < m_aliases.size(); ++i)
      resolve(i, 0);
    // The resolved tags take the type of what they stand for; the others go.
    std::vector<std::vector<bool>> drop(m_export.programs.size() + 1);
    for (std::size_t s = 0; s < drop.size(); ++s)
      drop[s].assign(scopeTags(s).size(), false);
    for (std::size_t i = 0; i < m_aliases.size(); ++i) {
      const auto& a = m_aliases[i];
      Tag& t = scopeTags(a.scope)[a.index];
      if (!m_results[i]) {
        drop[a.scope][a.index] = true;
        continue;
      }
      t.atomic = m_results[i]->atomic;
      t.type = m_results[i]->type;
      t.typeName = m_results[i]->typeName;
      t.dims = m_results[i]->dims;
      t.bit = m_results[i]->bit;
    }
    for (std::size_t s = 0; s < drop.size(); ++s) {
      auto& list = scopeTags(s);
      std::size_t k = 0;
      list.erase(std::remove_if(list.begin(), list.end(), [&](const Tag&) { return drop[s][k++]; }),
                 list.end());
    }
  }

  // The tag or alias tag named `name`, seen from the scope of alias a: its own scope first,
  // then the controller's.
  std::optional<Resolved> base(const AliasRef& a, const std::string& name, int steps) {
    const auto key = lower(name);
    for (const std::size_t scope : {a.scope, std::size_t{0}}) {
      const auto& names = m_scopeNames[scope];
      if (const auto found = names.find(key); found != names.end()) {
        if (const auto alias = m_aliasAt.find({scope, found->second}); alias != m_aliasAt.end()) {
          resolve(alias->second, steps + 1);
          return m_results[alias->second];
        }
        const Tag& t = scopeTags(scope)[found->second];
        return Resolved{t.atomic, t.type, t.typeName, t.dims, std::nullopt};
      }
      if (scope == 0) break;
    }
    return std::nullopt;
  }

  void resolve(std::size_t i, int steps) {
    if (m_state[i] == 2) return;
    const auto& a = m_aliases[i];
    const auto& aliasFor = scopeTags(a.scope)[a.index].aliasFor;
    if (m_state[i] == 1 || steps > kMaxAliasSteps)
      failAt(a.offset, describe(a) + ": alias tags that stand for one another (AliasFor " +
                           inQuotes(aliasFor) + ")");
    m_state[i] = 1;
    std::string why;
    m_results[i] = walk(a, aliasFor, steps, why);
    if (!m_results[i])
      leave(describe(a) + " for " + inQuotes(aliasFor) + ": " + why + "; left out");
    m_state[i] = 2;
  }

  std::optional<Resolved> walk(const AliasRef& a, std::string_view path, int steps,
                               std::string& why) {
    std::size_t at = path.find_first_of(".[");
    const std::string baseName(path.substr(0, at));
    auto r = base(a, baseName, steps);
    if (!r) {
      why = "no tag " + inQuotes(baseName) + " is listed";
      return std::nullopt;
    }
    while (at < path.size()) {
      if (r->bit) {
        why = "a bit has no parts";
        return std::nullopt;
      }
      if (path[at] == '[') {
        const auto close = path.find(']', at);
        if (close == std::string_view::npos) {
          why = "a [ without its ]";
          return std::nullopt;
        }
        if (!index(path.substr(at + 1, close - at - 1), *r, why)) return std::nullopt;
        at = close + 1;
        continue;
      }
      // '.' and a member's name or a bit number.
      const auto end = std::min(path.find_first_of(".[", at + 1), path.size());
      const auto part = path.substr(at + 1, end - at - 1);
      if (!part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
          })) {
        if (!bit(part, *r, why)) return std::nullopt;
      } else if (!member(part, *r, why)) {
        return std::nullopt;
      }
      at = end;
    }
    return r;
  }

  static bool index(std::string_view list, Resolved& r, std::string& why) {
    std::vector<std::uint64_t> indices;
    std::size_t i = 0;
    while (i <= list.size()) {
      const auto comma = std::min(list.find(',', i), list.size());
      auto item = list.substr(i, comma - i);
      while (!item.empty() && item.front() == ' ')
        item.remove_prefix(1);
      while (!item.empty() && item.back() == ' ')
        item.remove_suffix(1);
      bool ok = false;
      const auto v = numberOr(item, 0xFFFFFFFFu, ok);
      if (!ok) {
        why = "index " + inQuotes(item) + " is not a number";
        return false;
      }
      indices.push_back(v);
      i = comma + 1;
    }
    if (indices.size() != r.dims.size()) {
      why = std::to_string(indices.size()) + " indices for " + std::to_string(r.dims.size()) +
            " dimensions";
      return false;
    }
    for (std::size_t k = 0; k < indices.size(); ++k)
      if (indices[k] >= r.dims[k]) {
        why = "index " + std::to_string(indices[k]) + " is past the array";
        return false;
      }
    r.dims.clear();
    // One element of a BOOL array is one bit of its 32-bit word.
    if (r.atomic == kBool) r.bit = static_cast<std::uint32_t>(indices[0] % 32);
    return true;
  }

  static bool bit(std::string_view digits, Resolved& r, std::string& why) {
    const auto* a = atomicByCode(r.atomic);
    if (!r.dims.empty() || r.type >= 0 || !a || a->bits == 0) {
      why = "bit " + std::string(digits) + " of something that is not a single integer";
      return false;
    }
    bool ok = false;
    const auto v = numberOr(digits, 0xFFFF, ok);
    if (!ok || v >= a->bits) {
      why = "bit " + std::string(digits) + " is past a " + a->name;
      return false;
    }
    r = Resolved{kBool, -1, "BOOL", {}, static_cast<std::uint32_t>(v)};
    return true;
  }

  bool member(std::string_view name, Resolved& r, std::string& why) const {
    if (!r.dims.empty() || r.type < 0) {
      why = "member " + inQuotes(name) + " of something that is not a single structure";
      return false;
    }
    const auto& t = m_export.types[static_cast<std::size_t>(r.type)];
    const auto m = std::find_if(t.members.begin(), t.members.end(),
                                [&](const Member& x) { return EqualsNoCase(x.name, name); });
    if (m == t.members.end()) {
      why = t.name + " has no member " + inQuotes(name);
      return false;
    }
    std::vector<std::uint32_t> dims;
    if (m->array) dims.push_back(m->info);
    if (m->type >= 0) {
      r = Resolved{0, m->type, m_export.types[static_cast<std::size_t>(m->type)].name, dims,
                   std::nullopt};
    } else if (m->atomic == kBool) {
      r = Resolved{kBool, -1, "BOOL", {}, m->info};
    } else if (m->atomic == kDword && m->array) {
      // A BOOL array member, held in 32-bit words.
      r = Resolved{kBool, -1, "BOOL", {m->info * 32}, std::nullopt};
    } else {
      r = Resolved{m->atomic, -1, AtomicName(m->atomic), dims, std::nullopt};
    }
    return true;
  }

  struct PairHash {
    std::size_t operator()(const std::pair<std::size_t, std::size_t>& p) const {
      return std::hash<std::size_t>()(p.first * 1000003u ^ p.second);
    }
  };

  LineOf m_lineOf;
  bool m_data = false;
  const Slicing* m_sliced = nullptr;
  std::string_view m_text;
  std::string m_slice;  // the slice being read, parsed in place
  std::function<std::string()> m_original;
  std::size_t m_memoryLimit = 0;
  std::function<void(std::size_t, std::size_t)> m_released;
  // A node's offset in its document to the offset in the file's text.
  std::function<std::ptrdiff_t(std::ptrdiff_t)> m_toFile = [](std::ptrdiff_t o) { return o; };
  Export m_export;
  std::vector<TypeDef> m_defs;
  std::unordered_map<std::string, std::size_t> m_defIndex;
  std::unordered_set<std::string> m_notLaidOut;
  const std::unordered_set<std::string> m_predefined{"timer", "counter", "control", "string"};
  std::vector<bool> m_usable;
  std::unordered_map<std::string, int> m_typeIndex;
  std::unordered_set<std::string> m_programNames;
  std::vector<AliasRef> m_aliases;
  std::vector<std::unordered_map<std::string, std::size_t>> m_scopeNames;
  std::unordered_map<std::pair<std::size_t, std::size_t>, std::size_t, PairHash> m_aliasAt;
  std::vector<std::optional<Resolved>> m_results;
  std::vector<int> m_state;  // 0 not resolved, 1 being resolved, 2 resolved
};

// Parses `text`; `original` gives lines for messages. Sliced, the text is read and left as it
// is (`released` told of what is no longer needed); else `whole` gives a copy to parse in place.
Export parse(std::string_view text, const ReadOptions& options,
             const std::function<std::string()>& original,
             const std::function<std::string()>& whole,
             const std::function<void(std::size_t, std::size_t)>& released) {
  const LineOf lineOf = [&](std::ptrdiff_t offset) { return countLines(original(), offset); };
  XmlMemory::use(options.memoryLimit);
  const auto tooLarge = [&] {
    throw ReadError("reading the export takes more than " +
                    std::to_string(options.memoryLimit >> 20) +
                    " MiB of memory, more than any project export needs");
  };
  std::optional<Slicing> sliced = sliceTags(text);
  std::string copy;
  if (!sliced) copy = whole();
  pugi::xml_document doc;
  const auto result =
      sliced ? doc.load_buffer_inplace(sliced->skeleton.data(), sliced->skeleton.size(),
                                       pugi::parse_default, pugi::encoding_utf8)
             : doc.load_buffer_inplace(copy.data(), copy.size(), pugi::parse_default,
                                       pugi::encoding_auto);
  if (result.status == pugi::status_out_of_memory) tooLarge();
  if (!result)
    notWellFormed(original(), sliced ? sliced->toFile(result.offset) : result.offset, result);
  return Parser(lineOf, options.data, sliced ? &*sliced : nullptr, text, original,
                options.memoryLimit, released)
      .run(doc.document_element());
}

// The file's bytes, read into memory of their own rather than a string: the pages of what has
// been parsed can be given back while the rest is read. (The file is read, not mapped: a file
// cut short while it is read must not stop the program.)
class FileBytes {
 public:
  explicit FileBytes(const std::string& path, std::size_t size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) {
      m_data = static_cast<char*>(p);
      m_capacity = size;
      while (m_size < size) {
        const auto n = ::read(fd, m_data + m_size, size - m_size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        m_size += static_cast<std::size_t>(n);
      }
    }
    ::close(fd);
  }
  ~FileBytes() {
    if (m_data) ::munmap(m_data, m_capacity);
  }
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  bool ok() const { return m_data != nullptr; }
  std::string_view text() const { return {m_data, m_size}; }
  // The whole pages within [begin, end) are not read again.
  void release(std::size_t begin, std::size_t end) const {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t from = (begin + page - 1) / page * page;
    const std::size_t to = std::min(end, m_size) / page * page;
    if (to > from) ::madvise(m_data + from, to - from, MADV_DONTNEED);
  }

 private:
  char* m_data = nullptr;
  std::size_t m_size = 0, m_capacity = 0;
};

// ---- The tag lists' blocks

constexpr std::size_t kRegionBytes = std::size_t{1} << 20;
// Blocks larger than this get a mapping of their own.
constexpr std::size_t kLargeBlock = kRegionBytes / 8;

// At the start of every region (regions are aligned to their size, so a block finds its own).
struct RegionHead {
  std::size_t used = 0;  // bytes handed out, the head included
  std::size_t live = 0;  // blocks not given back
};
constexpr std::size_t kHeadBytes = (sizeof(RegionHead) + 15) / 16 * 16;

struct BlockPool {
  std::mutex mutex;
  RegionHead* current = nullptr;  // the region blocks are handed out from
};

BlockPool& blockPool() {
  static BlockPool pool;
  return pool;
}

RegionHead* mapRegion() {
  // Twice the size, then what lies outside the aligned region is given back.
  void* p =
      ::mmap(nullptr, 2 * kRegionBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const auto aligned = (start + kRegionBytes - 1) & ~(kRegionBytes - 1);
  if (aligned > start) ::munmap(p, aligned - start);
  const auto end = start + 2 * kRegionBytes;
  if (end > aligned + kRegionBytes)
    ::munmap(reinterpret_cast<void*>(aligned + kRegionBytes), end - aligned - kRegionBytes);
  auto* head = new (reinterpret_cast<void*>(aligned)) RegionHead;
  head->used = kHeadBytes;
  return head;
}

}  // namespace

void* AllocateTagBlock(std::size_t bytes) {
  if (bytes > static_cast<std::size_t>(-1) - 15) throw std::bad_alloc();
  bytes = (std::max<std::size_t>(bytes, 1) + 15) / 16 * 16;
  if (bytes > kLargeBlock) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return p;
  }
  BlockPool& pool = blockPool();
  const std::lock_guard<std::mutex> lock(pool.mutex);
  if (pool.current == nullptr || pool.current->used + bytes > kRegionBytes) {
    // A full region stays until its last block is given back.
    pool.current = mapRegion();
  }
  RegionHead* head = pool.current;
  void* block = reinterpret_cast<char*>(head) + head->used;
  head->used += bytes;
  ++head->live;
  return block;
}

void FreeTagBlock(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
  bytes = (std::max<std::size_t>(bytes, 1) + 15) / 16 * 16;
  if (bytes > kLargeBlock) {
    ::munmap(block, bytes);
    return;
  }
  auto* head =
      reinterpret_cast<RegionHead*>(reinterpret_cast<std::uintptr_t>(block) & ~(kRegionBytes - 1));
  BlockPool& pool = blockPool();
  const std::lock_guard<std::mutex> lock(pool.mutex);
  if (--head->live != 0) return;
  if (head == pool.current) pool.current = nullptr;
  ::munmap(head, kRegionBytes);
}

const char* AccessText(Access access) {
  switch (access) {
    case Access::ReadWrite:
      return "Read/Write";
    case Access::ReadOnly:
      return "Read Only";
    case Access::None:
      return "None";
  }
  return "";
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

const char* AtomicName(std::uint16_t code) {
  const auto* a = atomicByCode(code);
  return a ? a->name : nullptr;
}

std::uint32_t ElementSize(const Export& e, std::uint16_t atomic, int type) {
  if (type >= 0 && static_cast<std::size_t>(type) < e.types.size())
    return e.types[static_cast<std::size_t>(type)].structureSize;
  const auto* a = atomicByCode(atomic);
  return a ? a->size : 0;
}

Export Read(std::string_view xml, const ReadOptions& options) {
  const auto whole = [xml] { return std::string(xml); };
  return parse(xml, options, whole, whole, {});
}

Export ReadFile(const std::string& path, const ReadOptions& options) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) throw ReadError("cannot read the project export " + path + ": " + ec.message());
  if (size > kMaxFileBytes)
    throw ReadError(path + ": " + std::to_string(size) + " bytes, larger than any project export");
  // A message's line is counted in the file as it is on disk.
  const auto fromDisk = [&path] {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  };
  try {
    if (size > 0) {
      const FileBytes file(path, static_cast<std::size_t>(size));
      if (file.ok()) {
        // Each slice of the <Tags> sections goes back once it is read.
        const auto released = [&file](std::size_t begin, std::size_t end) {
          file.release(begin, end);
        };
        return parse(
            file.text(), options, fromDisk, [&file] { return std::string(file.text()); }, released);
      }
    }
    std::string text;
    {
      std::ifstream in(path, std::ios::binary);
      if (!in) throw ReadError("cannot read the project export " + path);
      text.resize(static_cast<std::size_t>(size));
      in.read(text.data(), static_cast<std::streamsize>(text.size()));
      text.resize(static_cast<std::size_t>(in.gcount()));
    }
    return parse(text, options, fromDisk, [&text] { return std::move(text); }, {});
  } catch (const ReadError& e) {
    throw ReadError(path + ": " + e.what());
  }
}

}  // namespace varnex::project
