// Remembered collections. With "Reuse unchanged" on, the presence check is followed by two small
// requests, the controller's identity and its tag-table version. A remembered collection of the
// same controller over the same route with the same version is shown at once; otherwise the whole
// table is read, the version is read again after the listing (a table edited meanwhile is read
// again, a few times at most), and the collection is remembered. A remembered collection of an
// older version is compared with the new one: what changed goes to the view.
#include "fetch/Reuse.h"

#include <ctime>
#include <sstream>

#include "diff/Diff.h"
#include "fetch/TmnForm.h"

namespace varnex::fetch {

using discovery::Hex;
using State = discovery::TagTableVersionReply::State;

std::string LocalTimeText(std::int64_t secondsSince1970) {
  const std::time_t t = static_cast<std::time_t>(secondsSince1970);
  std::tm local{};
#ifdef _WIN32
  if (localtime_s(&local, &t) != 0) return std::to_string(secondsSince1970);
#else
  if (localtime_r(&t, &local) == nullptr) return std::to_string(secondsSince1970);
#endif
  char text[32];
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0)
    return std::to_string(secondsSince1970);
  return text;
}

namespace {

#ifdef _WIN32
constexpr const char* kNoFolderLine =
    "No folder for remembered collections (LOCALAPPDATA is not set)";
#else
constexpr const char* kNoFolderLine =
    "No folder for remembered collections (neither XDG_CACHE_HOME nor HOME is set)";
#endif

// The route path bytes as a request carries them: the entries up to the first unused one.
std::vector<std::uint8_t> RouteBytes(const cip::RoutePath& path) {
  std::vector<std::uint8_t> bytes;
  for (const std::int32_t entry : path) {
    if (entry < 0) break;
    bytes.push_back(static_cast<std::uint8_t>(entry));
  }
  return bytes;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

}  // namespace

void TmnForm::PrepareReuse() {
  reuse_ = std::make_unique<ReuseState>();
  reuse_->asked = view_.ReuseChoice();
  reuse_->key.route = RouteBytes(thePath);
}

void TmnForm::AfterPresence() {
  if (reuse_->asked) {
    if (options_.snapshotDirectory.empty())
      options_.snapshotDirectory = snapshot::DefaultDirectory();
    if (options_.snapshotDirectory.empty()) {
      LogStatus(kNoFolderLine);
      reuse_->asked = false;
    } else {
      SendIdentityRequest();
      return;
    }
  }
  ReadTablesOrConnect();
}

void TmnForm::ReadTablesOrConnect() {
  if (channel_.Connection().wanted)
    channel_.OpenConnection();
  else
    StartTagLists();
}

void TmnForm::SendIdentityRequest() {
  if (!StepMaySend()) return;
  const std::vector<std::uint8_t> request = discovery::IdentityRequest();
  LogTrace(kHyphens);
  LogTrace("Identity");
  LogTrace(kHyphens);
  LogTrace(HexOfRange(0, static_cast<std::int32_t>(request.size()), request));
  if (!channel_.Send(RequestKind::Identity, request)) return;
  LogStatus("Read controller identity");
}

bool TmnForm::ApplyIdentityReply(const Reply& reply, std::size_t) {
  const auto trace = [this](const std::string& line) { LogTrace(line); };
  cip::Result<model::ControllerIdentity> identity =
      discovery::ParseIdentity(reply.generalStatus, reply.data, trace);
  if (!identity) {
    LogStatus(identity.Error() + ": no remembered collection is used");
    reuse_->asked = false;
    ReadTablesOrConnect();
    return true;
  }
  reuse_->key.identity = std::move(*identity);
  SendTagTableVersionRequest();
  return true;
}

void TmnForm::SendTagTableVersionRequest() {
  if (!StepMaySend()) return;
  const std::vector<std::uint8_t> request = discovery::TagTableVersionRequest();
  LogTrace(kHyphens);
  LogTrace(reuse_->rechecking ? "Tag table version, after the listing" : "Tag table version");
  LogTrace(kHyphens);
  LogTrace(HexOfRange(0, static_cast<std::int32_t>(request.size()), request));
  if (!channel_.Send(RequestKind::TagTableVersion, request)) return;
  LogStatus("Read tag table version");
}

bool TmnForm::ApplyTagTableVersionReply(const Reply& reply, std::size_t) {
  const auto trace = [this](const std::string& line) { LogTrace(line); };
  const cip::Result<discovery::TagTableVersionReply> parsed =
      discovery::ParseTagTableVersion(reply.generalStatus, reply.data, trace);
  if (reuse_->rechecking) {
    VersionAfterListing(parsed);
    return true;
  }
  reuse_->listings = 1;
  if (!parsed) {
    LogStatus(parsed.Error() + ": no remembered collection is used");
    ReadTablesOrConnect();
    return true;
  }
  VersionBeforeListing(*parsed);
  return true;
}

void TmnForm::VersionBeforeListing(const discovery::TagTableVersionReply& reply) {
  if (reply.state == State::DownloadInProgress) {
    LogStatus("Download in progress: the remembered collection is not used", Colour::Red);
    ReadTablesOrConnect();
    return;
  }
  if (reply.state == State::NotKept) {
    LogStatus("The controller keeps no tag table version: reading the whole table");
    ReadTablesOrConnect();
    return;
  }
  reuse_->version = reply.version;
  const snapshot::Store store(options_.snapshotDirectory);
  cip::Result<std::unique_ptr<snapshot::Snapshot>> loaded = store.Load(reuse_->key);
  if (!loaded) {
    LogStatus("No remembered collection used: " + loaded.Error());
  } else if ((*loaded)->version == reply.version) {
    reuse_->remembered = std::move(*loaded);
    ShowRemembered();
    return;
  } else {
    LogStatus("Tag table changed since " + (*loaded)->collectedLocalTime +
              ": reading the whole table");
    reuse_->remembered = std::move(*loaded);
  }
  ReadTablesOrConnect();
}

void TmnForm::ShowRemembered() {
  snapshot::Snapshot& remembered = *reuse_->remembered;
  tagsList = std::move(remembered.tags);
  attributeList = std::move(remembered.templates);
  programNames = std::move(remembered.programNames);
  // The Structures tree as the collection built it: each template whose definition was read, in
  // the order of the list.
  for (const auto& templ : attributeList)
    if (templ->fetchedMembers) AddTemplateToStructureView(*templ);
  LogStatus("Unchanged since " + remembered.collectedLocalTime + ": shown from memory");
  reuse_->remembered.reset();
  // The tags' values are this run's, read as after a listing; the version needs no second look.
  reuse_->rechecked = true;
  if (BeginLiveIfAsked() || BeginValuesIfAsked()) return;
  abortFetch = true;
  PostStep(FetchCycle::FCUnRegisterSession);
}

bool TmnForm::RecheckVersion() {
  if (!reuse_ || !reuse_->asked || !reuse_->version || reuse_->rechecked) return false;
  reuse_->rechecking = true;
  SendTagTableVersionRequest();
  return true;
}

void TmnForm::VersionAfterListing(const cip::Result<discovery::TagTableVersionReply>& reply) {
  reuse_->rechecking = false;
  if (reply && reply->state == State::Known && reply->version == *reuse_->version) {
    reuse_->rechecked = true;
    Remember();
    CompleteCollection();
    return;
  }
  std::string why;
  if (!reply)
    why = reply.Error();
  else if (reply->state == State::NotKept)
    why = "The controller no longer keeps a tag table version";
  else if (reply->state == State::DownloadInProgress)
    why = "A download began while the table was read";
  else if (reuse_->listings >= kMostListings)
    why = "The tag table changed during each of " + std::to_string(reuse_->listings) + " readings";
  if (!why.empty()) {
    LogStatus(why + ": this collection is not remembered", Colour::Red);
    reuse_->rechecked = true;
    CompleteCollection();
    return;
  }
  LogStatus("The tag table changed while it was read: reading it again", Colour::Red);
  reuse_->version = reply->version;
  ListAgain();
}

void TmnForm::ListAgain() {
  ++reuse_->listings;
  ClearTags();
  ClearTemplates();
  programNames.clear();
  programFetching.clear();
  ClearStructureView();
  instanceID = 0;
  lastStatusResponse = 6;
  lastTemplateID = 0;
  lastListedInstance_.reset();
  programIndex_ = 0;
  visitedPrograms_.clear();
  requested_.clear();
  definitions_.clear();
  LogTrace(kHyphens);
  LogTrace("Listing " + std::to_string(reuse_->listings));
  LogTrace(kHyphens);
  StartTagLists();
}

void TmnForm::Remember() {
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  const std::string localTime = LocalTimeText(now);
  const snapshot::Store store(options_.snapshotDirectory);
  const snapshot::SnapshotView view{reuse_->key,  *reuse_->version, now,          localTime,
                                    programNames, tagsList,         attributeList};
  if (const cip::Result<void> saved = store.Save(view); !saved)
    LogStatus("Collection not remembered: " + saved.Error(), Colour::Red);
  else
    LogStatus("Collection remembered as of " + localTime);

  if (!reuse_->remembered) return;
  const snapshot::Snapshot& before = *reuse_->remembered;
  const std::vector<diff::Difference> differences = diff::Compare(
      diff::FromModel(before.tags, before.templates), diff::FromModel(tagsList, attributeList));
  ChangeReport report;
  report.since = before.collectedLocalTime;
  std::ostringstream text;
  diff::WriteText(text, differences);
  report.lines = SplitLines(text.str());
  for (const diff::Difference& d : differences) {
    if (d.subject == diff::Difference::Subject::Tag &&
        d.change != diff::Difference::Change::Removed)
      report.markedTags.push_back(d.name);
  }
  LogStatus(differences.empty()
                ? "No tag or structure type changed since " + report.since
                : std::to_string(differences.size()) + " changes since " + report.since);
  reuse_->changes = std::move(report);
  reuse_->remembered.reset();
}

void TmnForm::ReportChanges() {
  if (!reuse_ || !reuse_->changes) return;
  view_.ChangesFound(*reuse_->changes);
  reuse_->changes.reset();
}

}  // namespace varnex::fetch
