// The values phase of a collection against the scripted controller, which answers Read Tag by
// the instance it names: values come after the lists and before the session ends, unconnected
// one request at a time or packed over the connection; a refused read, a reply cut short and a
// tag whose external access is None each keep their place with their error; a controller that
// stops answering halts the collection; without the option no read is sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "ScriptedController.h"

namespace varnex::testing {
namespace {

constexpr std::uint8_t kSymbolClass = 0x6B;

// Tag instance -> the Read Tag reply data (type field and value), or a general status.
struct Served {
  std::uint8_t status = 0;
  ByteVec data;
};

ByteVec Real(float f) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &f, 4);
  return {0xCA,
          0x00,
          static_cast<std::uint8_t>(bits),
          static_cast<std::uint8_t>(bits >> 8),
          static_cast<std::uint8_t>(bits >> 16),
          static_cast<std::uint8_t>(bits >> 24)};
}

const std::map<std::uint32_t, Served> kServed = {
    {1, {0, Real(42.5f)}},
    {2, {0, {0xC4, 0x00, 0x39, 0x30, 0x00, 0x00}}},  // 12345
    {3, {0x04, {}}},                                 // not found
    {4, {0x0F, {}}},                                 // refused
    {5, {0, {0xC4, 0x00, 0x39, 0x30}}},              // two bytes of a DINT: cut short
    {6, {0, {0xC4, 0x00, 7, 0, 0, 0}}},              // external access None: never asked
    {7, {0, {0xC3, 0x00, 0xFE, 0xFF}}},              // program tag: -2
};

bool IsRead(const Request& r) {
  return r.service == 0x4C && r.classId == kSymbolClass;
}

ByteVec ReadReply(const Request& r) {
  const auto it = kServed.find(r.instance);
  if (it == kServed.end()) return {0xCC, 0, 0x05, 0};
  ByteVec reply{0xCC, 0, it->second.status, 0};
  reply.insert(reply.end(), it->second.data.begin(), it->second.data.end());
  return reply;
}

void Plant(ScriptedController& c) {
  c.controllerTags = {{1, "Speed", 0xCA, {}},          {2, "Count", 0xC4, {}},
                      {3, "Gone", 0xC4, {}},           {4, "Locked", 0xC4, {}},
                      {5, "Short", 0xC4, {}},          {6, "Hidden", 0xC4, {}, 1u << 26, 3},
                      {20, "Program:Main", 0x1068, {}}};
  c.programs["Main"] = {{7, "Step", 0xC3, {}}};
  // Read Tag by symbol instance, alone or inside a packet, either way.
  c.override_ = [&c](const Request& r) -> std::optional<ByteVec> {
    if (!IsRead(r)) return std::nullopt;
    const ByteVec cip = ReadReply(r);
    if (r.command == 0x70) return UnitDataReply(c.toConnectionId, r.sequence, cip);
    return CipReply(cip[0], cip[2], ByteVec(cip.begin() + 4, cip.end()));
  };
  c.embeddedOverride = [](const Request& r) -> std::optional<ByteVec> {
    if (!IsRead(r)) return std::nullopt;
    return ReadReply(r);
  };
}

std::map<std::string, std::string> ValueTexts(const fetch::TmnForm& form) {
  std::map<std::string, std::string> out;
  for (const auto& tag : form.Tags()) {
    const auto it = form.Values().find(tag.get());
    if (it == form.Values().end()) continue;
    const values::Value& v = it->second;
    std::string text;
    switch (v.kind) {
      case values::Value::Kind::Error:
        text = "error: " + v.text;
        break;
      case values::Value::Kind::Signed:
        text = std::to_string(v.signedValue);
        break;
      case values::Value::Kind::Real:
        text = std::to_string(v.realValue);
        break;
      default:
        text = "other";
    }
    out[(tag->progamName.empty() ? "" : tag->progamName + ".") + tag->symbolName] = text;
  }
  return out;
}

// The reads the controller was asked, by instance, however they were packed.
std::vector<std::uint32_t> ReadInstances(const std::vector<Request>& requests) {
  std::vector<std::uint32_t> out;
  for (const Request& r : requests) {
    if (IsRead(r)) out.push_back(r.instance);
    for (const Request& e : r.embedded)
      if (IsRead(e)) out.push_back(e.instance);
  }
  return out;
}

std::size_t CountPackets(const std::vector<Request>& requests) {
  return static_cast<std::size_t>(
      std::count_if(requests.begin(), requests.end(), [](const Request& r) {
        return r.service == 0x0A && !r.embedded.empty() && IsRead(r.embedded.front());
      }));
}

std::size_t IndexOf(const std::vector<std::string>& lines, const std::string& prefix) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].rfind(prefix, 0) == 0) return i;
  return lines.size();
}

TEST(ValuesPhase, EveryTagKeepsItsValueOrItsError) {
  for (const bool connected : {false, true}) {
    SCOPED_TRACE(connected ? "connected" : "unconnected");
    Harness h(true);
    Plant(h.controller);
    h.view.connected = connected;
    h.Click();
    h.Run();
    const std::vector<std::string> status = h.Status();
    ASSERT_EQ(h.form->Outcome()->outcome, fetch::CollectionOutcome::Complete);

    std::map<std::string, std::string> expected = {
        {"Speed", "42.500000"},         {"Count", "12345"},  {"Gone", "error: not found"},
        {"Locked", "error: no access"}, {"Main.Step", "-2"},
    };
    std::map<std::string, std::string> got = ValueTexts(*h.form);
    // The reply that came short names what it lacked; its text belongs to the decoder.
    ASSERT_TRUE(got.count("Short"));
    EXPECT_EQ(got["Short"].rfind("error: ", 0), 0u) << got["Short"];
    got.erase("Short");
    // Over the connection the list says Hidden's access is None: it is not read. Unconnected
    // nothing is known of it, and it is read as any other.
    expected["Hidden"] = connected ? "error: no access" : "7";
    EXPECT_EQ(got, expected);
    EXPECT_EQ(got.count("Program:Main"), 0u);

    std::vector<std::uint32_t> asked = ReadInstances(h.controller.requests);
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, connected ? (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 7})
                               : (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7}));
    // Packed into one Multiple Service Packet either way (inside an Unconnected Send, or on the
    // connection).
    EXPECT_EQ(h.form->ValueRequests(), 1u);
    EXPECT_EQ(CountPackets(h.controller.requests), 1u);
    EXPECT_GE(h.form->ValueRequests(), h.form->ValueLowerBound());

    // After the lists, before "Collection complete" and the session's end.
    const std::size_t values = IndexOf(status, "Fetch tag values complete");
    ASSERT_LT(values, status.size());
    EXPECT_GT(values, IndexOf(status, "Fetch controller(global) tags complete"));
    EXPECT_EQ(status[values + 1], "Collection complete");
    EXPECT_EQ(status.back(), "TCP Closed");
  }
}

// Asked for by the option (the headless front) or by the view's "Values" choice; neither: no
// read is sent.
TEST(ValuesPhase, ReadOnlyWhenAsked) {
  for (const auto& [option, choice] : {std::pair{false, false}, {true, false}, {false, true}}) {
    SCOPED_TRACE(::testing::Message() << "option " << option << ", choice " << choice);
    Harness h(option);
    Plant(h.controller);
    h.view.values = choice;
    h.Click();
    h.Run();
    ASSERT_EQ(h.form->Outcome()->outcome, fetch::CollectionOutcome::Complete);
    const bool asked = option || choice;
    EXPECT_EQ(ReadInstances(h.controller.requests).empty(), !asked);
    EXPECT_EQ(h.form->Values().size(), asked ? 7u : 0u);
    EXPECT_EQ(IndexOf(h.Status(), "Fetch tag values") < h.Status().size(), asked);
  }
}

TEST(ValuesPhase, SilentControllerHaltsTheCollection) {
  Harness h(true);
  Plant(h.controller);
  const auto answer = h.controller.override_;
  h.controller.override_ = [answer](const Request& r) -> std::optional<ByteVec> {
    if (!ReadInstances({r}).empty()) return ByteVec{};
    return answer(r);
  };
  h.Click();
  h.Run();
  ASSERT_FALSE(h.form->Outcome());  // waiting for the first read's reply
  ASSERT_TRUE(h.timer.Enabled());
  h.timer.Fire();
  h.Run();
  ASSERT_TRUE(h.form->Outcome());
  EXPECT_EQ(h.form->Outcome()->outcome, fetch::CollectionOutcome::Halted);
  EXPECT_EQ(h.form->Outcome()->reason, "Watchdog timeout");
  EXPECT_EQ(h.form->Outcome()->step, model::FetchCycle::FCFetchValues);
  EXPECT_TRUE(h.form->Values().empty());
}

}  // namespace
}  // namespace varnex::testing
