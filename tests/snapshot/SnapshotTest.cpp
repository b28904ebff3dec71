// The snapshot store: a remembered collection gives back exactly what every output form writes,
// and a file that is damaged, cut short, foreign, or another controller's or route's is refused
// with its reason.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <process.h>
#include <stdlib.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "diff/Json.h"
#include "snapshot/Snapshot.h"
#include "views/Export.h"
#include "views/Trees.h"

namespace varnex::snapshot {
namespace {

namespace fs = std::filesystem;

Key DemoKey() {
  Key key;
  key.identity = {1, 14, 166, 33, 11, 0x00C0FFEE, "Varnex Sim L85E Demo"};
  key.route = {1, 0};
  return key;
}

model::TagTableVersion Version(std::uint8_t fill) {
  model::TagTableVersion v;
  v.fill(fill);
  return v;
}

// Every output form of a collection, from its lists, as the fronts write them after a
// collection: the Structures tree in list order, the Tags tree, then text, JSON, CSV, paths.
std::string Outputs(const model::TagList& tags, const model::TemplateList& templates) {
  views::StructureTree structures;
  for (const auto& t : templates)
    if (t->fetchedMembers) views::AddToTreeView(*t, structures, templates);
  views::TagsTree tree;
  views::LoadTagsTree(tree, tags, structures, templates);
  const std::vector<views::StatusLine> status = {{"this run's line", false}};
  std::ostringstream out;
  const views::Result result{true, status, tree, structures, tags, templates};
  views::WriteText(out, result);
  views::WriteJson(out, result);
  views::WriteCsv(out, tags, templates);
  views::WritePaths(out, tags, templates);
  return out.str();
}

class SnapshotTest : public ::testing::Test {
 protected:
  SnapshotTest() {
    dir_ = fs::path(::testing::TempDir()) / ("varnex_snapshot_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    // The simulator's demo controller as varnex-fetch collected it.
    auto text = diff::ReadTextFile(std::string(E2E_SOURCE_DIR) + "/demo_expected.json");
    EXPECT_TRUE(text);
    auto lists = diff::ReadCollectionJson(*text);
    EXPECT_TRUE(lists) << lists.Error();
    demo_ = std::move(*lists);
    for (const auto& tag : demo_->tags)
      if (tag->programTag) programs_.push_back(tag->ProgramNameForProgramTag());
  }
  ~SnapshotTest() override { fs::remove_all(dir_); }

  SnapshotView View(const Key& key) const {
    return {key, version_, 1797500000, time_, programs_, demo_->tags, demo_->templates};
  }
  std::vector<std::uint8_t> Encoded() const { return Encode(View(key_)); }

  fs::path dir_;
  Key key_ = DemoKey();
  model::TagTableVersion version_ = Version(0x5A);
  std::string time_ = "17/12/2026 10:41:03";
  std::vector<std::string> programs_;
  std::unique_ptr<diff::Lists> demo_;
};

TEST_F(SnapshotTest, RoundTripGivesIdenticalOutputsInEveryForm) {
  ASSERT_GT(demo_->tags.size(), 50u);
  ASSERT_GT(demo_->templates.size(), 5u);
  // What a connected collection reads besides, on some tags: each, both, none.
  demo_->tags[0]->softwareControl = 0x04000000;
  demo_->tags[0]->externalAccess = 1;
  demo_->tags[1]->externalAccess = 3;
  demo_->tags[2]->softwareControl = 0x24000000;
  const Store store(dir_ / "varnex");
  ASSERT_TRUE(store.Save(View(key_)));
  const auto loaded = store.Load(key_);
  ASSERT_TRUE(loaded) << loaded.Error();
  const Snapshot& s = **loaded;
  EXPECT_EQ(s.key, key_);
  EXPECT_EQ(s.version, version_);
  EXPECT_EQ(s.collectedAt, 1797500000);
  EXPECT_EQ(s.collectedLocalTime, time_);
  EXPECT_EQ(s.programNames, programs_);
  EXPECT_EQ(Outputs(s.tags, s.templates), Outputs(demo_->tags, demo_->templates));
  // Every field of every object, also those no output shows.
  ASSERT_EQ(s.tags.size(), demo_->tags.size());
  for (std::size_t i = 0; i < s.tags.size(); ++i) {
    const model::TTagObj &a = *s.tags[i], &b = *demo_->tags[i];
    EXPECT_EQ(
        std::make_tuple(a.symbolName, a.progamName, a.symbolType, a.instanceID, a.masked11Bits,
                        a.arrayCount, a.systemTag, a.atomicTag, a.programTag, a.arrayCounts,
                        a.ProgramNameForProgramTag(), a.softwareControl, a.externalAccess),
        std::make_tuple(b.symbolName, b.progamName, b.symbolType, b.instanceID, b.masked11Bits,
                        b.arrayCount, b.systemTag, b.atomicTag, b.programTag, b.arrayCounts,
                        b.ProgramNameForProgramTag(), b.softwareControl, b.externalAccess));
  }
  ASSERT_EQ(s.templates.size(), demo_->templates.size());
  for (std::size_t i = 0; i < s.templates.size(); ++i) {
    const model::TTemplateObj &a = s.templates[i], &b = demo_->templates[i];
    EXPECT_EQ(std::tie(a.instanceID, a.att1, a.memberCount, a.att4, a.att5, a.fetchedStructure,
                       a.fetchedMembers, a.templateName),
              std::tie(b.instanceID, b.att1, b.memberCount, b.att4, b.att5, b.fetchedStructure,
                       b.fetchedMembers, b.templateName));
    ASSERT_EQ(a.members.size(), b.members.size());
    for (std::size_t m = 0; m < a.members.size(); ++m)
      EXPECT_EQ(std::tie(a.members[m].info, a.members[m].dataType, a.members[m].offset,
                         a.members[m].name),
                std::tie(b.members[m].info, b.members[m].dataType, b.members[m].offset,
                         b.members[m].name));
  }
}

TEST_F(SnapshotTest, FolderAndFile) {
  const Store store(dir_ / "cache" / "varnex");
  ASSERT_TRUE(store.Save(View(key_)));
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat(store.Directory().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(store.PathFor(key_).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
  // Only the snapshot: no temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(store.Directory()), fs::directory_iterator()), 1);
  // Saved again over the old one.
  version_ = Version(0x11);
  ASSERT_TRUE(store.Save(View(key_)));
  EXPECT_EQ((*store.Load(key_))->version, Version(0x11));
  // The name is a hash, whatever the product name holds.
  Key odd = key_;
  odd.identity.productName = "../../etc/passwd\n";
  EXPECT_EQ(FileName(odd).size(), 16u + 9u);
  EXPECT_EQ(FileName(odd).find('/'), std::string::npos);
  EXPECT_NE(FileName(odd), FileName(key_));
  EXPECT_EQ(FileName(key_), FileName(DemoKey()));
  // A first visit.
  Key other = key_;
  other.identity.serialNumber = 1;
  const auto none = store.Load(other);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.Error(), "none remembered");
}

#ifdef _WIN32
TEST_F(SnapshotTest, DefaultFolder) {
  const wchar_t* saved = ::_wgetenv(L"LOCALAPPDATA");
  const std::wstring local = saved ? saved : L"";
  ::_wputenv_s(L"LOCALAPPDATA", L"C:\\Users\\u\\AppData\\Local");
  EXPECT_EQ(DefaultDirectory(), fs::path(L"C:\\Users\\u\\AppData\\Local\\varnex"));
  ::_wputenv_s(L"LOCALAPPDATA", L"relative");
  EXPECT_EQ(DefaultDirectory(), fs::path());
  ::_wputenv_s(L"LOCALAPPDATA", local.c_str());
}
#else
TEST_F(SnapshotTest, DefaultFolder) {
  const char* savedXdg = std::getenv("XDG_CACHE_HOME");
  const char* savedHome = std::getenv("HOME");
  const std::string xdg = savedXdg ? savedXdg : "", home = savedHome ? savedHome : "";
  ::setenv("XDG_CACHE_HOME", "/x/cache", 1);
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(DefaultDirectory(), fs::path("/x/cache/varnex"));
  ::setenv("XDG_CACHE_HOME", "relative", 1);
  EXPECT_EQ(DefaultDirectory(), fs::path("/home/u/.cache/varnex"));
  ::unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(DefaultDirectory(), fs::path("/home/u/.cache/varnex"));
  savedXdg ? ::setenv("XDG_CACHE_HOME", xdg.c_str(), 1) : ::unsetenv("XDG_CACHE_HOME");
  savedHome ? ::setenv("HOME", home.c_str(), 1) : ::unsetenv("HOME");
}
#endif

TEST_F(SnapshotTest, DamagedFilesAreRefusedWithTheReason) {
  const std::vector<std::uint8_t> good = Encoded();
  ASSERT_TRUE(Decode(good, key_));
  struct Case {
    const char* name;
    std::function<std::vector<std::uint8_t>()> bytes;
    const char* reason;
  };
  const auto flipped = [&](std::size_t at) {
    auto b = good;
    b[at] ^= 0x40;
    return b;
  };
  const Case cases[] = {
      {"empty", [] { return std::vector<std::uint8_t>{}; }, "too short (0 bytes)"},
      {"foreign", [] { return std::vector<std::uint8_t>(100, 'x'); }, "not a snapshot"},
      {"other format", [&] { return flipped(8); }, "snapshot format"},
      {"cut short", [&] { return std::vector<std::uint8_t>(good.begin(), good.end() - 100); },
       "cut short"},
      {"cut to its header",
       [&] { return std::vector<std::uint8_t>(good.begin(), good.begin() + 28); }, "cut short"},
      {"bytes added",
       [&] {
         auto b = good;
         b.push_back(0);
         return b;
       },
       "longer than it says"},
      {"a byte changed in a name", [&] { return flipped(good.size() / 2); }, "checksum"},
      {"checksum changed", [&] { return flipped(good.size() - 1); }, "checksum"},
  };
  for (const Case& c : cases) {
    const auto result = Decode(c.bytes(), key_);
    ASSERT_FALSE(result) << c.name;
    EXPECT_NE(result.Error().find(c.reason), std::string::npos) << c.name << ": " << result.Error();
  }
}

TEST_F(SnapshotTest, AnotherControllerOrRouteIsRefused) {
  const std::vector<std::uint8_t> good = Encoded();
  Key other = key_;
  other.route = {1, 2};
  EXPECT_EQ(Decode(good, other).Error(), "remembered for another route path");
  for (const auto& change : std::vector<std::function<void(Key&)>>{
           [](Key& k) { k.identity.serialNumber++; }, [](Key& k) { k.identity.vendor++; },
           [](Key& k) { k.identity.productCode++; }, [](Key& k) { k.identity.revisionMinor++; },
           [](Key& k) { k.identity.productName += "X"; }}) {
    Key k = key_;
    change(k);
    EXPECT_EQ(Decode(good, k).Error(), "remembered for another controller");
  }
  // Through the store: another controller's file copied under this one's name.
  const Store store(dir_ / "varnex");
  ASSERT_TRUE(store.Save(View(other)));
  fs::copy_file(store.PathFor(other), store.PathFor(key_));
  const auto loaded = store.Load(key_);
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.Error().find("another route path"), std::string::npos);
}

// Records whose lengths and counts lie, under a valid checksum: the loader bounds every read by
// what is there and never trusts a count.
TEST_F(SnapshotTest, LyingLengthsUnderAGoodChecksum) {
  const auto reseal = [](std::vector<std::uint8_t> b) {
    b.resize(b.size() - 8);
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (auto c : b) {
      h ^= c;
      h *= 0x100000001B3ull;
    }
    for (int i = 0; i < 8; ++i)
      b.push_back(static_cast<std::uint8_t>(h >> (8 * i)));
    return b;
  };
  const std::vector<std::uint8_t> good = Encoded();
  const std::size_t nameLength = 20 + 12;  // header, then 12 bytes of identity fields
  auto lying = good;
  lying[nameLength + 3] = 0x7F;  // the product name's length: about 2^31
  auto result = Decode(reseal(lying), key_);
  ASSERT_FALSE(result);
  EXPECT_NE(result.Error().find("damaged"), std::string::npos) << result.Error();

  // Counts at the end of the file: a snapshot of nothing, whose template count claims 2^32-1.
  const model::TagList noTags;
  const model::TemplateList noTemplates;
  const std::vector<std::string> noPrograms;
  auto empty = Encode({key_, version_, 0, time_, noPrograms, noTags, noTemplates});
  ASSERT_TRUE(Decode(empty, key_));
  for (int i = 0; i < 4; ++i)
    empty[empty.size() - 9 - i] = 0xFF;
  result = Decode(reseal(empty), key_);
  ASSERT_FALSE(result);
  EXPECT_NE(result.Error().find("runs past the end"), std::string::npos) << result.Error();
}

}  // namespace
}  // namespace varnex::snapshot
