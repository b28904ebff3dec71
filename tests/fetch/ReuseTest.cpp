// Remembered collections in the window logic, against the scripted controller: the identity and
// tag-table version requests and where they come in the collection, a table that keeps changing
// while it is read, and what a view is told.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "ScriptedController.h"

namespace varnex::testing {
namespace {

namespace fs = std::filesystem;
using fetch::Colour;

// Get Attributes All of the Identity object: vendor 1, device type 14, product code 166,
// revision 33.11, status, serial 0x00C0FFEE, product name "L85E".
ByteVec IdentityData() {
  return Hex("01 00 0E 00 A6 00 21 0B 60 30 EE FF C0 00 04 4C 38 35 45");
}

// The five attributes of the tag-table version; `edits` stands in for the table's state.
ByteVec VersionData(std::uint8_t edits) {
  ByteVec d =
      Hex("05 00 01 00 00 00 11 00 02 00 00 00 22 00 03 00 00 00 33 33 33 33 "
          "04 00 00 00 44 44 44 44 0A 00 00 00 00 00 00 00");
  d.back() = edits;
  return d;
}

class TempFolder {
 public:
  TempFolder()
      : path_(fs::path(::testing::TempDir()) /
              ("varnex_reuse_" + std::to_string(::getpid()) + "_" + std::to_string(++count_))) {
    fs::remove_all(path_);
  }
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  std::size_t Files() const {
    if (!fs::exists(path_)) return 0;
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(path_), fs::directory_iterator()));
  }

 private:
  static inline int count_ = 0;
  fs::path path_;
};

// A controller that answers the identity and the version; the version moves on by one each time
// the controller-scope list is asked from its start, for the first `editedListings` listings.
void Answering(Harness& h, int editedListings, int& versionsAsked) {
  h.controller.controllerTags = {{1, "Speed", 0xCA, {}}, {2, "Count", 0xC4, {}}};
  h.controller.override_ = [&h, editedListings,
                            &versionsAsked](const Request& r) -> std::optional<ByteVec> {
    if (r.service == 0x01 && r.classId == 0x01) return CipReply(0x81, 0, IdentityData());
    if (r.service == 0x03 && r.classId == 0xAC) {
      ++versionsAsked;
      int listings = 0;
      for (const Request& q : h.controller.requests)
        if (q.service == 0x55 && q.symbolic.empty() && q.instance == 0) ++listings;
      return CipReply(0x83, 0,
                      VersionData(static_cast<std::uint8_t>(std::min(listings, editedListings))));
    }
    return std::nullopt;
  };
}

int Count(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), text));
}

// The version is read before the listing and after it; when they differ the table is read
// again, three listings at most, and a collection read while the table changed is not
// remembered.
TEST(Reuse, TableThatChangesWhileItIsReadIsReadAgain) {
  struct Case {
    const char* name;
    int editedListings;  // listings during which the table changes
    int listings;        // listings the collection makes
    bool remembered;
  };
  const Case table[] = {
      {"a table that holds still", 0, 1, true},
      {"changed during the first listing", 1, 2, true},
      {"changed during two listings", 2, 3, true},
      {"changed during every listing", 5, 3, false},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    Harness h(false, folder.path());
    h.view.reuse = true;
    int versionsAsked = 0;
    Answering(h, c.editedListings, versionsAsked);
    h.SetInputs();
    h.Click();
    h.Run();
    ASSERT_EQ(h.view.ends.size(), 1u);
    EXPECT_EQ(h.view.ends[0].outcome, fetch::CollectionOutcome::Complete);
    const std::vector<std::string> s = h.Status();
    EXPECT_EQ(Count(s, "Fetch controller(global) tags"), c.listings);
    EXPECT_EQ(versionsAsked, c.listings + 1);
    EXPECT_EQ(Count(s, "The tag table changed while it was read: reading it again"),
              std::min(c.editedListings, 2));
    const Line gaveUp{
        "The tag table changed during each of 3 readings: this collection is not "
        "remembered",
        Colour::Red};
    EXPECT_EQ(std::count(h.view.status.begin(), h.view.status.end(), gaveUp), c.remembered ? 0 : 1);
    EXPECT_EQ(folder.Files(), c.remembered ? 1u : 0u);
    // Each listing starts afresh: the lists hold the table once.
    EXPECT_EQ(h.form->Tags().size(), 2u);
    EXPECT_TRUE(h.view.changes.empty());  // nothing was remembered before
  }
}

// The order on the wire with reuse on: Register, presence check, identity, version, the lists,
// the version again, UnRegister; and a remembered collection shown again in five requests with
// the same trees. Reuse off: neither request.
TEST(Reuse, RequestsInTheirPlaceAndARememberedCollectionShownAgain) {
  TempFolder folder;
  std::vector<std::string> tagsTree;
  for (const bool reuse : {false, true, true}) {
    Harness h(false, folder.path());
    h.view.reuse = reuse;
    int versionsAsked = 0;
    Answering(h, 0, versionsAsked);
    h.SetInputs();
    h.Click();
    h.Run();
    ASSERT_EQ(h.view.ends.size(), 1u);
    EXPECT_EQ(h.view.ends[0].outcome, fetch::CollectionOutcome::Complete);
    std::vector<int> services;
    for (const Request& r : h.controller.requests)
      services.push_back(r.command == 0x6F ? r.service : r.command);
    if (!reuse) {
      EXPECT_EQ(services, (std::vector<int>{0x65, 0x4B, 0x55, 0x66}));
      EXPECT_EQ(folder.Files(), 0u);
      tagsTree = h.TagsTexts();
      continue;
    }
    const bool shownFromMemory = folder.Files() == 1 && versionsAsked == 1;
    if (versionsAsked == 2) {
      EXPECT_EQ(services, (std::vector<int>{0x65, 0x4B, 0x01, 0x03, 0x55, 0x03, 0x66}));
    } else {
      ASSERT_TRUE(shownFromMemory);
      EXPECT_EQ(services, (std::vector<int>{0x65, 0x4B, 0x01, 0x03, 0x66}));
      const std::vector<std::string> s = h.Status();
      EXPECT_TRUE(std::any_of(s.begin(), s.end(), [](const std::string& l) {
        return l.starts_with("Unchanged since ") && l.ends_with(": shown from memory");
      }));
    }
    EXPECT_EQ(h.TagsTexts(), tagsTree);
    EXPECT_EQ(h.form->Tags().size(), 2u);
    // The trace shows both small requests and their decoded fields.
    const auto traced = [&](const std::string& line) {
      return std::find(h.view.trace.begin(), h.view.trace.end(), line) != h.view.trace.end();
    };
    EXPECT_TRUE(traced("Identity"));
    EXPECT_TRUE(traced("Serial number: 00C0FFEE"));
    EXPECT_TRUE(traced("Product name: L85E"));
    EXPECT_TRUE(traced("Tag table version"));
  }
}

}  // namespace
}  // namespace varnex::testing
