#include "L5x.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <pugixml.hpp>
#include <unordered_map>
#include <unordered_set>

namespace vsim {

namespace {

// A whole-controller export of a large plant runs to some hundreds of MiB; past this it is
// not an export.
constexpr std::uintmax_t kMaxFileBytes = 1024ull << 20;
// No controller holds a tag of this size (the same bound as a structure type's size).
constexpr std::uint64_t kMaxTagBytes = 0x7FFFFFFF;
// Alias tags may stand for alias tags; past this many steps the chain is refused.
constexpr int kMaxAliasSteps = 64;

constexpr std::uint16_t kSystemBit = 0x1000;
constexpr std::uint16_t kStructBit = 0x8000;
constexpr std::uint16_t kArrayBit = 0x2000;
constexpr std::uint16_t kRoutineEntry = 0x106D;
constexpr std::uint16_t kTaskEntry = 0x1070;
constexpr std::uint32_t kBaseTagBit = 0x04000000;  // software control: a base tag, not an alias

struct Atomic {
  const char* name;
  std::uint16_t code;
  std::uint32_t size;
  std::uint32_t bits;  // width of an integer, whose bits an alias may name; 0 otherwise
};

constexpr Atomic kAtomics[] = {
    {"BOOL", 0xC1, 1, 0},   {"SINT", 0xC2, 1, 8},  {"INT", 0xC3, 2, 16},  {"DINT", 0xC4, 4, 32},
    {"LINT", 0xC5, 8, 64},  {"USINT", 0xC6, 1, 8}, {"UINT", 0xC7, 2, 16}, {"UDINT", 0xC8, 4, 32},
    {"ULINT", 0xC9, 8, 64}, {"REAL", 0xCA, 4, 0},  {"LREAL", 0xCB, 8, 0}, {"DWORD", 0xD3, 4, 32},
};

// The predefined types the simulator lays out (Model.cpp).
constexpr const char* kServedPredefined[] = {"TIMER", "COUNTER", "CONTROL", "STRING"};

// Predefined types of a controller that the simulator does not lay out. A tag or a type that
// uses one is left out and reported; a type name that is neither defined by the export nor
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
    if (equalsNoCase(a.name, name)) return &a;
  return nullptr;
}

const Atomic* atomicByCode(std::uint16_t code) {
  for (const auto& a : kAtomics)
    if (a.code == code) return &a;
  return nullptr;
}

bool isServedPredefined(std::string_view name) {
  return std::any_of(std::begin(kServedPredefined), std::end(kServedPredefined),
                     [&](const char* p) { return equalsNoCase(p, name); });
}

bool isOtherPredefined(std::string_view name) {
  if (std::any_of(std::begin(kOtherPredefined), std::end(kOtherPredefined),
                  [&](const char* p) { return equalsNoCase(p, name); }))
    return true;
  return std::any_of(
      std::begin(kOtherPredefinedPrefixes), std::end(kOtherPredefinedPrefixes), [&](const char* p) {
        const std::string_view prefix(p);
        return name.size() > prefix.size() && equalsNoCase(name.substr(0, prefix.size()), prefix);
      });
}

// Types a module defines ("AB:1756_IF8:I:0"): an export does not give their layout.
bool isModuleDefined(std::string_view name) {
  return name.find(':') != std::string_view::npos;
}

std::uint64_t number(std::string_view text, std::uint64_t max, const std::string& where,
                     const char* what) {
  std::uint64_t v = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc() || ptr != end || v > max)
    throw ConfigError(where + ": " + what + " " + inQuotes(text) +
                      " is not a whole number from 0 to " + std::to_string(max));
  return v;
}

// "5 5", "3,3,3", "10", "0" (a single value). At most three dimensions, none 0, and no more
// elements than a controller could hold.
std::vector<std::uint32_t> dimensions(std::string_view text, const std::string& where,
                                      const char* what) {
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
      throw ConfigError(where + ": " + what + " " + inQuotes(text) + " has more than 3 dimensions");
    const auto d = number(text.substr(i, j - i), 0xFFFFFFFFu, where, what);
    elements *= std::max<std::uint64_t>(d, 1);
    if (elements > kMaxTagBytes)
      throw ConfigError(where + ": " + what + " " + inQuotes(text) +
                        " give more elements than a controller holds");
    dims.push_back(static_cast<std::uint32_t>(d));
    i = j;
  }
  if (dims.size() == 1 && dims[0] == 0) return {};
  if (std::find(dims.begin(), dims.end(), 0u) != dims.end())
    throw ConfigError(where + ": " + what + " " + inQuotes(text) + " has a dimension of 0");
  return dims;
}

std::uint8_t externalAccess(const pugi::xml_node& n, const std::string& where) {
  const auto a = n.attribute("ExternalAccess");
  if (!a) return 0;
  const std::string_view v = a.value();
  if (v == "Read/Write") return 0;
  if (v == "Read Only") return 2;
  if (v == "None") return 3;
  throw ConfigError(where + ": ExternalAccess " + inQuotes(v) +
                    " is none of Read/Write, Read Only and None");
}

bool isTrue(const pugi::xml_node& n, const char* attribute) {
  return equalsNoCase(n.attribute(attribute).value(), "true");
}

// The element's Name, which must be there: 1 to 255 printable ASCII characters.
std::string nameOf(const pugi::xml_node& n, const std::string& where, std::size_t position) {
  const std::string name = n.attribute("Name").value();
  const auto element = "element <" + printable(n.name()) + "> number " + std::to_string(position);
  if (name.empty()) throw ConfigError(where + ": " + element + " has no Name");
  if (name.size() > 255)
    throw ConfigError(where + ": " + element +
                      " has a Name of more than 255 characters: " + inQuotes(name));
  if (!isPrintable(name))
    throw ConfigError(
        where + ": " + element +
        " has a Name with a character that is not printable ASCII: " + inQuotes(name));
  return name;
}

// One structure type the export defines: a user type or an add-on instruction.
struct TypeDef {
  std::string what;  // "data type \"X\"", "add-on instruction \"X\""
  TypeSpec spec;
};

struct ScopeTags {
  std::string where;  // "the controller scope", "program \"P\""
  std::vector<TagSpec>* tags;
  std::vector<std::pair<TagSpec, std::string>> candidates;  // tag, its description
};

class Parser {
 public:
  L5xProject run(const pugi::xml_node& root) {
    if (std::string_view(root.name()) != "RSLogix5000Content")
      throw ConfigError("not a project export: the root element is <" + printable(root.name()) +
                        ">, not <RSLogix5000Content>");
    const auto controller = root.child("Controller");
    if (!controller) throw ConfigError("not a project export: <Controller> is missing");
    identity(controller);
    dataTypes(controller.child("DataTypes"));
    addOnInstructions(controller.child("AddOnInstructionDefinitions"));
    servableTypes();

    tags(controller.child("Tags"), m_project.spec.tags, "", "the controller scope");
    programs(controller.child("Programs"));
    tasks(controller.child("Tasks"));
    modules(controller.child("Modules"));
    if (controller.child("Phases"))
      for (const auto& phase : controller.child("Phases").children("Phase"))
        leave("equipment phase " + inQuotes(phase.attribute("Name").value()) +
              ": equipment phases are not served");
    return std::move(m_project);
  }

 private:
  enum class Kind { Atomic, Served, Defined, NotServed, Unknown };

  void leave(std::string line) { m_project.leftOut.push_back(std::move(line)); }

  void identity(const pugi::xml_node& controller) {
    auto& id = m_project.spec.identity;
    const std::string where = "controller " + inQuotes(controller.attribute("Name").value());
    if (const std::string name = controller.attribute("Name").value(); !name.empty())
      m_project.spec.name = name;
    if (const std::string type = controller.attribute("ProcessorType").value(); !type.empty())
      id.productName = type;
    if (const auto major = controller.attribute("MajorRev"))
      id.revisionMajor = static_cast<std::uint8_t>(number(major.value(), 255, where, "MajorRev"));
    if (const auto minor = controller.attribute("MinorRev"))
      id.revisionMinor = static_cast<std::uint8_t>(number(minor.value(), 255, where, "MinorRev"));
  }

  void define(TypeDef def) {
    const auto key = lower(def.spec.name);
    if (atomicByName(key) || isServedPredefined(key) || key == "bit")
      throw ConfigError(def.what + ": the name is that of a predefined type");
    if (m_defIndex.count(key) || m_notServed.count(key))
      throw ConfigError(def.what + ": the name is defined twice");
    m_defIndex[key] = m_defs.size();
    m_defs.push_back(std::move(def));
  }

  void dataTypes(const pugi::xml_node& section) {
    std::size_t position = 0;
    for (const auto& dt : section.children("DataType")) {
      ++position;
      TypeDef def;
      def.spec.name = nameOf(dt, "<DataTypes>", position);
      def.what = "data type " + inQuotes(def.spec.name);
      std::size_t memberPosition = 0;
      for (const auto& m : dt.child("Members").children("Member")) {
        ++memberPosition;
        MemberSpec ms;
        ms.name = nameOf(m, def.what, memberPosition);
        const auto where = "member " + inQuotes(ms.name) + " of " + def.what;
        ms.type = m.attribute("DataType").value();
        if (ms.type.empty()) throw ConfigError(where + ": no DataType");
        ms.hidden = isTrue(m, "Hidden");
        const auto dims = dimensions(m.attribute("Dimension").value(), where, "Dimension");
        if (dims.size() > 1) throw ConfigError(where + ": a member has at most one dimension");
        ms.array = dims.empty() ? 0 : dims[0];
        if (equalsNoCase(ms.type, "BIT")) {
          ms.type = "BOOL";
          ms.target = m.attribute("Target").value();
          if (ms.target.empty()) throw ConfigError(where + ": a BIT member without its Target");
          if (!isPrintable(ms.target))
            throw ConfigError(where + ": Target " + inQuotes(ms.target) + " is no member name");
          ms.bitNumber = static_cast<std::uint32_t>(
              number(m.attribute("BitNumber").value(), 63, where, "BitNumber"));
          if (ms.array != 0) throw ConfigError(where + ": a BIT member is a single bit");
        }
        def.spec.members.push_back(std::move(ms));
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
      def.spec.name = nameOf(aoi, "<AddOnInstructionDefinitions>", position);
      def.spec.boolsInDints = true;
      def.what = "add-on instruction " + inQuotes(def.spec.name);
      if (encoded && !(aoi.child("Parameters") && aoi.child("LocalTags"))) {
        const auto key = lower(def.spec.name);
        if (m_defIndex.count(key) || m_notServed.count(key))
          throw ConfigError(def.what + ": the name is defined twice");
        m_notServed.insert(key);
        leave(def.what +
              ": source-protected, its layout is not in the export; it and every "
              "tag of it are left out");
        continue;
      }
      std::size_t memberPosition = 0;
      for (const auto& p : aoi.child("Parameters").children("Parameter")) {
        ++memberPosition;
        MemberSpec ms;
        ms.name = nameOf(p, def.what, memberPosition);
        const auto where = "parameter " + inQuotes(ms.name) + " of " + def.what;
        if (equalsNoCase(p.attribute("Usage").value(), "InOut")) {
          leave(where +
                ": an InOut parameter refers to a tag elsewhere and is not served as a "
                "member");
          continue;
        }
        if (equalsNoCase(p.attribute("TagType").value(), "Alias")) {
          leave(where + ": an alias parameter is not served as a member");
          continue;
        }
        addMember(def, p, std::move(ms), where);
      }
      memberPosition = 0;
      for (const auto& t : aoi.child("LocalTags").children("LocalTag")) {
        ++memberPosition;
        MemberSpec ms;
        ms.name = nameOf(t, def.what, memberPosition);
        addMember(def, t, std::move(ms), "local tag " + inQuotes(ms.name) + " of " + def.what);
      }
      define(std::move(def));
    }
  }

  static void addMember(TypeDef& def, const pugi::xml_node& n, MemberSpec ms,
                        const std::string& where) {
    ms.type = n.attribute("DataType").value();
    if (ms.type.empty()) throw ConfigError(where + ": no DataType");
    const auto dims = dimensions(n.attribute("Dimensions").value(), where, "Dimensions");
    if (dims.size() > 1) throw ConfigError(where + ": a member has at most one dimension");
    ms.array = dims.empty() ? 0 : dims[0];
    def.spec.members.push_back(std::move(ms));
  }

  Kind classify(const std::string& type, std::size_t* index = nullptr) const {
    if (atomicByName(type)) return Kind::Atomic;
    if (isServedPredefined(type)) return Kind::Served;
    const auto key = lower(type);
    if (const auto it = m_defIndex.find(key); it != m_defIndex.end()) {
      if (index) *index = it->second;
      return Kind::Defined;
    }
    if (m_notServed.count(key) || isModuleDefined(type) || isOtherPredefined(type))
      return Kind::NotServed;
    return Kind::Unknown;
  }

  // Which defined types can be served, and an order in which every type comes after the
  // types it uses. Depth-first without recursion, so a deep chain of types costs no stack.
  void servableTypes() {
    const auto n = m_defs.size();
    std::vector<int> state(n, 0);  // 0 not seen, 1 on the path, 2 done
    m_servable.assign(n, true);
    std::vector<std::string> why(n);
    std::vector<std::size_t> order;
    for (std::size_t root = 0; root < n; ++root) {
      if (state[root] != 0) continue;
      std::vector<std::pair<std::size_t, std::size_t>> path{{root, 0}};
      state[root] = 1;
      while (!path.empty()) {
        auto& [i, next] = path.back();
        const auto& members = m_defs[i].spec.members;
        if (next < members.size()) {
          const auto& m = members[next++];
          std::size_t j = 0;
          switch (classify(m.type, &j)) {
            case Kind::Atomic:
            case Kind::Served:
              break;
            case Kind::NotServed:
              if (m_servable[i]) {
                m_servable[i] = false;
                why[i] = "its member " + inQuotes(m.name) + " is of type " + inQuotes(m.type) +
                         ", which is not served";
              }
              break;
            case Kind::Unknown:
              throw ConfigError("member " + inQuotes(m.name) + " of " + m_defs[i].what +
                                ": unknown data type " + inQuotes(m.type));
            case Kind::Defined:
              if (state[j] == 1) {
                std::string cycle;
                bool on = false;
                for (const auto& step : path) {
                  on = on || step.first == j;
                  if (on) cycle += m_defs[step.first].spec.name + " > ";
                }
                throw ConfigError(m_defs[j].what + " contains itself: " + cycle +
                                  m_defs[j].spec.name);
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
          if (m_servable[done] && classify(m.type, &j) == Kind::Defined && !m_servable[j]) {
            m_servable[done] = false;
            why[done] = "its member " + inQuotes(m.name) + " is of " + m_defs[j].what +
                        ", which is left out";
          }
        }
        state[done] = 2;
        order.push_back(done);
        path.pop_back();
      }
    }
    for (const auto i : order) {
      if (m_servable[i])
        m_project.spec.types.push_back(m_defs[i].spec);
      else
        leave(m_defs[i].what + ": " + why[i] + "; it and every tag of it are left out");
    }
  }

  // Whether a tag of this type can be served; throws for a type nobody defines.
  bool typeServed(const std::string& type, const std::string& where) {
    std::size_t j = 0;
    switch (classify(type, &j)) {
      case Kind::Atomic:
      case Kind::Served:
        return true;
      case Kind::Defined:
        if (m_servable[j]) return true;
        leave(where + ": its type " + m_defs[j].what + " is left out, and so is the tag");
        return false;
      case Kind::NotServed:
        leave(where + ": its type " + inQuotes(type) + " is not served, and so is the tag");
        return false;
      case Kind::Unknown:
        break;
    }
    throw ConfigError(where + ": unknown data type " + inQuotes(type));
  }

  void tags(const pugi::xml_node& section, std::vector<TagSpec>& out, const std::string& program,
            const std::string& scopeWhere) {
    std::size_t position = 0;
    for (const auto& tag : section.children("Tag")) {
      ++position;
      TagSpec t;
      t.name = nameOf(tag, scopeWhere, position);
      const auto where = "tag " + inQuotes(t.name) + " of " + scopeWhere;
      t.externalAccess = externalAccess(tag, where);
      if (equalsNoCase(tag.attribute("TagType").value(), "Alias")) {
        L5xAlias a{program, t.name, tag.attribute("AliasFor").value(), t.externalAccess};
        if (a.aliasFor.empty()) throw ConfigError(where + ": an alias without AliasFor");
        m_project.aliases.push_back(std::move(a));
        continue;
      }
      t.type = tag.attribute("DataType").value();
      if (t.type.empty()) throw ConfigError(where + ": no DataType");
      t.dims = dimensions(tag.attribute("Dimensions").value(), where, "Dimensions");
      if (typeServed(t.type, where)) out.push_back(std::move(t));
    }
  }

  void programs(const pugi::xml_node& section) {
    std::size_t position = 0;
    for (const auto& program : section.children("Program")) {
      ++position;
      ProgramSpec p;
      p.name = nameOf(program, "<Programs>", position);
      const auto where = "program " + inQuotes(p.name);
      tags(program.child("Tags"), p.tags, p.name, where);
      std::size_t routinePosition = 0;
      for (const auto& routine : program.child("Routines").children()) {
        ++routinePosition;
        // A source-protected routine comes as EncodedData with its name.
        const std::string_view element = routine.name();
        if (element != "Routine" && element != "EncodedData") continue;
        p.system.push_back(SystemSpec{"Routine:" + nameOf(routine, where, routinePosition),
                                      kRoutineEntry, std::nullopt});
      }
      m_project.spec.programs.push_back(std::move(p));
    }
  }

  void tasks(const pugi::xml_node& section) {
    std::size_t position = 0;
    for (const auto& task : section.children("Task")) {
      ++position;
      m_project.spec.system.push_back(
          SystemSpec{"Task:" + nameOf(task, "<Tasks>", position), kTaskEntry, std::nullopt});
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
              ": its I/O tags are not served (an export does not give the layout of the types a "
              "module defines)");
    }
  }

  L5xProject m_project;
  std::vector<TypeDef> m_defs;
  std::unordered_map<std::string, std::size_t> m_defIndex;
  std::unordered_set<std::string> m_notServed;
  std::vector<bool> m_servable;
};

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

std::string lineAndColumn(std::string_view text, std::ptrdiff_t offset) {
  const auto end = static_cast<std::size_t>(
      std::clamp<std::ptrdiff_t>(offset, 0, static_cast<std::ptrdiff_t>(text.size())));
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// What an alias tag stands for: a type (by name, as a tag description gives types), dimensions, and
// the bit for an alias of one bit.
struct Resolved {
  std::string type;
  std::vector<std::uint32_t> dims;
  std::optional<std::uint32_t> bit;
};

class AliasResolver {
 public:
  AliasResolver(L5xProject& project, const Controller& first) : m_project(project) {
    for (const auto& [id, t] : first.templates) {
      m_templates[lower(t.name)] = &t;
      m_templateNames[id] = t.name;
    }
    index("", project.spec.tags);
    for (const auto& p : project.spec.programs)
      index(lower(p.name), p.tags);
    for (std::size_t i = 0; i < project.aliases.size(); ++i)
      m_aliases[lower(project.aliases[i].program)][lower(project.aliases[i].name)] = i;
    m_results.resize(project.aliases.size());
    m_state.assign(project.aliases.size(), 0);
  }

  // What each alias tag stands for; those that cannot be served join leftOut.
  void resolveAll() {
    for (std::size_t i = 0; i < m_project.aliases.size(); ++i)
      resolve(i, 0);
  }

  const std::optional<Resolved>& result(std::size_t i) const { return m_results[i]; }

 private:
  void index(const std::string& scope, const std::vector<TagSpec>& tags) {
    for (const auto& t : tags)
      m_tags[scope][lower(t.name)] = &t;
  }

  static std::string describe(const L5xAlias& a) {
    return "alias tag " + inQuotes(a.name) + " of " +
           (a.program.empty() ? std::string("the controller scope")
                              : "program " + inQuotes(a.program));
  }

  // The tag or alias tag named `base`, seen from the scope of alias a: its own scope first,
  // then the controller's.
  std::optional<Resolved> base(const L5xAlias& a, const std::string& name, int steps) {
    const auto key = lower(name);
    for (const auto& scope : {lower(a.program), std::string()}) {
      if (const auto s = m_tags.find(scope); s != m_tags.end())
        if (const auto t = s->second.find(key); t != s->second.end())
          return Resolved{t->second->type, t->second->dims, std::nullopt};
      if (const auto s = m_aliases.find(scope); s != m_aliases.end())
        if (const auto t = s->second.find(key); t != s->second.end()) {
          resolve(t->second, steps + 1);
          return m_results[t->second];
        }
      if (a.program.empty()) break;
    }
    return std::nullopt;
  }

  void resolve(std::size_t i, int steps) {
    if (m_state[i] == 2) return;
    const auto& a = m_project.aliases[i];
    if (m_state[i] == 1 || steps > kMaxAliasSteps)
      throw ConfigError(describe(a) + ": alias tags that stand for one another (AliasFor " +
                        inQuotes(a.aliasFor) + ")");
    m_state[i] = 1;
    std::string why;
    m_results[i] = walk(a, steps, why);
    if (!m_results[i])
      m_project.leftOut.push_back(describe(a) + " for " + inQuotes(a.aliasFor) + ": " + why +
                                  "; left out");
    m_state[i] = 2;
  }

  std::optional<Resolved> walk(const L5xAlias& a, int steps, std::string& why) {
    const std::string_view path = a.aliasFor;
    std::size_t at = path.find_first_of(".[");
    const std::string baseName(path.substr(0, at));
    auto r = base(a, baseName, steps);
    if (!r) {
      why = "no tag " + inQuotes(baseName) + " is served";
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

  bool index(std::string_view list, Resolved& r, std::string& why) {
    std::vector<std::uint64_t> indices;
    std::size_t i = 0;
    while (i <= list.size()) {
      const auto comma = std::min(list.find(',', i), list.size());
      auto item = list.substr(i, comma - i);
      while (!item.empty() && item.front() == ' ')
        item.remove_prefix(1);
      while (!item.empty() && item.back() == ' ')
        item.remove_suffix(1);
      std::uint64_t v = 0;
      const auto [ptr, ec] = std::from_chars(item.data(), item.data() + item.size(), v);
      if (item.empty() || ec != std::errc() || ptr != item.data() + item.size()) {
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
    if (equalsNoCase(r.type, "BOOL")) r.bit = static_cast<std::uint32_t>(indices[0] % 32);
    return true;
  }

  static bool bit(std::string_view digits, Resolved& r, std::string& why) {
    const auto* a = atomicByName(r.type);
    if (!r.dims.empty() || !a || a->bits == 0) {
      why = "bit " + std::string(digits) + " of something that is not a single integer";
      return false;
    }
    std::uint32_t v = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc() || ptr != digits.data() + digits.size() || v >= a->bits) {
      why = "bit " + std::string(digits) + " is past a " + a->name;
      return false;
    }
    r = Resolved{"BOOL", {}, v};
    return true;
  }

  bool member(std::string_view name, Resolved& r, std::string& why) const {
    const auto t = m_templates.find(lower(r.type));
    if (!r.dims.empty() || t == m_templates.end()) {
      why = "member " + inQuotes(name) + " of something that is not a single structure";
      return false;
    }
    const auto& members = t->second->members;
    const auto m = std::find_if(members.begin(), members.end(), [&](const TemplateMember& x) {
      return equalsNoCase(x.name, name);
    });
    if (m == members.end()) {
      why = t->second->name + " has no member " + inQuotes(name);
      return false;
    }
    const bool array = (m->type & kArrayBit) != 0;
    if (m->type & kStructBit) {
      r.type = m_templateNames.at(static_cast<std::uint16_t>(m->type & 0x0FFF));
      r.dims = array ? std::vector<std::uint32_t>{m->info} : std::vector<std::uint32_t>{};
      return true;
    }
    const auto* a = atomicByCode(m->type & 0x0FFF);
    if (!a) {
      why = "member " + inQuotes(name) + " has a type the simulator does not name";
      return false;
    }
    if (a->code == 0xC1) {
      r = Resolved{"BOOL", {}, m->info};
    } else if (a->code == 0xD3 && array) {
      // A BOOL array member, held in 32-bit words.
      r = Resolved{"BOOL", {std::uint32_t{m->info} * 32}, std::nullopt};
    } else {
      r = Resolved{a->name,
                   array ? std::vector<std::uint32_t>{m->info} : std::vector<std::uint32_t>{},
                   std::nullopt};
    }
    return true;
  }

  L5xProject& m_project;
  std::unordered_map<std::string, const Template*> m_templates;
  std::unordered_map<std::uint16_t, std::string> m_templateNames;
  std::unordered_map<std::string, std::unordered_map<std::string, const TagSpec*>> m_tags;
  std::unordered_map<std::string, std::unordered_map<std::string, std::size_t>> m_aliases;
  std::vector<std::optional<Resolved>> m_results;
  std::vector<int> m_state;  // 0 not resolved, 1 being resolved, 2 resolved
};

// Symbols by scope and name (both in lower case; the controller scope is "").
std::unordered_map<std::string, std::unordered_map<std::string, Symbol*>> symbolIndex(
    Controller& c) {
  std::unordered_map<std::string, std::unordered_map<std::string, Symbol*>> out;
  auto add = [&](Scope& scope) {
    auto& names = out[lower(scope.name)];
    for (auto& s : scope.symbols)
      names[lower(s.name)] = &s;
  };
  add(c.controllerScope);
  for (auto& p : c.programs)
    add(p);
  return out;
}

// A tag no controller could hold is refused, whatever its type.
void checkSizes(const Controller& c) {
  auto check = [&](const Scope& scope) {
    for (const auto& s : scope.symbols) {
      if (s.type & kSystemBit) continue;
      std::uint64_t size = 0;
      if (s.type & kStructBit) {
        const auto* t = c.findTemplate(s.type & 0x0FFF);
        size = t ? t->structureSize : 0;
      } else if (const auto* a = atomicByCode(s.type & 0xFF)) {
        size = a->size;
      }
      std::uint64_t bytes = size;
      for (std::size_t k = 0; k < ((s.type >> 13) & 3u) && bytes <= kMaxTagBytes; ++k)
        bytes *= s.dims[k];
      if (bytes > kMaxTagBytes)
        throw ConfigError("tag " + inQuotes(s.name) + " of " +
                          (scope.name.empty() ? std::string("the controller scope")
                                              : "program " + inQuotes(scope.name)) +
                          ": " + std::to_string(bytes) + " bytes, more than a controller holds");
    }
  };
  check(c.controllerScope);
  for (const auto& p : c.programs)
    check(p);
}

}  // namespace

L5xProject parseL5x(std::string_view xml, std::size_t memoryLimit) {
  XmlMemory::use(memoryLimit);
  L5xProject project;
  {
    pugi::xml_document doc;
    const auto result =
        doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_auto);
    if (result.status == pugi::status_out_of_memory)
      throw ConfigError("reading the export takes more than " + std::to_string(memoryLimit >> 20) +
                        " MiB of memory, more than any project export needs");
    if (!result)
      throw ConfigError("not well-formed XML at " + lineAndColumn(xml, result.offset) + ": " +
                        result.description());
    project = Parser().run(doc.document_element());
  }
  return project;
}

L5xProject loadL5xFile(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) throw ConfigError("cannot read the project export " + path + ": " + ec.message());
  if (size > kMaxFileBytes)
    throw ConfigError(path + ": " + std::to_string(size) +
                      " bytes, larger than any project export the simulator reads");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ConfigError("cannot read the project export " + path);
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  try {
    return parseL5x(text, kXmlMemoryLimit);
  } catch (const ConfigError& e) {
    throw ConfigError(path + ": " + e.what());
  }
}

Controller buildL5xController(L5xProject& project, const BuildExtras& extras) {
  if (project.aliases.empty()) {
    auto c = buildController(project.spec, extras);
    checkSizes(c);
    return c;
  }
  // The alias tags take their types from the templates, which the tags do not change.
  ControllerSpec types;
  types.types = project.spec.types;
  const auto first = buildController(types, extras);
  AliasResolver resolver(project, first);
  resolver.resolveAll();
  auto spec = project.spec;
  std::unordered_map<std::string, std::vector<TagSpec>*> scopes{{"", &spec.tags}};
  for (auto& p : spec.programs)
    scopes.emplace(lower(p.name), &p.tags);
  for (std::size_t i = 0; i < project.aliases.size(); ++i)
    if (const auto& r = resolver.result(i)) {
      const auto& a = project.aliases[i];
      scopes.at(lower(a.program))
          ->push_back(
              TagSpec{a.name, r->type, r->dims, std::nullopt, a.externalAccess, std::nullopt});
    }
  auto c = buildController(spec, extras);
  // A controller lists an alias tag with the type of what it stands for, without the base-tag
  // flag of the software control word, and an alias of one bit as a BOOL with the bit's place
  // in its byte in bits 8 to 10 of the type word.
  auto symbols = symbolIndex(c);
  for (std::size_t i = 0; i < project.aliases.size(); ++i) {
    const auto& r = resolver.result(i);
    if (!r) continue;
    const auto& a = project.aliases[i];
    Symbol* s = symbols[lower(a.program)][lower(a.name)];
    s->softwareControl &= ~kBaseTagBit;
    if (r->bit) s->type = static_cast<std::uint16_t>(s->type | ((*r->bit % 8) << 8));
  }
  checkSizes(c);
  return c;
}

}  // namespace vsim
