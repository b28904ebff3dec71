// The fetch sequencer: the step machine that drives one collection (each step posted to the step
// queue and run from there), the watchdog that ends any wait the controller does not answer, and
// the three ways a collection ends.
#include "fetch/Internal.h"
#include "fetch/TmnForm.h"

namespace varnex::fetch {

namespace {

constexpr const char* kStepNames[] = {
    "No action",
    "Open TCP connection",
    "Check PLC present",
    "Register session",
    "Fetch controller(global) tags",
    "Fetch all program(local) tags",
    "Fetch template sizes",
    "Fetch template members and data types",
    "Unregister session",
    "Close TCP connection",
};

}  // namespace

std::string FetchStepName(int step) {
  if (step == static_cast<int>(FetchCycle::FCFetchValues)) return "Fetch tag values";
  if (step < 0 || step > 9) return "Unknown step";
  return kStepNames[step];
}

std::string FetchStepName(FetchCycle step) {
  return FetchStepName(static_cast<int>(step));
}

void TmnForm::PostStep(FetchCycle step) {
  fetchStep = step;
  steps_.Post();
}

void TmnForm::DispatchFetchStep() {
  if (LiveStep()) return;
  switch (fetchStep) {
    case FetchCycle::FCOpenConnection:
      SetWatchdog(true);
      socket_.Connect();
      LogStatus(FetchStepName(FetchCycle::FCOpenConnection) + ": " + socket_.AddressText());
      break;
    case FetchCycle::FCCheckCPUPresent:
      SendCheckPlcPresent();
      break;
    case FetchCycle::FCRegisterSession:
      SendRegisterSession();
      LogStatus(FetchStepName(FetchCycle::FCRegisterSession));
      break;
    case FetchCycle::FCFetchControllerTags:
      SendControllerTagListRequest();
      break;
    case FetchCycle::FCFetchProgramTags:
      FetchNextProgramTags();
      break;
    case FetchCycle::FCFetchTemplateSize:
      SendTemplateAttributesRequest();
      break;
    case FetchCycle::FCFetchTemplateMembers:
      SendReadTemplateRequest();
      break;
    case FetchCycle::FCUnRegisterSession:
      SendUnRegisterSession();
      break;
    case FetchCycle::FCFetchValues:
      SendValueRequest();
      break;
    case FetchCycle::FCLoadTagsTree:
      LoadTagsTree();
      EndIfCompleteAndClosed();
      break;
    case FetchCycle::FCNoAction:
    case FetchCycle::FCCloseConnection:
      break;
  }
}

void TmnForm::SetWatchdog(bool on) {
  channel_.Watchdog(on);
}

void TmnForm::WatchdogTimerTimer() {
  if (channel_.WatchdogRanOut()) return;
  if (LiveValues()) {
    EndLive("Watchdog timeout");
    return;
  }
  LogStatus("Watchdog timeout");
  CloseSocket();
  HaltCollection("Watchdog timeout");
}

void TmnForm::HaltCollection(const std::string& reason, CollectionOutcome outcome) {
  abortFetch = true;
  SetWatchdog(false);
  LogStatus("Data collection halted", Colour::Red);
  view_.SetButtonCaption("Fetch");
  EndCollection(outcome, reason);
}

void TmnForm::CompleteCollection() {
  if (RecheckVersion()) return;
  if (BeginLiveIfAsked()) return;
  if (BeginValuesIfAsked()) return;
  abortFetch = true;
  LogStatus("Collection complete");
  PostStep(FetchCycle::FCUnRegisterSession);
}

void TmnForm::EndIfCompleteAndClosed() {
  if (tagsTreeLoaded_ && !socket_.Connected())
    EndCollection(CollectionOutcome::Complete, "Collection complete");
}

void TmnForm::EndCollection(CollectionOutcome outcome, const std::string& reason) {
  // One end per collection: a reply that still arrives after a halt is handled as before, but
  // does not end the collection a second time.
  if (outcome_ || destroying_) return;
  ReportProgress({});
  outcome_ = CollectionEnd{outcome, reason, fetchStep};
  view_.CollectionEnded(*outcome_);
}

void TmnForm::ReportProgress(const Progress& progress) {
  if (progress == progress_) return;
  progress_ = progress;
  view_.ShowProgress(progress_);
}

void TmnForm::ReportTemplateProgress() {
  ReportProgress({Progress::Phase::Templates, templatesRead_, attributeList.size()});
}

void TmnForm::AdvanceAfterTagList() {
  switch (fetchStep) {
    case FetchCycle::FCFetchControllerTags:
      if (BeginProgramTags()) return;
      if (BeginTemplatesIfAny()) return;
      CompleteCollection();
      break;
    case FetchCycle::FCFetchProgramTags:
      if (BeginTemplatesIfAny()) return;
      CompleteCollection();
      break;
    default:
      break;
  }
}

bool TmnForm::BeginProgramTags() {
  if (programNames.empty()) return false;
  LogTrace(kHyphens);
  LogTrace("Program tags");
  LogTrace(kHyphens);
  lastStatusResponse = 0;
  programFetching.clear();
  programIndex_ = 0;
  visitedPrograms_.clear();
  fetchStep = FetchCycle::FCFetchProgramTags;
  LogStatus(FetchStepName(fetchStep));
  steps_.Post();
  return true;
}

bool TmnForm::BeginTemplatesIfAny() {
  if (attributeList.empty()) return false;
  BeginTemplateSizes();
  return true;
}

void TmnForm::BeginTemplateSizes() {
  ReportTemplateProgress();
  LogTrace(kHyphens);
  LogTrace("Template sizes");
  LogTrace(kHyphens);
  fetchStep = FetchCycle::FCFetchTemplateSize;
  LogStatus(FetchStepName(fetchStep));
  steps_.Post();
}

}  // namespace varnex::fetch
