// Live values against the scripted controller: with a live timer and the "Values" choice, a
// complete collection keeps its session and reads, once per timer period, the values of the tags
// the view says it shows; rounds never overlap; the next "Fetch", the choice turned off or the
// window's end close the session cleanly; a failed round ends the session and keeps the values
// read before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "ScriptedController.h"
#include "views/ValueText.h"

namespace varnex::testing {
namespace {

constexpr std::uint8_t kSymbolClass = 0x6B;

bool IsRead(const Request& r) {
  return r.service == 0x4C && r.classId == kSymbolClass;
}

// The reads the controller was asked, by instance, however they were packed, from request
// `from` on.
std::vector<std::uint32_t> ReadInstances(const std::vector<Request>& requests,
                                         std::size_t from = 0) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = from; i < requests.size(); ++i) {
    if (IsRead(requests[i])) out.push_back(requests[i].instance);
    for (const Request& e : requests[i].embedded)
      if (IsRead(e)) out.push_back(e.instance);
  }
  std::sort(out.begin(), out.end());
  return out;
}

ByteVec Dint(std::int32_t v) {
  ByteVec out{0xC4, 0x00};
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
  return out;
}

// Speed (1) holds a DINT 42, Count (2) counts its own reads, Locked (4) is refused, Main.Step (7)
// holds 7, Trend (30) is a DINT[200] whose element e holds 10 * e; the program marker is 20.
struct Plant {
  int countReads = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> trendReads;  // (first element, count)
  explicit Plant(ScriptedController& c) {
    c.controllerTags = {{1, "Speed", 0xC4, {}},
                        {2, "Count", 0xC4, {}},
                        {4, "Locked", 0xC4, {}},
                        {30, "Trend", 0x20C4, {200, 0, 0}},
                        {20, "Program:Main", 0x1068, {}}};
    c.programs["Main"] = {{7, "Step", 0xC4, {}}};
    c.override_ = [this, &c](const Request& r) -> std::optional<ByteVec> {
      if (!IsRead(r)) return std::nullopt;
      const ByteVec cip = Reply(r);
      if (r.command == 0x70) return UnitDataReply(c.toConnectionId, r.sequence, cip);
      return CipReply(cip[0], cip[2], ByteVec(cip.begin() + 4, cip.end()));
    };
    c.embeddedOverride = [this](const Request& r) -> std::optional<ByteVec> {
      if (!IsRead(r)) return std::nullopt;
      return Reply(r);
    };
  }
  ByteVec Reply(const Request& r) {
    ByteVec data;
    std::uint8_t status = 0;
    switch (r.instance) {
      case 1:
        data = Dint(42);
        break;
      case 2:
        data = Dint(++countReads);
        break;
      case 7:
        data = Dint(7);
        break;
      case 30: {
        // The element count after the path; the elements from the element segment on.
        const std::uint32_t from = r.elements.empty() ? 0 : r.elements.front();
        const std::uint32_t count = r.data.size() >= 2 ? (r.data[0] | r.data[1] << 8) : 0;
        if (from + count > 200 || count == 0) {
          status = 0x05;
          break;
        }
        data = {0xC4, 0x00};
        for (std::uint32_t e = from; e < from + count; ++e) {
          const ByteVec one = Dint(static_cast<std::int32_t>(10 * e));
          data.insert(data.end(), one.begin() + 2, one.end());
        }
        trendReads.push_back({from, count});
        break;
      }
      default:
        status = 0x0F;
    }
    ByteVec reply{0xCC, 0, status, 0};
    reply.insert(reply.end(), data.begin(), data.end());
    return reply;
  }
};

std::string Shown(const fetch::TmnForm& form, const std::string& tagPath) {
  const values::Value* value = form.TagValue(tagPath);
  return value != nullptr ? views::ValueCell(*value) : "-";
}

int Count(const std::vector<int>& services, int service) {
  return static_cast<int>(std::count(services.begin(), services.end(), service));
}

// A harness with a live timer and the "Values" choice on, its collection complete and the first
// round read.
struct Live {
  Harness h{false, {}, true};
  Plant plant{h.controller};
  explicit Live(bool connected, std::vector<fetch::TagInView> inView) {
    h.view.values = true;
    h.view.connected = connected;
    h.view.inView = std::move(inView);
    h.Click();
    h.Run();
  }
  // One timer period, and everything it sets going.
  void Tick() {
    h.liveTimer.Fire();
    h.Run();
  }
};

TEST(LiveValues, OnlyTheTagsInViewAreRead) {
  for (const bool connected : {false, true}) {
    SCOPED_TRACE(connected ? "connected" : "unconnected");
    Live l(connected, {{"Speed"}, {"Program:Main.Step"}, {"NoSuchTag"}});
    Harness& h = l.h;
    ASSERT_TRUE(h.form->Outcome());
    EXPECT_EQ(h.form->Outcome()->outcome, fetch::CollectionOutcome::Complete);
    EXPECT_EQ(h.view.caption, "Fetch");
    EXPECT_FALSE(h.form->Collecting());
    EXPECT_TRUE(h.form->LiveValues());
    EXPECT_TRUE(h.liveTimer.Enabled());
    EXPECT_EQ(h.liveTimer.Interval(), fetch::kLiveIntervalMs);
    // The first round at once, of the two tags in view and nothing else; no value without it.
    EXPECT_EQ(ReadInstances(h.controller.requests), (std::vector<std::uint32_t>{1, 7}));
    EXPECT_EQ(Shown(*h.form, "Speed"), "42");
    EXPECT_EQ(Shown(*h.form, "Program:Main.Step"), "7");
    EXPECT_EQ(Shown(*h.form, "Count"), "-");
    ASSERT_EQ(h.view.liveReads.size(), 1u);
    EXPECT_EQ(h.view.liveReads[0], (std::vector<std::string>{"Speed", "Program:Main.Step"}));

    // Scrolled: the next period reads what is in view now, again and again; the values scrolled
    // away are let go, a refused read shows its error.
    h.view.inView = {{"Count"}, {"Locked"}};
    const std::size_t before = h.controller.requests.size();
    l.Tick();
    EXPECT_EQ(ReadInstances(h.controller.requests, before), (std::vector<std::uint32_t>{2, 4}));
    EXPECT_EQ(Shown(*h.form, "Count"), "1");
    EXPECT_EQ(Shown(*h.form, "Locked"), "no access");
    EXPECT_EQ(Shown(*h.form, "Speed"), "-");
    l.Tick();
    EXPECT_EQ(Shown(*h.form, "Count"), "2");
    EXPECT_EQ(h.form->LiveRounds(), 3u);

    // Nothing in view: no round, nothing sent.
    h.view.inView.clear();
    const std::size_t frames = h.socket.sent.size();
    l.Tick();
    EXPECT_EQ(h.socket.sent.size(), frames);
    EXPECT_EQ(h.form->LiveRounds(), 3u);
    EXPECT_TRUE(h.form->LiveValues());
  }
}

// Without the live timer (the headless front) or without the choice, the collection ends as it
// always did: nothing is kept open and the view is never asked what it shows.
TEST(LiveValues, NotWithoutTheTimerAndTheChoice) {
  for (const auto& [live, choice] : {std::pair{false, true}, {true, false}}) {
    SCOPED_TRACE(::testing::Message() << "timer " << live << ", choice " << choice);
    Harness h(false, {}, live);
    Plant plant(h.controller);
    h.view.values = choice;
    h.view.inView = {{"Speed"}};
    h.Click();
    h.Run();
    ASSERT_TRUE(h.form->Outcome());
    EXPECT_FALSE(h.form->LiveValues());
    EXPECT_FALSE(h.liveTimer.Enabled());
    EXPECT_EQ(h.view.inViewAsked, 0);
    EXPECT_EQ(h.socket.state, FakeSocket::State::Closed);
    EXPECT_EQ(h.Status().back(), "TCP Closed");
    // The choice without the timer reads every value once, as before.
    EXPECT_EQ(ReadInstances(h.controller.requests).size(), choice ? 4u : 0u);
  }
}

TEST(LiveValues, TheSessionIsKeptBetweenRounds) {
  for (const bool connected : {false, true}) {
    SCOPED_TRACE(connected ? "connected" : "unconnected");
    Live l(connected, {{"Count"}});
    for (int i = 0; i < 3; ++i)
      l.Tick();
    Harness& h = l.h;
    EXPECT_EQ(h.form->LiveRounds(), 4u);
    EXPECT_EQ(Shown(*h.form, "Count"), "4");
    const std::vector<int> sent = h.SentServices();
    EXPECT_EQ(h.socket.connectCalls, 1);
    EXPECT_EQ(Count(sent, 0x65), 1);                      // RegisterSession
    EXPECT_EQ(Count(sent, 0x5B), connected ? 1 : 0);      // Large Forward Open
    EXPECT_EQ(Count(sent, 0x66) + Count(sent, 0x4E), 0);  // neither unregistered nor closed
    EXPECT_EQ(h.socket.state, FakeSocket::State::Connected);
    EXPECT_EQ(h.form->Connection().open, connected);
  }
}

// A round whose reply is slow: the periods that pass meanwhile start nothing, and the round after
// it starts at the first period once it has ended.
TEST(LiveValues, RoundsNeverOverlap) {
  Live l(true, {{"Speed"}, {"Count"}});
  Harness& h = l.h;
  h.liveTimer.Fire();
  ASSERT_TRUE(h.steps.RunOne());  // the round's request goes out; its reply is not yet read
  const std::size_t frames = h.socket.sent.size();
  for (int i = 0; i < 3; ++i) {
    h.liveTimer.Fire();
    while (h.steps.RunOne()) {
    }
  }
  EXPECT_EQ(h.socket.sent.size(), frames);
  EXPECT_EQ(h.form->LiveRoundsDeferred(), 3u);
  EXPECT_EQ(h.form->LiveRounds(), 1u);
  h.Run();  // the reply comes
  EXPECT_EQ(h.form->LiveRounds(), 2u);
  EXPECT_EQ(h.socket.sent.size(), frames);  // nothing until the next period
  l.Tick();
  EXPECT_EQ(h.form->LiveRounds(), 3u);
  EXPECT_EQ(h.socket.sent.size(), frames + 1);
  EXPECT_EQ(Shown(*h.form, "Count"), "3");
}

// The ways the operator ends the live values: each sends Forward Close (when connected) and
// UnRegisterSession, closes the socket and stops the timer; no read follows. "Fetch" then starts
// a collection of its own (a new session); cancelled, it keeps nothing open.
TEST(LiveValues, EndsCleanly) {
  enum class Way { Fetch, FetchThenCancel, ValuesOff, Destroy };
  for (const Way way : {Way::Fetch, Way::FetchThenCancel, Way::ValuesOff, Way::Destroy}) {
    for (const bool connected : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "way " << static_cast<int>(way) << ", "
                                        << (connected ? "connected" : "unconnected"));
      Live l(connected, {{"Speed"}});
      Harness& h = l.h;
      const std::size_t frames = h.socket.sent.size();
      switch (way) {
        case Way::Fetch:
        case Way::FetchThenCancel:
          h.Click();  // ends the live values, starts a collection
          EXPECT_TRUE(h.form->Collecting());
          break;
        case Way::ValuesOff:
          h.view.values = false;
          h.form->ValuesChoiceChanged();
          break;
        case Way::Destroy:
          h.form->FormDestroy();
          break;
      }
      EXPECT_FALSE(h.form->LiveValues());
      EXPECT_FALSE(h.liveTimer.Enabled());
      EXPECT_EQ(h.socket.state, FakeSocket::State::Closed);
      std::vector<int> after;
      for (std::size_t i = frames; i < h.socket.sent.size(); ++i)
        after.push_back(h.SentServices()[i]);
      EXPECT_EQ(after, connected ? (std::vector<int>{0x4E, 0x66}) : (std::vector<int>{0x66}));
      if (way == Way::ValuesOff) {
        const std::vector<std::string> status = h.Status();
        EXPECT_NE(std::find(status.begin(), status.end(), "Live values ended"), status.end());
      }
      // The scripted controller would close the old session's socket, already closed.
      h.closePending = false;
      if (way == Way::Fetch) {
        h.Run();
        EXPECT_EQ(h.socket.connectCalls, 2);
        EXPECT_EQ(Count(h.SentServices(), 0x65), 2);
        EXPECT_TRUE(h.form->LiveValues());
        continue;
      }
      if (way == Way::FetchThenCancel) {
        ASSERT_TRUE(h.steps.RunOne());  // connecting
        h.socket.AcceptConnection();
        h.Click();
        h.Run();
        EXPECT_EQ(h.form->Outcome()->outcome, fetch::CollectionOutcome::Cancelled);
        EXPECT_FALSE(h.form->LiveValues());
        EXPECT_EQ(h.socket.state, FakeSocket::State::Closed);
      }
      const std::size_t reads = ReadInstances(h.controller.requests).size();
      h.liveTimer.Fire();
      h.Run();
      EXPECT_EQ(ReadInstances(h.controller.requests).size(), reads);
    }
  }
}

// A round that fails: a reply that cannot be read, one that never comes, the socket lost. The
// line says why, the session ends, the timer stops, and the values of the round before stay.
TEST(LiveValues, AFailedRoundEndsTheSessionAndKeepsTheValues) {
  enum class Fault { BrokenReply, NoReply, SocketLost };
  struct Case {
    Fault fault;
    const char* line;
    bool unregisters;
  };
  const Case cases[] = {
      {Fault::BrokenReply, "", true},
      {Fault::NoReply, "Watchdog timeout", true},
      {Fault::SocketLost, "Connection to the controller lost", false},
  };
  for (const Case& c : cases) {
    for (const bool connected : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "fault " << static_cast<int>(c.fault) << ", "
                                        << (connected ? "connected" : "unconnected"));
      Live l(connected, {{"Speed"}, {"Count"}});
      Harness& h = l.h;
      ASSERT_EQ(Shown(*h.form, "Count"), "1");
      const auto answer = h.controller.override_;
      const auto embedded = h.controller.embeddedOverride;
      h.controller.override_ = [&](const Request& r) -> std::optional<ByteVec> {
        const bool read = IsRead(r) || (!r.embedded.empty() && IsRead(r.embedded.front()));
        if (!read) return answer(r);
        if (c.fault != Fault::BrokenReply) return ByteVec{};  // no answer
        // A whole frame of the other transport: it cannot be the reply.
        const ByteVec cip{0xCC, 0, 0, 0, 0xC4, 0, 1, 0, 0, 0};
        return r.command == 0x70 ? CipReply(0xCC, 0, ByteVec(cip.begin() + 4, cip.end()))
                                 : UnitDataReply(h.controller.toConnectionId, r.sequence, cip);
      };
      h.controller.embeddedOverride = [&](const Request& r) -> std::optional<ByteVec> {
        return embedded(r);
      };
      const std::size_t frames = h.socket.sent.size();
      h.liveTimer.Fire();
      h.Run();
      if (c.fault == Fault::NoReply) {
        ASSERT_TRUE(h.timer.Enabled());
        h.timer.Fire();
      } else if (c.fault == Fault::SocketLost) {
        h.socket.RemoteClose();
      }
      h.Run();
      EXPECT_FALSE(h.form->LiveValues());
      EXPECT_FALSE(h.liveTimer.Enabled());
      EXPECT_FALSE(h.timer.Enabled());
      EXPECT_EQ(h.socket.state, FakeSocket::State::Closed);
      const std::vector<std::string> status = h.Status();
      const auto ended = std::find(status.begin(), status.end(), "Live values ended");
      ASSERT_NE(ended, status.end());
      // The line before says why, in red (a broken reply: the reader's own words).
      ASSERT_NE(ended, status.begin());
      if (*c.line != '\0') {
        EXPECT_EQ(*(ended - 1), c.line);
      }
      EXPECT_EQ(h.view.status[static_cast<std::size_t>(ended - status.begin()) - 1].colour,
                Colour::Red);
      std::vector<int> after;  // the round's request left out
      for (std::size_t i = frames + 1; i < h.socket.sent.size(); ++i)
        after.push_back(h.SentServices()[i]);
      if (c.unregisters) {
        EXPECT_EQ(after, connected ? (std::vector<int>{0x4E, 0x66}) : (std::vector<int>{0x66}));
      } else {
        EXPECT_TRUE(after.empty());
      }
      // The collection stays complete and the last values stay.
      EXPECT_EQ(h.form->Outcome()->outcome, fetch::CollectionOutcome::Complete);
      EXPECT_EQ(h.view.ends.size(), 1u);
      EXPECT_EQ(Shown(*h.form, "Speed"), "42");
      EXPECT_EQ(Shown(*h.form, "Count"), "1");
    }
  }
}

// An array whose element rows are in view is read in part: the elements shown (the span of them
// when they are in view in two places), by an element segment and an element count; its rows
// elsewhere get no value. A row of the tag shown whole reads it whole.
TEST(LiveValues, AnArrayInViewIsReadInPart) {
  Live l(true, {{"Trend", 100, 12}});
  Harness& h = l.h;
  using Reads = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  EXPECT_EQ(l.plant.trendReads, (Reads{{100, 12}}));
  const auto element = [&](std::uint64_t e) {
    const values::Value* v = h.form->ElementValue("Trend", e);
    return v != nullptr ? views::ValueCell(*v) : "-";
  };
  EXPECT_EQ(element(100), "1000");
  EXPECT_EQ(element(111), "1110");
  EXPECT_EQ(element(99), "-");
  EXPECT_EQ(element(112), "-");

  struct Case {
    std::vector<fetch::TagInView> inView;
    Reads reads;
    std::uint64_t shown;  // an element that then has its value
  };
  const Case cases[] = {
      {{{"Trend", 0, 3}, {"Speed"}, {"Trend", 190, 10}}, {{0, 200}}, 195},
      {{{"Trend", 195, 30}}, {{195, 5}}, 199},  // cut at the array's end
      {{{"Trend", 50, 2}}, {{50, 2}}, 51},
      {{{"Trend"}, {"Trend", 7, 2}}, {{0, 200}}, 150},
  };
  for (const Case& c : cases) {
    l.plant.trendReads.clear();
    h.view.inView = c.inView;
    l.Tick();
    EXPECT_EQ(l.plant.trendReads, c.reads);
    EXPECT_EQ(element(c.shown), std::to_string(10 * c.shown));
  }
}

}  // namespace
}  // namespace varnex::testing
