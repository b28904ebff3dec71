// varnex-fetch --reuse against varnex-sim: a remembered collection is shown again only for the
// same controller, over the same route, with the same tag-table version; every other case reads
// the whole table (and says why), and the session of an unchanged controller takes five requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Process.h"

namespace varnex::e2e {
namespace {

using nlohmann::json;
using std::chrono::seconds;

// A small controller: a structure type, controller tags and one program.
json Controller(const std::string& serial = "0x00C0FFEE") {
  return json::parse(R"({
    "name": "Line4",
    "identity": {"vendor": 1, "deviceType": 14, "productCode": 166, "revision": "33.11",
                 "serial": ")" +
                     serial + R"(", "productName": "Line 4 controller"},
    "types": [{"name": "VALVE", "members": [{"name": "Open", "type": "BOOL"},
                                            {"name": "Pos", "type": "INT"}]}],
    "tags": [{"name": "Speed", "type": "REAL", "instance": 1},
             {"name": "Valve3", "type": "VALVE", "instance": 2},
             {"name": "Count", "type": "DINT", "instance": 3}],
    "programs": [{"name": "MainProgram", "instance": 7,
                  "tags": [{"name": "Step", "type": "DINT", "instance": 1}]}]
  })");
}

// The same controller after an engineer's edit: one tag's type changed, one removed, one added,
// and a member added to the structure type.
json EditedController() {
  json c = Controller();
  c["tags"] = json::parse(R"([{"name": "Speed", "type": "LREAL", "instance": 1},
                              {"name": "Valve3", "type": "VALVE", "instance": 2},
                              {"name": "Added", "type": "DINT", "instance": 4}])");
  c["types"][0]["members"].push_back(json{{"name", "Fault"}, {"type", "DINT"}});
  return c;
}

void WriteJson(const std::filesystem::path& file, const json& doc) {
  std::ofstream(file) << doc.dump(2);
}

std::vector<std::string> StatusTexts(const json& doc) {
  std::vector<std::string> texts;
  for (const json& line : doc["status"])
    texts.push_back(line["text"].get<std::string>());
  return texts;
}

bool HasLineStarting(const std::vector<std::string>& lines, const std::string& start) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.starts_with(start); });
}

// The collection without its status lines (those are each run's own).
json Result(json doc) {
  doc.erase("status");
  return doc;
}

bool HasTag(const json& doc, const std::string& text) {
  const std::string dump = doc["tags"].dump();
  return dump.find("\"" + text) != std::string::npos;
}

class ReuseRun {
 public:
  explicit ReuseRun(const std::filesystem::path& dir) : dir_(dir), cache_(dir / "cache") {}

  struct Outcome {
    int exitCode = -1;
    json doc;
    std::string err;
    long requests = -1;  // as the simulator counted them
  };

  // One collection against `sim`, with --reuse and the test's cache folder.
  Outcome Fetch(Simulator& sim, std::vector<std::string> more = {}, bool reuse = true) {
    std::vector<std::string> argv{VARNEX_FETCH, "--port", std::to_string(sim.port()), "--format",
                                  "json"};
    if (reuse) argv.insert(argv.end(), {"--reuse", "--cache-dir", cache_.string()});
    argv.insert(argv.end(), more.begin(), more.end());
    argv.push_back("127.0.0.1");
    const std::string name = "fetch" + std::to_string(++runs_);
    const RunResult r = RunToEnd(argv, dir_, name, seconds(60));
    Outcome out;
    EXPECT_TRUE(r.finished);
    out.exitCode = r.exitCode;
    out.err = r.err;
    out.doc = json::parse(r.out);
    // The simulator writes its count when the client has gone, after the client's exit.
    const std::string gone = "client gone after ";
    std::string simErr;
    const std::size_t before = seenGone_[&sim];
    EXPECT_TRUE(WaitFor(
        [&] {
          simErr = sim.process().Err();
          std::size_t count = 0;
          for (std::size_t at = simErr.find(gone); at != std::string::npos;
               at = simErr.find(gone, at + 1))
            ++count;
          return count > before;
        },
        seconds(10)));
    const std::size_t last = simErr.rfind(gone);
    if (last != std::string::npos) out.requests = std::stol(simErr.substr(last + gone.size()));
    ++seenGone_[&sim];
    return out;
  }

  const std::filesystem::path& Cache() const { return cache_; }
  std::vector<std::filesystem::path> Files() const {
    std::vector<std::filesystem::path> files;
    if (std::filesystem::exists(cache_))
      for (const auto& e : std::filesystem::directory_iterator(cache_))
        files.push_back(e.path());
    return files;
  }

 private:
  std::filesystem::path dir_;
  std::filesystem::path cache_;
  int runs_ = 0;
  std::map<Simulator*, std::size_t> seenGone_;
};

// A collection is remembered, something happens, and the controller is read again with --reuse.
// Only the first case may be shown from memory.
TEST(ReuseE2E, RememberedCollectionOnlyForTheSameControllerRouteAndVersion) {
  struct Case {
    std::string name;
    // The simulator of the second run; none: the first one still serves.
    std::optional<std::vector<std::string>> secondSim;
    std::vector<std::string> secondFetch;
    std::function<void(ReuseRun&)> between;
    bool fromMemory = false;
    std::string statusLine;               // a line of the second run that starts so
    std::optional<std::string> tagShown;  // a tag the second run shows
    bool fileKept = false;                // the remembered file is left as it was
  };
  const auto flipByte = [](ReuseRun& run) {
    const std::vector<std::filesystem::path> files = run.Files();
    ASSERT_EQ(files.size(), 1u);
    std::fstream f(files[0], std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(40);
    const char c = static_cast<char>(f.get());
    f.seekp(40);
    f.put(static_cast<char>(c ^ 0x5A));
  };
  const std::vector<Case> table = {
      {"unchanged", std::nullopt, {}, {}, true, "Unchanged since ", "Speed", false},
      {"unchanged, asked for a connection",
       std::nullopt,
       {"--connected"},
       {},
       true,
       "Unchanged since ",
       "Speed",
       false},
      {"the table was edited since",
       std::vector<std::string>{"--controller", "edited.json"},
       {},
       {},
       false,
       "Tag table changed since ",
       "Added",
       false},
      {"another controller",
       std::vector<std::string>{"--controller", "other.json"},
       {},
       {},
       false,
       "No remembered collection used: none remembered",
       "Count",
       false},
      {"another route",
       std::vector<std::string>{"--controller", "line4.json", "--route", "1,3"},
       {"--path", "1,3"},
       {},
       false,
       "No remembered collection used: none remembered",
       "Count",
       false},
      {"a download in progress",
       std::vector<std::string>{"--controller", "line4.json", "--download-in-progress"},
       {},
       {},
       false,
       "Tag table version: download in progress, or no tag-table version object (0x05): "
       "the remembered collection is not used",
       "Count",
       true},
      {"a damaged file",
       std::nullopt,
       {},
       flipByte,
       false,
       "No remembered collection used: ",
       "Count",
       false},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteJson(dir.path() / "line4.json", Controller());
    WriteJson(dir.path() / "edited.json", EditedController());
    WriteJson(dir.path() / "other.json", Controller("0x00C0FFEF"));
    const auto simulator = [&](std::vector<std::string> args, const std::string& name) {
      for (std::string& a : args)
        if (a.ends_with(".json")) a = (dir.path() / a).string();
      args.push_back("--verbose");
      return std::make_unique<Simulator>(args, dir.path(), name);
    };
    ReuseRun run(dir.path());
    std::unique_ptr<Simulator> first = simulator({"--controller", "line4.json"}, "sim1");
    ASSERT_NE(first->port(), 0);
    const ReuseRun::Outcome remembered = run.Fetch(*first);
    ASSERT_EQ(remembered.exitCode, 0) << remembered.err;
    ASSERT_EQ(run.Files().size(), 1u);
    EXPECT_TRUE(HasLineStarting(StatusTexts(remembered.doc), "Collection remembered as of "));
    EXPECT_FALSE(HasLineStarting(StatusTexts(remembered.doc), "Unchanged since "));

    if (c.between) c.between(run);
    const std::string fileBefore = ReadFile(run.Files()[0]);
    std::unique_ptr<Simulator> second;
    if (c.secondSim) {
      second = simulator(*c.secondSim, "sim2");
      ASSERT_NE(second->port(), 0) << second->process().Err();
    }
    Simulator& sim = second ? *second : *first;
    const ReuseRun::Outcome again = run.Fetch(sim, c.secondFetch);
    EXPECT_EQ(again.exitCode, 0) << again.err;
    const std::vector<std::string> status = StatusTexts(again.doc);
    EXPECT_TRUE(HasLineStarting(status, c.statusLine)) << again.err;
    EXPECT_EQ(HasLineStarting(status, "Unchanged since "), c.fromMemory) << again.err;
    if (c.tagShown) {
      EXPECT_TRUE(HasTag(again.doc, *c.tagShown)) << again.doc["tags"].dump();
    }

    // Whatever was shown is what the controller holds now: the same as a plain listing.
    // (Unconnected, as the remembered collection was read: a connection adds access columns.)
    std::vector<std::string> plainArgs = c.secondFetch;
    std::erase(plainArgs, std::string("--connected"));
    const ReuseRun::Outcome plain = run.Fetch(sim, plainArgs, false);
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(Result(again.doc), Result(plain.doc));

    if (c.fromMemory) {
      // Register, presence check, identity, version, UnRegister.
      EXPECT_EQ(again.requests, 5);
      EXPECT_EQ(ReadFile(run.Files()[0]), fileBefore);
    } else {
      EXPECT_GT(again.requests, 5);
    }
    if (c.fileKept) {
      EXPECT_EQ(ReadFile(run.Files()[0]), fileBefore);
    }
    if (!c.fromMemory && !c.fileKept) {
      // The new collection was remembered (a damaged file overwritten): a third run on the same
      // controller is shown from memory.
      const ReuseRun::Outcome third = run.Fetch(sim, c.secondFetch);
      EXPECT_TRUE(HasLineStarting(StatusTexts(third.doc), "Unchanged since ")) << third.err;
      EXPECT_EQ(Result(third.doc), Result(plain.doc));
      EXPECT_EQ(third.requests, 5);
    }
  }
}

// The table edited while it is read: the version after the listing differs from the one before,
// so the table is read again and the result holds the edit; what is remembered is that result.
TEST(ReuseE2E, TableEditedDuringTheReadIsReadAgain) {
  TempDir dir;
  WriteJson(dir.path() / "line4.json", Controller());
  // Request 6 is the first of the listing (after Register, presence, identity, version and the
  // first controller-scope page).
  Simulator sim(
      {"--controller", (dir.path() / "line4.json").string(), "--edit-at-request", "6", "--verbose"},
      dir.path());
  ASSERT_NE(sim.port(), 0);
  ReuseRun run(dir.path());
  const ReuseRun::Outcome edited = run.Fetch(sim);
  ASSERT_EQ(edited.exitCode, 0) << edited.err;
  const std::vector<std::string> status = StatusTexts(edited.doc);
  EXPECT_TRUE(HasLineStarting(status, "The tag table changed while it was read: reading it again"))
      << edited.err;
  EXPECT_TRUE(HasTag(edited.doc, "OnlineEdit1")) << edited.doc["tags"].dump();
  EXPECT_TRUE(HasLineStarting(status, "Collection remembered as of "));

  const ReuseRun::Outcome again = run.Fetch(sim);
  EXPECT_TRUE(HasLineStarting(StatusTexts(again.doc), "Unchanged since ")) << again.err;
  EXPECT_EQ(again.requests, 5);
  EXPECT_EQ(Result(again.doc), Result(edited.doc));
}

// With --values, a remembered collection is shown with the values the controller holds now: the
// same document as a plain collection with values.
TEST(ReuseE2E, ValuesAreReadForARememberedCollection) {
  TempDir dir;
  Simulator sim({"--demo", "--verbose"}, dir.path());
  ASSERT_NE(sim.port(), 0);
  ReuseRun run(dir.path());
  const ReuseRun::Outcome first = run.Fetch(sim, {"--values"});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const ReuseRun::Outcome again = run.Fetch(sim, {"--values"});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_TRUE(HasLineStarting(StatusTexts(again.doc), "Unchanged since ")) << again.err;
  const ReuseRun::Outcome plain = run.Fetch(sim, {"--values"}, false);
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_NE(again.doc["tagList"].dump().find("\"value\""), std::string::npos);
  EXPECT_EQ(Result(again.doc), Result(plain.doc));
}

// The differences since the remembered collection go to standard error, one line each, as
// varnex-diff writes them; a controller that keeps no version is read whole and not remembered.
TEST(ReuseE2E, WhatChangedAndControllersWithoutAVersion) {
  TempDir dir;
  WriteJson(dir.path() / "line4.json", Controller());
  WriteJson(dir.path() / "edited.json", EditedController());
  ReuseRun run(dir.path());
  {
    Simulator sim({"--controller", (dir.path() / "line4.json").string(), "--verbose"}, dir.path(),
                  "sim1");
    ASSERT_EQ(run.Fetch(sim).exitCode, 0);
  }
  Simulator sim({"--controller", (dir.path() / "edited.json").string(), "--verbose"}, dir.path(),
                "sim2");
  const ReuseRun::Outcome changed = run.Fetch(sim);
  ASSERT_EQ(changed.exitCode, 0) << changed.err;
  for (const char* line :
       {"\n- Count  DINT\n", "\n~ Speed  REAL -> LREAL\n", "\n+ Added  DINT\n", "\n~ type VALVE  "})
    EXPECT_NE(changed.err.find(line), std::string::npos) << line << "\n" << changed.err;
  EXPECT_NE(changed.err.find("\nChanges since "), std::string::npos) << changed.err;
  const std::vector<std::string> status = StatusTexts(changed.doc);
  EXPECT_TRUE(std::any_of(status.begin(), status.end(), [](const std::string& l) {
    return l.find(" changes since ") != std::string::npos;
  }));

  TempDir none;
  ReuseRun fresh(none.path());
  Simulator noVersion(
      {"--controller", (dir.path() / "line4.json").string(), "--no-tag-table-version", "--verbose"},
      none.path(), "simnv");
  const ReuseRun::Outcome a = fresh.Fetch(noVersion);
  ASSERT_EQ(a.exitCode, 0) << a.err;
  EXPECT_TRUE(HasLineStarting(
      StatusTexts(a.doc), "The controller keeps no tag table version: reading the whole table"));
  EXPECT_TRUE(fresh.Files().empty());
  const ReuseRun::Outcome b = fresh.Fetch(noVersion);
  EXPECT_FALSE(HasLineStarting(StatusTexts(b.doc), "Unchanged since "));
  EXPECT_EQ(Result(a.doc), Result(b.doc));
}

// Without --reuse nothing of it reaches the wire: the simulator sees the same number of requests
// as before, and nothing is remembered.
TEST(ReuseE2E, WithoutTheOptionNothingChanges) {
  TempDir dir;
  WriteJson(dir.path() / "line4.json", Controller());
  Simulator sim({"--controller", (dir.path() / "line4.json").string(), "--verbose"}, dir.path());
  ReuseRun run(dir.path());
  const ReuseRun::Outcome plain = run.Fetch(sim, {}, false);
  const ReuseRun::Outcome reuse = run.Fetch(sim);
  ASSERT_EQ(plain.exitCode, 0);
  ASSERT_EQ(reuse.exitCode, 0);
  // Identity and version before the listing, the version again after it.
  EXPECT_EQ(reuse.requests, plain.requests + 3);
  EXPECT_FALSE(HasLineStarting(StatusTexts(plain.doc), "Read tag table version"));
  EXPECT_EQ(Result(plain.doc), Result(reuse.doc));
}

}  // namespace
}  // namespace varnex::e2e
