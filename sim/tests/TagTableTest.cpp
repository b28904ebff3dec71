// The tag-table version and what changes it: online edits from a watched controller file and
// from --edit-at-request; the version's other answers; Write Tag with bytes after its data.
#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "Changes.h"
#include "ControllerFile.h"
#include "TestSupport.h"

namespace vsim::test {
namespace {

const Bytes kVersionRequest = hex("03 02 20 ac 24 01 05 00 01 00 02 00 03 00 04 00 0a 00");

const char* const kBefore = R"({
  "types": [{"name": "VALVE", "members": [{"name": "Open", "type": "BOOL"},
                                          {"name": "Pos", "type": "INT"}]}],
  "tags": [{"name": "Speed", "type": "REAL"}, {"name": "Count", "type": "DINT"},
           {"name": "V1", "type": "VALVE"}, {"name": "Gone", "type": "DINT"}],
  "programs": [{"name": "Main", "tags": [{"name": "Step", "type": "DINT"}]}]
})";
// Gone removed, Added and Program:Main.Step2 added, the type changed.
const char* const kAfter = R"({
  "types": [{"name": "VALVE", "members": [{"name": "Open", "type": "BOOL"},
                                          {"name": "Pos", "type": "DINT"}]}],
  "tags": [{"name": "Speed", "type": "REAL"}, {"name": "Count", "type": "DINT"},
           {"name": "V1", "type": "VALVE"}, {"name": "Added", "type": "DINT"}],
  "programs": [{"name": "Main", "tags": [{"name": "Step", "type": "DINT"},
                                         {"name": "Step2", "type": "DINT"}]}]
})";

std::map<std::string, std::uint32_t> instancesOf(const Controller& c) {
  std::map<std::string, std::uint32_t> out;
  for (const auto& s : c.controllerScope.symbols)
    out[s.name] = s.instance;
  for (const auto& p : c.programs)
    for (const auto& s : p.symbols)
      out["Program:" + p.name + "." + s.name] = s.instance;
  return out;
}

// The version's 38 bytes, from a reply that must be a success.
Bytes versionOf(Client& client) {
  const Bytes reply = client.cip(kVersionRequest);
  EXPECT_EQ(reply.size(), 4u + 38u) << toHex(reply);
  EXPECT_EQ(reply.size() > 2 ? reply[2] : 0xFF, 0x00) << toHex(reply);
  return reply.size() > 4 ? Bytes(reply.begin() + 4, reply.end()) : Bytes{};
}

class TempFile {
 public:
  TempFile() : m_path("/tmp/vsim_watch_" + std::to_string(::getpid()) + ".json") {}
  ~TempFile() { std::remove(m_path.c_str()); }
  void write(const std::string& text) const {
    // Written aside and renamed, as editors save.
    const std::string aside = m_path + ".new";
    std::ofstream(aside) << text;
    std::rename(aside.c_str(), m_path.c_str());
  }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

TEST(TagTable, VersionAnswersItsFiveAttributes) {
  Client client(demo());
  ASSERT_TRUE(client.registerIt());
  const Bytes v = versionOf(client);
  ASSERT_EQ(v.size(), 38u);
  // Count 5, then each attribute with status 0 and its value (2, 2, 4, 4, 4 bytes).
  EXPECT_EQ(toHex(Bytes(v.begin(), v.begin() + 6)), "05 00 01 00 00 00");
  EXPECT_EQ(toHex(Bytes(v.begin() + 8, v.begin() + 12)), "02 00 00 00");
  EXPECT_EQ(toHex(Bytes(v.begin() + 14, v.begin() + 18)), "03 00 00 00");
  EXPECT_EQ(toHex(Bytes(v.begin() + 22, v.begin() + 26)), "04 00 00 00");
  EXPECT_EQ(toHex(Bytes(v.begin() + 30, v.begin() + 34)), "0a 00 00 00");
  // The same controller built again (a restart) has the same version; one tag more does not.
  Client again(demo());
  ASSERT_TRUE(again.registerIt());
  EXPECT_EQ(versionOf(again), v);
  Controller edited = demo();
  addTag(edited, "Extra");
  Client other(std::move(edited));
  ASSERT_TRUE(other.registerIt());
  EXPECT_NE(versionOf(other), v);
}

TEST(TagTable, OtherAnswers) {
  struct Case {
    const char* name;
    Bytes request;
    std::function<void(Options&)> set;
    const char* reply;
  };
  const Case cases[] = {
      {"download in progress", kVersionRequest,
       [](Options& o) { o.faults.downloadInProgress = true; }, "83 00 05 00"},
      {"no version kept", kVersionRequest, [](Options& o) { o.faults.noTagTableVersion = true; },
       "83 00 08 00"},
      {"attribute not served", hex("03 02 20 ac 24 01 02 00 01 00 07 00"), [](Options&) {},
       "83 00 0a 00 02 00 01 00 00 00 ?? ?? 07 00 14 00"},
      {"other instance", hex("03 02 20 ac 24 02 01 00 01 00"), [](Options&) {}, "83 00 16 00"},
      {"other service", hex("01 02 20 ac 24 01"), [](Options&) {}, "81 00 08 00"},
  };
  for (const Case& c : cases) {
    Options options;
    c.set(options);
    Client client(demo(), options);
    ASSERT_TRUE(client.registerIt());
    std::string reply = toHex(client.cip(c.request));
    const std::string expected = c.reply;
    // "??" stands for a value byte the content decides.
    ASSERT_EQ(reply.size(), expected.size()) << c.name << ": " << reply;
    for (std::size_t i = 0; i < expected.size(); ++i)
      if (expected[i] == '?') reply[i] = '?';
    EXPECT_EQ(reply, expected) << c.name;
  }
}

TEST(TagTable, IdentityForTheKey) {
  Client client(demo());
  ASSERT_TRUE(client.registerIt());
  // Vendor 1, device type 14, product code 166, revision 33.11, status, serial, product name.
  EXPECT_EQ(toHex(client.cip(hex("01 02 20 01 24 01"))),
            "81 00 00 00 01 00 0e 00 a6 00 21 0b 60 30 ee ff c0 00 14 " +
                toHex(Bytes{'V', 'a', 'r', 'n', 'e', 'x', ' ', 'S', 'i', 'm',
                            ' ', 'L', '8', '5', 'E', ' ', 'D', 'e', 'm', 'o'}));
}

TEST(TagTable, EditAtRequestChangesTheTableWhileItIsRead) {
  Options options;
  options.faults.editAtRequest = 4;
  Client client(demo(), options);
  attachChanges(client.controller, client.options, [] { return demo(); });
  ASSERT_TRUE(client.registerIt());                      // request 1
  const Bytes before = versionOf(client);                // 2
  EXPECT_EQ(versionOf(client), before);                  // 3
  ASSERT_EQ(client.cip(symbolListRequest(0))[2], 0x06);  // 4: the edit comes first
  const Symbol& added = client.controller.controllerScope.symbols.back();
  EXPECT_EQ(added.name, "OnlineEdit1");
  // Listed as the last entry of the scope.
  const std::string name = "OnlineEdit1";
  const Bytes last = client.cip(symbolListRequest(added.instance));
  EXPECT_EQ(last[2], 0x00);
  EXPECT_NE(toHex(last).find(toHex(Bytes(name.begin(), name.end()))), std::string::npos);
  const Bytes after = versionOf(client);  // 5
  EXPECT_NE(after, before);
  EXPECT_EQ(versionOf(client), after);  // once per connection
  EXPECT_EQ(client.controller.edits, 1u);
  EXPECT_EQ(client.controller.controllerScope.symbols.back().name, "OnlineEdit1");
}

TEST(TagTable, WatchedFileIsTakenInAsAnOnlineEdit) {
  TempFile file;
  file.write(kBefore);
  Options options;
  options.source = Options::Source::File;
  options.sourceArgument = file.path();
  options.watch = true;
  const auto load = [&] { return buildController(loadControllerFile(file.path())); };
  Client client(load(), options);
  attachChanges(client.controller, client.options, load);
  ASSERT_TRUE(client.registerIt());
  const auto instancesBefore = instancesOf(client.controller);
  const Bytes before = versionOf(client);

  // Unchanged file: nothing taken in, whatever the time.
  EXPECT_FALSE(client.controller.changes->checkFile());
  file.write(kAfter);
  // Taken in when a request arrives once the watch interval has passed.
  std::this_thread::sleep_for(Changes::kWatchInterval + std::chrono::milliseconds(20));
  const Bytes after = versionOf(client);
  EXPECT_NE(after, before);
  EXPECT_EQ(client.controller.edits, 1u);

  const auto instancesAfter = instancesOf(client.controller);
  for (const char* kept : {"Speed", "Count", "V1", "Program:Main", "Program:Main.Step"}) {
    ASSERT_TRUE(instancesBefore.count(kept) && instancesAfter.count(kept)) << kept;
    EXPECT_EQ(instancesAfter.at(kept), instancesBefore.at(kept)) << kept;
  }
  EXPECT_FALSE(instancesAfter.count("Gone"));
  ASSERT_TRUE(instancesAfter.count("Added"));
  ASSERT_TRUE(instancesAfter.count("Program:Main.Step2"));
  // Numbers stay unique in each scope.
  for (const Scope* scope : {&client.controller.controllerScope, &client.controller.programs[0]}) {
    std::set<std::uint32_t> seen;
    for (const auto& s : scope->symbols)
      EXPECT_TRUE(seen.insert(s.instance).second) << s.name;
  }
  // The file written back as it was: the content is the first one's, the version is not.
  file.write(kBefore);
  ASSERT_TRUE(client.controller.changes->checkFile());
  EXPECT_NE(versionOf(client), before);
  EXPECT_EQ(instancesOf(client.controller).at("Speed"), instancesBefore.at("Speed"));
}

TEST(TagTable, BrokenFileKeepsWhatIsServed) {
  TempFile file;
  file.write(kBefore);
  Options options;
  options.source = Options::Source::File;
  options.sourceArgument = file.path();
  options.watch = true;
  const auto load = [&] { return buildController(loadControllerFile(file.path())); };
  Client client(load(), options);
  attachChanges(client.controller, client.options, load);
  ASSERT_TRUE(client.registerIt());
  const Bytes before = versionOf(client);
  file.write(std::string(kAfter).substr(0, 80));  // cut short while being saved
  EXPECT_FALSE(client.controller.changes->checkFile());
  EXPECT_EQ(versionOf(client), before);
  EXPECT_TRUE(instancesOf(client.controller).count("Gone"));
  std::remove(file.path().c_str());  // gone for a moment
  EXPECT_FALSE(client.controller.changes->checkFile());
  file.write(kAfter);
  EXPECT_TRUE(client.controller.changes->checkFile());
  EXPECT_NE(versionOf(client), before);
}

TEST(TagTable, WatchNeedsAFile) {
  EXPECT_THROW(parseOptions({"--watch"}), UsageError);
  EXPECT_THROW(parseOptions({"--generate", "tags=10", "--watch"}), UsageError);
  EXPECT_TRUE(parseOptions({"--controller", "x.json", "--watch"}).watch);
  EXPECT_TRUE(parseOptions({"--l5x", "x.L5X", "--watch"}).watch);
  EXPECT_THROW(parseOptions({"--edit-at-request", "0"}), UsageError);
  EXPECT_EQ(parseOptions({"--edit-at-request", "7"}).faults.editAtRequest, 7u);
}

TEST(TagTable, WriteTagIgnoresBytesAfterItsData) {
  Client client(demo());
  ASSERT_TRUE(client.registerIt());
  const auto write = [&](const std::string& data) {
    return toHex(client.cip(request(0x4D, tagPath("Batch_Step"), hex("c4 00 01 00 " + data))));
  };
  // The request appended once more after the data, as a widely used client sends it.
  EXPECT_EQ(write("2a 00 00 00 4d 04 91 0a 42 61 74 63 68 5f"), "cd 00 00 00");
  EXPECT_EQ(toHex(client.cip(read("Batch_Step"))), "cc 00 00 00 c4 00 2a 00 00 00");
  EXPECT_EQ(write("2a 00"), "cd 00 13 00");  // too little is still refused
  // The fragmented form says where its data goes by its length: more than the tag still fails.
  EXPECT_EQ(toHex(client.cip(request(0x53, tagPath("Batch_Step"),
                                     hex("c4 00 01 00 00 00 00 00 01 02 03 04 05 06")))),
            "d3 00 15 00");
}

}  // namespace
}  // namespace vsim::test
