// Remembered collections (Remembered.h).
#include "fetch/Remembered.h"

#include <ctime>
#include <sstream>

#include "diff/Diff.h"
#include "discovery/Requests.h"
#include "discovery/Trace.h"

namespace varnex::fetch {

using discovery::HexOfRange;
using discovery::kHyphens;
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

Remembered::Remembered(PhaseContext& context, std::filesystem::path directory)
    : TablePhase(context), directory_(std::move(directory)) {}

std::span<const ReplyHandler<Remembered>> Remembered::Handlers() {
  static constexpr ReplyHandler<Remembered> kHandlers[] = {
      {RequestKind::Identity, &Remembered::ApplyIdentityReply, nullptr},
      {RequestKind::TagTableVersion, &Remembered::ApplyTagTableVersionReply, nullptr},
  };
  return kHandlers;
}

void Remembered::Reset() {
  asked_ = false;
  readAll_ = false;
  key_ = {};
  remembered_.reset();
  version_.reset();
  listings_ = 0;
  rechecking_ = rechecked_ = shown_ = listAgain_ = false;
  changes_.reset();
  findings_ = {};
}

void Remembered::Prepare(bool asked, bool readAll) {
  Reset();
  asked_ = asked;
  readAll_ = readAll;
  key_.route = RouteBytes(ctx_.Data().route);
}

bool Remembered::Begin() {
  if (!asked_) return false;
  if (directory_.empty()) directory_ = snapshot::DefaultDirectory();
  if (directory_.empty()) {
    NotRemembered(kNoFolderLine, kNoFolderLine, Colour::Black);
    asked_ = false;
    return false;
  }
  SendIdentityRequest();
  return true;
}

void Remembered::SendIdentityRequest() {
  if (!ctx_.MaySend()) return;
  const std::vector<std::uint8_t> request = discovery::IdentityRequest();
  Trace(kHyphens);
  Trace("Identity");
  Trace(kHyphens);
  Trace(HexOfRange(0, static_cast<std::int32_t>(request.size()), request));
  if (!ctx_.Link().Send(RequestKind::Identity, request)) return;
  Status("Read controller identity");
}

bool Remembered::ApplyIdentityReply(const Reply& reply, std::size_t) {
  const auto trace = [this](const std::string& line) { Trace(line); };
  cip::Result<model::ControllerIdentity> identity =
      discovery::ParseIdentity(reply.generalStatus, reply.data, trace);
  if (!identity) {
    NotRemembered(identity.Error(), identity.Error() + ": no remembered collection is used",
                  Colour::Black);
    asked_ = false;
    ctx_.PhaseDone();
    return true;
  }
  key_.identity = std::move(*identity);
  findings_.identity = key_.identity;
  SendTagTableVersionRequest();
  return true;
}

void Remembered::SendTagTableVersionRequest() {
  if (!ctx_.MaySend()) return;
  const std::vector<std::uint8_t> request = discovery::TagTableVersionRequest();
  Trace(kHyphens);
  Trace(rechecking_ ? "Tag table version, after the listing" : "Tag table version");
  Trace(kHyphens);
  Trace(HexOfRange(0, static_cast<std::int32_t>(request.size()), request));
  if (!ctx_.Link().Send(RequestKind::TagTableVersion, request)) return;
  Status("Read tag table version");
}

bool Remembered::ApplyTagTableVersionReply(const Reply& reply, std::size_t) {
  const auto trace = [this](const std::string& line) { Trace(line); };
  const cip::Result<discovery::TagTableVersionReply> parsed =
      discovery::ParseTagTableVersion(reply.generalStatus, reply.data, trace);
  if (rechecking_) {
    VersionAfterListing(parsed);
    return true;
  }
  listings_ = 1;
  if (!parsed) {
    NotRemembered(parsed.Error(), parsed.Error() + ": no remembered collection is used",
                  Colour::Black);
    ctx_.PhaseDone();
    return true;
  }
  VersionBeforeListing(*parsed);
  return true;
}

void Remembered::VersionBeforeListing(const discovery::TagTableVersionReply& reply) {
  findings_.versionState = reply.state;
  if (reply.state == State::DownloadInProgress) {
    const std::string why = std::string("Tag table version: ") + discovery::kVersionStatus05Text;
    NotRemembered(why, why + ": the remembered collection is not used", Colour::Red);
    ctx_.PhaseDone();
    return;
  }
  if (reply.state == State::NotKept) {
    NotRemembered("The controller keeps no tag table version",
                  "The controller keeps no tag table version: reading the whole table",
                  Colour::Black);
    ctx_.PhaseDone();
    return;
  }
  version_ = reply.version;
  const snapshot::Store store(directory_);
  cip::Result<std::unique_ptr<snapshot::Snapshot>> loaded = store.Load(key_);
  if (!loaded) {
    Status("No remembered collection used: " + loaded.Error());
  } else if ((*loaded)->version == reply.version && !readAll_) {
    remembered_ = std::move(*loaded);
    ShowRemembered();
    return;
  } else if ((*loaded)->version == reply.version) {
    Status("Unchanged since " + (*loaded)->collectedLocalTime + ": reading the whole table anyway");
    findings_.sameVersion = true;
    remembered_ = std::move(*loaded);
  } else {
    Status("Tag table changed since " + (*loaded)->collectedLocalTime +
           ": reading the whole table");
    remembered_ = std::move(*loaded);
  }
  ctx_.PhaseDone();
}

void Remembered::ShowRemembered() {
  snapshot::Snapshot& remembered = *remembered_;
  CollectionData& data = ctx_.Data();
  data.tags = std::move(remembered.tags);
  data.templates = std::move(remembered.templates);
  data.programNames = std::move(remembered.programNames);
  // The Structures tree as the collection built it: each template whose definition was read, in
  // the order of the list.
  for (const auto& templ : data.templates)
    if (templ->fetchedMembers) ctx_.AddToStructures(*templ);
  Status("Unchanged since " + remembered.collectedLocalTime + ": shown from memory");
  remembered_.reset();
  // The tags' values are this run's, read as after a listing; the version needs no second look.
  rechecked_ = true;
  shown_ = true;
  findings_.shownFromMemory = true;
  ctx_.PhaseDone();
}

bool Remembered::Recheck() {
  listAgain_ = false;
  if (!asked_ || !version_ || rechecked_) return false;
  rechecking_ = true;
  SendTagTableVersionRequest();
  return true;
}

void Remembered::VersionAfterListing(const cip::Result<discovery::TagTableVersionReply>& reply) {
  rechecking_ = false;
  if (reply && reply->state == State::Known && reply->version == *version_) {
    rechecked_ = true;
    Remember();
    ctx_.PhaseDone();
    return;
  }
  std::string why;
  if (!reply)
    why = reply.Error();
  else if (reply->state == State::NotKept)
    why = "The controller no longer keeps a tag table version";
  else if (reply->state == State::DownloadInProgress)
    why = std::string("Tag table version after the listing: ") + discovery::kVersionStatus05Text;
  else if (listings_ >= kMostListings)
    why = "The tag table changed during each of " + std::to_string(listings_) + " readings";
  if (!why.empty()) {
    NotRemembered(why, why + ": this collection is not remembered", Colour::Red);
    rechecked_ = true;
    ctx_.PhaseDone();
    return;
  }
  Status("The tag table changed while it was read: reading it again", Colour::Red);
  version_ = reply->version;
  ++listings_;
  listAgain_ = true;
  ctx_.PhaseDone();
}

void Remembered::Remember() {
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  const std::string localTime = LocalTimeText(now);
  const snapshot::Store store(directory_);
  const CollectionData& data = ctx_.Data();
  const snapshot::SnapshotView view{key_,      *version_,     now, localTime, data.programNames,
                                    data.tags, data.templates};
  if (const cip::Result<void> saved = store.Save(view); !saved) {
    NotRemembered(saved.Error(), "Collection not remembered: " + saved.Error(), Colour::Red);
  } else {
    Status("Collection remembered as of " + localTime);
    findings_.remembered = true;
  }

  if (!remembered_) return;
  const snapshot::Snapshot& before = *remembered_;
  const std::vector<diff::Difference> differences = diff::Compare(
      diff::FromModel(before.tags, before.templates), diff::FromModel(data.tags, data.templates));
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
  Status(differences.empty()
             ? "No tag or structure type changed since " + report.since
             : std::to_string(differences.size()) + " changes since " + report.since);
  changes_ = std::move(report);
  remembered_.reset();
  findings_.compared = true;
  findings_.differences = differences;
}

void Remembered::NotRemembered(const std::string& why, const std::string& line, Colour colour) {
  findings_.notRemembered = why;
  Status(line, colour);
}

void Remembered::ReportChanges() {
  if (!changes_) return;
  ctx_.View().ChangesFound(*changes_);
  changes_.reset();
}

}  // namespace varnex::fetch
