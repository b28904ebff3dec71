#include "model/LL.h"

#include <string_view>

#include "cip/Vocabulary.h"

namespace varnex::model {

namespace {

using cip::kDimensionMask;
using cip::kDimensionShift;
using cip::kStructureBit;
using cip::kSystemTagBit;
using cip::kTypeCodeMask;
constexpr std::string_view kProgramPrefix = "Program:";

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
    programNameForProgramTag = symbolName.substr(kProgramPrefix.size());
  }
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

TTemplateObj* FindTemplate(std::uint32_t id, TemplateList& list) {
  return list.Find(id);
}

const TTemplateObj* FindTemplate(std::uint32_t id, const TemplateList& list) {
  return list.Find(id);
}

}  // namespace varnex::model
