#include "diff/Project.h"

#include <new>
#include <unordered_set>

#ifndef VARNEX_NO_PROJECT_READER
#include "project/Collection.h"
#include "project/ProjectExport.h"
#include "views/TagPaths.h"
#endif

namespace varnex::diff {

bool LooksLikeXml(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const auto first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && text[first] == '<';
}

#ifdef VARNEX_NO_PROJECT_READER

cip::Result<Collection> ReadProjectExport(std::string_view) {
  return cip::Failure{"a project export, which this build cannot read (it has no XML reader)"};
}

#else

namespace {

std::string MemberType(const project::Export& e, const project::Member& m) {
  if (m.type >= 0) {
    std::string name = e.types[static_cast<std::size_t>(m.type)].name;
    return m.info > 0 ? name + "[" + std::to_string(m.info) + "]" : name;
  }
  const model::templateMember member{m.info, m.atomic, m.offset, m.name};
  return views::MemberTypeText(member, nullptr);
}

}  // namespace

cip::Result<Collection> ReadProjectExport(std::string_view text) {
  try {
    const project::Export e = project::Read(text);
    Collection c;
    {
      const auto lists = project::MakeCollection(e, {}, project::Trees::Skip);
      c = FromModel(lists->tags, lists->templates);
    }
    c.projectExport = true;
    // The user types and add-on instructions that no tag uses, which the collection leaves out.
    std::unordered_set<std::string> listed;
    for (const Type& t : c.types)
      listed.insert(t.name);
    for (const project::DataType& t : e.types) {
      if (t.kind == project::DataType::Kind::Predefined || listed.count(t.name)) continue;
      Type type{t.name, t.structureSize, {}};
      for (const project::Member& m : t.members) {
        if (!views::IsVisibleMember(m.name)) continue;
        Member member{m.name, MemberType(e, m), m.offset, std::nullopt};
        if (m.atomic == views::kBoolCode) member.bit = m.info;
        type.members.push_back(std::move(member));
      }
      c.types.push_back(std::move(type));
    }
    return c;
  } catch (const project::ReadError& error) {
    return cip::Failure{error.what()};
  } catch (const std::bad_alloc&) {
    return cip::Failure{"not enough memory to read it"};
  }
}

#endif

}  // namespace varnex::diff
