// varnex-fleet against simulated fleets on loopback addresses of their own (127.0.91.x,
// 127.0.92.x, ...): every state and exit status, a bad inventory, the limit on open files, and
// the remembered collections shared with varnex-fetch --reuse both ways.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Process.h"

namespace varnex::e2e {
namespace {

using namespace std::chrono_literals;

// varnex-sim --fleet N from FIRST (port 0: the system picks one, or the port given).
class FleetSim {
 public:
  FleetSim(const std::string& first, int port, int count, const std::vector<std::string>& extra,
           const std::filesystem::path& dir, const std::string& name)
      : process_(
            [&] {
              std::vector<std::string> argv{VARNEX_SIM, "--listen",
                                            first + ":" + std::to_string(port), "--fleet",
                                            std::to_string(count)};
              argv.insert(argv.end(), extra.begin(), extra.end());
              return argv;
            }(),
            dir, name) {
    const std::regex listening(
        "listening on " + std::regex_replace(first, std::regex("\\."), "\\.") + R"(:(\d+) to)");
    WaitFor(
        [&] {
          std::smatch m;
          const std::string out = process_.Out();
          if (!std::regex_search(out, m, listening)) return !process_.Running();
          port_ = std::stoi(m[1]);
          return true;
        },
        10s);
  }
  ~FleetSim() {
    process_.Signal(SIGTERM);
    process_.Wait(5s);
  }
  int port() const { return port_; }
  // Requests logged so far (with --verbose: one "request N: ..." line each).
  int Requests() const {
    const std::string err = process_.Err();
    int count = 0;
    for (std::size_t at = err.find("request "); at != std::string::npos;
         at = err.find("request ", at + 1))
      if (at == 0 || err[at - 1] == '\n') ++count;
    return count;
  }
  // SIGUSR1: the online edits, waited for.
  bool Edit() {
    process_.Signal(SIGUSR1);
    return WaitFor(
        [&] { return process_.Err().find("online edit on the first") != std::string::npos; }, 5s);
  }

 private:
  Process process_;
  int port_ = 0;
};

// A TCP port that takes connections and never answers: the kernel completes the handshake, no
// byte ever comes back.
class SilentListener {
 public:
  SilentListener(const std::string& address, int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && ::listen(fd_, 8) == 0;
  }
  ~SilentListener() { ::close(fd_); }
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

void WriteText(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// The jsonl lines of a run, by address.
std::map<std::string, nlohmann::json> ByAddress(const std::string& out) {
  std::map<std::string, nlohmann::json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << line;
    if (!j.is_discarded()) lines[j["address"].get<std::string>()] = j;
  }
  return lines;
}

RunResult Fleet(const std::vector<std::string>& args, const std::filesystem::path& dir,
                const std::string& name) {
  std::vector<std::string> argv{VARNEX_FLEET, "--format", "jsonl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunToEnd(argv, dir, name, 60s);
}

std::vector<std::string> States(const std::map<std::string, nlohmann::json>& lines) {
  std::vector<std::string> states;
  for (const auto& [address, line] : lines)
    states.push_back(address + " " + line["state"].get<std::string>());
  return states;
}

TEST(FleetE2eTest, EveryStateAndItsExitStatus) {
  TempDir dir;
  FleetSim fleet("127.0.91.1", 0, 3,
                 {"--generate", "tags=10,programs=0", "--fleet-edit", "2", "--verbose"}, dir.path(),
                 "fleet");
  const int port = fleet.port();
  ASSERT_NE(port, 0);
  const std::string cache = (dir.path() / "cache").string();
  const std::string p = std::to_string(port);
  WriteText(dir.path() / "three", "127.0.91.1 1,0 first\n127.0.91.2\n127.0.91.3 # third\n");

  RunResult r = Fleet({"--port", p, "--cache-dir", cache, (dir.path() / "three").string()},
                      dir.path(), "new");
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  auto lines = ByAddress(r.out);
  EXPECT_EQ(States(lines),
            (std::vector<std::string>{"127.0.91.1 new", "127.0.91.2 new", "127.0.91.3 new"}));
  EXPECT_EQ(lines["127.0.91.1"]["name"], "first");
  EXPECT_EQ(lines["127.0.91.2"]["serialNumber"], "00C0FFEF");  // each controller its own
  const int tags = lines["127.0.91.1"]["tags"].get<int>();
  EXPECT_GT(tags, 10);
  EXPECT_NE(r.err.find("3 controllers: 0 unchanged, 0 changed, 3 new"), std::string::npos) << r.err;

  int requests = fleet.Requests();
  r = Fleet({"--port", p, "--cache-dir", cache, (dir.path() / "three").string()}, dir.path(),
            "unchanged");
  const int unchangedRequests = fleet.Requests() - requests;
  EXPECT_EQ(r.exitCode, 0) << r.err;
  lines = ByAddress(r.out);
  EXPECT_EQ(States(lines), (std::vector<std::string>{"127.0.91.1 unchanged", "127.0.91.2 unchanged",
                                                     "127.0.91.3 unchanged"}));
  EXPECT_EQ(lines["127.0.91.3"]["tags"].get<int>(), tags);

  ASSERT_TRUE(fleet.Edit());
  r = Fleet({"--port", p, "--cache-dir", cache, (dir.path() / "three").string()}, dir.path(),
            "changed");
  EXPECT_EQ(r.exitCode, 1) << r.err;
  lines = ByAddress(r.out);
  EXPECT_EQ(States(lines), (std::vector<std::string>{"127.0.91.1 changed", "127.0.91.2 changed",
                                                     "127.0.91.3 unchanged"}));
  for (const char* address : {"127.0.91.1", "127.0.91.2"}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(lines[address]["added"], 1);
    EXPECT_EQ(lines[address]["removed"], 0);
    EXPECT_EQ(lines[address]["differences"], nlohmann::json::array({"+ OnlineEdit1  DINT"}));
    EXPECT_EQ(lines[address]["tags"].get<int>(), tags + 1);
  }

  // The failures, beside controllers that are fine: a reply with the wrong service, a tag-table
  // version answered 0x05, a port that takes the connection and never answers (the watchdog)
  // and an address where nothing listens. --cold reads the unchanged ones in full all the same.
  FleetSim wrong("127.0.91.30", port, 1, {"--demo", "--wrong-service", "all"}, dir.path(), "wrong");
  FleetSim downloading("127.0.91.31", port, 1, {"--demo", "--download-in-progress"}, dir.path(),
                       "downloading");
  ASSERT_EQ(wrong.port(), port);
  ASSERT_EQ(downloading.port(), port);
  SilentListener silent("127.0.91.40", port);
  ASSERT_TRUE(silent.ok());
  WriteText(dir.path() / "mixed",
            "127.0.91.1\n127.0.91.2\n127.0.91.3\n127.0.91.30\n127.0.91.31\n127.0.91.40\n"
            "127.0.91.41\n");
  requests = fleet.Requests();
  r = Fleet({"--port", p, "--cache-dir", cache, "--cold", (dir.path() / "mixed").string()},
            dir.path(), "mixed");
  // Unchanged, but read in full: the symbol lists and the templates too, not five requests each.
  const int coldRequests = fleet.Requests() - requests;
  EXPECT_GT(coldRequests, 2 * unchangedRequests) << coldRequests << " " << unchangedRequests;
  EXPECT_EQ(r.exitCode, 2) << r.err;
  lines = ByAddress(r.out);
  EXPECT_EQ(States(lines), (std::vector<std::string>{
                               "127.0.91.1 unchanged", "127.0.91.2 unchanged",
                               "127.0.91.3 unchanged", "127.0.91.30 failed", "127.0.91.31 failed",
                               "127.0.91.40 unreachable", "127.0.91.41 unreachable"}));
  EXPECT_EQ(lines["127.0.91.30"]["reason"], "Wrong service code response: 01");
  EXPECT_EQ(lines["127.0.91.31"]["reason"],
            "Tag table version: download in progress, or no tag-table version object (0x05)");
  EXPECT_EQ(lines["127.0.91.40"]["reason"], "Watchdog timeout");
  EXPECT_EQ(lines["127.0.91.41"]["reason"], "Socket: 10061 (connection refused)");
  EXPECT_TRUE(lines["127.0.91.41"]["productName"].is_null());
  EXPECT_NE(r.err.find("7 controllers: 3 unchanged, 0 changed, 0 new, 2 unreachable, 2 failed"),
            std::string::npos)
      << r.err;
}

TEST(FleetE2eTest, ABadInventoryLineChecksNothing) {
  TempDir dir;
  WriteText(dir.path() / "bad", "# plant\n127.0.93.1\n127.0.93.2 1,x Press\n127.0.93.3\n");
  const std::string bad = (dir.path() / "bad").string();
  const RunResult r = Fleet({bad}, dir.path(), "bad");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "varnex-fleet: " + bad +
                       ": line 3: route '1,x': 'x' is not a route path byte (0 to 255)\n");
}

// Under a hard limit on open files too low for --jobs, the jobs are lowered, said, and every
// controller is still checked; with room under the hard limit the soft one is raised instead.
TEST(FleetE2eTest, TheLimitOnOpenFilesLowersTheJobs) {
  TempDir dir;
  const int port = UnusedPort();  // every address refuses: quick
  struct Case {
    const char* limit;
    bool lowered;
  };
  for (const Case c : {Case{"--nofile=40:40", true}, Case{"--nofile=40:4096", false}}) {
    SCOPED_TRACE(c.limit);
    const RunResult r = RunToEnd(
        {"/usr/bin/prlimit", c.limit, VARNEX_FLEET, "--port", std::to_string(port), "--jobs", "64",
         "--cache-dir", (dir.path() / "cache").string(), "--range", "127.0.94.1-127.0.94.60"},
        dir.path(), "limit", 60s);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_EQ(r.err.find("--jobs lowered: 8 controllers at once, not 60, to fit the limit on "
                         "open files (40)") != std::string::npos,
              c.lowered)
        << r.err;
    EXPECT_NE(r.err.find("60 controllers: 0 unchanged, 0 changed, 0 new, 60 unreachable"),
              std::string::npos)
        << r.err;
  }
}

// varnex-fleet and varnex-fetch --reuse keep the same remembered collections: what one
// remembered, the other shows as unchanged, and both find the same differences after an edit.
TEST(FleetE2eTest, RemembersAsVarnexFetchReuseDoes) {
  TempDir dir;
  FleetSim fleet("127.0.92.1", 0, 2, {"--generate", "tags=12,programs=1", "--fleet-edit", "1"},
                 dir.path(), "fleet");
  ASSERT_NE(fleet.port(), 0);
  const std::string p = std::to_string(fleet.port());
  const std::string cacheA = (dir.path() / "a").string();
  const std::string cacheB = (dir.path() / "b").string();
  const auto fetch = [&](const std::string& cache, const std::string& address,
                         const std::string& name) {
    return RunToEnd(
        {VARNEX_FETCH, "--port", p, "--reuse", "--cache-dir", cache, "--format", "json", address},
        dir.path(), name, 60s);
  };
  // varnex-fetch remembers .2; the fleet finds it unchanged, and .1 new.
  RunResult one = fetch(cacheA, "127.0.92.2", "fetch2");
  ASSERT_EQ(one.exitCode, 0) << one.err;
  WriteText(dir.path() / "two", "127.0.92.1\n127.0.92.2\n");
  RunResult r = Fleet({"--port", p, "--cache-dir", cacheA, (dir.path() / "two").string()},
                      dir.path(), "fleet1");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  auto lines = ByAddress(r.out);
  EXPECT_EQ(States(lines), (std::vector<std::string>{"127.0.92.1 new", "127.0.92.2 unchanged"}));
  EXPECT_EQ(lines["127.0.92.2"]["tags"].get<std::size_t>(),
            nlohmann::json::parse(one.out)["tagList"].size());
  // The fleet remembered .1: varnex-fetch shows it from memory, the same as read in full.
  one = fetch(cacheA, "127.0.92.1", "fetch1");
  ASSERT_EQ(one.exitCode, 0) << one.err;
  EXPECT_NE(one.err.find(": shown from memory"), std::string::npos) << one.err;
  const RunResult full = RunToEnd({VARNEX_FETCH, "--port", p, "--format", "json", "127.0.92.1"},
                                  dir.path(), "full", 60s);
  ASSERT_EQ(full.exitCode, 0);
  EXPECT_EQ(nlohmann::json::parse(one.out)["tagList"], nlohmann::json::parse(full.out)["tagList"]);

  // After an edit of .1, each on its own copy of the store finds the same differences.
  std::filesystem::copy(cacheA, cacheB, std::filesystem::copy_options::recursive);
  ASSERT_TRUE(fleet.Edit());
  r = Fleet({"--port", p, "--cache-dir", cacheA, (dir.path() / "two").string()}, dir.path(),
            "fleet2");
  EXPECT_EQ(r.exitCode, 1) << r.err;
  lines = ByAddress(r.out);
  ASSERT_EQ(lines["127.0.92.1"]["state"], "changed");
  one = fetch(cacheB, "127.0.92.1", "fetch3");
  ASSERT_EQ(one.exitCode, 0) << one.err;
  std::vector<std::string> fetchChanges;
  {
    std::istringstream err(one.err);
    bool in = false;
    for (std::string line; std::getline(err, line);) {
      if (line.rfind("Changes since ", 0) == 0) {
        in = true;
        continue;
      }
      if (in && (line.rfind("+ ", 0) == 0 || line.rfind("- ", 0) == 0 || line.rfind("~ ", 0) == 0))
        fetchChanges.push_back(line);
      else
        in = false;
    }
  }
  EXPECT_EQ(fetchChanges, (std::vector<std::string>{"+ OnlineEdit1  DINT"}));
  EXPECT_EQ(lines["127.0.92.1"]["differences"], nlohmann::json(fetchChanges));
  // And what varnex-fetch remembered then, the fleet finds unchanged.
  r = Fleet({"--port", p, "--cache-dir", cacheB, (dir.path() / "two").string()}, dir.path(),
            "fleet3");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(States(ByAddress(r.out)),
            (std::vector<std::string>{"127.0.92.1 unchanged", "127.0.92.2 unchanged"}));
}

}  // namespace
}  // namespace varnex::e2e
