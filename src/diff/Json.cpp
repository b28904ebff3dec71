#include "diff/Json.h"

#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

namespace varnex::diff {

namespace {

using cip::Failure;
using nlohmann::json;

// A field's problem, said with where it is: "tagList[3].typeWord".
struct Bad {
  std::string message;
};

const json& Field(const json& object, const char* key, const std::string& where) {
  const auto it = object.find(key);
  if (it == object.end()) throw Bad{where + " has no \"" + key + "\""};
  return *it;
}

std::uint32_t Unsigned(const json& object, const char* key, const std::string& where,
                       std::uint64_t max = std::numeric_limits<std::uint32_t>::max()) {
  const json& v = Field(object, key, where);
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > max)
    throw Bad{where + "." + key + " is not a whole number from 0 to " + std::to_string(max)};
  return static_cast<std::uint32_t>(v.get<std::uint64_t>());
}

std::string Text(const json& object, const char* key, const std::string& where) {
  const json& v = Field(object, key, where);
  if (!v.is_string()) throw Bad{where + "." + key + " is not a text"};
  return v.get<std::string>();
}

const json& Array(const json& object, const char* key, const std::string& where) {
  const json& v = Field(object, key, where);
  if (!v.is_array()) throw Bad{where + "." + key + " is not a list"};
  return v;
}

// A number that a collection read from a project export writes as null (it has none).
std::uint32_t UnsignedOrNull(const json& object, const char* key, const std::string& where,
                             bool nullable) {
  if (nullable && Field(object, key, where).is_null()) return 0;
  return Unsigned(object, key, where);
}

std::unique_ptr<model::TTagObj> ReadTag(const json& e, const std::string& where, bool fromExport) {
  if (!e.is_object()) throw Bad{where + " is not an object"};
  auto tag = std::make_unique<model::TTagObj>();
  tag->instanceID = UnsignedOrNull(e, "instanceId", where, fromExport);
  tag->symbolName = Text(e, "name", where);
  tag->progamName = Text(e, "program", where);
  tag->DisassembleTypeCode(Unsigned(e, "typeWord", where, 0xFFFF));
  const json& dims = Array(e, "dimensions", where);
  if (dims.size() != 3) throw Bad{where + ".dimensions does not hold three lengths"};
  for (std::size_t d = 0; d < 3; ++d) {
    const json& v = dims[d];
    if (!v.is_number_integer() ||
        v.get<std::int64_t>() < std::numeric_limits<std::int32_t>::min() ||
        v.get<std::int64_t>() > std::numeric_limits<std::int32_t>::max())
      throw Bad{where + ".dimensions[" + std::to_string(d) + "] is not a 32-bit whole number"};
    tag->arrayCounts[d] = static_cast<std::int32_t>(v.get<std::int64_t>());
  }
  return tag;
}

void ReadTemplate(const json& e, const std::string& where, model::TemplateList& templates,
                  bool fromExport) {
  if (!e.is_object()) throw Bad{where + " is not an object"};
  // From a project export, the number the reader gave the type stands where the ID would be.
  const std::uint32_t id = Unsigned(e, fromExport ? "number" : "instanceId", where);
  if (templates.Has(id)) throw Bad{where + ": template " + std::to_string(id) + " listed twice"};
  templates.Add(id);
  model::TTemplateObj& t = *templates.Find(id);
  t.templateName = Text(e, "name", where);
  t.att1 = UnsignedOrNull(e, "handle", where, fromExport);
  t.memberCount = Unsigned(e, "memberCount", where);
  t.att4 = Unsigned(e, "definitionWords", where);
  t.att5 = Unsigned(e, "structureSize", where);
  t.fetchedStructure = true;
  const json& members = Array(e, "members", where);
  t.fetchedMembers = !members.empty() || t.memberCount == 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const std::string at = where + ".members[" + std::to_string(i) + "]";
    const json& m = members[i];
    if (!m.is_object()) throw Bad{at + " is not an object"};
    t.members.push_back(model::templateMember{Unsigned(m, "info", at), Unsigned(m, "dataType", at),
                                              Unsigned(m, "offset", at), Text(m, "name", at)});
  }
}

}  // namespace

cip::Result<std::unique_ptr<Lists>> ReadCollectionJson(std::string_view text) {
  json doc;
  try {
    doc = json::parse(text.begin(), text.end());
  } catch (const json::parse_error& e) {
    // The parser stops at the end of the text when the document is unfinished.
    if (e.byte >= text.size() && !text.empty())
      return Failure{"cut short: the document ends at byte " + std::to_string(text.size()) +
                     " before it is complete"};
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos)
      return Failure{"empty: not a collection"};
    return Failure{"not JSON (at byte " + std::to_string(e.byte) + ")"};
  }
  if (!doc.is_object() || !doc.contains("tagList") || !doc.contains("templates"))
    return Failure{
        "not a collection: no \"tagList\" and \"templates\" (write one with "
        "varnex-fetch --format json)"};
  auto lists = std::make_unique<Lists>();
  try {
    if (const auto it = doc.find("complete"); it != doc.end()) {
      if (!it->is_boolean()) throw Bad{"\"complete\" is not true or false"};
      lists->complete = it->get<bool>();
    }
    // A collection that varnex-fetch --l5x wrote says which project export it came from.
    if (const auto it = doc.find("source"); it != doc.end() && it->is_object()) {
      const auto file = it->find("projectExport");
      lists->projectExport = file != it->end() && file->is_string();
    }
    const json& tags = Array(doc, "tagList", "the collection");
    for (std::size_t i = 0; i < tags.size(); ++i)
      lists->tags.push_back(
          ReadTag(tags[i], "tagList[" + std::to_string(i) + "]", lists->projectExport));
    const json& templates = Array(doc, "templates", "the collection");
    for (std::size_t i = 0; i < templates.size(); ++i)
      ReadTemplate(templates[i], "templates[" + std::to_string(i) + "]", lists->templates,
                   lists->projectExport);
  } catch (const Bad& bad) {
    return Failure{"not a collection: " + bad.message};
  }
  return lists;
}

cip::Result<std::string> ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Failure{"cannot be read"};
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return Failure{"cannot be read"};
  return text.str();
}

}  // namespace varnex::diff
