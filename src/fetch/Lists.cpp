// The tag and template lists of a collection, and the two trees built from them: the Structures
// tree grows by one root per template as its definition completes, the Tags tree is built once
// at the end.
#include "fetch/LiveValues.h"
#include "fetch/TmnForm.h"

namespace varnex::fetch {

void TmnForm::ClearTags() {
  // The values point into the tag list.
  if (live_) {
    if (options_.liveTimer != nullptr) options_.liveTimer->SetEnabled(false);
    live_.reset();
  }
  valueRound_.reset();
  values_.clear();
  tagsList.clear();
}

void TmnForm::ClearTemplates() {
  attributeList.Clear();
}

void TmnForm::AddTemplateId(std::uint32_t id) {
  attributeList.Add(id);
}

std::uint32_t TmnForm::NextTemplateForSize() const {
  return attributeList.NextForSize();
}

std::uint32_t TmnForm::NextTemplateForMembers() const {
  return attributeList.NextForMembers();
}

void TmnForm::ClearStructureView() {
  view_.BeginTreeUpdate(TreeKind::Structures);
  structureView_->Clear();
  view_.EndTreeUpdate(TreeKind::Structures);
}

void TmnForm::AddTemplateToStructureView(const model::TTemplateObj& templ) {
  view_.BeginTreeUpdate(TreeKind::Structures);
  const std::size_t row = structureView_->RootCount();
  view_.BeginStructureAppend(row);
  views::AddToTreeView(templ, *structureView_, attributeList);
  view_.EndStructureAppend();
  view_.EndTreeUpdate(TreeKind::Structures);
}

void TmnForm::LoadTagsTree() {
  view_.BeginTreeUpdate(TreeKind::Tags);
  views::LoadTagsTree(*tagsTree_, tagsList, *structureView_, attributeList);
  view_.EndTreeUpdate(TreeKind::Tags);
  fetchStep = FetchCycle::FCNoAction;
  tagsTreeLoaded_ = true;
  ReportChanges();
}

}  // namespace varnex::fetch
