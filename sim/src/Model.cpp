#include "Model.h"

#include "Tags.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <set>
#include <unordered_map>

namespace vsim {

namespace {

constexpr std::uint16_t kStructBit = 0x8000;
constexpr std::uint16_t kBool = 0xC1;
constexpr std::uint16_t kSint = 0xC2;
constexpr std::uint16_t kDint = 0xC4;
constexpr std::uint16_t kDword = 0xD3;
constexpr std::uint16_t kOneDimension = 0x2000;
constexpr std::size_t kMaxName = 255;

constexpr AtomicType kAtomics[] = {
    {"BOOL", 0xC1, 1, 1, 'A'}, {"SINT", 0xC2, 1, 1, 'B'},  {"INT", 0xC3, 2, 2, 'C'},
    {"DINT", 0xC4, 4, 4, 'E'}, {"LINT", 0xC5, 8, 8, 'F'},  {"USINT", 0xC6, 1, 1, 'B'},
    {"UINT", 0xC7, 2, 2, 'C'}, {"UDINT", 0xC8, 4, 4, 'E'}, {"ULINT", 0xC9, 8, 8, 'F'},
    {"REAL", 0xCA, 4, 4, 'H'}, {"LREAL", 0xCB, 8, 8, 'I'}, {"DWORD", 0xD3, 4, 4, 'D'},
};

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::uint32_t fnv1a(std::string_view s) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : s) {
    h ^= static_cast<std::uint32_t>(std::tolower(c));
    h *= 16777619u;
  }
  return h;
}

std::uint16_t crc16(ByteView data) {
  std::uint16_t crc = 0;
  for (auto b : data) {
    crc ^= b;
    for (int i = 0; i < 8; ++i)
      crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                      : static_cast<std::uint16_t>(crc >> 1);
  }
  return crc;
}

// Ids whose low byte is an atomic type code are not handed out: some clients take a
// structure's id for an atomic type when its low byte matches one.
bool looksAtomic(std::uint32_t id) {
  return findAtomic(static_cast<std::uint16_t>(id & 0xFF)) != nullptr;
}

std::uint32_t alignUp(std::uint32_t v, std::uint32_t a) {
  return (v + a - 1) / a * a;
}

void checkName(const std::string& name, const std::string& what) {
  if (name.empty() || name.size() > kMaxName)
    throw ConfigError(what + " name must have 1 to 255 characters: \"" + name + "\"");
  for (unsigned char c : name)
    if (c < 0x20 || c > 0x7E)
      throw ConfigError(what + " name has a character that is not printable ASCII: \"" + name +
                        "\"");
}

// Two characters per member after "NAME;n": a letter for the kind of the member and
// 'A' for a single value or 'B' for an array. Clients do not interpret them.
char kindLetter(std::uint16_t type) {
  if (type & kStructBit) return 'J';
  const AtomicType* atomic = findAtomic(static_cast<std::uint16_t>(type & 0x0FFF));
  return atomic ? atomic->kindLetter : 'K';
}

struct TypeRef {
  std::uint16_t word = 0;  // atomic code, or struct bit + template id
  std::uint32_t size = 0;
  std::uint32_t align = 1;
  bool isBool = false;
};

TemplateMember member(const char* name, std::uint16_t info, std::uint16_t type,
                      std::uint32_t offset) {
  return TemplateMember{name, info, type, offset};
}

// The four predefined types the demo uses, as a controller defines them.
std::vector<Template> predefinedTemplates() {
  std::vector<Template> out;
  out.push_back(layoutTemplate(
      "TIMER", predefined::Timer,
      {member("CTL", 0, kDint, 0), member("PRE", 0, kDint, 4), member("ACC", 0, kDint, 8),
       member("EN", 7, kBool, 3), member("TT", 6, kBool, 3), member("DN", 5, kBool, 3)},
      12, predefined::Timer));
  out.push_back(layoutTemplate(
      "COUNTER", predefined::Counter,
      {member("CTL", 0, kDint, 0), member("PRE", 0, kDint, 4), member("ACC", 0, kDint, 8),
       member("CU", 7, kBool, 3), member("CD", 6, kBool, 3), member("DN", 5, kBool, 3),
       member("OV", 4, kBool, 3), member("UN", 3, kBool, 3)},
      12, predefined::Counter));
  // A controller gives CONTROL's CTL as a DWORD, and its name string without type letters:
  // it reports 38 words for the definition, which leaves no room for them.
  out.push_back(layoutTemplate(
      "CONTROL", predefined::Control,
      {member("CTL", 0, kDword, 0), member("LEN", 0, kDint, 4), member("POS", 0, kDint, 8),
       member("EN", 7, kBool, 3), member("EU", 6, kBool, 3), member("DN", 5, kBool, 3),
       member("EM", 4, kBool, 3), member("ER", 3, kBool, 3), member("UL", 2, kBool, 3),
       member("IN", 1, kBool, 3), member("FD", 0, kBool, 3)},
      12, predefined::Control, false));
  out.push_back(
      layoutTemplate("STRING", predefined::String,
                     {member("LEN", 0, kDint, 0), member("DATA", 82, kOneDimension | kSint, 4)}, 88,
                     predefined::String));
  return out;
}

void storeValues(Controller& c, const ControllerSpec& spec);

class Builder {
 public:
  Builder(const ControllerSpec& spec, const BuildExtras& extras) : m_spec(spec), m_extras(extras) {}

  Controller build() {
    Controller c;
    c.identity = m_spec.identity;
    checkName(c.identity.productName, "product");
    checkName(m_spec.name, "controller");
    c.name = m_spec.name;
    for (auto& t : predefinedTemplates()) {
      m_byName[lower(t.name)] =
          TypeRef{static_cast<std::uint16_t>(kStructBit | t.id), t.structureSize, 4, false};
      m_usedIds.insert(t.id);
      c.templates.emplace(t.id, std::move(t));
    }
    declareTypes();
    for (std::size_t i = 0; i < m_types.size(); ++i)
      buildType(i, c);
    addExtras(c);

    std::vector<Entry> controllerEntries;
    for (const auto& t : m_spec.tags)
      controllerEntries.push_back(tagEntry(t));
    for (const auto& s : m_spec.system)
      controllerEntries.push_back(systemEntry(s));
    for (const auto& p : m_spec.programs) {
      checkName(p.name, "program");
      if (p.name.size() + 8 > kMaxName) throw ConfigError("program name too long: " + p.name);
      controllerEntries.push_back(Entry{"Program:" + p.name, 0x1068, {}, p.instance, 0, 0});
    }
    for (const auto& t : m_extraTags)
      controllerEntries.push_back(tagEntry(t));
    c.controllerScope = makeScope("", controllerEntries);

    std::set<std::string> programNames;
    for (const auto& p : m_spec.programs) {
      if (!programNames.insert(lower(p.name)).second)
        throw ConfigError("program listed twice: " + p.name);
      std::vector<Entry> entries;
      for (const auto& t : p.tags)
        entries.push_back(tagEntry(t));
      for (const auto& s : p.system)
        entries.push_back(systemEntry(s));
      c.programs.push_back(makeScope(p.name, entries));
    }
    storeValues(c, m_spec);
    return c;
  }

 private:
  struct Entry {
    std::string name;
    std::uint16_t type;
    std::vector<std::uint32_t> dims;
    std::optional<std::uint32_t> instance;
    std::uint16_t elementSize;
    std::uint8_t externalAccess;
  };

  void declareTypes() {
    for (const auto& t : m_spec.types)
      m_types.push_back(t);
    if (m_extras.hugeTemplate) {
      TypeSpec huge{"HUGE_STRUCT", std::nullopt, {}, false};
      for (int i = 0; i < 1100; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "Member_with_a_rather_long_name_%04d", i);
        huge.members.push_back(MemberSpec{name, "REAL", 0, false, {}, 0});
      }
      m_types.push_back(std::move(huge));
      m_extraTags.push_back(
          TagSpec{"HugeStructTag", "HUGE_STRUCT", {}, std::nullopt, 0, std::nullopt});
    }
    m_state.assign(m_types.size(), 0);
    for (std::size_t i = 0; i < m_types.size(); ++i) {
      const auto& t = m_types[i];
      checkName(t.name, "type");
      const auto key = lower(t.name);
      if (m_byName.count(key) || isAtomic(key) || m_typeIndex.count(key))
        throw ConfigError("type name used twice or reserved: " + t.name);
      if (t.members.empty()) throw ConfigError("type " + t.name + " has no members");
      if (t.members.size() > 0xFFFF) throw ConfigError("type " + t.name + " has too many members");
      m_typeIndex[key] = i;
      if (t.id) {
        if (*t.id == 0 || *t.id > 0x0FFF || !m_usedIds.insert(*t.id).second)
          throw ConfigError("type " + t.name + ": id must be 1 to 0xFFF and unused");
      }
    }
    // Ids for the types that give none: spread as a controller's are, from the name.
    for (std::size_t i = 0; i < m_types.size(); ++i) {
      if (m_types[i].id) {
        m_ids.push_back(*m_types[i].id);
        continue;
      }
      constexpr std::uint32_t first = 0x100, count = 0xF00 - 0x100;
      // 168 ids of the range look atomic and are never handed out.
      if (m_usedIds.size() + 168 >= count) throw ConfigError("too many structure types");
      std::uint32_t v = first + fnv1a(m_types[i].name) % count;
      while (m_usedIds.count(static_cast<std::uint16_t>(v)) || looksAtomic(v))
        v = v + 1 == first + count ? first : v + 1;
      m_usedIds.insert(static_cast<std::uint16_t>(v));
      m_ids.push_back(static_cast<std::uint16_t>(v));
    }
  }

  static bool isAtomic(const std::string& lowerName) { return findAtomic(lowerName) != nullptr; }

  TypeRef resolve(const std::string& name, Controller& c) {
    const auto key = lower(name);
    if (const AtomicType* a = findAtomic(key))
      return TypeRef{a->code, a->size, a->align, a->code == kBool};
    if (auto it = m_byName.find(key); it != m_byName.end()) return it->second;
    auto idx = m_typeIndex.find(key);
    if (idx == m_typeIndex.end()) throw ConfigError("unknown data type: " + name);
    buildType(idx->second, c);
    return m_byName.at(key);
  }

  void buildType(std::size_t i, Controller& c) {
    if (m_state[i] == 2) return;
    const auto& t = m_types[i];
    if (m_state[i] == 1) throw ConfigError("structure type " + t.name + " contains itself");
    m_state[i] = 1;
    std::vector<TemplateMember> members;
    std::uint32_t offset = 0;
    bool hostOpen = false;
    std::uint32_t hostOffset = 0;
    std::uint16_t bitsUsed = 0;
    for (const auto& m : t.members) {
      checkName(m.name, "member");
      const auto ref = resolve(m.type, c);
      std::string name =
          m.hidden && m.name.rfind(kHiddenPrefix, 0) != 0 ? kHiddenPrefix + m.name : m.name;
      if (!m.target.empty()) {
        members.push_back(bitOfHost(t, m, name, members));
        continue;
      }
      if (ref.isBool && m.array == 0) {
        // BOOL members share a hidden SINT host, eight to a host (an add-on instruction's
        // share a DINT, 32 to a host).
        const std::uint16_t capacity = t.boolsInDints ? 32 : 8;
        if (!hostOpen || bitsUsed == capacity) {
          hostOffset = t.boolsInDints ? alignUp(offset, 4) : offset;
          members.push_back(
              TemplateMember{kHiddenPrefix + t.name.substr(0, 10) + std::to_string(members.size()),
                             0, t.boolsInDints ? kDint : kSint, hostOffset});
          offset = hostOffset + (t.boolsInDints ? 4 : 1);
          hostOpen = true;
          bitsUsed = 0;
        }
        // A controller gives a bit as the byte that holds it and the bit in that byte.
        members.push_back(TemplateMember{name, static_cast<std::uint16_t>(bitsUsed % 8), kBool,
                                         hostOffset + bitsUsed / 8u});
        ++bitsUsed;
        continue;
      }
      hostOpen = false;
      std::uint16_t word = ref.word;
      std::uint32_t size = ref.size, align = ref.align, count = std::max<std::uint32_t>(m.array, 1);
      std::uint16_t info = 0;
      if (ref.isBool) {
        // A BOOL array is held in 32-bit words.
        if (m.array % 32 != 0)
          throw ConfigError("BOOL array member " + t.name + "." + m.name +
                            " must be a multiple of 32");
        word = kDword;
        size = 4;
        align = 4;
        count = m.array / 32;
      }
      if (m.array > 0) {
        if (count > 0xFFFF) throw ConfigError("array member too large: " + t.name + "." + m.name);
        info = static_cast<std::uint16_t>(count);
        word = static_cast<std::uint16_t>(word | kOneDimension);
      }
      offset = alignUp(offset, align);
      members.push_back(TemplateMember{name, info, word, offset});
      const std::uint64_t end = std::uint64_t{offset} + std::uint64_t{size} * count;
      if (end > 0x7FFFFFFF) throw ConfigError("structure type too large: " + t.name);
      offset = static_cast<std::uint32_t>(end);
    }
    if (members.size() > 0xFFFF) throw ConfigError("type " + t.name + " has too many members");
    const auto size = alignUp(offset, 4);
    auto tpl = layoutTemplate(t.name, m_ids[i], members, size);
    m_byName[lower(t.name)] =
        TypeRef{static_cast<std::uint16_t>(kStructBit | m_ids[i]), size, 4, false};
    c.templates.emplace(tpl.id, std::move(tpl));
    m_state[i] = 2;
  }

  // A BOOL member given as a bit of an earlier integer member of its type.
  static TemplateMember bitOfHost(const TypeSpec& t, const MemberSpec& m, const std::string& name,
                                  const std::vector<TemplateMember>& members) {
    const auto where = "BOOL member " + t.name + "." + m.name;
    const auto host = std::find_if(members.begin(), members.end(), [&](const TemplateMember& x) {
      return equalsNoCase(x.name, m.target);
    });
    if (host == members.end())
      throw ConfigError(where + ": its host " + m.target + " is not an earlier member");
    std::uint32_t bits = 0;
    switch (host->type) {
      case 0xC2:
      case 0xC6:
        bits = 8;
        break;
      case 0xC3:
      case 0xC7:
        bits = 16;
        break;
      case 0xC4:
      case 0xC8:
      case kDword:
        bits = 32;
        break;
      case 0xC5:
      case 0xC9:
        bits = 64;
        break;
      default:
        throw ConfigError(where + ": its host " + m.target + " is not a single integer");
    }
    if (m.bitNumber >= bits)
      throw ConfigError(where + ": bit " + std::to_string(m.bitNumber) + " is past its host " +
                        m.target);
    return TemplateMember{name, static_cast<std::uint16_t>(m.bitNumber % 8), kBool,
                          host->offset + m.bitNumber / 8};
  }

  void addExtras(Controller& c) {
    if (!m_extras.selfTemplate) return;
    std::uint16_t id = 0x0EFE;
    while (m_usedIds.count(id))
      --id;
    m_usedIds.insert(id);
    const auto self = static_cast<std::uint16_t>(kStructBit | id);
    auto tpl = layoutTemplate("SELF_REF", id, {{"Value", 0, kDint, 0}, {"Inner", 0, self, 4}}, 8);
    m_byName["self_ref"] = TypeRef{self, 8, 4, false};
    c.templates.emplace(id, std::move(tpl));
    m_extraTags.push_back(TagSpec{"SelfRefTag", "SELF_REF", {}, std::nullopt, 0, std::nullopt});
  }

  Entry tagEntry(const TagSpec& t) {
    checkName(t.name, "tag");
    if (t.dims.size() > 3) throw ConfigError("tag " + t.name + " has more than 3 dimensions");
    for (auto d : t.dims)
      if (d == 0) throw ConfigError("tag " + t.name + " has a dimension of 0");
    const auto key = lower(t.type);
    TypeRef ref;
    if (auto it = m_byName.find(key); it != m_byName.end()) {
      ref = it->second;
    } else {
      const AtomicType* a = findAtomic(key);
      if (a == nullptr) throw ConfigError("tag " + t.name + ": unknown data type " + t.type);
      ref = TypeRef{a->code, a->size, a->align, a->code == kBool};
    }
    std::vector<std::uint32_t> dims = t.dims;
    std::uint16_t word = ref.word;
    std::uint32_t elementSize = ref.size;
    if (ref.isBool && !dims.empty()) {
      if (dims.size() != 1 || dims[0] % 32 != 0)
        throw ConfigError("BOOL array tag " + t.name +
                          " must have one dimension, a multiple of 32");
      word = kDword;
      elementSize = 4;
      dims[0] /= 32;
    }
    word = static_cast<std::uint16_t>(word | (dims.size() << 13));
    if (t.externalAccess > 3)
      throw ConfigError("tag " + t.name + ": external access must be 0 to 3");
    return Entry{t.name,
                 word,
                 dims,
                 t.instance,
                 static_cast<std::uint16_t>(std::min<std::uint32_t>(elementSize, 0xFFFF)),
                 t.externalAccess};
  }

  static Entry systemEntry(const SystemSpec& s) {
    checkName(s.name, "system entry");
    if (!(s.type & 0x1000))
      throw ConfigError("system entry " + s.name + ": its type word must have bit 12 set");
    return Entry{s.name, s.type, {}, s.instance, 0, 3};
  }

  Scope makeScope(const std::string& name, const std::vector<Entry>& entries) {
    Scope scope;
    scope.name = name;
    std::set<std::string> names;
    std::set<std::uint32_t> given;
    for (const auto& e : entries) {
      if (!names.insert(lower(e.name)).second)
        throw ConfigError("name listed twice in " +
                          (name.empty() ? std::string("the controller scope") : "program " + name) +
                          ": " + e.name);
      if (e.instance) {
        if (*e.instance == 0 || !given.insert(*e.instance).second)
          throw ConfigError("instance of " + e.name + " must be non-zero and unique in its scope");
      }
    }
    // Instance numbers for entries that give none: spread from the name as a controller's
    // look. A scope of fewer than 65,000 entries keeps them below 65536, as real controllers'
    // lists do (and as widely used clients assume); a larger one, or a controller asked for
    // wide instances, spreads them over four times its entries or at least 17 bits.
    std::uint64_t range = 0xFFFE;
    if (entries.size() >= 65000 || m_spec.wideInstances)
      range = std::max<std::uint64_t>(m_spec.wideInstances ? 0x1FFFE : 0xFFFE,
                                      std::uint64_t{entries.size()} * 4);
    std::vector<bool> taken(range + 1, false);
    for (auto v : given)
      if (v <= range) taken[v] = true;
    for (const auto& e : entries) {
      Symbol s;
      s.name = e.name;
      s.type = e.type;
      for (std::size_t i = 0; i < e.dims.size(); ++i)
        s.dims[i] = e.dims[i];
      if (e.instance) {
        s.instance = *e.instance;
      } else {
        std::uint64_t v = 1 + fnv1a(e.name) % range;
        while (taken[v])
          v = v >= range ? 1 : v + 1;
        taken[v] = true;
        s.instance = static_cast<std::uint32_t>(v);
      }
      const auto h = fnv1a(e.name + "#");
      s.address = 0x00060000u + (h & 0x000FFFF0u);
      s.objectAddress = 0x000C0000u + ((h >> 8) & 0x000FFFF8u);
      s.softwareControl = (h ^ 0x5A5A0000u) | 0x04000000u;
      s.elementSize = e.elementSize;
      s.externalAccess = e.externalAccess;
      if (!(e.type & 0x1000)) s.storage = ++m_nextStorage;
      scope.symbols.push_back(std::move(s));
    }
    std::sort(scope.symbols.begin(), scope.symbols.end(),
              [](const Symbol& a, const Symbol& b) { return a.instance < b.instance; });
    return scope;
  }

  const ControllerSpec& m_spec;
  BuildExtras m_extras;
  std::vector<TypeSpec> m_types;
  std::vector<int> m_state;  // 0 not built, 1 being built, 2 built
  std::vector<std::uint16_t> m_ids;
  std::unordered_map<std::string, std::size_t> m_typeIndex;
  std::unordered_map<std::string, TypeRef> m_byName;
  std::set<std::uint16_t> m_usedIds;
  std::vector<TagSpec> m_extraTags;
  std::uint32_t m_nextStorage = 0;
};

// The values the controller description gives its tags.
void storeValues(Controller& c, const ControllerSpec& spec) {
  auto store = [&](const Scope& scope, const std::vector<TagSpec>& tags) {
    // The scope's symbols by name, compared without case (a scan per tag would be quadratic on
    // a large export); the first of a name wins.
    std::unordered_map<std::string, const Symbol*> byName;
    byName.reserve(scope.symbols.size());
    for (const auto& s : scope.symbols)
      byName.emplace(lower(s.name), &s);
    for (const auto& t : tags) {
      if (!t.value) continue;
      const auto found = byName.find(lower(t.name));
      if (found != byName.end()) storeInitialValue(c, *found->second, *t.value);
    }
  };
  store(c.controllerScope, spec.tags);
  for (const auto& p : spec.programs)
    if (const auto* scope = c.findProgram(p.name)) store(*scope, p.tags);
}

}  // namespace

const AtomicType* findAtomic(std::uint16_t code) {
  for (const AtomicType& a : kAtomics)
    if (a.code == code) return &a;
  return nullptr;
}

const AtomicType* findAtomic(std::string_view name) {
  const std::string key = lower(name);
  for (const AtomicType& a : kAtomics)
    if (lower(a.name) == key) return &a;
  return nullptr;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

const Symbol* Scope::findSymbol(std::string_view symbolName) const {
  for (const auto& s : symbols)
    if (equalsNoCase(s.name, symbolName)) return &s;
  return nullptr;
}

std::vector<Symbol>::const_iterator Scope::fromInstance(std::uint32_t instance) const {
  return std::lower_bound(symbols.begin(), symbols.end(), instance,
                          [](const Symbol& s, std::uint32_t v) { return s.instance < v; });
}

const Scope* Controller::findProgram(std::string_view program) const {
  for (const auto& p : programs)
    if (equalsNoCase(p.name, program)) return &p;
  return nullptr;
}

const Template* Controller::findTemplate(std::uint32_t id) const {
  if (id > 0xFFFF) return nullptr;
  auto it = templates.find(static_cast<std::uint16_t>(id));
  return it == templates.end() ? nullptr : &it->second;
}

Template layoutTemplate(const std::string& name, std::uint16_t id,
                        const std::vector<TemplateMember>& members, std::uint32_t structureSize,
                        std::optional<std::uint16_t> handle, bool typeLetters) {
  Template t;
  t.id = id;
  t.name = name;
  t.members = members;
  t.structureSize = structureSize;
  Writer w(t.definition);
  for (const auto& m : members) {
    w.u16(m.info);
    w.u16(m.type);
    w.u32(m.offset);
  }
  w.text(name);
  if (typeLetters) {
    w.text(";n");
    for (const auto& m : members) {
      const bool isArray = m.info != 0 && (m.type & 0x0FFF) != kBool;
      w.u8(static_cast<std::uint8_t>(kindLetter(m.type)));
      w.u8(isArray ? 'B' : 'A');
    }
  }
  w.u8(0);
  for (const auto& m : members) {
    w.text(m.name);
    w.u8(0);
  }
  t.definitionLength = t.definition.size();
  // The definition size in words is the least for which words * 4 - 20 bytes, what a client
  // asks for, hold the definition: the figure a real controller reports for every type of the
  // exported project (fixtures/project-export). The filler runs on to the least word count for
  // which words * 4 - 23 bytes would hold it: a controller asked for more than words * 4 - 20
  // bytes answers with those filler bytes too (fixtures/recorded-replies).
  t.definitionWords = static_cast<std::uint32_t>((t.definitionLength + 20 + 3) / 4);
  static constexpr std::uint8_t filler[] = {0x00, 0xC0, 0xCD, 0x43, 0x3E, 0xA5};
  const std::size_t served = (t.definitionLength + 23 + 3) / 4 * 4 - 20;
  std::size_t i = 0;
  while (t.definition.size() < served)
    t.definition.push_back(filler[i++ % sizeof filler]);
  t.handle = handle ? *handle : crc16(ByteView(t.definition.data(), t.definitionLength));
  return t;
}

std::shared_ptr<TagMemory> makeTagMemory() {
  return std::make_shared<TagMemory>();
}

Controller buildController(const ControllerSpec& spec, const BuildExtras& extras) {
  return Builder(spec, extras).build();
}

}  // namespace vsim
