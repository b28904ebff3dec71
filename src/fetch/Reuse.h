// What a collection keeps about remembered collections: whose table it reads (identity and
// route), the tag-table version read before the listing, the remembered collection of the same
// controller when there is one, and what changed since it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "discovery/ControllerVersion.h"
#include "fetch/Platform.h"
#include "model/Identity.h"
#include "snapshot/Snapshot.h"

namespace varnex::fetch {

// The most listings of one collection when the table keeps changing while it is read.
inline constexpr int kMostListings = 3;

struct ReuseState {
  bool asked = false;  // identity and version are read in this collection
  snapshot::Key key;
  std::unique_ptr<snapshot::Snapshot> remembered;  // of this controller, another version
  // The version read before the listing under way; none when the controller keeps none, when a
  // download is in progress or the reply could not be read: the collection is then not
  // remembered.
  std::optional<model::TagTableVersion> version;
  int listings = 0;                     // listings started
  bool rechecking = false;              // the version is being read again after a listing
  bool rechecked = false;               // and the collection may now end
  std::optional<ChangeReport> changes;  // told once the Tags tree is built
};

// "2026-12-17 14:05:09": a moment as the status lines show it, in local time.
std::string LocalTimeText(std::int64_t secondsSince1970);

}  // namespace varnex::fetch
