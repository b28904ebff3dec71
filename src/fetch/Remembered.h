// Remembered collections ("Reuse unchanged"). After the presence check the controller's identity
// and tag-table version are read; a remembered collection of the same controller over the same
// route with the same version is shown at once, and the listing is left out. Otherwise the whole
// table is listed, the version is read again after the listing (a table edited meanwhile is
// listed again, a few times at most), and the collection is remembered. A remembered collection
// of an older version is compared with the new one: what changed goes to the view once the Tags
// tree is built.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "diff/Diff.h"
#include "discovery/ControllerVersion.h"
#include "fetch/Phase.h"
#include "model/Identity.h"
#include "snapshot/Snapshot.h"

namespace varnex::fetch {

// The most listings of one collection when the table keeps changing while it is read.
inline constexpr int kMostListings = 3;

// "2026-12-17 14:05:09": a moment as the status lines show it, in local time.
std::string LocalTimeText(std::int64_t secondsSince1970);

// What the phase found in the collection under way, for a front that reports on many controllers
// at once rather than showing one: reset with the phase, filled in as the collection goes.
struct RememberedFindings {
  std::optional<model::ControllerIdentity> identity;
  // The version's state as read before the listing; none when it was not read.
  std::optional<discovery::TagTableVersionReply::State> versionState;
  bool shownFromMemory = false;               // unchanged: the listing was left out
  bool compared = false;                      // a remembered collection was compared with this one
  bool sameVersion = false;                   // and it had the version read (a table read in full)
  bool remembered = false;                    // this collection was remembered
  std::vector<diff::Difference> differences;  // with the remembered one, when compared
  std::string notRemembered;                  // why, when it was neither shown nor remembered
};

class Remembered final : public TablePhase<Remembered> {
 public:
  // `directory`: where remembered collections are kept; empty = the user's cache folder.
  Remembered(PhaseContext& context, std::filesystem::path directory);

  void Reset() override;
  // Before a collection: whether it asks identity and version; `readAll`: a remembered
  // collection of the same version is not shown but compared with the table read in full.
  void Prepare(bool asked, bool readAll = false);
  // After the presence check: true when the identity is being read (the phase then says when it
  // is done); false when there is nothing to ask.
  bool Begin();
  // The remembered collection was shown: the listing is left out.
  bool ShownFromMemory() const { return shown_; }
  // After a listing: true when the version is being read again (the phase then says when it is
  // done); false when there is nothing to check.
  bool Recheck();
  // The check after the listing found the table changed: it is to be listed again, as listing
  // number Listings().
  bool ListAgainWanted() const { return listAgain_; }
  int Listings() const { return listings_; }
  // Once the Tags tree is built: what changed since the remembered collection, to the view.
  void ReportChanges();
  const RememberedFindings& Findings() const { return findings_; }

 private:
  friend class TablePhase<Remembered>;
  static std::span<const ReplyHandler<Remembered>> Handlers();
  void SendIdentityRequest();
  bool ApplyIdentityReply(const Reply& reply, std::size_t);
  void SendTagTableVersionRequest();
  bool ApplyTagTableVersionReply(const Reply& reply, std::size_t);
  void VersionBeforeListing(const discovery::TagTableVersionReply& reply);
  void VersionAfterListing(const cip::Result<discovery::TagTableVersionReply>& reply);
  void ShowRemembered();
  void Remember();
  // A status line that also says why this collection is not remembered.
  void NotRemembered(const std::string& why, const std::string& line, Colour colour);

  std::filesystem::path directory_;
  bool asked_ = false;    // identity and version are read in this collection
  bool readAll_ = false;  // a remembered collection is compared, never shown
  snapshot::Key key_;
  std::unique_ptr<snapshot::Snapshot> remembered_;  // of this controller, another version
  // The version read before the listing under way; none when the controller keeps none, when a
  // download is in progress or the reply could not be read: the collection is then not
  // remembered.
  std::optional<model::TagTableVersion> version_;
  int listings_ = 0;                     // listings started
  bool rechecking_ = false;              // the version is being read again after a listing
  bool rechecked_ = false;               // and the collection may now end
  bool shown_ = false;                   // the remembered collection was shown
  bool listAgain_ = false;               // the table changed while it was listed
  std::optional<ChangeReport> changes_;  // told once the Tags tree is built
  RememberedFindings findings_;
};

}  // namespace varnex::fetch
