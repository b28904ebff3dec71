// Values read from the simulator, which encodes them with a codec of its own: the tags and
// templates come from a varnex-fetch listing of it, the reads from the read plan sent in
// Unconnected Sends on a session of this test's own, and the replies go through the client's
// decoding. Every atomic type, BOOL members and arrays, strings of several lengths, nested
// structures, a 3-dimension array, a tag larger than one reply, and a tag refused for access.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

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
  const std::map<std::string, std::string> expected = {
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
