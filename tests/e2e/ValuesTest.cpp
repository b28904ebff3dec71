// Values read from the simulator, which encodes them with a codec of its own: the tags and
// templates come from a varnex-fetch listing of it, the reads from the read plan sent in
// Unconnected Sends on a session of this test's own, and the replies go through the client's
// decoding. Every atomic type, BOOL members and arrays, strings of several lengths, nested
// structures, a 3-dimension array, a tag larger than one reply, and a tag refused for access.
// Then the same values front to back, from varnex-fetch --values in each format.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "Process.h"
#include "cip/Connection.h"
#include "cip/Framing.h"
#include "values/Collect.h"
#include "views/ValueText.h"

namespace varnex::e2e {
namespace {

using nlohmann::json;
using std::chrono::seconds;
using Bytes = std::vector<std::uint8_t>;

const std::filesystem::path kHere = E2E_SOURCE_DIR;

// One EtherNet/IP session over TCP, a request and its whole reply at a time.
class Session {
 public:
  explicit Session(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    Bytes reg(28, 0);
    reg[0] = 0x65;
    reg[2] = 4;
    reg[24] = 1;
    const Bytes reply = Exchange(reg);
    if (reply.size() >= 8) handle_ = reply[4] | reply[5] << 8 | reply[6] << 16 | reply[7] << 24;
  }
  ~Session() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Open() const { return handle_ != 0; }

  // The CIP reply to a CIP request sent unconnected along the route 1, 0.
  Bytes Cip(const Bytes& request) {
    const auto frame =
        cip::BuildUnconnectedSend(handle_, ++context_, request, {1, 0, -1, -1, -1, -1, -1, -1});
    if (!frame) return {};
    const Bytes reply = Exchange(*frame);
    const auto message = cip::UnconnectedReplyMessage(reply);
    return message ? Bytes(message->begin(), message->end()) : Bytes{};
  }

 private:
  Bytes Exchange(const Bytes& frame) {
    if (::send(fd_, frame.data(), frame.size(), 0) != static_cast<ssize_t>(frame.size())) return {};
    Bytes reply(24);
    if (!Receive(reply.data(), 24)) return {};
    const std::size_t length = reply[2] | reply[3] << 8;
    reply.resize(24 + length);
    if (!Receive(reply.data() + 24, length)) return {};
    return reply;
  }
  bool Receive(std::uint8_t* to, std::size_t n) {
    while (n > 0) {
      const ssize_t got = ::recv(fd_, to, n, 0);
      if (got <= 0) return false;
      to += got;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }

  int fd_ = -1;
  std::uint32_t handle_ = 0;
  std::uint64_t context_ = 0;
};

// The tag and template lists of a varnex-fetch JSON document.
void ReadModel(const json& doc, model::TagList& tags, model::TemplateList& templates) {
  for (const json& t : doc["tagList"]) {
    auto tag = std::make_unique<model::TTagObj>();
    tag->symbolName = t["name"];
    tag->progamName = t["program"];
    tag->instanceID = t["instanceId"];
    tag->DisassembleTypeCode(t["typeWord"]);
    for (std::size_t d = 0; d < 3; ++d)
      tag->arrayCounts[d] = t["dimensions"][d];
    tags.push_back(std::move(tag));
  }
  for (const json& t : doc["templates"]) {
    const std::uint32_t id = t["instanceId"];
    templates.Add(id);
    model::TTemplateObj& templ = *templates.Find(id);
    templ.templateName = t["name"];
    templ.att1 = t["handle"];
    templ.att5 = t["structureSize"];
    templ.memberCount = t["memberCount"];
    for (const json& m : t["members"])
      templ.members.push_back({m["info"], m["dataType"], m["offset"], m["name"]});
    templ.fetchedStructure = templ.fetchedMembers = true;
  }
}

// What the simulator serves from values_controller.json, each tag's value as JSON text.
std::map<std::string, std::string> ExpectedValues() {
  std::string big = "[1, 2, 3";
  for (int i = 3; i < 700; ++i)
    big += ", 0";
  big += "]";
  std::string bits = "[true, false, true";
  for (int i = 3; i < 63; ++i)
    bits += ", false";
  bits += ", true]";
  std::string flags = "[false, true";
  for (int i = 2; i < 31; ++i)
    flags += ", false";
  flags += ", true]";
  std::string noFlags = "[false";
  for (int i = 1; i < 32; ++i)
    noFlags += ", false";
  noFlags += "]";
  return {
      {"B", "true"},
      {"S", "-5"},
      {"I", "-300"},
      {"D", "-70000"},
      {"L", "-9000000000"},
      {"US", "200"},
      {"UI", "60000"},
      {"UD", "4000000000"},
      {"UL", "18000000000000000000"},
      {"R", "42.5"},
      {"LR", "0.1"},
      {"W", "2147483649"},
      {"Bits", bits},
      {"Cube", "[[[0, 1], [2, 3], [4, 5]], [[6, 7], [8, 9], [10, 11]]]"},
      {"Pump",
       R"({"Run": true, "Fault": false, "Speed": 1450.5, "History": [1, -2, 3], "Flags": )" +
           flags + R"(, "Label": "Feed pump"})"},
      {"Cells", R"([{"Count": 7, "Drive": {"Run": false, "Fault": true, "Speed": 0, )"
                R"("History": [0, 0, 0], "Flags": )" +
                    noFlags +
                    R"(, "Label": "A"}}, {"Count": -1, "Drive": {"Run": false, )"
                    R"("Fault": false, "Speed": 0, "History": [0, 0, 0], "Flags": )" +
                    noFlags + R"(, "Label": ""}}])"},
      {"Empty", R"("")"},
      {"Word", R"("Hello")"},
      {"Full", R"("0123456789")"},
      {"Big", big},
      {"Secret", R"({"error": "no access"})"},
      {"MainProgram.Step", "7"},
  };
}

TEST(ValuesE2E, EveryKindOfValueFromTheSimulator) {
  TempDir dir;
  Simulator sim({"--controller", (kHere / "values_controller.json").string()}, dir.path());
  ASSERT_NE(sim.port(), 0);
  const RunResult listing = RunToEnd(
      {VARNEX_FETCH, "--port", std::to_string(sim.port()), "--format", "json", "-q", "127.0.0.1"},
      dir.path(), "json", seconds(60));
  ASSERT_TRUE(listing.finished);
  ASSERT_EQ(listing.exitCode, 0) << listing.err;
  model::TagList tags;
  model::TemplateList templates;
  ReadModel(json::parse(listing.out), tags, templates);

  const auto plan = values::PlanReads(
      tags, templates, [](const model::TTagObj& t) { return !t.systemTag; },
      values::UnconnectedLimits(2));
  ASSERT_TRUE(plan) << plan.Error();
  Session session(sim.port());
  ASSERT_TRUE(session.Open());
  values::ValueCollector collector(*plan, tags.size());
  std::size_t sent = 0;
  for (const values::Packet& packet : plan->packets) {
    ++sent;
    collector.Accept(packet, session.Cip(packet.request));
    while (const auto f = collector.NextFollowUp()) {
      ++sent;
      collector.AcceptFollowUp(*f, session.Cip(f->request));
    }
  }
  const values::ValueMap values = collector.Finish(tags, templates);
  std::map<std::string, std::string> got;
  for (const auto& tag : tags) {
    const auto it = values.find(tag.get());
    if (it != values.end())
      got[(tag->progamName.empty() ? "" : tag->progamName + ".") + tag->symbolName] =
          views::ValueJson(it->second);
  }
  const std::map<std::string, std::string> expected = ExpectedValues();
  for (const auto& [name, value] : expected) {
    const auto it = got.find(name);
    ASSERT_NE(it, got.end()) << name;
    EXPECT_EQ(it->second, value) << name;
  }
  // The plan's requests were all it took: the simulator's fragments are as large as planned.
  EXPECT_EQ(sent, plan->packets.size());
}

}  // namespace
}  // namespace varnex::e2e

namespace varnex::e2e {
namespace {

// A line of `text` that starts with `prefix`, or "" when none does.
std::string LineStarting(const std::string& text, const std::string& prefix) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(prefix, 0) == 0) return line;
  }
  return "";
}

// varnex-fetch --values, front to back: the same values in every format, read unconnected, over
// a large connection and over a small one (where the 2,800-byte tag takes several fragments).
TEST(ValuesE2E, FetchValuesInEveryFormat) {
  struct Run {
    std::vector<std::string> sim;
    std::vector<std::string> fetch;
  };
  const std::vector<Run> runs = {
      {{}, {}},
      {{}, {"--connected"}},
      {{"--max-connection-size", "1000"}, {"--connected"}},
  };
  const std::map<std::string, std::string> expected = ExpectedValues();
  for (const Run& r : runs) {
    SCOPED_TRACE(::testing::PrintToString(r.sim) + ::testing::PrintToString(r.fetch));
    TempDir dir;
    std::vector<std::string> simArgs{"--controller", (kHere / "values_controller.json").string()};
    simArgs.insert(simArgs.end(), r.sim.begin(), r.sim.end());
    Simulator sim(simArgs, dir.path());
    ASSERT_NE(sim.port(), 0);
    const auto fetch = [&](const std::string& format) {
      std::vector<std::string> argv{VARNEX_FETCH, "--port",   std::to_string(sim.port()),
                                    "--values",   "--format", format};
      argv.insert(argv.end(), r.fetch.begin(), r.fetch.end());
      argv.push_back("127.0.0.1");
      RunResult run = RunToEnd(argv, dir.path(), format, seconds(60));
      EXPECT_TRUE(run.finished);
      EXPECT_EQ(run.exitCode, 0) << run.err;
      return run;
    };

    // json: every tag's "value", as the decoding gives it.
    const RunResult doc = fetch("json");
    const json parsed = json::parse(doc.out);
    std::map<std::string, json> got;
    for (const json& t : parsed["tagList"]) {
      if (!t.contains("value")) continue;
      const std::string program = t["program"];
      got[(program.empty() ? "" : program + ".") + t["name"].get<std::string>()] = t["value"];
    }
    EXPECT_EQ(got.size(), expected.size());
    for (const auto& [name, value] : expected) {
      ASSERT_TRUE(got.count(name)) << name;
      EXPECT_EQ(got[name], json::parse(value)) << name;
    }
    // The status says how many requests it took; a tag larger than a reply took more than one.
    EXPECT_NE(doc.err.find("Fetch tag values complete: 22 tags, 1 without a value"),
              std::string::npos)
        << doc.err;

    // paths: a third column on each atomic leaf and string; none on a structure or array.
    const RunResult paths = fetch("paths");
    const std::vector<std::pair<std::string, std::string>> pathLines = {
        {"L\t", "L\tLINT\t-9000000000"},
        {"B\t", "B\tBOOL\t1"},
        {"LR\t", "LR\tLREAL\t0.1"},
        {"Secret\t", "Secret\tDINT\tno access"},
        {"Pump.Run\t", "Pump.Run\tBOOL\t1"},
        {"Pump.Label\t", "Pump.Label\tSTRING\t\"Feed pump\""},
        {"Pump\t", "Pump\tMOTOR"},
        {"Bits[63]\t", "Bits[63]\tBOOL\t1"},
        {"Cube[1,2,1]\t", "Cube[1,2,1]\tSINT\t11"},
        {"Big[2]\t", "Big[2]\tDINT\t3"},
        {"Big[699]\t", "Big[699]\tDINT\t0"},
        {"Cells[0].Drive.Fault\t", "Cells[0].Drive.Fault\tBOOL\t1"},
        {"Program:MainProgram.Step\t", "Program:MainProgram.Step\tDINT\t7"},
    };
    for (const auto& [prefix, line] : pathLines)
      EXPECT_EQ(LineStarting(paths.out, prefix), line) << prefix;

    // csv: the value column last, the JSON text in CSV quotes where it needs them.
    const RunResult csv = fetch("csv");
    EXPECT_EQ(LineStarting(csv.out, "scope,"),
              "scope,name,data type,dimensions,instance ID,template ID,system,external access,"
              "alias,value");
    EXPECT_NE(LineStarting(csv.out, ",R,").find(",42.5"), std::string::npos);
    EXPECT_NE(LineStarting(csv.out, ",Word,").find(R"(,"""Hello""")"), std::string::npos)
        << LineStarting(csv.out, ",Word,");

    // text: " = value" after each atomic node.
    const RunResult text = fetch("text");
    EXPECT_NE(text.out.find("Speed--CA = 1450.5\n"), std::string::npos);
    EXPECT_NE(text.out.find("Word--FCE = \"Hello\"\n"), std::string::npos);
    EXPECT_NE(text.out.find(" = no access\n"), std::string::npos);
  }
}

// Read Tag replies that come two bytes short: each tag read whole shows that it came short, in
// its place, and nothing past the bytes received is read; the tag read in fragments (Read Tag
// Fragmented is not cut) still has its value, and the collection completes.
TEST(ValuesE2E, RepliesCutShortStayOnTheirTags) {
  TempDir dir;
  Simulator sim({"--controller", (kHere / "values_controller.json").string(),
                 "--max-connection-size", "1000", "--cut-short", "0x4C:2"},
                dir.path());
  ASSERT_NE(sim.port(), 0);
  const RunResult run = RunToEnd({VARNEX_FETCH, "--port", std::to_string(sim.port()), "--values",
                                  "--connected", "--format", "json", "127.0.0.1"},
                                 dir.path(), "json", seconds(60));
  ASSERT_TRUE(run.finished);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::map<std::string, std::string> expected = ExpectedValues();
  std::size_t cut = 0;
  const json doc = json::parse(run.out);
  for (const json& t : doc["tagList"]) {
    if (!t.contains("value")) continue;
    const std::string program = t["program"];
    const std::string name = (program.empty() ? "" : program + ".") + t["name"].get<std::string>();
    SCOPED_TRACE(name);
    const json& value = t["value"];
    if (name == "Big") {
      EXPECT_EQ(value, json::parse(expected.at(name)));
    } else if (name == "Secret") {
      EXPECT_EQ(value, json::parse(R"({"error": "no access"})"));
    } else {
      ASSERT_TRUE(value.is_object() && value.contains("error")) << value.dump();
      // Fewer bytes than the type ("reply holds 2 bytes, the type 4"), or for a one-byte type
      // not even its type field whole.
      const std::string why = value["error"];
      EXPECT_TRUE(why.starts_with("reply holds ") || why == "read reply too short for its type")
          << why;
      ++cut;
    }
  }
  EXPECT_EQ(cut, expected.size() - 2);
  EXPECT_NE(run.err.find("Fetch tag values complete: 22 tags, 21 without a value"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("Collection complete"), std::string::npos);
}

}  // namespace
}  // namespace varnex::e2e
