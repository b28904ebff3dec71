#include "views/Export.h"

#include <algorithm>
#include <cstdio>

#include "views/TagPaths.h"

namespace varnex::views {

namespace {

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when it is not one.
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

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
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
          if (c < 0x20) {
            out += "\\u";
            out += Hex4(c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const std::size_t length = Utf8SequenceLength(text.substr(i));
    if (length == 0) {
      out += "\\uFFFD";
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  out += '"';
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
    const model::TTemplateObj* templ = templates.Find(tag.masked11Bits);
    if (templ != nullptr && !templ->templateName.empty()) return templ->templateName;
    return Hex4(tag.masked11Bits);
  }
  if (const char* name = AtomicTypeName(tag.masked11Bits)) return name;
  return Hex4(tag.masked11Bits);
}

std::string DimensionsText(const model::TTagObj& tag) {
  std::string out;
  const std::uint32_t count = std::min<std::uint32_t>(tag.arrayCount, 3);
  for (std::uint32_t d = 0; d < count; ++d) {
    if (d > 0) out += 'x';
    out += std::to_string(tag.arrayCounts[d]);
  }
  return out;
}

void WriteText(std::ostream& out, const Result& result) {
  out << "Tags\n";
  WriteTextTree(out, result.tags);
  out << "Structures\n";
  WriteTextTree(out, result.structures);
}

void WriteJson(std::ostream& out, const Result& result) {
  WriteJson(out, result, nullptr);
}

void WriteJson(std::ostream& out, const Result& result, const Source* source) {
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
        << ", \"program\": " << JsonString(tag->progamName) << ", \"typeWord\": " << tag->symbolType
        << ", \"dimensions\": [" << tag->arrayCounts[0] << ", " << tag->arrayCounts[1] << ", "
        << tag->arrayCounts[2] << ']';
    if (file) out << ", \"description\": " << JsonString(tag->description);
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
          << ", \"name\": " << JsonString(templ->templateName) << ", \"handle\": " << templ->att1;
    out << ", \"memberCount\": " << templ->memberCount << ", \"definitionWords\": " << templ->att4
        << ", \"structureSize\": " << templ->att5;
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
              const Source* source) {
  const bool file = source != nullptr;
  out << "scope,name,data type,dimensions,instance ID,template ID,system"
      << (file ? ",description" : "") << "\r\n";
  for (const auto& tag : tags) {
    out << CsvField(tag->progamName) << ',' << CsvField(tag->symbolName) << ','
        << CsvField(CsvDataType(*tag, templates)) << ',' << DimensionsText(*tag) << ',';
    if (!file) out << tag->instanceID;
    out << ',';
    if (!tag->atomicTag && !file) out << tag->masked11Bits;
    out << ',' << (tag->systemTag ? "yes" : "no");
    if (file) out << ',' << CsvField(tag->description);
    out << "\r\n";
  }
}

void WritePaths(std::ostream& out, const model::TagList& tags,
                const model::TemplateList& templates) {
  ForEachTagPath(tags, templates, [&out](const std::string& path, const std::string& type) {
    out << path << '\t' << type << '\n';
  });
}

}  // namespace varnex::views
