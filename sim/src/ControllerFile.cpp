#include "ControllerFile.h"

#include <charconv>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

namespace vsim {

namespace {

using nlohmann::json;

void allowOnly(const json& j, std::initializer_list<const char*> keys, const std::string& where) {
  if (!j.is_object()) throw ConfigError(where + ": an object was expected");
  for (auto it = j.begin(); it != j.end(); ++it) {
    bool known = false;
    for (const char* k : keys)
      known = known || it.key() == k;
    if (!known) throw ConfigError(where + ": unknown key \"" + it.key() + "\"");
  }
}

// A number given as a JSON number or as a text ("0x1068", "4200").
std::uint64_t number(const json& v, std::uint64_t max, const std::string& where) {
  std::uint64_t out = 0;
  if (v.is_number_unsigned()) {
    out = v.get<std::uint64_t>();
  } else if (v.is_string()) {
    const auto s = v.get<std::string>();
    std::string_view digits = s;
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
      digits.remove_prefix(2);
      base = 16;
    }
    const auto* end = digits.data() + digits.size();
    auto [ptr, ec] = std::from_chars(digits.data(), end, out, base);
    if (digits.empty() || ec != std::errc() || ptr != end)
      throw ConfigError(where + ": not a number: \"" + s + "\"");
  } else {
    throw ConfigError(where + ": a non-negative number was expected");
  }
  if (out > max) throw ConfigError(where + ": number too large");
  return out;
}

std::string text(const json& j, const char* key, const std::string& where) {
  if (!j.contains(key) || !j[key].is_string())
    throw ConfigError(where + ": \"" + key + "\" must be a text");
  return j[key].get<std::string>();
}

std::uint8_t externalAccess(const json& v, const std::string& where) {
  if (v.is_string()) {
    const auto s = v.get<std::string>();
    if (s == "Read/Write") return 0;
    if (s == "Read Only") return 2;
    if (s == "None") return 3;
  }
  return static_cast<std::uint8_t>(number(v, 3, where + ".externalAccess"));
}

// A tag's value: a number, a text, a list, or an object of members.
ValueSpec parseValue(const json& v, const std::string& where) {
  ValueSpec out;
  if (v.is_boolean()) {
    out.text = v.get<bool>() ? "1" : "0";
  } else if (v.is_number_integer()) {
    out.text = v.dump();
  } else if (v.is_number_float()) {
    out.text = v.dump();
  } else if (v.is_string()) {
    out.kind = ValueSpec::Kind::Text;
    out.text = v.get<std::string>();
  } else if (v.is_array()) {
    out.kind = ValueSpec::Kind::List;
    std::size_t i = 0;
    for (const auto& item : v)
      out.items.push_back(parseValue(item, where + "[" + std::to_string(i++) + "]"));
  } else if (v.is_object()) {
    out.kind = ValueSpec::Kind::Members;
    for (auto it = v.begin(); it != v.end(); ++it) {
      out.names.push_back(it.key());
      out.items.push_back(parseValue(it.value(), where + "." + it.key()));
    }
  } else {
    throw ConfigError(where + ": a number, a text, a list or an object was expected");
  }
  return out;
}

TagSpec parseTag(const json& j, const std::string& where) {
  allowOnly(j, {"name", "type", "dims", "instance", "externalAccess", "value"}, where);
  TagSpec t;
  t.name = text(j, "name", where);
  const auto at = where + " \"" + t.name + "\"";
  t.type = text(j, "type", at);
  if (j.contains("dims")) {
    if (!j["dims"].is_array()) throw ConfigError(at + ": \"dims\" must be a list");
    for (const auto& d : j["dims"])
      t.dims.push_back(static_cast<std::uint32_t>(number(d, 0xFFFFFFFFu, at + ".dims")));
  }
  if (j.contains("instance"))
    t.instance = static_cast<std::uint32_t>(number(j["instance"], 0xFFFFFFFFu, at + ".instance"));
  if (j.contains("externalAccess")) t.externalAccess = externalAccess(j["externalAccess"], at);
  if (j.contains("value")) t.value = parseValue(j["value"], at + ".value");
  return t;
}

SystemSpec parseSystem(const json& j, const std::string& where) {
  allowOnly(j, {"name", "type", "instance"}, where);
  SystemSpec s;
  s.name = text(j, "name", where);
  const auto at = where + " \"" + s.name + "\"";
  if (!j.contains("type")) throw ConfigError(at + ": \"type\" is missing");
  s.type = static_cast<std::uint16_t>(number(j["type"], 0xFFFF, at + ".type"));
  if (j.contains("instance"))
    s.instance = static_cast<std::uint32_t>(number(j["instance"], 0xFFFFFFFFu, at + ".instance"));
  return s;
}

template <typename T, typename F>
std::vector<T> list(const json& j, const char* key, const std::string& where, F parse) {
  std::vector<T> out;
  if (!j.contains(key)) return out;
  if (!j[key].is_array()) throw ConfigError(where + ": \"" + key + "\" must be a list");
  std::size_t i = 0;
  for (const auto& e : j[key])
    out.push_back(parse(e, where + "." + key + "[" + std::to_string(i++) + "]"));
  return out;
}

IdentitySpec parseIdentity(const json& j) {
  const std::string where = "identity";
  allowOnly(j,
            {"vendor", "deviceType", "productCode", "revision", "status", "serial", "productName",
             "state"},
            where);
  IdentitySpec id;
  if (j.contains("vendor"))
    id.vendor = static_cast<std::uint16_t>(number(j["vendor"], 0xFFFF, where + ".vendor"));
  if (j.contains("deviceType"))
    id.deviceType =
        static_cast<std::uint16_t>(number(j["deviceType"], 0xFFFF, where + ".deviceType"));
  if (j.contains("productCode"))
    id.productCode =
        static_cast<std::uint16_t>(number(j["productCode"], 0xFFFF, where + ".productCode"));
  if (j.contains("status"))
    id.status = static_cast<std::uint16_t>(number(j["status"], 0xFFFF, where + ".status"));
  if (j.contains("serial"))
    id.serial = static_cast<std::uint32_t>(number(j["serial"], 0xFFFFFFFFu, where + ".serial"));
  if (j.contains("state"))
    id.state = static_cast<std::uint8_t>(number(j["state"], 0xFF, where + ".state"));
  if (j.contains("productName")) id.productName = text(j, "productName", where);
  if (j.contains("revision")) {
    const auto rev = text(j, "revision", where);
    const auto dot = rev.find('.');
    if (dot == std::string::npos) throw ConfigError(where + ".revision: MAJOR.MINOR expected");
    id.revisionMajor =
        static_cast<std::uint8_t>(number(json(rev.substr(0, dot)), 0xFF, where + ".revision"));
    id.revisionMinor =
        static_cast<std::uint8_t>(number(json(rev.substr(dot + 1)), 0xFF, where + ".revision"));
  }
  return id;
}

}  // namespace

ControllerSpec parseControllerJson(std::string_view textIn) {
  json root;
  try {
    root = json::parse(textIn.begin(), textIn.end());
  } catch (const json::exception& e) {
    throw ConfigError(std::string("not valid JSON: ") + e.what());
  }
  allowOnly(root, {"name", "identity", "types", "tags", "system", "programs"}, "controller file");
  ControllerSpec spec;
  if (root.contains("name")) spec.name = text(root, "name", "controller file");
  if (root.contains("identity")) spec.identity = parseIdentity(root["identity"]);
  spec.types = list<TypeSpec>(root, "types", "", [](const json& j, const std::string& where) {
    allowOnly(j, {"name", "id", "members"}, where);
    TypeSpec t;
    t.name = text(j, "name", where);
    const auto at = where + " \"" + t.name + "\"";
    if (j.contains("id")) t.id = static_cast<std::uint16_t>(number(j["id"], 0xFFFF, at + ".id"));
    t.members = list<MemberSpec>(j, "members", at, [](const json& m, const std::string& w) {
      allowOnly(m, {"name", "type", "array", "hidden"}, w);
      MemberSpec ms;
      ms.name = text(m, "name", w);
      ms.type = text(m, "type", w);
      if (m.contains("array"))
        ms.array = static_cast<std::uint32_t>(number(m["array"], 0xFFFFFFFFu, w + ".array"));
      if (m.contains("hidden")) {
        if (!m["hidden"].is_boolean()) throw ConfigError(w + ".hidden: true or false expected");
        ms.hidden = m["hidden"].get<bool>();
      }
      return ms;
    });
    return t;
  });
  spec.tags = list<TagSpec>(root, "tags", "", parseTag);
  spec.system = list<SystemSpec>(root, "system", "", parseSystem);
  spec.programs =
      list<ProgramSpec>(root, "programs", "", [](const json& j, const std::string& where) {
        allowOnly(j, {"name", "instance", "tags", "system"}, where);
        ProgramSpec p;
        p.name = text(j, "name", where);
        const auto at = where + " \"" + p.name + "\"";
        if (j.contains("instance"))
          p.instance =
              static_cast<std::uint32_t>(number(j["instance"], 0xFFFFFFFFu, at + ".instance"));
        p.tags = list<TagSpec>(j, "tags", at, parseTag);
        p.system = list<SystemSpec>(j, "system", at, parseSystem);
        return p;
      });
  return spec;
}

ControllerSpec loadControllerFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ConfigError("cannot read the controller file " + path);
  std::ostringstream s;
  s << in.rdbuf();
  try {
    return parseControllerJson(s.str());
  } catch (const ConfigError& e) {
    throw ConfigError(path + ": " + e.what());
  }
}

ControllerSpec demoController() {
  return parseControllerJson(demoControllerJson());
}

ControllerSpec generateController(std::string_view specText) {
  struct Key {
    const char* name;
    std::uint64_t value;
    std::uint64_t max;
  };
  Key keys[] = {{"tags", 20000, 1000000}, {"programs", 10, 1000}, {"programTags", 200, 100000},
                {"types", 500, 3000},     {"members", 8, 500},    {"arraySize", 10, 10000},
                {"wideInstances", 0, 1}};
  std::string_view rest = specText;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const auto item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    const auto eq = item.find('=');
    if (eq == std::string_view::npos)
      throw ConfigError("--generate: KEY=NUMBER expected, got \"" + std::string(item) + "\"");
    const auto key = item.substr(0, eq);
    Key* k = nullptr;
    for (auto& c : keys)
      if (key == c.name) k = &c;
    if (!k) throw ConfigError("--generate: unknown key \"" + std::string(key) + "\"");
    k->value =
        number(json(std::string(item.substr(eq + 1))), k->max, "--generate " + std::string(key));
  }
  const auto nTags = keys[0].value, nPrograms = keys[1].value, nProgramTags = keys[2].value,
             nTypes = keys[3].value, nMembers = std::max<std::uint64_t>(keys[4].value, 1),
             arraySize = std::max<std::uint64_t>(keys[5].value, 1);

  ControllerSpec spec;
  spec.name = "VarnexGenerated";
  spec.wideInstances = keys[6].value != 0;
  spec.identity.productName = "Varnex Sim generated";
  static const char* const atomics[] = {"DINT", "REAL",  "INT",   "SINT",
                                        "LINT", "LREAL", "UDINT", "BOOL"};
  // Type i may use types below it, so the nesting is deep but never circular.
  for (std::uint64_t i = 0; i < nTypes; ++i) {
    TypeSpec t;
    t.name = "GenType" + std::to_string(i);
    for (std::uint64_t m = 0; m < nMembers; ++m) {
      MemberSpec ms;
      ms.name = "Member" + std::to_string(m);
      const auto pick = (i * 7 + m * 3) % 11;
      if (pick == 0 && i > 0) {
        ms.type = "GenType" + std::to_string((i * 13 + m) % i);
        ms.array = m % 2 ? static_cast<std::uint32_t>(1 + (i + m) % arraySize) : 0;
      } else if (pick == 1) {
        ms.type = "TIMER";
      } else if (pick == 2) {
        ms.type = "STRING";
      } else {
        ms.type = atomics[(i + m) % 8];
        if (ms.type != std::string("BOOL") && m % 3 == 2)
          ms.array = static_cast<std::uint32_t>(1 + (i + m) % arraySize);
      }
      t.members.push_back(std::move(ms));
    }
    spec.types.push_back(std::move(t));
  }
  auto makeTag = [&](std::uint64_t n, const std::string& prefix) {
    TagSpec t;
    t.name = prefix + std::to_string(n);
    const auto kind = n % 10;
    const auto len = static_cast<std::uint32_t>(1 + n % arraySize);
    if (nTypes > 0 && kind < 3) {
      t.type = "GenType" + std::to_string(n % nTypes);
      if (kind == 1) t.dims = {len};
      if (kind == 2) t.dims = {len, 2};
    } else if (kind == 3) {
      t.type = "TIMER";
    } else if (kind == 4) {
      t.type = "STRING";
    } else {
      t.type = atomics[n % 7];
      if (kind == 5) t.dims = {len};
      if (kind == 6) t.dims = {len, 3, 2};
    }
    return t;
  };
  for (std::uint64_t n = 0; n < nTags; ++n)
    spec.tags.push_back(makeTag(n, "Tag"));
  spec.system.push_back(SystemSpec{"Task:MainTask", 0x1070, std::nullopt});
  spec.system.push_back(SystemSpec{"Map:Local", 0x1069, std::nullopt});
  for (std::uint64_t p = 0; p < nPrograms; ++p) {
    ProgramSpec prog;
    prog.name = "Program" + std::to_string(p);
    for (std::uint64_t n = 0; n < nProgramTags; ++n)
      prog.tags.push_back(makeTag(n, "Local"));
    prog.system.push_back(SystemSpec{"Routine:MainRoutine", 0x106D, std::nullopt});
    spec.programs.push_back(std::move(prog));
  }
  return spec;
}

}  // namespace vsim
