// The client never writes: no request it can build or send carries Write Tag (0x4D), Read Modify
// Write Tag (0x4E, except as Forward Close to the Connection Manager) or Write Tag Fragmented
// (0x53). Every request is taken apart down to each embedded request (Unconnected Send, Multiple
// Service Packet, SendRRData and SendUnitData frames): the builders over many inputs, the read
// plans, and the frames of whole collections, unconnected and connected. Beside that, the sources
// of the layers that build requests hold no such service number.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "Hex.h"
#include "ScriptedController.h"
#include "TestModel.h"
#include "cip/Connection.h"
#include "cip/Framing.h"
#include "cip/MultipleService.h"
#include "discovery/Requests.h"
#include "discovery/ValueRequests.h"
#include "values/ReadPlan.h"

namespace varnex::testing {
namespace {

constexpr std::uint8_t kWriteTag = 0x4D;
constexpr std::uint8_t kReadModifyWrite = 0x4E;
constexpr std::uint8_t kWriteTagFragmented = 0x53;

std::uint32_t Le(const Bytes& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i)
    v = (v << 8) | b.at(at + static_cast<std::size_t>(i));
  return v;
}

// Takes a CIP request apart and lists every fault: a write service, or one that cannot be read.
class Inspector {
 public:
  std::vector<std::string> faults;
  std::size_t requests = 0;  // CIP requests seen, embedded ones included

  void Message(const Bytes& m, const std::string& where) {
    try {
      Cip(m, where, 0);
    } catch (const std::out_of_range&) {
      faults.push_back(where + ": request shorter than its fields");
    }
  }

  void Frame(const Bytes& f, const std::string& where) {
    try {
      const std::uint32_t command = Le(f, 0, 2);
      if (command != cip::kSendRRData && command != cip::kSendUnitData) return;
      std::size_t at = 24 + 4 + 2;
      const std::uint32_t items = Le(f, at, 2);
      at += 2;
      for (std::uint32_t i = 0; i < items; ++i) {
        const std::uint32_t type = Le(f, at, 2), length = Le(f, at + 2, 2);
        const Bytes data(f.begin() + static_cast<long>(at + 4),
                         f.begin() + static_cast<long>(at + 4 + length));
        if (data.size() != length) throw std::out_of_range("item");
        if (type == cip::kUnconnectedDataItem) Message(data, where);
        if (type == cip::kConnectedDataItem) Message(Bytes(data.begin() + 2, data.end()), where);
        at += 4 + length;
      }
    } catch (const std::out_of_range&) {
      faults.push_back(where + ": frame shorter than its fields");
    }
  }

 private:
  void Cip(const Bytes& m, const std::string& where, int depth) {
    ++requests;
    const std::uint8_t service = m.at(0);
    const std::size_t pathEnd = 2 + 2 * std::size_t{m.at(1)};
    const Bytes path(m.begin() + 2, m.begin() + static_cast<long>(pathEnd));
    if (path.size() != pathEnd - 2) throw std::out_of_range("path");
    const bool toConnectionManager = path == Bytes{0x20, 0x06, 0x24, 0x01};
    if (service == kWriteTag || service == kWriteTagFragmented ||
        (service == kReadModifyWrite && !toConnectionManager)) {
      faults.push_back(where + ": service " + ToHex(Bytes{service}) + " in " + ToHex(m));
    }
    if (depth > 4) return;
    if (service == cip::kServiceUnconnectedSend && toConnectionManager) {
      const std::size_t size = Le(m, pathEnd + 2, 2);
      const Bytes inner(m.begin() + static_cast<long>(pathEnd + 4),
                        m.begin() + static_cast<long>(pathEnd + 4 + size));
      if (inner.size() != size) throw std::out_of_range("embedded");
      Cip(inner, where + " > Unconnected Send", depth + 1);
    }
    if (service == cip::kServiceMultipleServicePacket) {
      const std::size_t base = pathEnd;
      const std::uint32_t count = Le(m, base, 2);
      for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t from = base + Le(m, base + 2 + 2 * i, 2);
        const std::size_t to = i + 1 < count ? base + Le(m, base + 4 + 2 * i, 2) : m.size();
        if (from >= to || to > m.size()) throw std::out_of_range("packet");
        Cip(Bytes(m.begin() + static_cast<long>(from), m.begin() + static_cast<long>(to)),
            where + " > Multiple Service Packet", depth + 1);
      }
    }
  }
};

TEST(NoWrite, TheInspectorFindsAWriteWhereverItHides) {
  // Write Tag inside a Multiple Service Packet inside an Unconnected Send inside SendRRData.
  const Bytes write = Hex("4D 02 20 6B 24 05 C4 00 01 00 2A 00 00 00");
  const Bytes packet = cip::MultipleServiceRequest(
      std::vector<Bytes>{*discovery::ReadTagRequest({1, "", {}}, 1), write});
  const auto frame = cip::BuildUnconnectedSend(1, 1, packet, {1, 0, -1, -1, -1, -1, -1, -1});
  ASSERT_TRUE(frame);
  Inspector inspector;
  inspector.Frame(*frame, "frame");
  ASSERT_EQ(inspector.faults.size(), 1u);
  EXPECT_EQ(inspector.requests, 4u);
  Inspector fragmented;
  fragmented.Message(Hex("53 02 20 6B 24 05 C4 00 01 00 00 00 00 00 2A 00"), "alone");
  fragmented.Message(Hex("4E 02 20 6B 24 05 02 00"), "read modify write on a tag");
  EXPECT_EQ(fragmented.faults.size(), 2u);
  Inspector close;
  close.Message(*cip::ForwardCloseRequest({}, {1, 0, -1, -1, -1, -1, -1, -1}), "Forward Close");
  EXPECT_TRUE(close.faults.empty());
}

TEST(NoWrite, NoBuilderWritesWhateverItIsGiven) {
  Inspector inspector;
  const std::vector<std::uint32_t> numbers = {
      0, 1, 0x4D, 0x4E, 0x53, 255, 256, 0x4D4D, 0x5353, 65535, 65536, 0x4D4E5300, 0xFFFFFFFFu};
  const std::vector<cip::RoutePath> routes = {{1, 0, -1, -1, -1, -1, -1, -1},
                                              {0x4D, 0x53, 0x4E, 2, 1, 0, -1, -1},
                                              {-1, -1, -1, -1, -1, -1, -1, -1}};
  std::vector<Bytes> built;
  built.push_back(discovery::PresenceCheckRequest());
  for (const std::uint32_t n : numbers) {
    built.push_back(discovery::ControllerTagListRequest(n));
    built.push_back(*discovery::ProgramTagListRequest("MS", n));
    built.push_back(discovery::TemplateAttributesRequest(n));
    built.push_back(discovery::ReadTemplateRequest(n, n, static_cast<std::uint16_t>(n)));
    for (const std::string program : {"", "M", "SSSS"}) {
      const discovery::ValueAddress address{n, program, {{"M", {}}, {"", {n, 0x53, n}}}};
      built.push_back(*discovery::ReadTagRequest(address, static_cast<std::uint16_t>(n | 1)));
      built.push_back(*discovery::ReadTagFragmentedRequest(address, 1, n));
      built.push_back(*discovery::ReadTagRequest({n, program, {}}, 0x4D));
    }
  }
  built.push_back(cip::MultipleServiceRequest(built));
  for (std::size_t i = 0; i < built.size(); ++i) {
    const std::string where = "builder output " + std::to_string(i);
    inspector.Message(built[i], where);
    for (const auto& route : routes) {
      if (const auto frame = cip::BuildUnconnectedSend(0x4D53, i, built[i], route))
        inspector.Frame(*frame, where + " framed");
    }
    inspector.Frame(cip::BuildSendRRData(1, i, built[i]), where + " in SendRRData");
    if (const auto frame = cip::BuildSendUnitData(1, i, 0x4D4E, 0x53, built[i]))
      inspector.Frame(*frame, where + " in SendUnitData");
  }
  for (const auto& route : routes) {
    for (const bool large : {true, false}) {
      cip::ConnectionParameters params;
      params.large = large;
      params.size = large ? 4002 : 504;
      params.toConnectionId = 0x534E4D00;
      if (const auto open = cip::ForwardOpenRequest(params, route))
        inspector.Message(*open, "Forward Open");
      if (const auto close = cip::ForwardCloseRequest(params, route))
        inspector.Message(*close, "Forward Close");
    }
  }
  EXPECT_TRUE(inspector.faults.empty()) << inspector.faults.front();
  EXPECT_GT(inspector.requests, 1000u);
}

TEST(NoWrite, NoReadPlanWrites) {
  model::TagList tags;
  model::TemplateList templates;
  AddMotorTypes(templates);
  for (std::uint32_t i = 0; i < 400; ++i) {
    const std::uint32_t instance = i * 0x4D + 0x53;
    if (i % 3 == 0) AddTag(tags, "M" + std::to_string(i), instance, 0x8000 | kMotor);
    if (i % 3 == 1)
      AddTag(tags, "A" + std::to_string(i), instance, 0x20C5, {static_cast<int>(i * 7), 0, 0},
             i % 2 ? "MS" : "");
    if (i % 3 == 2) AddTag(tags, "H" + std::to_string(i), instance, 0x20C2, {70000, 0, 0});
  }
  Inspector inspector;
  for (const auto limits : {values::ConnectedLimits(504), values::ConnectedLimits(4002),
                            values::UnconnectedLimits(2)}) {
    const auto plan = values::PlanReads(
        tags, templates, [](const model::TTagObj&) { return true; }, limits);
    ASSERT_TRUE(plan);
    for (const values::Packet& p : plan->packets)
      inspector.Message(p.request, "packet");
    for (const values::TagRead& r : plan->reads) {
      if (const auto f = values::FragmentRequest(r, 0x4D4D)) inspector.Message(*f, "follow-up");
    }
  }
  EXPECT_TRUE(inspector.faults.empty()) << inspector.faults.front();
  EXPECT_GT(inspector.requests, 1000u);
}

// Whole collections: everything the window logic sends, unconnected and connected.
TEST(NoWrite, NoCollectionWrites) {
  for (const bool connected : {false, true}) {
    Harness h;
    h.view.connected = connected;
    ScriptedController& c = h.controller;
    c.controllerTags.push_back({1, "Program:MS", 0x1068, {}});
    c.controllerTags.push_back({0x4D, "Speed", 0xCA, {}});
    c.controllerTags.push_back({0x53, "Motor", 0x8000 | 0x4D, {}});
    c.templates[0x4D] = {0x4D, "MOTOR;n", 8, 0x53, {{0, 0xC4, 0, "A"}, {0, 0xCA, 4, "B"}}, {}};
    c.programs["MS"] = {{0x4E, "Step", 0xC4, {}}};
    h.Click();
    h.Run();
    ASSERT_FALSE(h.socket.sent.empty());
    Inspector inspector;
    for (std::size_t i = 0; i < h.socket.sent.size(); ++i)
      inspector.Frame(h.socket.sent[i], "frame " + std::to_string(i));
    EXPECT_TRUE(inspector.faults.empty()) << inspector.faults.front();
    EXPECT_GE(inspector.requests, 5u) << connected;
  }
}

// Service numbers reach the wire only from the vocabulary: no source of the layers that build
// requests spells a write service's number, and the vocabulary has 0x4E only as Forward Close.
TEST(NoWrite, NoSourceNamesAWriteService) {
  const std::regex number(R"(\b0[xX](4[dD]|53|4[eE])\b)");
  const std::regex writeName(R"(kService\w*Write)");
  std::size_t files = 0;
  for (const char* folder : {"cip", "discovery", "fetch", "values"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(
             std::filesystem::path(VARNEX_SOURCE_DIR) / "src" / folder)) {
      const auto ext = entry.path().extension();
      if (ext != ".cpp" && ext != ".h") continue;
      ++files;
      std::ifstream in(entry.path());
      std::string line;
      for (int n = 1; std::getline(in, line); ++n) {
        const std::string where = entry.path().string() + ":" + std::to_string(n) + ": " + line;
        EXPECT_FALSE(std::regex_search(line, writeName)) << where;
        std::smatch m;
        if (!std::regex_search(line, m, number)) continue;
        EXPECT_NE(line.find("kServiceForwardClose = 0x4E;"), std::string::npos) << where;
      }
    }
  }
  EXPECT_GT(files, 20u);
}

}  // namespace
}  // namespace varnex::testing
