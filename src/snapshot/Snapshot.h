// Remembered collections: one file per controller and route, so that a controller whose
// tag-table version has not changed is shown again without reading its table.
//
// The folder is $XDG_CACHE_HOME/varnex (~/.cache/varnex when XDG_CACHE_HOME is not set; on
// Windows %LOCALAPPDATA%\varnex) or one given; it is made with mode 0700 (on Windows with the
// permissions of the user's profile, and a folder that is a link is refused). A file's name is a
// hash of the controller's identity and the route path, never a text the controller sent. A file is
// written whole to a temporary file in the folder and renamed over the old one, so a reader sees
// the old file or the new one. Loading checks everything (magic, format version, every length, a
// checksum, and that the identity and route inside are the ones asked for): a damaged, truncated or
// foreign file is refused with the reason and nothing of it is used.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cip/Result.h"
#include "model/Identity.h"
#include "model/LL.h"

namespace varnex::snapshot {

// Whose collection it is.
struct Key {
  model::ControllerIdentity identity;
  std::vector<std::uint8_t> route;  // the route path bytes, as sent
  bool operator==(const Key&) const = default;
};

// A remembered collection: the lists as the collection left them (the trees and every output
// format are built from these, as after a collection) and when it was made.
struct Snapshot {
  Key key;
  model::TagTableVersion version{};
  std::int64_t collectedAt = 0;    // seconds since 1970-01-01 UTC
  std::string collectedLocalTime;  // the local time of the collection, as shown then
  std::vector<std::string> programNames;
  model::TagList tags;
  model::TemplateList templates;
};

// The parts of a collection to remember, held by the caller (nothing is copied).
struct SnapshotView {
  const Key& key;
  const model::TagTableVersion& version;
  std::int64_t collectedAt;
  const std::string& collectedLocalTime;
  const std::vector<std::string>& programNames;
  const model::TagList& tags;
  const model::TemplateList& templates;
};

std::vector<std::uint8_t> Encode(const SnapshotView& snapshot);
// Refuses anything that is not exactly what Encode wrote for this key.
cip::Result<std::unique_ptr<Snapshot>> Decode(std::span<const std::uint8_t> bytes,
                                              const Key& expected);

// "0123456789abcdef.snapshot": 64 bits of FNV-1a over the identity's fields and the route.
std::string FileName(const Key& key);

// $XDG_CACHE_HOME/varnex or $HOME/.cache/varnex (Windows: %LOCALAPPDATA%\varnex); empty when
// none of them is set to an absolute path.
std::filesystem::path DefaultDirectory();

class Store {
 public:
  explicit Store(std::filesystem::path directory) : directory_(std::move(directory)) {}

  const std::filesystem::path& Directory() const { return directory_; }
  std::filesystem::path PathFor(const Key& key) const { return directory_ / FileName(key); }

  // Makes the folder (0700) when missing; refuses one that is not a folder or not the user's
  // (on Windows: a link).
  cip::Result<void> Save(const SnapshotView& snapshot) const;
  // Fails with the reason: no file (a first visit), a file that cannot be read, or one that
  // Decode refuses.
  cip::Result<std::unique_ptr<Snapshot>> Load(const Key& key) const;

 private:
  std::filesystem::path directory_;
};

}  // namespace varnex::snapshot
