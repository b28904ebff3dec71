// The order of a collection, its step machine, the watchdog that ends any wait the controller
// does not answer, and the three ways a collection ends.
#include "fetch/Collection.h"

#include "discovery/Trace.h"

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

Collection::Collection(const CollectionPorts& ports, Channel& channel, CollectionOptions options)
    : view_(ports.view),
      socket_(ports.socket),
      watchdog_(ports.watchdog),
      steps_(ports.steps),
      channel_(channel),
      opening_(*this),
      remembered_(*this, std::move(options.snapshotDirectory)),
      listing_(*this),
      values_(*this, options.valuesInFlight),
      live_(*this, ports.liveTimer) {
  channel_.SetOwner(*this);
  socket_.SetEvents(this);
  watchdog_.SetHandler([this] { WatchdogTimerTimer(); });
  watchdog_.SetEnabled(false);
  watchdog_.SetInterval(kWatchdogMs);
}

Collection::~Collection() {
  socket_.SetEvents(nullptr);
  watchdog_.SetHandler({});
  steps_.SetHandler({});
}

void Collection::TakeSteps() {
  steps_.SetHandler([this] { DispatchFetchStep(); });
}

// ---------------------------------------------------------------------------------------------
// The order

void Collection::Advance() {
  for (;;) {
    switch (stage_) {
      case Stage::Opening:  // the session is registered and the controller is there
        stage_ = Stage::Remembered;
        if (remembered_.Begin()) return;
        break;
      case Stage::Remembered:
        if (remembered_.ShownFromMemory()) {
          stage_ = Stage::Listed;
          break;
        }
        stage_ = Stage::Connecting;
        if (channel_.Connection().wanted) {
          channel_.OpenConnection();  // settled: ConnectionSettled
          return;
        }
        break;
      case Stage::Connecting:
        stage_ = Stage::Listing;
        listing_.Begin();
        return;
      case Stage::Listing:
        stage_ = Stage::Rechecking;
        if (remembered_.Recheck()) return;
        break;
      case Stage::Rechecking:
        if (remembered_.ListAgainWanted()) {
          ListAgain();
          return;
        }
        stage_ = Stage::Listed;
        break;
      case Stage::Listed:
        stage_ = Stage::Values;
        if (BeginLive() || values_.Begin()) return;
        break;
      case Stage::Values:
        stage_ = Stage::Ending;
        Finish();
        return;
      case Stage::Idle:
      case Stage::Ending:
        return;
    }
  }
}

void Collection::ListAgain() {
  stage_ = Stage::Listing;
  ClearLists();
  ClearStructureView();
  listing_.ResetForAnotherListing();
  Trace(discovery::kHyphens);
  Trace("Listing " + std::to_string(remembered_.Listings()));
  Trace(discovery::kHyphens);
  listing_.Begin();
}

// At the end of a complete collection, when live values are wanted: the Tags tree, the end of
// the collection, the session kept and the first round.
bool Collection::BeginLive() {
  if (!live_.Wanted()) return false;
  abortFetch = true;
  channel_.Watchdog(false);
  Status("Collection complete", Colour::Black);
  view_.SetButtonCaption("Fetch");
  LoadTagsTree();
  live_.Begin();
  EndCollection(CollectionOutcome::Complete, "Collection complete");
  live_.Run();
  return true;
}

void Collection::Finish() {
  abortFetch = true;
  // A collection shown from memory has its own line, unless its values were read since.
  if (!remembered_.ShownFromMemory() || values_.Ran()) Status("Collection complete", Colour::Black);
  Post(FetchCycle::FCUnRegisterSession);
}

// ---------------------------------------------------------------------------------------------
// The commands

void Collection::Prepare(const CollectionInputs& inputs) {
  abortFetch = true;
  ClearLists();
  ClearStructureView();
  data_.route = inputs.route;
  listing_.Reset();
  progress_ = {};
  channel_.Reset(inputs.route, inputs.connected, inputs.connections);
  remembered_.Prepare(inputs.reuse, inputs.readAll);

  // The connection of the previous collection may still be up (its watchdog closes it 500 ms
  // after unregistering); the socket's settings can be changed only while it is closed. Closing
  // it ends that collection, if it was waiting for the close; the new one starts afresh.
  if (socket_.Connected()) Close();
  tagsTreeLoaded_ = false;
  values_.Prepare(inputs.values);
  outcome_.reset();
  stage_ = Stage::Opening;
  socket_.SetRemote(inputs.address, inputs.port);
  if (!inputs.bindAddress.empty()) socket_.SetLocalAddress(inputs.bindAddress);
  abortFetch = false;
}

void Collection::Start() {
  Post(FetchCycle::FCOpenConnection);
}

void Collection::Cancel() {
  HaltCollection("Cancelled by the operator", CollectionOutcome::Cancelled);
  Close();
}

void Collection::Close() {
  channel_.Close();
}

void Collection::EndLive() {
  live_.End();
}

void Collection::Shutdown() {
  destroying_ = true;  // no status line while the window goes
  live_.End();
  channel_.Watchdog(false);
  Close();
  ClearLists();
  steps_.SetHandler({});
}

// ---------------------------------------------------------------------------------------------
// The step machine

void Collection::Post(FetchCycle step) {
  fetchStep = step;
  steps_.Post();
}

void Collection::PostAgain() {
  steps_.Post();
}

void Collection::DispatchFetchStep() {
  if (live_.RunStep()) return;
  if (opening_.RunStep(fetchStep) || listing_.RunStep(fetchStep) || values_.RunStep(fetchStep))
    return;
  switch (fetchStep) {
    case FetchCycle::FCOpenConnection:
      channel_.Watchdog(true);
      socket_.Connect();
      Status(FetchStepName(FetchCycle::FCOpenConnection) + ": " + socket_.AddressText(),
             Colour::Black);
      break;
    case FetchCycle::FCUnRegisterSession:
      SendUnRegisterSession();
      break;
    case FetchCycle::FCLoadTagsTree:
      LoadTagsTree();
      EndIfCompleteAndClosed();
      break;
    default:
      break;
  }
}

void Collection::WatchdogTimerTimer() {
  if (channel_.WatchdogRanOut()) return;
  if (live_.Active()) {
    live_.End("Watchdog timeout");
    return;
  }
  Status("Watchdog timeout", Colour::Black);
  Close();
  HaltCollection("Watchdog timeout");
}

void Collection::HaltCollection(const std::string& reason, CollectionOutcome outcome) {
  abortFetch = true;
  channel_.Watchdog(false);
  Status("Data collection halted", Colour::Red);
  view_.SetButtonCaption("Fetch");
  EndCollection(outcome, reason);
}

void Collection::EndIfCompleteAndClosed() {
  if (tagsTreeLoaded_ && !socket_.Connected())
    EndCollection(CollectionOutcome::Complete, "Collection complete");
}

void Collection::EndCollection(CollectionOutcome outcome, const std::string& reason) {
  // One end per collection: a reply that still arrives after a halt is handled as before, but
  // does not end the collection a second time.
  if (outcome_ || destroying_) return;
  ReportProgress({});
  outcome_ = CollectionEnd{outcome, reason, fetchStep};
  view_.CollectionEnded(*outcome_);
}

void Collection::ReportProgress(const Progress& progress) {
  if (progress == progress_) return;
  progress_ = progress;
  view_.ShowProgress(progress_);
}

// ---------------------------------------------------------------------------------------------
// The lists and the trees

void Collection::ClearLists() {
  // The values point into the tag list.
  live_.Reset();
  values_.Reset();
  data_.values.clear();
  data_.tags.clear();
  data_.templates.Clear();
  data_.programNames.clear();
}

void Collection::ClearStructureView() {
  view_.BeginTreeUpdate(TreeKind::Structures);
  structureView_.Clear();
  view_.EndTreeUpdate(TreeKind::Structures);
}

void Collection::AddToStructures(const model::TTemplateObj& templ) {
  view_.BeginTreeUpdate(TreeKind::Structures);
  const std::size_t row = structureView_.RootCount();
  view_.BeginStructureAppend(row);
  views::AddToTreeView(templ, structureView_, data_.templates);
  view_.EndStructureAppend();
  view_.EndTreeUpdate(TreeKind::Structures);
}

void Collection::LoadTagsTree() {
  view_.BeginTreeUpdate(TreeKind::Tags);
  views::LoadTagsTree(tagsTree_, data_.tags, structureView_, data_.templates);
  view_.EndTreeUpdate(TreeKind::Tags);
  fetchStep = FetchCycle::FCNoAction;
  tagsTreeLoaded_ = true;
  remembered_.ReportChanges();
}

// ---------------------------------------------------------------------------------------------
// The panes

void Collection::Status(const std::string& line, Colour colour) {
  if (destroying_) return;
  view_.AppendLine(Pane::Status, line, colour);
}

void Collection::Trace(const std::string& line) {
  if (destroying_) return;
  view_.AppendLine(Pane::Trace, line, Colour::Black);
}

}  // namespace varnex::fetch
