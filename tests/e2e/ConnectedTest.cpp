// varnex-fetch --connected against varnex-sim: the same tags, templates and trees as the
// unconnected collection, on the demo controller, on a generated one and through every
// fall-back (no Large Forward Open, a smaller largest size, no connection at all).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Process.h"

namespace varnex::e2e {
namespace {

using nlohmann::json;
using std::chrono::seconds;

json Fetch(int port, const std::vector<std::string>& more, const std::filesystem::path& dir,
           const std::string& name) {
  std::vector<std::string> argv{VARNEX_FETCH, "--port", std::to_string(port), "--format", "json"};
  argv.insert(argv.end(), more.begin(), more.end());
  argv.push_back("127.0.0.1");
  const RunResult run = RunToEnd(argv, dir, name, seconds(120));
  EXPECT_TRUE(run.finished) << name;
  EXPECT_EQ(run.exitCode, 0) << name << ": " << run.err;
  return run.out.empty() ? json() : json::parse(run.out);
}

std::vector<std::string> StatusTexts(const json& doc) {
  std::vector<std::string> out;
  for (const json& line : doc["status"])
    out.push_back(line["text"].get<std::string>());
  return out;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(ConnectedE2E, SameResultAsUnconnected) {
  struct Case {
    std::vector<std::string> sim;
    std::vector<std::string> lines;  // the connection's status lines, in order
  };
  const std::vector<Case> cases = {
      {{"--demo"}, {"Connection opened: 4002 bytes"}},
      {{"--generate", "tags=3000,programs=4,programTags=60,types=80"},
       {"Connection opened: 4002 bytes"}},
      {{"--demo", "--no-large-forward-open"},
       {"Large Forward Open refused (08): trying 504 bytes", "Connection opened: 504 bytes"}},
      {{"--demo", "--max-connection-size", "1000"},
       {"Large Forward Open refused (01/0109): trying 504 bytes", "Connection opened: 504 bytes"}},
      {{"--demo", "--no-large-forward-open", "--no-forward-open"},
       {"Large Forward Open refused (08): trying 504 bytes", "No connection: reading unconnected"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.sim));
    TempDir dir;
    Simulator sim(c.sim, dir.path());
    ASSERT_NE(sim.port(), 0) << sim.process().Err();
    json unconnected = Fetch(sim.port(), {}, dir.path(), "unconnected");
    json connected = Fetch(sim.port(), {"--connected"}, dir.path(), "connected");
    ASSERT_FALSE(unconnected.is_null());
    ASSERT_FALSE(connected.is_null());
    EXPECT_EQ(connected["complete"], true);

    const std::vector<std::string> status = StatusTexts(connected);
    const auto present = std::find(status.begin(), status.end(), "PLC present");
    ASSERT_NE(present, status.end());
    ASSERT_GE(status.end() - present, static_cast<long>(c.lines.size()) + 2);
    EXPECT_EQ(
        std::vector<std::string>(present + 1, present + 1 + static_cast<long>(c.lines.size())),
        c.lines);
    EXPECT_EQ(Has(status, "Connection closed"),
              c.lines.back() != "No connection: reading unconnected");
    EXPECT_FALSE(Has(StatusTexts(unconnected), "Connection opened: 4002 bytes"));

    // Over a connection every tag comes with its external access and alias flag; without one,
    // none does.
    const bool opened = c.lines.back() != "No connection: reading unconnected";
    for (json& tag : connected["tagList"]) {
      EXPECT_EQ(tag.contains("externalAccess"), opened) << tag.dump();
      EXPECT_EQ(tag.contains("alias"), opened) << tag.dump();
      tag.erase("externalAccess");
      tag.erase("alias");
    }
    // Everything else but the status pane is the same, to the byte.
    unconnected.erase("status");
    connected.erase("status");
    EXPECT_EQ(connected.dump(), unconnected.dump());
    EXPECT_GT(connected["tagList"].size(), 0u);
  }
}

// The demo controller's external access over a connection, and a controller that refuses the
// attributes (before revision 18): the list is read without them and a status line says so.
TEST(ConnectedE2E, ExternalAccessAndItsRefusal) {
  TempDir dir;
  Simulator sim({"--demo"}, dir.path());
  ASSERT_NE(sim.port(), 0) << sim.process().Err();
  const json doc = Fetch(sim.port(), {"--connected"}, dir.path(), "connected");
  std::map<std::string, std::string> access;
  for (const json& tag : doc["tagList"]) {
    access[tag["program"].get<std::string>() + "/" + tag["name"].get<std::string>()] =
        tag["externalAccess"];
    EXPECT_EQ(tag["alias"], false) << tag.dump();
  }
  EXPECT_EQ(access["/ReadOnly_Status"], "Read Only");
  EXPECT_EQ(access["/Tank_Level"], "Read/Write");
  EXPECT_EQ(access["MainProgram/Routine:MainRoutine"], "None");

  TempDir oldDir;
  Simulator old({"--demo", "--no-symbol-details"}, oldDir.path());
  ASSERT_NE(old.port(), 0) << old.process().Err();
  json refused = Fetch(old.port(), {"--connected"}, oldDir.path(), "refused");
  EXPECT_EQ(refused["complete"], true);
  const std::vector<std::string> status = StatusTexts(refused);
  EXPECT_EQ(std::count(status.begin(), status.end(),
                       "External access and alias refused (general status 14): listing names, "
                       "types and dimensions only"),
            1);
  for (const json& tag : refused["tagList"])
    EXPECT_FALSE(tag.contains("externalAccess")) << tag.dump();
  // The rest is what an unconnected collection gives.
  json plain = Fetch(old.port(), {}, oldDir.path(), "plain");
  refused.erase("status");
  plain.erase("status");
  EXPECT_EQ(refused.dump(), plain.dump());
}

// Each tag import of the demo controller, read over a connection, against its golden file
// (checked by hand against the products' documentation).
TEST(ConnectedE2E, TagImportsOfTheDemoController) {
  TempDir dir;
  Simulator sim({"--demo"}, dir.path());
  ASSERT_NE(sim.port(), 0) << sim.process().Err();
  const std::vector<std::pair<std::vector<std::string>, std::string>> exports = {
      {{"--format", "nodeset"}, "demo_expected.nodeset.xml"},
      {{"--format", "kepware"}, "demo_expected.kepware.csv"},
      {{"--format", "ignition", "--device", "Demo"}, "demo_expected.ignition.json"},
  };
  for (const auto& [args, golden] : exports) {
    SCOPED_TRACE(golden);
    std::vector<std::string> argv{VARNEX_FETCH, "--port", std::to_string(sim.port()), "--quiet",
                                  "--connected"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("127.0.0.1");
    const RunResult run = RunToEnd(argv, dir.path(), golden, seconds(120));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(run.out == ReadFile(std::filesystem::path(E2E_SOURCE_DIR) / golden))
        << "differs from " << golden << " (" << run.out.size() << " bytes)";
  }
}

std::string FetchText(int port, const std::vector<std::string>& args,
                      const std::filesystem::path& dir, const std::string& name) {
  std::vector<std::string> argv{VARNEX_FETCH, "--port", std::to_string(port)};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back("127.0.0.1");
  const RunResult run = RunToEnd(argv, dir, name, seconds(120));
  EXPECT_TRUE(run.finished) << name;
  EXPECT_EQ(run.exitCode, 0) << name << ": " << run.err;
  return run.out;
}

// --connections 2 and 4 print what one connection prints, byte for byte, in every format, with
// and without values; only the status lines (inside the json) tell the connections apart.
TEST(ConnectionsE2E, SameOutputAsOneConnection) {
  struct Case {
    std::vector<std::string> sim;
    std::vector<std::vector<std::string>> outputs;  // the options of each output compared
  };
  const std::vector<Case> cases = {
      {{"--generate", "tags=600,programs=3,programTags=40,types=40"},
       {{"--format", "json", "--values"},
        {"--format", "csv"},
        {"--format", "text", "--values"},
        {"--format", "paths", "--values"}}},
      // Standard Forward Opens, definitions paged; the symbol details refused.
      {{"--demo", "--max-connection-size", "1000", "--no-symbol-details"},
       {{"--format", "json", "--values"}, {"--format", "kepware"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.sim));
    const bool small =
        std::find(c.sim.begin(), c.sim.end(), "--max-connection-size") != c.sim.end();
    TempDir dir;
    Simulator sim(c.sim, dir.path());
    ASSERT_NE(sim.port(), 0) << sim.process().Err();
    for (const std::vector<std::string>& output : c.outputs) {
      SCOPED_TRACE(::testing::PrintToString(output));
      std::vector<std::string> args = output;
      args.push_back("--connected");
      const bool isJson = output[1] == "json";
      const auto comparable = [isJson](std::string text) {
        if (!isJson) return text;
        nlohmann::json doc = nlohmann::json::parse(text);
        doc.erase("status");
        return doc.dump(1);
      };
      const std::string one = FetchText(sim.port(), args, dir.path(), "one");
      ASSERT_FALSE(one.empty());
      for (const int n : {2, 4}) {
        std::vector<std::string> more = args;
        more.insert(more.end(), {"--connections", std::to_string(n)});
        const std::string several = FetchText(sim.port(), more, dir.path(), "several");
        EXPECT_EQ(comparable(several), comparable(one)) << n << " connections";
        if (isJson) {
          const std::vector<std::string> status = StatusTexts(nlohmann::json::parse(several));
          for (int k = 2; k <= n; ++k) {
            const std::string number = std::to_string(k);
            EXPECT_TRUE(Has(
                status, "Connection " + number + " opened: " + (small ? "504" : "4002") + " bytes"))
                << number;
            EXPECT_TRUE(Has(status, "Connection " + number + " closed")) << number;
          }
        }
      }
    }
  }
}

// A controller with one connection for us: the second Forward Open is refused (01/0113), one
// line says so, and the result is the same.
TEST(ConnectionsE2E, RefusedExtraConnection) {
  TempDir dir;
  Simulator sim(
      {"--generate", "tags=1000,programs=3,programTags=40,types=40", "--max-connections", "1"},
      dir.path());
  ASSERT_NE(sim.port(), 0) << sim.process().Err();
  const std::vector<std::string> args = {"--format", "json", "--values", "--connected"};
  json one = json::parse(FetchText(sim.port(), args, dir.path(), "one"));
  std::vector<std::string> more = args;
  more.insert(more.end(), {"--connections", "3"});
  json three = json::parse(FetchText(sim.port(), more, dir.path(), "three"));
  const std::vector<std::string> status = StatusTexts(three);
  EXPECT_EQ(std::count_if(
                status.begin(), status.end(),
                [](const std::string& line) { return line.find("refused") != std::string::npos; }),
            1);
  EXPECT_TRUE(Has(
      status, "Large Forward Open (connection 2) refused (01/0113): going on with 1 connection"));
  one.erase("status");
  three.erase("status");
  EXPECT_EQ(three.dump(), one.dump());
}

// --connections only with --connected, and within 1 to 8.
TEST(ConnectionsE2E, UsageErrors) {
  TempDir dir;
  const std::vector<std::vector<std::string>> bad = {
      {"--connections", "2"},
      {"--connected", "--connections", "0"},
      {"--connected", "--connections", "9"},
      {"--connected", "--connections", "two"},
  };
  for (const std::vector<std::string>& args : bad) {
    std::vector<std::string> argv{VARNEX_FETCH};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("127.0.0.1");
    const RunResult run = RunToEnd(argv, dir.path(), "usage", seconds(30));
    EXPECT_EQ(run.exitCode, 2) << ::testing::PrintToString(args) << run.err;
    EXPECT_NE(run.err.find("--connections"), std::string::npos) << run.err;
  }
}
}  // namespace
}  // namespace varnex::e2e
