#include "diff/Diff.h"

#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>

#include "views/TagPaths.h"

namespace varnex::diff {

namespace {

std::string SizeText(std::uint32_t size) {
  return std::to_string(size) + " bytes";
}

// The first entry of each name, by name.
template <typename T>
std::unordered_map<std::string, const T*> ByName(const std::vector<T>& items,
                                                 std::string T::*name) {
  std::unordered_map<std::string, const T*> out;
  for (const T& item : items)
    out.try_emplace(item.*name, &item);
  return out;
}

void CompareMembers(const Type& before, const Type& after, std::vector<Difference>& out) {
  const auto old = ByName(before.members, &Member::name);
  const auto now = ByName(after.members, &Member::name);
  std::unordered_set<std::string> done;
  const auto add = [&](Difference::Change change, const std::string& member, std::string was,
                       std::string is) {
    out.push_back({change, Difference::Subject::Member, before.name + "." + member, std::move(was),
                   std::move(is)});
  };
  for (const Member& m : before.members) {
    if (!done.insert(m.name).second) continue;
    const auto it = now.find(m.name);
    if (it == now.end()) {
      add(Difference::Change::Removed, m.name, MemberText(m), {});
    } else if (!(*it->second == m)) {
      add(Difference::Change::Changed, m.name, MemberText(m), MemberText(*it->second));
    }
  }
  done.clear();
  for (const Member& m : after.members) {
    if (!done.insert(m.name).second) continue;
    if (!old.count(m.name)) add(Difference::Change::Added, m.name, {}, MemberText(m));
  }
}

const char* ChangeName(Difference::Change change) {
  switch (change) {
    case Difference::Change::Added:
      return "added";
    case Difference::Change::Removed:
      return "removed";
    case Difference::Change::Changed:
      break;
  }
  return "changed";
}

const char* SubjectName(Difference::Subject subject) {
  switch (subject) {
    case Difference::Subject::Tag:
      return "tag";
    case Difference::Subject::Type:
      return "type";
    case Difference::Subject::Member:
      break;
  }
  return "member";
}

}  // namespace

std::string MemberText(const Member& member) {
  std::string text = member.type + " at " + std::to_string(member.offset);
  if (member.bit) text += " bit " + std::to_string(*member.bit);
  return text;
}

Collection FromModel(const model::TagList& tags, const model::TemplateList& templates) {
  Collection c;
  const auto add = [&](const model::TTagObj& tag) {
    std::string path = tag.progamName.empty() ? tag.symbolName
                                              : "Program:" + tag.progamName + "." + tag.symbolName;
    std::string type = views::TagTypeName(tag, templates);
    const std::string dims = views::TagDimensions(tag);
    if (!dims.empty()) type += "[" + dims + "]";
    c.tags.push_back({std::move(path), std::move(type)});
  };
  for (const auto& tag : tags)
    if (tag && views::IsAddressableTag(*tag) && tag->progamName.empty()) add(*tag);
  for (const auto& tag : tags)
    if (tag && views::IsAddressableTag(*tag) && !tag->progamName.empty()) add(*tag);

  for (const auto& t : templates) {
    Type type;
    type.name = t->templateName.empty() ? views::TypeCodeText(t->instanceID) : t->templateName;
    type.size = t->att5;
    for (const model::templateMember& m : t->members) {
      if (!views::IsVisibleMember(m.name)) continue;
      Member member{m.name, views::MemberTypeText(m, templates), m.offset, std::nullopt};
      if (m.dataType == views::kBoolCode) member.bit = m.info;
      type.members.push_back(std::move(member));
    }
    c.types.push_back(std::move(type));
  }
  return c;
}

std::vector<Difference> Compare(const Collection& before, const Collection& after) {
  using Change = Difference::Change;
  using Subject = Difference::Subject;
  std::vector<Difference> out;

  const auto oldTags = ByName(before.tags, &Tag::path);
  const auto newTags = ByName(after.tags, &Tag::path);
  std::unordered_set<std::string> done;
  for (const Tag& t : before.tags) {
    if (!done.insert(t.path).second) continue;
    const auto it = newTags.find(t.path);
    if (it == newTags.end())
      out.push_back({Change::Removed, Subject::Tag, t.path, t.type, {}});
    else if (it->second->type != t.type)
      out.push_back({Change::Changed, Subject::Tag, t.path, t.type, it->second->type});
  }
  done.clear();
  for (const Tag& t : after.tags) {
    if (!done.insert(t.path).second) continue;
    if (!oldTags.count(t.path)) out.push_back({Change::Added, Subject::Tag, t.path, {}, t.type});
  }

  const auto oldTypes = ByName(before.types, &Type::name);
  const auto newTypes = ByName(after.types, &Type::name);
  done.clear();
  for (const Type& t : before.types) {
    if (!done.insert(t.name).second) continue;
    const auto it = newTypes.find(t.name);
    if (it == newTypes.end()) {
      out.push_back({Change::Removed, Subject::Type, t.name, SizeText(t.size), {}});
      continue;
    }
    const Type& now = *it->second;
    if (now.size != t.size)
      out.push_back({Change::Changed, Subject::Type, t.name, SizeText(t.size), SizeText(now.size)});
    CompareMembers(t, now, out);
  }
  done.clear();
  for (const Type& t : after.types) {
    if (!done.insert(t.name).second) continue;
    if (!oldTypes.count(t.name))
      out.push_back({Change::Added, Subject::Type, t.name, {}, SizeText(t.size)});
  }
  return out;
}

void WriteText(std::ostream& out, const std::vector<Difference>& differences) {
  for (const Difference& d : differences) {
    switch (d.change) {
      case Difference::Change::Added:
        out << "+ ";
        break;
      case Difference::Change::Removed:
        out << "- ";
        break;
      case Difference::Change::Changed:
        out << "~ ";
        break;
    }
    if (d.subject != Difference::Subject::Tag) out << SubjectName(d.subject) << ' ';
    out << d.name << "  ";
    if (d.change == Difference::Change::Changed)
      out << d.before << " -> " << d.after;
    else
      out << (d.change == Difference::Change::Added ? d.after : d.before);
    out << '\n';
  }
}

void WriteJson(std::ostream& out, const std::vector<Difference>& differences) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Difference& d : differences) {
    nlohmann::ordered_json entry;
    entry["change"] = ChangeName(d.change);
    entry["kind"] = SubjectName(d.subject);
    entry["name"] = d.name;
    entry["before"] = d.change == Difference::Change::Added ? nlohmann::ordered_json()
                                                            : nlohmann::ordered_json(d.before);
    entry["after"] = d.change == Difference::Change::Removed ? nlohmann::ordered_json()
                                                             : nlohmann::ordered_json(d.after);
    list.push_back(std::move(entry));
  }
  nlohmann::ordered_json doc;
  doc["same"] = differences.empty();
  doc["differences"] = std::move(list);
  // Names a controller sent that are not UTF-8 are written with U+FFFD, never refused.
  out << doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

}  // namespace varnex::diff
