// Tag imports for HMI, SCADA and OPC UA products, written while the tag lists are walked.

#include "views/TagImports.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <unordered_set>

#include "views/Export.h"
#include "views/TagPaths.h"
#include "views/TreeStore.h"

namespace varnex::views {

namespace {

constexpr std::uint32_t kBitsPerWord = kBitsPerBoolWord;

// Each value type, one row per type in the order ValueType lists them: the atomic type it holds,
// and the data type each import gives it.
struct ValueTypeRow {
  ValueType type;
  std::uint32_t code;    // the atomic type code (0 for a string, which is a structure)
  const char* nodeSet;   // the NodeSet's DataType alias
  const char* kepware;   // the Kepware CSV's Data Type
  const char* ignition;  // Ignition's dataType: signed types wide enough for the value
};

constexpr ValueTypeRow kValueTypes[] = {
    {ValueType::Boolean, model::kBool, "Boolean", "Boolean", "Boolean"},
    {ValueType::SByte, model::kSint, "SByte", "Char", "Int1"},
    {ValueType::Int16, model::kInt, "Int16", "Short", "Int2"},
    {ValueType::Int32, model::kDint, "Int32", "Long", "Int4"},
    {ValueType::Int64, model::kLint, "Int64", "LLong", "Int8"},
    {ValueType::Byte, model::kUsint, "Byte", "Byte", "Int2"},
    {ValueType::UInt16, model::kUint, "UInt16", "Word", "Int4"},
    {ValueType::UInt32, model::kUdint, "UInt32", "DWord", "Int8"},
    {ValueType::UInt64, model::kUlint, "UInt64", "QWord", "Int8"},
    {ValueType::Float, model::kReal, "Float", "Float", "Float4"},
    {ValueType::Double, model::kLreal, "Double", "Double", "Float8"},
    {ValueType::String, 0, "String", "String", "String"},
};

constexpr bool InValueTypeOrder() {
  for (std::size_t i = 0; i < std::size(kValueTypes); ++i)
    if (static_cast<std::size_t>(kValueTypes[i].type) != i) return false;
  return std::size(kValueTypes) == static_cast<std::size_t>(ValueType::String) + 1;
}
static_assert(InValueTypeOrder(), "one row per value type, in the order ValueType lists them");

const ValueTypeRow& RowOf(ValueType t) {
  return kValueTypes[static_cast<std::size_t>(t)];
}

// The value type of an atomic type code; none for a code without one.
std::optional<ValueType> AtomicValueType(std::uint32_t code) {
  if (code == kBoolWordsCode) return ValueType::UInt32;  // a DWORD that is not a BOOL array
  for (const ValueTypeRow& row : kValueTypes)
    if (row.code != 0 && row.code == code) return row.type;
  return std::nullopt;
}

// What a tag or member holds: an atomic value or string (a leaf), or a structure.
struct Content {
  std::optional<ValueType> leaf;
  const model::TTemplateObj* structure = nullptr;
  bool known() const { return leaf.has_value() || structure != nullptr; }
};

class Walker {
 public:
  Walker(const model::TemplateList& templates, bool wholeArrays, ImportVisitor& visitor)
      : templates_(templates), whole_(wholeArrays), visitor_(visitor) {}

  void Tag(const model::TTagObj& tag, std::string path) {
    const bool readOnly = tag.externalAccess && *tag.externalAccess != model::kAccessReadWrite;
    const auto [d1, d2, d3] = tag.arrayCounts;
    std::vector<std::uint32_t> dims;
    if (d1 > 0) {
      for (const std::int32_t n : {d1, d2, d3}) {
        if (n <= 0) break;
        dims.push_back(static_cast<std::uint32_t>(n));
      }
      if (dims.size() < 3 && d3 > 0) return;  // a gap in the lengths: nothing to address
    }
    Element(path, tag.symbolName, tag.TypeCode(), tag.atomicTag, dims, readOnly);
  }

 private:
  Content OfTemplate(const model::TTemplateObj* t) const {
    Content c;
    if (t == nullptr || !t->fetchedMembers) return c;
    if (model::IsStringTemplate(*t)) {
      c.leaf = ValueType::String;
    } else {
      c.structure = t;
    }
    return c;
  }

  void Scalar(std::string& path, std::string_view name, const Content& c, bool readOnly) {
    if (c.leaf) {
      visitor_.Leaf({path, name, *c.leaf, {}, readOnly});
      return;
    }
    Structure(*c.structure, path, name, readOnly);
  }

  void Array(std::string& path, std::string_view name, const Content& c,
             const std::vector<std::uint32_t>& dims, bool readOnly) {
    if (c.leaf && whole_) {
      visitor_.Leaf({path, name, *c.leaf, dims, readOnly});
      return;
    }
    std::uint64_t count = 1;
    for (const std::uint32_t n : dims)
      count = std::min<std::uint64_t>(count * n, TagsTree::kMaxElements);
    visitor_.BeginObject(path, name, true);
    const std::size_t base = path.size();
    std::string element;
    ForEachElement(path, static_cast<int>(dims.size()), dims.size() > 1 ? dims[1] : 0,
                   dims.size() > 2 ? dims[2] : 0, count,
                   [&](std::uint64_t, std::string& elementPath) {
                     element.assign(name);
                     element.append(elementPath, base, std::string::npos);
                     Scalar(elementPath, element, c, readOnly);
                   });
    visitor_.EndObject();
  }

  // A structure's members below `path`; a member name met twice in one template is listed once.
  void Structure(const model::TTemplateObj& t, std::string& path, std::string_view name,
                 bool readOnly) {
    if (!open_.Enter(&t)) return;
    visitor_.BeginObject(path, name, false);
    std::unordered_set<std::string_view> seen;
    ForEachVisibleMember(t, path, [&](const model::templateMember& m, std::string& memberPath) {
      if (seen.insert(m.name).second) Member(m, memberPath, readOnly);
    });
    visitor_.EndObject();
    open_.Leave();
  }

  void Member(const model::templateMember& m, std::string& path, bool readOnly) {
    const std::uint32_t code = m.dataType;
    if (code == kBoolCode) {
      visitor_.Leaf({path, m.name, ValueType::Boolean, {}, readOnly});
      return;
    }
    Element(path, m.name, code, AtomicTypeName(code) != nullptr,
            m.info == 0 ? std::vector<std::uint32_t>{} : std::vector<std::uint32_t>{m.info},
            readOnly);
  }

  // A tag or member of type `code` (an atomic type, or else a template) with its dimensions
  // (none for a single value). Packed BOOLs, a DWORD array, are addressed bit by bit.
  void Element(std::string& path, std::string_view name, std::uint32_t code, bool atomic,
               const std::vector<std::uint32_t>& dims, bool readOnly) {
    if (atomic && code == kBoolWordsCode && dims.size() == 1) {
      const std::uint64_t bits = std::uint64_t{dims[0]} * kBitsPerWord;
      if (bits > 0xFFFFFFFFu) return;
      Array(path, name, {ValueType::Boolean, nullptr}, {static_cast<std::uint32_t>(bits)},
            readOnly);
      return;
    }
    Content content;
    if (atomic) {
      content.leaf = AtomicValueType(code);
    } else {
      content = OfTemplate(model::FindTemplate(code, templates_));
    }
    if (!content.known()) return;
    if (dims.empty()) {
      Scalar(path, name, content, readOnly);
    } else {
      Array(path, name, content, dims, readOnly);
    }
  }

  const model::TemplateList& templates_;
  const bool whole_;
  ImportVisitor& visitor_;
  OpenStructures open_;
};

// The scopes as the Tags tree has them, each one a scope of the import. Tags an HMI may not
// reach (external access None) are left out; a name listed twice in one scope is written once.
class ImportScopes final : public TagScopeVisitor {
 public:
  ImportScopes(Walker& walker, ImportVisitor& visitor) : walker_(walker), visitor_(visitor) {}

  void BeginScope(std::string_view program) override {
    names_.clear();
    visitor_.BeginScope(program.empty() ? std::string("Controller") : ProgramScopePath(program));
  }
  void EndScope() override { visitor_.EndScope(); }
  void Tag(const model::TTagObj& tag, std::string path) override {
    if (!model::IsExternallyVisible(tag) || !names_.insert(tag.symbolName).second) return;
    walker_.Tag(tag, std::move(path));
  }

 private:
  Walker& walker_;
  ImportVisitor& visitor_;
  std::unordered_set<std::string_view> names_;
};

// ---- Names

bool IsAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A Kepware tag or group name: letters, digits and underscores; not starting with an underscore.
std::string KepwareName(std::string_view text) {
  std::string out;
  for (const char c : text)
    out += IsAsciiAlnum(static_cast<unsigned char>(c)) ? c : '_';
  // An element's "[1,2]" becomes "_1_2": the closing bracket is not kept.
  if (text.ends_with(']')) out.pop_back();
  if (out.empty() || out.front() == '_') out.insert(0, "T");
  return out;
}

// An Ignition tag or folder name: letters (any script), digits, underscores, and after the first
// character also blanks and ' - : ( ). Anything else becomes an underscore.
std::string IgnitionName(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t n = Utf8SequenceLength(text.substr(i));
      if (n > 0) {
        out.append(text.substr(i, n));
        i += n;
      } else {
        out += '_';
        ++i;
      }
      continue;
    }
    const bool later = !out.empty() && std::string_view(" '-:()").find(static_cast<char>(c)) !=
                                           std::string_view::npos;
    out += IsAsciiAlnum(c) || c == '_' || later ? static_cast<char>(c) : '_';
    ++i;
  }
  while (!out.empty() && (out.back() == ' '))
    out.pop_back();
  if (text.ends_with(']') && out.ends_with('_')) out.pop_back();
  if (out.empty()) out = "_";
  return out;
}

// ---- NodeSet2

class NodeSetWriter final : public ImportVisitor {
 public:
  NodeSetWriter(std::ostream& out, std::string_view name) : out_(out) {
    out_ << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<UANodeSet xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
            "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
            "xmlns=\"http://opcfoundation.org/UA/2011/03/UANodeSet.xsd\">\n"
            "  <NamespaceUris>\n"
            "    <Uri>urn:varnex:"
         << XmlText(name)
         << "</Uri>\n"
            "  </NamespaceUris>\n"
            "  <Aliases>\n";
    const std::pair<const char*, const char*> aliases[] = {
        {"Boolean", "i=1"},       {"SByte", "i=2"},
        {"Byte", "i=3"},          {"Int16", "i=4"},
        {"UInt16", "i=5"},        {"Int32", "i=6"},
        {"UInt32", "i=7"},        {"Int64", "i=8"},
        {"UInt64", "i=9"},        {"Float", "i=10"},
        {"Double", "i=11"},       {"String", "i=12"},
        {"Organizes", "i=35"},    {"HasTypeDefinition", "i=40"},
        {"HasComponent", "i=47"},
    };
    for (const auto& [alias, id] : aliases)
      out_ << "    <Alias Alias=\"" << alias << "\">" << id << "</Alias>\n";
    out_ << "  </Aliases>\n";
  }
  void Finish() { out_ << "</UANodeSet>\n"; }

  void BeginScope(std::string_view scope) override {
    // Folders have numeric ids, which no tag path can take.
    std::string id = "ns=1;i=" + std::to_string(++folders_);
    out_ << "  <UAObject NodeId=\"" << id << "\" BrowseName=\"1:" << XmlText(scope)
         << "\" ParentNodeId=\"i=85\">\n    <DisplayName>" << XmlText(scope)
         << "</DisplayName>\n    <References>\n"
            "      <Reference ReferenceType=\"HasTypeDefinition\">i=61</Reference>\n"
            "      <Reference ReferenceType=\"Organizes\" IsForward=\"false\">i=85</Reference>\n"
            "    </References>\n  </UAObject>\n";
    parents_.push_back({std::move(id), true});
  }
  void EndScope() override { parents_.pop_back(); }

  void BeginObject(const std::string& path, std::string_view name, bool) override {
    std::string id = "ns=1;s=" + XmlText(path);
    Node("UAObject", id, name, "");
    out_ << "      <Reference ReferenceType=\"HasTypeDefinition\">i=58</Reference>\n";
    Parent();
    out_ << "    </References>\n  </UAObject>\n";
    parents_.push_back({std::move(id), false});
  }
  void EndObject() override { parents_.pop_back(); }

  void Leaf(const ImportLeaf& leaf) override {
    std::string attributes = " DataType=\"";
    attributes += RowOf(leaf.type).nodeSet;
    attributes += '"';
    if (!leaf.dims.empty()) {
      attributes += " ValueRank=\"" + std::to_string(leaf.dims.size()) + "\" ArrayDimensions=\"";
      for (std::size_t i = 0; i < leaf.dims.size(); ++i) {
        if (i > 0) attributes += ',';
        AppendDecimal(attributes, leaf.dims[i]);
      }
      attributes += '"';
    }
    // CurrentRead (1), and CurrentWrite (2) unless the controller keeps it read-only.
    attributes += leaf.readOnly ? " AccessLevel=\"1\" UserAccessLevel=\"1\""
                                : " AccessLevel=\"3\" UserAccessLevel=\"3\"";
    Node("UAVariable", "ns=1;s=" + XmlText(leaf.path), leaf.name, attributes);
    out_ << "      <Reference ReferenceType=\"HasTypeDefinition\">i=63</Reference>\n";
    Parent();
    out_ << "    </References>\n  </UAVariable>\n";
  }

 private:
  struct ParentRec {
    std::string id;  // escaped
    bool folder;
  };

  void Node(const char* element, const std::string& id, std::string_view name,
            const std::string& attributes) {
    out_ << "  <" << element << " NodeId=\"" << id << "\" BrowseName=\"1:" << XmlText(name)
         << "\" ParentNodeId=\"" << parents_.back().id << '"' << attributes
         << ">\n    <DisplayName>" << XmlText(name) << "</DisplayName>\n    <References>\n";
  }
  void Parent() {
    out_ << "      <Reference ReferenceType=\""
         << (parents_.back().folder ? "Organizes" : "HasComponent") << "\" IsForward=\"false\">"
         << parents_.back().id << "</Reference>\n";
  }

  std::ostream& out_;
  std::vector<ParentRec> parents_;
  std::uint32_t folders_ = 0;
};

// ---- Kepware CSV

class KepwareWriter final : public ImportVisitor {
 public:
  explicit KepwareWriter(std::ostream& out) : out_(out) {
    out_ << "Tag Name,Address,Data Type,Respect Data Type,Client Access,Scan Rate,Scaling,Raw "
            "Low,Raw High,Scaled Low,Scaled High,Scaled Data Type,Clamp Low,Clamp High,Eng "
            "Units,Description,Negate Value\r\n";
  }
  void BeginScope(std::string_view scope) override { groups_.push_back(KepwareName(scope)); }
  void EndScope() override { groups_.pop_back(); }
  // Structures and their elements are tag groups; an array's elements sit beside one another.
  void BeginObject(const std::string&, std::string_view name, bool array) override {
    groups_.push_back(array ? std::string() : KepwareName(name));
  }
  void EndObject() override { groups_.pop_back(); }
  void Leaf(const ImportLeaf& leaf) override {
    std::string name;
    for (const std::string& g : groups_) {
      if (g.empty()) continue;
      name += g;
      name += '.';
    }
    name += KepwareName(leaf.name);
    out_ << CsvField(name) << ',' << CsvField(ValidUtf8(leaf.path)) << ','
         << RowOf(leaf.type).kepware << ",1," << (leaf.readOnly ? "RO" : "R/W")
         << ",100,,,,,,,,,,,\r\n";
  }

 private:
  std::ostream& out_;
  std::vector<std::string> groups_;
};

// ---- Ignition JSON

class IgnitionWriter final : public ImportVisitor {
 public:
  IgnitionWriter(std::ostream& out, std::string_view device)
      : out_(out), device_(ValidUtf8(device)) {
    out_ << "{\n  \"name\": " << JsonString(IgnitionName(device))
         << ",\n  \"tagType\": \"Folder\",\n  \"tags\": [";
    first_.push_back(true);
  }
  void Finish() { out_ << "\n  ]\n}\n"; }

  void BeginScope(std::string_view scope) override { Folder(scope); }
  void EndScope() override { Close(); }
  // Structures and their elements are folders; an array's elements sit beside one another.
  void BeginObject(const std::string&, std::string_view name, bool array) override {
    if (array) {
      arrays_.push_back(true);
      return;
    }
    arrays_.push_back(false);
    Folder(name);
  }
  void EndObject() override {
    const bool array = arrays_.back();
    arrays_.pop_back();
    if (!array) Close();
  }
  void Leaf(const ImportLeaf& leaf) override {
    Next();
    out_ << "{\"name\": " << JsonString(IgnitionName(leaf.name))
         << ", \"tagType\": \"AtomicTag\", \"valueSource\": \"opc\", \"opcServer\": \"Ignition "
            "OPC UA Server\", \"opcItemPath\": "
         << JsonString("ns=1;s=[" + device_ + "]" + leaf.path)
         << ", \"dataType\": " << JsonString(RowOf(leaf.type).ignition);
    if (leaf.readOnly) out_ << ", \"accessRights\": \"Read_Only\"";
    out_ << '}';
  }

 private:
  void Indent() { out_ << '\n' << std::string(first_.size() * 4, ' '); }
  void Next() {
    if (!first_.back()) out_ << ',';
    first_.back() = false;
    Indent();
  }
  void Folder(std::string_view name) {
    Next();
    out_ << "{\"name\": " << JsonString(IgnitionName(name))
         << ", \"tagType\": \"Folder\", \"tags\": [";
    first_.push_back(true);
  }
  void Close() {
    const bool empty = first_.back();
    first_.pop_back();
    if (!empty) Indent();
    out_ << "]}";
  }

  std::ostream& out_;
  std::string device_;
  std::vector<bool> first_;
  std::vector<bool> arrays_;
};

}  // namespace

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    const std::size_t n = Utf8SequenceLength(text.substr(i));
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string XmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t n = Utf8SequenceLength(text.substr(i));
      // U+FFFE and U+FFFF are not XML characters either.
      const bool nonCharacter = n == 3 && c == 0xEF &&
                                static_cast<unsigned char>(text[i + 1]) == 0xBF &&
                                static_cast<unsigned char>(text[i + 2]) >= 0xBE;
      if (n == 0 || nonCharacter) {
        out += "&#xFFFD;";
        i += n == 0 ? 1 : n;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '\t':
        out += "&#x9;";
        break;
      case '\n':
        out += "&#xA;";
        break;
      case '\r':
        out += "&#xD;";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += c == 0x7F ? "&#x7F;" : "&#xFFFD;";
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  return out;
}

void WalkImportLeaves(const model::TagList& tags, const model::TemplateList& templates,
                      bool wholeArrays, ImportVisitor& visitor) {
  Walker walker(templates, wholeArrays, visitor);
  ImportScopes scopes(walker, visitor);
  WalkTagScopes(tags, scopes);
}

void WriteNodeSet(std::ostream& out, const model::TagList& tags,
                  const model::TemplateList& templates, std::string_view name) {
  NodeSetWriter writer(out, name);
  WalkImportLeaves(tags, templates, true, writer);
  writer.Finish();
}

void WriteKepware(std::ostream& out, const model::TagList& tags,
                  const model::TemplateList& templates) {
  KepwareWriter writer(out);
  WalkImportLeaves(tags, templates, false, writer);
}

void WriteIgnition(std::ostream& out, const model::TagList& tags,
                   const model::TemplateList& templates, std::string_view device) {
  IgnitionWriter writer(out, device);
  WalkImportLeaves(tags, templates, false, writer);
  writer.Finish();
}

}  // namespace varnex::views
