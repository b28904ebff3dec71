// Full tag paths, listed from the tag and template lists.

#include "views/TagPaths.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "views/TreeStore.h"

namespace varnex::views {

namespace {

constexpr std::string_view kHiddenTagPrefix = "__";

std::string Bracketed(std::string_view name, std::uint64_t count) {
  std::string text(name);
  text += '[';
  AppendDecimal(text, count);
  text += ']';
  return text;
}

// The dimensions a tag's elements run over, as the Tags tree takes them: none when the first
// length is 0 or less; a length of 0 or less further on leaves the array without elements.
struct Dims {
  int count = 0;  // 0: not an array
  std::uint64_t length[3] = {0, 0, 0};
  std::uint64_t elements = 0;
};

Dims DimsOf(const model::TTagObj& tag) {
  Dims d;
  const auto [d1, d2, d3] = tag.arrayCounts;
  if (d1 <= 0) return d;
  d.count = d3 > 0 ? 3 : d2 > 0 ? 2 : 1;
  d.elements = 1;
  for (int i = 0; i < d.count; ++i) {
    const std::int32_t n = tag.arrayCounts[static_cast<std::size_t>(i)];
    if (n <= 0) {
      d.elements = 0;
      break;
    }
    d.length[i] = static_cast<std::uint64_t>(n);
    d.elements = std::min<std::uint64_t>(d.elements * d.length[i], TagsTree::kMaxElements);
  }
  return d;
}

bool IsBoolArrayTag(const model::TTagObj& tag, const Dims& d) {
  return tag.atomicTag && tag.TypeCode() == kBoolWordsCode && d.count == 1;
}

// The element, member or bit i of a value; none when the value has no such part (an error stands
// on the line of the tag or member that failed, not on the lines below it).
const values::Value* Part(const values::Value* v, std::uint64_t i) {
  if (v == nullptr || v->items.size() <= i) return nullptr;
  return &v->items[static_cast<std::size_t>(i)];
}

class Lister {
 public:
  Lister(const model::TemplateList& templates, const PathVisitor& visit)
      : templates_(templates), visit_(&visit) {}
  Lister(const model::TemplateList& templates, const values::ValueMap& values,
         const PathValueVisitor& visit)
      : templates_(templates), values_(&values), valueVisit_(&visit) {}

  void Tag(const model::TTagObj& tag, std::string path) {
    const values::Value* value = nullptr;
    if (values_ != nullptr) {
      const auto it = values_->find(&tag);
      if (it != values_->end()) value = &it->second;
    }
    const Dims d = DimsOf(tag);
    const std::string typeName = TagTypeName(tag, templates_);
    const model::TTemplateObj* structure =
        tag.atomicTag ? nullptr : model::FindTemplate(tag.TypeCode(), templates_);
    if (d.count == 0) {
      Emit(path, typeName, value);
      Structure(structure, path, value);
      return;
    }
    Emit(path, typeName + "[" + TagDimensions(tag) + "]", value);
    if (IsBoolArrayTag(tag, d)) {
      Bits(path, d.elements * kBitsPerBoolWord, value);
      return;
    }
    Elements(path, d.count, d.length[1], d.length[2], d.elements, typeName, structure, value);
  }

 private:
  void Emit(const std::string& path, const std::string& type, const values::Value* value) {
    if (visit_ != nullptr) {
      (*visit_)(path, type);
    } else {
      (*valueVisit_)(path, type, value);
    }
  }

  // The elements of an array of `typeName` (a structure's when `structure` is given).
  void Elements(std::string& path, int dims, std::uint64_t d2, std::uint64_t d3,
                std::uint64_t count, const std::string& typeName,
                const model::TTemplateObj* structure, const values::Value* value) {
    ForEachElement(path, dims, d2, d3, count, [&](std::uint64_t e, std::string& elementPath) {
      const values::Value* element = Part(value, e);
      Emit(elementPath, typeName, element);
      Structure(structure, elementPath, element);
    });
  }

  void Bits(std::string& path, std::uint64_t bits, const values::Value* value) {
    ForEachElement(path, 1, 0, 0, bits, [&](std::uint64_t b, const std::string& bitPath) {
      Emit(bitPath, "BOOL", Part(value, b));
    });
  }

  // The members of a structure below `path`.
  void Structure(const model::TTemplateObj* t, std::string& path, const values::Value* value) {
    if (t == nullptr || !open_.Enter(t)) return;
    std::uint64_t visible = 0;
    ForEachVisibleMember(*t, path, [&](const model::templateMember& m, std::string& memberPath) {
      Member(m, memberPath, Part(value, visible++));
    });
    open_.Leave();
  }

  void Member(const model::templateMember& m, std::string& path, const values::Value* value) {
    const std::uint32_t code = m.dataType;
    if (code == kBoolCode) {
      Emit(path, "BOOL", value);
      return;
    }
    if (code == kBoolWordsCode && m.info > 0) {
      const std::uint64_t bits = std::uint64_t{m.info} * kBitsPerBoolWord;
      Emit(path, Bracketed("BOOL", bits), value);
      Bits(path, bits, value);
      return;
    }
    const model::TTemplateObj* structure =
        AtomicTypeName(code) != nullptr ? nullptr : model::FindTemplate(code, templates_);
    const std::string typeName = MemberTypeText(model::templateMember{0, code, 0, {}}, templates_);
    if (m.info == 0) {
      Emit(path, typeName, value);
      Structure(structure, path, value);
      return;
    }
    Emit(path, Bracketed(typeName, m.info), value);
    Elements(path, 1, 0, 0, m.info, typeName, structure, value);
  }

  const model::TemplateList& templates_;
  const PathVisitor* visit_ = nullptr;
  const values::ValueMap* values_ = nullptr;
  const PathValueVisitor* valueVisit_ = nullptr;
  OpenStructures open_;
};

}  // namespace

bool OpenStructures::Enter(const model::TTemplateObj* t) {
  if (std::find(open_.begin(), open_.end(), t) != open_.end()) return false;
  open_.push_back(t);
  return true;
}

std::string ProgramScopePath(std::string_view program) {
  return model::ProgramScope(program);
}

void AppendTagName(std::string& path, std::string_view name) {
  if (!path.empty()) path += '.';
  path += name;
}

void AppendMemberName(std::string& path, std::string_view name) {
  path += '.';
  path += name;
}

void AppendElementIndex(std::string& path, int dims, std::uint64_t d2, std::uint64_t d3,
                        std::uint64_t element) {
  path += '[';
  if (dims <= 1) {
    AppendDecimal(path, element);
  } else if (dims == 2) {
    AppendDecimal(path, element / d2);
    path += ',';
    AppendDecimal(path, element % d2);
  } else {
    AppendDecimal(path, element / (d2 * d3));
    path += ',';
    AppendDecimal(path, (element / d3) % d2);
    path += ',';
    AppendDecimal(path, element % d3);
  }
  path += ']';
}

void AppendDecimal(std::string& out, std::uint64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

std::string TypeCodeText(std::uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(code));
  return text;
}

bool IsAddressableTag(const model::TTagObj& tag) {
  return !tag.systemTag && !std::string_view(tag.symbolName).starts_with(kHiddenTagPrefix);
}

bool IsVisibleMember(std::string_view memberName) {
  return !model::IsHiddenMember(memberName);
}

std::string MemberTypeText(const model::templateMember& member,
                           const model::TemplateList& templates) {
  return MemberTypeText(member, AtomicTypeName(member.dataType) != nullptr
                                    ? nullptr
                                    : model::FindTemplate(member.dataType, templates));
}

std::string MemberTypeText(const model::templateMember& member,
                           const model::TTemplateObj* structure) {
  const std::uint32_t code = member.dataType;
  if (code == kBoolCode) return "BOOL";
  if (code == kBoolWordsCode && member.info > 0)
    return Bracketed("BOOL", std::uint64_t{member.info} * kBitsPerBoolWord);
  std::string name;
  if (const char* atomic = AtomicTypeName(code)) {
    name = atomic;
  } else if (structure != nullptr && !structure->templateName.empty()) {
    name = structure->templateName;
  } else {
    name = TypeCodeText(code);
  }
  return member.info > 0 ? Bracketed(name, member.info) : name;
}

std::string TagTypeName(const model::TTagObj& tag, const model::TemplateList& templates) {
  if (!tag.atomicTag) {
    const model::TTemplateObj* t = model::FindTemplate(tag.TypeCode(), templates);
    if (t != nullptr && !t->templateName.empty()) return t->templateName;
    return TypeCodeText(tag.TypeCode());
  }
  if (IsBoolArrayTag(tag, DimsOf(tag))) return "BOOL";
  if (const char* atomic = AtomicTypeName(tag.TypeCode())) return atomic;
  return TypeCodeText(tag.TypeCode());
}

std::string TagDimensions(const model::TTagObj& tag) {
  const Dims d = DimsOf(tag);
  if (d.count == 0) return {};
  if (IsBoolArrayTag(tag, d)) {
    std::string text;
    AppendDecimal(text, d.length[0] * kBitsPerBoolWord);
    return text;
  }
  std::string text;
  for (int i = 0; i < d.count; ++i) {
    if (i > 0) text += ',';
    AppendDecimal(text, static_cast<std::uint64_t>(std::max<std::int32_t>(
                            0, tag.arrayCounts[static_cast<std::size_t>(i)])));
  }
  return text;
}

void WalkTagScopes(const model::TagList& tags, TagScopeVisitor& visitor) {
  // A program's tags go under the first marker of that name.
  std::vector<std::string> programs;
  std::unordered_map<std::string, std::vector<const model::TTagObj*>> byScope;
  byScope.try_emplace(std::string());
  for (const auto& tag : tags) {
    if (tag && tag->systemTag && tag->programTag && !tag->ProgramNameForProgramTag().empty() &&
        byScope.try_emplace(tag->ProgramNameForProgramTag()).second)
      programs.push_back(tag->ProgramNameForProgramTag());
  }
  for (const auto& tag : tags) {
    if (!tag || !IsAddressableTag(*tag)) continue;
    const auto it = byScope.find(tag->ProgramName());
    if (it != byScope.end()) it->second.push_back(tag.get());
  }
  const auto scope = [&](const std::string& program) {
    visitor.BeginScope(program);
    const std::string scopePath = program.empty() ? std::string() : ProgramScopePath(program);
    for (const model::TTagObj* tag : byScope[program]) {
      std::string path = scopePath;
      AppendTagName(path, tag->symbolName);
      visitor.Tag(*tag, std::move(path));
    }
    visitor.EndScope();
  };
  scope({});
  for (const std::string& program : programs)
    scope(program);
}

namespace {

// The paths of each tag, whatever its scope.
class ListTags final : public TagScopeVisitor {
 public:
  explicit ListTags(Lister& lister) : lister_(lister) {}
  void BeginScope(std::string_view) override {}
  void EndScope() override {}
  void Tag(const model::TTagObj& tag, std::string path) override {
    lister_.Tag(tag, std::move(path));
  }

 private:
  Lister& lister_;
};

}  // namespace

void ForEachTagPath(const model::TagList& tags, const model::TemplateList& templates,
                    const PathVisitor& visit) {
  Lister lister(templates, visit);
  ListTags list(lister);
  WalkTagScopes(tags, list);
}

void ForEachTagPath(const model::TagList& tags, const model::TemplateList& templates,
                    const values::ValueMap& values, const PathValueVisitor& visit) {
  Lister lister(templates, values, visit);
  ListTags list(lister);
  WalkTagScopes(tags, list);
}

}  // namespace varnex::views
