// varnex-fetch --connected against varnex-sim: the same tags, templates and trees as the
// unconnected collection, on the demo controller, on a generated one and through every
// fall-back (no Large Forward Open, a smaller largest size, no connection at all).
#include <gtest/gtest.h>

#include <chrono>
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

    // Everything but the status pane is the same, to the byte.
    unconnected.erase("status");
    connected.erase("status");
    EXPECT_EQ(connected.dump(), unconnected.dump());
    EXPECT_GT(connected["tagList"].size(), 0u);
  }
}

}  // namespace
}  // namespace varnex::e2e
