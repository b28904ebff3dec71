#include "project/Collection.h"

#include <unordered_map>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "views/Trees.h"

namespace varnex::project {

namespace {

constexpr std::uint32_t kStructureBit = 0x8000;
constexpr std::uint32_t kProgramMarker = 0x1068;
constexpr std::uint32_t kRoutineEntry = 0x106D;
constexpr std::uint32_t kTaskEntry = 0x1070;
constexpr std::uint16_t kBool = 0xC1;
constexpr std::uint16_t kDword = 0xD3;

// Numbers whose low byte is an atomic type code are not handed out: a member's type keeps only
// twelve bits, and such a number would read as that atomic type.
bool looksAtomic(std::uint32_t n) {
  const auto low = n & 0xFF;
  return (low >= 0xC1 && low <= 0xCB) || low == 0xD3;
}

class Builder {
 public:
  // `consumed`: the export itself, whose tags are let go once listed and whose types once they
  // are templates (the trees need the memory).
  Builder(const Export& e, Collection& c, Export* consumed, Trees trees)
      : e_(e), c_(c), consumed_(consumed), trees_(trees) {}

  void Run() {
    for (const auto& t : e_.types)
      if (t.controllerId) used_.emplace(*t.controllerId, true);
    std::size_t listed = e_.tags.size() + e_.tasks.size();
    for (const auto& p : e_.programs)
      listed += 1 + p.tags.size() + p.routines.size();
    c_.tags.reserve(listed);
    AddTags(e_.tags, consumed_ ? &consumed_->tags : nullptr, "");
    for (const auto& p : e_.programs)
      AddSystem("Program:" + p.name, kProgramMarker, "", p.description);
    for (const auto& task : e_.tasks)
      AddSystem("Task:" + task, kTaskEntry, "", "");
    for (std::size_t i = 0; i < e_.programs.size(); ++i) {
      const Program& p = e_.programs[i];
      AddTags(p.tags, consumed_ ? &consumed_->programs[i].tags : nullptr, p.name);
      for (const auto& r : p.routines)
        AddSystem("Routine:" + r, kRoutineEntry, p.name, "");
    }
    // The templates as a collection meets them: those of the tags first, then those their
    // members hold, each once.
    for (std::size_t i = 0; i < order_.size(); ++i) {
      const DataType& t = e_.types[static_cast<std::size_t>(order_[i])];
      model::TTemplateObj& templ = *c_.templates.Find(numbers_.at(order_[i]));
      templ.templateName = t.name;
      templ.description = t.description;
      templ.memberCount = static_cast<std::uint32_t>(t.members.size());
      templ.att4 = t.definitionWords;
      templ.att5 = t.structureSize;
      templ.fetchedStructure = true;
      templ.fetchedMembers = true;
      templ.members.reserve(t.members.size());
      for (const auto& m : t.members) {
        model::templateMember out;
        out.name = m.name;
        out.info = m.info;
        out.offset = m.offset;
        out.dataType = m.type >= 0 ? Number(m.type) : m.atomic;
        templ.members.push_back(std::move(out));
        templ.memberDescriptions.push_back(m.description);
      }
    }
    if (consumed_) {
      // Every type the tags use is a template now; the others are not listed.
      std::vector<DataType>().swap(consumed_->types);
      // What the reading freed (the tags' strings, the XML's nodes) lies in blocks too small for
      // the C library to return to the system by itself: what the collection did not reuse would
      // stay with the process.
#if defined(__GLIBC__)
      ::malloc_trim(0);
#endif
    }
    if (trees_ == Trees::Skip) return;
    for (const auto& templ : c_.templates)
      views::AddToTreeView(*templ, c_.structures, c_.templates);
    views::LoadTagsTree(c_.tagsTree, c_.tags, c_.structures, c_.templates);
  }

  std::size_t TypesListed() const {
    return order_.size();
  }

 private:
  // The template number of a type, listing it when it is met first.
  std::uint32_t Number(int type) {
    if (const auto found = numbers_.find(type); found != numbers_.end()) return found->second;
    const DataType& t = e_.types[static_cast<std::size_t>(type)];
    std::uint32_t n = 0;
    if (t.controllerId) {
      n = *t.controllerId;
    } else {
      while (used_.count(next_) || looksAtomic(next_))
        ++next_;
      n = next_++;
      used_.emplace(n, true);
    }
    numbers_.emplace(type, n);
    order_.push_back(type);
    c_.templates.Add(n);
    return n;
  }

  // The tags of one scope; `owned` (the same list, when the export is consumed) gives each tag
  // back as soon as it is listed.
  void AddTags(const ScopeTags& tags, ScopeTags* owned, const std::string& program) {
    if (!owned) {
      for (const auto& t : tags)
        AddTag(t, program);
      return;
    }
    while (!owned->empty()) {
      AddTag(owned->front(), program);
      owned->pop_front();
    }
    ScopeTags().swap(*owned);
  }

  void AddTag(const Tag& t, const std::string& program) {
    auto tag = std::make_unique<model::TTagObj>();
    tag->symbolName = t.name;
    tag->progamName = program;
    // What a controller of the project would list as the external access and the
    // software-control word's base-tag bit.
    tag->externalAccess = static_cast<std::uint8_t>(t.access);
    tag->softwareControl = t.aliasFor.empty() ? model::kBaseTagBit : 0u;
    if (!t.description.empty())
      c_.descriptions.emplace(program.empty() ? t.name : "Program:" + program + "." + t.name,
                              t.description);
    std::uint32_t word = 0;
    std::vector<std::uint32_t> dims = t.dims;
    if (t.type >= 0) {
      word = kStructureBit | Number(t.type);
    } else if (t.atomic == kBool && !dims.empty()) {
      // A BOOL array is held, and listed, as 32-bit words.
      word = kDword;
      dims[0] /= 32;
    } else {
      word = t.atomic;
      if (t.bit) word |= (*t.bit % 8) << 8;
    }
    word |= static_cast<std::uint32_t>(dims.size()) << 13;
    tag->DisassembleTypeCode(word);
    for (std::size_t i = 0; i < dims.size() && i < 3; ++i)
      tag->arrayCounts[i] = static_cast<std::int32_t>(dims[i]);
    if (!t.description.empty()) c_.source.tagDescriptions.emplace(tag.get(), t.description);
    c_.tags.push_back(std::move(tag));
  }

  void AddSystem(const std::string& name, std::uint32_t word, const std::string& program,
                 const std::string& description) {
    auto tag = std::make_unique<model::TTagObj>();
    tag->symbolName = name;
    tag->progamName = program;
    tag->DisassembleTypeCode(word);
    if (!description.empty()) c_.source.tagDescriptions.emplace(tag.get(), description);
    c_.tags.push_back(std::move(tag));
  }

  const Export& e_;
  Collection& c_;
  Export* consumed_ = nullptr;
  Trees trees_ = Trees::Make;
  std::unordered_map<int, std::uint32_t> numbers_;
  std::unordered_map<std::uint32_t, bool> used_;
  std::vector<int> order_;
  std::uint32_t next_ = 0x100;
};

}  // namespace

namespace {

std::unique_ptr<Collection> Make(const Export& e, const std::string& file, Export* consumed,
                                 Trees trees) {
  auto c = std::make_unique<Collection>();
  c->file = file;
  c->source.projectExport = file;
  std::size_t tags = e.tags.size(), userTypes = 0;
  for (const auto& p : e.programs)
    tags += p.tags.size();
  for (const auto& t : e.types)
    userTypes += t.kind == DataType::Kind::Predefined ? 0 : 1;
  Builder builder(e, *c, consumed, trees);
  builder.Run();
  auto line = [&](std::string text, bool red = false) {
    c->status.push_back(views::StatusLine{std::move(text), red});
  };
  line("Project export: " + file);
  line("Controller: " + e.controllerName +
       (e.processorType.empty() ? std::string() : " (" + e.processorType + ")") +
       (e.targetType == "Program" ? ", an export of a program with its context" : ""));
  line("No instance IDs: a project export has none; structure types are numbered by the reader");
  line(std::to_string(tags) + " tags in " + std::to_string(e.programs.size() + 1) + " scopes, " +
       std::to_string(builder.TypesListed()) + " structure types listed (" +
       std::to_string(userTypes) + " defined by the export)");
  for (const auto& l : e.leftOut)
    line("Left out: " + l);
  line("Project export read");
  return c;
}

}  // namespace

std::unique_ptr<Collection> MakeCollection(const Export& e, const std::string& file, Trees trees) {
  return Make(e, file, nullptr, trees);
}

std::unique_ptr<Collection> MakeCollection(Export&& e, const std::string& file, Trees trees) {
  return Make(e, file, &e, trees);
}

std::string Collection::TagDescription(const std::string& path) const {
  const auto found = descriptions.find(path);
  return found == descriptions.end() ? std::string() : found->second;
}

std::unique_ptr<Collection> OpenProjectExport(const std::string& file, Trees trees) {
  auto c = MakeCollection(ReadFile(file), file, trees);
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
  return c;
}

}  // namespace varnex::project
