#include "views/Export.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "views/TagPaths.h"
#include "views/ValueText.h"

namespace varnex::views {

namespace {

std::string Hex4(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value));
  return text;
}

// Writes a tree as nested JSON objects while it is walked: a node's object stays open until a
// node at its depth or above comes, and its children array is the one being filled meanwhile.
void WriteJsonTree(std::ostream& out, const TreeData& tree) {
  out << '[';
  int open = 0;
  bool needComma = false;
  tree.Walk([&](const std::string& text, int depth) {
    for (; open > depth; --open) {
      out << "]}";
      needComma = true;
    }
    if (needComma) out << ',';
    out << "\n    " << std::string(static_cast<std::size_t>(depth) * 2, ' ')
        << "{\"text\": " << JsonString(text) << ", \"children\": [";
    ++open;
    needComma = false;
  });
  for (; open > 0; --open)
    out << "]}";
  out << ']';
}

void WriteTextTree(std::ostream& out, const TreeData& tree) {
  tree.Walk([&](const std::string& text, int depth) {
    out << std::string(static_cast<std::size_t>(depth + 1) * 2, ' ') << text << '\n';
  });
}

// The Tags tree with " = value" after each node that holds an atomic value, a string or an array
// of them. The part of a value a node stands for is found on the way down from the node texts:
// the tag by its scope (the root it is under) and its name, an element by its indices, a member by
// its name. An element of a BOOL array is a word of 32 BOOLs: it shows them as a list.
class TreeValueWriter {
 public:
  TreeValueWriter(std::ostream& out, const model::TagList& tags, const values::ValueMap& values)
      : out_(out), values_(values) {
    for (const auto& tag : tags) {
      if (tag && values.contains(tag.get()))
        byName_.try_emplace(Key(tag->ProgramName(), tag->symbolName), tag.get());
    }
  }

  void Visit(const std::string& text, int depth) {
    const auto level = static_cast<std::size_t>(depth);
    out_ << std::string((level + 1) * 2, ' ') << text;
    const std::string_view name = NodeName(text);
    const values::Value* value = nullptr;
    std::string cell;
    if (level == 0) {
      scope_ = roots_++ == 0 ? std::string() : text;
    } else if (level == 1) {
      value = TagPart(name, cell);
    } else if (const values::Value* parent = stack_[level - 1]) {
      for (std::size_t i = 0; i < parent->names.size() && i < parent->items.size(); ++i) {
        if (parent->names[i] == name) {
          value = &parent->items[i];
          break;
        }
      }
    }
    stack_.resize(level + 1);
    stack_[level] = value;
    if (value != nullptr && Shows(*value)) cell = ValueCell(*value);
    if (!cell.empty()) out_ << " = " << cell;
    out_ << '\n';
  }

 private:
  static std::string Key(std::string_view scope, std::string_view name) {
    std::string key(scope);
    key += '\n';
    key += name;
    return key;
  }

  // A node's text without "--" and the type's hex.
  static std::string_view NodeName(std::string_view text) {
    const std::size_t cut = text.rfind("--");
    return cut == std::string_view::npos ? text : text.substr(0, cut);
  }

  static bool Shows(const values::Value& v) {
    if (v.IsLeaf()) return true;
    return v.kind == values::Value::Kind::Array && !v.items.empty() && v.items.front().IsLeaf();
  }

  // A tag's node or one of its element nodes ("Grid[1,2]").
  const values::Value* TagPart(std::string_view name, std::string& cell) {
    const std::size_t open = name.find('[');
    const auto it = byName_.find(Key(scope_, name.substr(0, open)));
    if (it == byName_.end()) return nullptr;
    const model::TTagObj& tag = *it->second;
    const values::Value& whole = values_.at(&tag);
    if (open == std::string_view::npos) return &whole;
    std::uint64_t index[3] = {0, 0, 0};
    std::size_t count = 0;
    for (std::size_t i = open + 1; i < name.size() && count < 3; ++i) {
      const char c = name[i];
      if (c >= '0' && c <= '9') {
        index[count] = index[count] * 10 + static_cast<std::uint64_t>(c - '0');
      } else {
        ++count;  // ',' or ']'
      }
    }
    const auto length = [&](std::size_t d) {
      return static_cast<std::uint64_t>(std::max<std::int32_t>(1, tag.arrayCounts[d]));
    };
    const std::uint64_t flat = count == 3 ? (index[0] * length(1) + index[1]) * length(2) + index[2]
                               : count == 2 ? index[0] * length(1) + index[1]
                                            : index[0];
    if (tag.atomicTag && tag.TypeCode() == kBoolWordsCode && count == 1 &&
        whole.kind == values::Value::Kind::Array) {
      // A word of a BOOL array: its 32 BOOLs.
      if (flat < whole.items.size() / kBitsPerBoolWord)
        cell = BoolsCell(whole, flat * kBitsPerBoolWord, kBitsPerBoolWord);
      return nullptr;
    }
    if (whole.kind != values::Value::Kind::Array || flat >= whole.items.size()) return nullptr;
    return &whole.items[static_cast<std::size_t>(flat)];
  }

  std::ostream& out_;
  const values::ValueMap& values_;
  std::unordered_map<std::string, const model::TTagObj*> byName_;
  std::vector<const values::Value*> stack_;
  std::string scope_;
  std::size_t roots_ = 0;
};

void WriteTextTreeWithValues(std::ostream& out, const TreeData& tree, const model::TagList& tags,
                             const values::ValueMap& values) {
  TreeValueWriter writer(out, tags, values);
  tree.Walk([&](const std::string& text, int depth) { writer.Visit(text, depth); });
}

}  // namespace

std::size_t Utf8SequenceLength(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto continuation = [&](std::size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
  const unsigned char b0 = byte(0);
  if (b0 >= 0xC2 && b0 <= 0xDF) return continuation(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!continuation(1) || !continuation(2)) return 0;
    const unsigned char b1 = byte(1);
    if (b0 == 0xE0 && b1 < 0xA0) return 0;   // overlong
    if (b0 == 0xED && b1 >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
    const unsigned char b1 = byte(1);
    if (b0 == 0xF0 && b1 < 0x90) return 0;   // overlong
    if (b0 == 0xF4 && b1 >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

void AppendJsonString(std::string& out, std::string_view text, NotUtf8 notUtf8) {
  const bool byValue = notUtf8 == NotUtf8::ByValue;
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = Utf8SequenceLength(text.substr(i));
      if (length > 0) {
        out.append(text.substr(i, length));
        i += length;
      } else {
        out += "\\u";
        out += byValue ? Hex4(c) : "FFFD";
        ++i;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // By value, every byte outside printable ASCII is written as a number, so the bytes a
        // controller sent can be read back one by one.
        if (!byValue && c == '\b') {
          out += "\\b";
        } else if (!byValue && c == '\f') {
          out += "\\f";
        } else if (c < 0x20 || (byValue && c == 0x7F)) {
          out += "\\u";
          out += Hex4(c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

const std::string& Source::TagDescription(const model::TTagObj& tag) const {
  static const std::string kNone;
  const auto found = tagDescriptions.find(&tag);
  return found == tagDescriptions.end() ? kNone : found->second;
}

std::string JsonString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  AppendJsonString(out, text, NotUtf8::Replaced);
  return out;
}

std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string CsvDataType(const model::TTagObj& tag, const model::TemplateList& templates) {
  if (!tag.atomicTag) {
    const model::TTemplateObj* templ = templates.Find(tag.TypeCode());
    if (templ != nullptr && !templ->templateName.empty()) return templ->templateName;
    return Hex4(tag.TypeCode());
  }
  if (const char* name = AtomicTypeName(tag.TypeCode())) return name;
  return Hex4(tag.TypeCode());
}

std::string AccessText(const model::TTagObj& tag) {
  if (!tag.externalAccess) return {};
  if (const char* text = model::ExternalAccessText(*tag.externalAccess)) return text;
  return "code " + std::to_string(*tag.externalAccess);
}

std::string DimensionsText(const model::TTagObj& tag) {
  std::string out;
  const std::uint32_t count = std::min<std::uint32_t>(tag.DimensionCount(), 3);
  for (std::uint32_t d = 0; d < count; ++d) {
    if (d > 0) out += 'x';
    out += std::to_string(tag.arrayCounts[d]);
  }
  return out;
}

void WriteText(std::ostream& out, const Result& result, const values::ValueMap* values) {
  out << "Tags\n";
  if (values != nullptr) {
    WriteTextTreeWithValues(out, result.tags, result.tagList, *values);
  } else {
    WriteTextTree(out, result.tags);
  }
  out << "Structures\n";
  WriteTextTree(out, result.structures);
}

void WriteJson(std::ostream& out, const Result& result, const values::ValueMap* values,
               const Source* source) {
  const bool file = source != nullptr;
  out << '{';
  if (file) {
    out << "\n  \"source\": {\"projectExport\": " << JsonString(source->projectExport)
        << ", \"note\": \"a project export has no instance IDs nor structure handles: they are "
           "null; structure types are numbered by the reader, in typeWord, number and dataType\"},";
  }
  out << "\n  \"complete\": " << (result.complete ? "true" : "false") << ",\n  \"status\": [";
  for (std::size_t i = 0; i < result.status.size(); ++i) {
    out << (i == 0 ? "\n    " : ",\n    ") << "{\"text\": " << JsonString(result.status[i].text)
        << ", \"red\": " << (result.status[i].red ? "true" : "false") << '}';
  }
  out << "],\n  \"tags\": ";
  WriteJsonTree(out, result.tags);
  out << ",\n  \"structures\": ";
  WriteJsonTree(out, result.structures);

  out << ",\n  \"tagList\": [";
  bool first = true;
  for (const auto& tag : result.tagList) {
    out << (first ? "\n    " : ",\n    ") << "{\"instanceId\": ";
    if (file)
      out << "null";
    else
      out << tag->instanceID;
    out << ", \"name\": " << JsonString(tag->symbolName)
        << ", \"program\": " << JsonString(tag->ProgramName())
        << ", \"typeWord\": " << tag->symbolType << ", \"dimensions\": [" << tag->arrayCounts[0]
        << ", " << tag->arrayCounts[1] << ", " << tag->arrayCounts[2] << ']';
    // Written only when the symbol list carried them.
    if (tag->externalAccess) out << ", \"externalAccess\": " << JsonString(AccessText(*tag));
    if (const std::optional<bool> alias = model::IsAlias(*tag))
      out << ", \"alias\": " << (*alias ? "true" : "false");
    if (file) out << ", \"description\": " << JsonString(source->TagDescription(*tag));
    if (values != nullptr) {
      const auto it = values->find(tag.get());
      if (it != values->end()) out << ", \"value\": " << ValueJson(it->second);
    }
    out << '}';
    first = false;
  }
  out << "],\n  \"templates\": [";
  first = true;
  for (const auto& templ : result.templates) {
    out << (first ? "\n    " : ",\n    ");
    if (file)
      out << "{\"instanceId\": null, \"number\": " << templ->instanceID
          << ", \"name\": " << JsonString(templ->templateName) << ", \"handle\": null";
    else
      out << "{\"instanceId\": " << templ->instanceID
          << ", \"name\": " << JsonString(templ->templateName)
          << ", \"handle\": " << templ->StructureHandle();
    out << ", \"memberCount\": " << templ->memberCount
        << ", \"definitionWords\": " << templ->DefinitionWords()
        << ", \"structureSize\": " << templ->StructureSize()
        << ", \"string\": " << (model::IsStringTemplate(*templ) ? "true" : "false");
    if (file) out << ", \"description\": " << JsonString(templ->description);
    out << ",\n      \"members\": [";
    for (std::size_t m = 0; m < templ->members.size(); ++m) {
      const model::templateMember& member = templ->members[m];
      out << (m == 0 ? "\n        " : ",\n        ") << "{\"name\": " << JsonString(member.name)
          << ", \"info\": " << member.info << ", \"dataType\": " << member.dataType
          << ", \"offset\": " << member.offset;
      if (file)
        out << ", \"description\": "
            << JsonString(m < templ->memberDescriptions.size() ? templ->memberDescriptions[m]
                                                               : std::string());
      out << '}';
    }
    out << "]}";
    first = false;
  }
  out << "]\n}\n";
}

void WriteCsv(std::ostream& out, const model::TagList& tags, const model::TemplateList& templates,
              const values::ValueMap* values, const Source* source) {
  const bool file = source != nullptr;
  out << "scope,name,data type,dimensions,instance ID,template ID,system,external access,alias"
      << (file ? ",description" : "");
  if (values != nullptr) out << ",value";
  out << "\r\n";
  for (const auto& tag : tags) {
    out << CsvField(tag->ProgramName()) << ',' << CsvField(tag->symbolName) << ','
        << CsvField(CsvDataType(*tag, templates)) << ',' << DimensionsText(*tag) << ',';
    if (!file) out << tag->instanceID;
    out << ',';
    if (!tag->atomicTag && !file) out << tag->TypeCode();
    out << ',' << (tag->systemTag ? "yes" : "no") << ',';
    // Empty when the source did not carry them (an unconnected collection, an older
    // controller): nothing is known of them then.
    if (tag->externalAccess) out << CsvField(AccessText(*tag));
    out << ',';
    if (const std::optional<bool> alias = model::IsAlias(*tag)) out << (*alias ? "yes" : "no");
    if (file) out << ',' << CsvField(source->TagDescription(*tag));
    if (values != nullptr) {
      out << ',';
      const auto it = values->find(tag.get());
      if (it != values->end()) out << CsvField(ValueJson(it->second));
    }
    out << "\r\n";
  }
}

void WritePaths(std::ostream& out, const model::TagList& tags, const model::TemplateList& templates,
                const values::ValueMap* values) {
  if (values == nullptr) {
    ForEachTagPath(tags, templates, [&out](const std::string& path, const std::string& type) {
      out << path << '\t' << type << '\n';
    });
    return;
  }
  ForEachTagPath(
      tags, templates, *values,
      [&out](const std::string& path, const std::string& type, const values::Value* value) {
        out << path << '\t' << type;
        if (value != nullptr && value->IsLeaf()) out << '\t' << ValueCell(*value);
        out << '\n';
      });
}

}  // namespace varnex::views
