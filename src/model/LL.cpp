#include "model/LL.h"

#include <cctype>
#include <string_view>

#include "cip/Vocabulary.h"
#include "model/AtomicTypes.h"

namespace varnex::model {

namespace {

using cip::kDimensionMask;
using cip::kDimensionShift;
using cip::kStructureBit;
using cip::kSystemTagBit;
using cip::kTypeCodeMask;

}  // namespace

void TTagObj::DisassembleTypeCode(std::uint32_t inCode) {
  symbolType = inCode;
  masked11Bits = inCode & kTypeCodeMask;
  systemTag = (inCode & kSystemTagBit) != 0;
  arrayCount = (inCode >> kDimensionShift) & kDimensionMask;
  atomicTag = (inCode & kStructureBit) == 0;
  // Only a system tag can mark a program; the prefix is compared byte for byte, so letter case
  // counts. Everything after it, possibly nothing, is the program's name.
  if (systemTag && std::string_view(symbolName).starts_with(kProgramPrefix)) {
    programTag = true;
  }
}

std::string TTagObj::ProgramNameForProgramTag() const {
  return programTag ? symbolName.substr(kProgramPrefix.size()) : std::string();
}

std::string ProgramScope(std::string_view program) {
  std::string scope(kProgramPrefix);
  scope += program;
  return scope;
}

std::optional<bool> IsAlias(const TTagObj& tag) {
  if (!tag.softwareControl) return std::nullopt;
  return (*tag.softwareControl & kBaseTagBit) == 0;
}

const char* ExternalAccessText(std::uint8_t code) {
  switch (code) {
    case kAccessReadWrite:
      return "Read/Write";
    case kAccessReadOnly:
      return "Read Only";
    case kAccessNone:
      return "None";
    default:
      return nullptr;
  }
}

bool IsWritable(const TTagObj& tag) {
  return tag.externalAccess && *tag.externalAccess == kAccessReadWrite;
}

bool IsExternallyVisible(const TTagObj& tag) {
  return !tag.externalAccess || *tag.externalAccess != kAccessNone;
}

namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

bool IsStringTemplate(const TTemplateObj& t) {
  if (t.members.size() != 2) return false;
  const templateMember& length = t.members[0];
  const templateMember& data = t.members[1];
  return EqualsNoCase(length.name, "LEN") && length.dataType == kDint && length.info == 0 &&
         length.offset == 0 && EqualsNoCase(data.name, "DATA") && data.dataType == kSint &&
         data.info > 0 && data.offset == 4;
}

// ---- TemplateList
//
// The index maps each instance ID to its position; the list never holds an ID twice, so the
// position is that of the first (and only) match. NextForSize and NextForMembers answer as a scan
// from the front would, but start from positions before which nothing can match any more: a
// template's flags only go from false to true during a collection, so a template that was passed
// over once for being done stays done. A collection thus costs one pass over the list per phase
// instead of one pass per template.

void TemplateList::Clear() {
  items_.clear();
  index_.clear();
  sizeHint_ = 0;
  membersHint_ = 0;
}

bool TemplateList::Has(std::uint32_t id) const {
  return index_.contains(id);
}

void TemplateList::Add(std::uint32_t id) {
  if (Has(id)) return;
  auto templ = std::make_unique<TTemplateObj>();
  templ->instanceID = id;
  items_.push_back(std::move(templ));
  try {
    index_.emplace(id, items_.size() - 1);
  } catch (...) {
    items_.pop_back();  // keep the list and its index in step
    throw;
  }
}

TTemplateObj* TemplateList::Find(std::uint32_t id) {
  const auto it = index_.find(id);
  return it == index_.end() ? nullptr : items_[it->second].get();
}

const TTemplateObj* TemplateList::Find(std::uint32_t id) const {
  const auto it = index_.find(id);
  return it == index_.end() ? nullptr : items_[it->second].get();
}

std::uint32_t TemplateList::NextForSize() const {
  while (sizeHint_ < items_.size() && items_[sizeHint_]->fetchedStructure)
    ++sizeHint_;
  // A template with ID 0 gives 0 here, the same answer as no template at all.
  return sizeHint_ < items_.size() ? items_[sizeHint_]->instanceID : 0;
}

std::uint32_t TemplateList::NextForMembers() const {
  while (membersHint_ < items_.size() && items_[membersHint_]->fetchedMembers)
    ++membersHint_;
  // Templates whose size is still unread may lie between here and the first match; they may
  // match later, so the hint stays in front of them.
  for (std::size_t i = membersHint_; i < items_.size(); ++i) {
    const TTemplateObj& templ = *items_[i];
    if (templ.fetchedStructure && !templ.fetchedMembers) return templ.instanceID;
  }
  return 0;
}

void TemplateList::Arrange(const std::vector<std::uint32_t>& order) {
  std::vector<std::unique_ptr<TTemplateObj>> arranged;
  arranged.reserve(items_.size());
  for (const std::uint32_t id : order) {
    const auto it = index_.find(id);
    if (it == index_.end() || !items_[it->second]) continue;
    arranged.push_back(std::move(items_[it->second]));
  }
  for (std::unique_ptr<TTemplateObj>& rest : items_)
    if (rest) arranged.push_back(std::move(rest));
  items_ = std::move(arranged);
  index_.clear();
  for (std::size_t i = 0; i < items_.size(); ++i)
    index_.emplace(items_[i]->instanceID, i);
  sizeHint_ = 0;
  membersHint_ = 0;
}

TTemplateObj* FindTemplate(std::uint32_t id, TemplateList& list) {
  return list.Find(id);
}

const TTemplateObj* FindTemplate(std::uint32_t id, const TemplateList& list) {
  return list.Find(id);
}

}  // namespace varnex::model
