// The session, the sequencer and the window's command, driven through the fake platform and the
// scripted controller: status lines with their colours and order, and the bytes on the wire.
#include <gtest/gtest.h>

#include "ScriptedController.h"

namespace varnex::testing {
namespace {

using fetch::CollectionOutcome;
using fetch::Colour;
using model::FetchCycle;

const Line kHalted{"Data collection halted", Colour::Red};

std::vector<std::string> EmptyControllerLines() {
  return {"Open TCP connection: 10.0.0.5",
          "TCP Connected",
          "Register session",
          "Register session success",
          "Check PLC present",
          "PLC present",
          "Fetch controller(global) tags",
          "Fetch instance ID: 00000000",
          "Fetch controller(global) tags complete",
          "Collection complete",
          "Unregister session",
          "TCP Closed"};
}

TEST(Session, EmptyControllerRunsToCompletion) {
  Harness h;
  h.Click();
  EXPECT_EQ(h.view.caption, "Cancel");
  h.Run();
  EXPECT_EQ(h.Status(), EmptyControllerLines());
  for (const Line& l : h.view.status)
    EXPECT_EQ(l.colour, Colour::Black) << l.text;
  EXPECT_EQ(h.view.caption, "Fetch");
  EXPECT_FALSE(h.form->Collecting());
  ASSERT_EQ(h.view.ends.size(), 1u);
  EXPECT_EQ(h.view.ends[0].outcome, CollectionOutcome::Complete);
  EXPECT_EQ(h.view.ends[0].step, FetchCycle::FCNoAction);  // the Tags tree step has run
  EXPECT_EQ(h.form->Outcome()->outcome, CollectionOutcome::Complete);
  // The session handle of the reply is the one unregistered.
  EXPECT_EQ(ByteVec(h.socket.sent.back().begin() + 4, h.socket.sent.back().begin() + 8),
            Hex("44 33 22 11"));
  // The controller closed the connection; the 500 ms watchdog still runs and, when it fires,
  // only switches itself off.
  EXPECT_TRUE(h.timer.Enabled());
  h.timer.Fire();
  EXPECT_FALSE(h.timer.Enabled());
  EXPECT_FALSE(h.view.watchdogShown);
  EXPECT_EQ(h.Status(), EmptyControllerLines());
  EXPECT_EQ(h.view.ends.size(), 1u);
  EXPECT_EQ(h.TagsTexts(), std::vector<std::string>{"Controller"});
  // No trace header is written when there is neither a program nor a template.
  for (const std::string& t : h.view.trace)
    EXPECT_NE(t, "Program tags");
}

TEST(Session, RegisterAndUnregisterBytes) {
  Harness h;
  h.Click();
  h.Run();
  ASSERT_GE(h.socket.sent.size(), 2u);
  EXPECT_EQ(h.socket.sent.front(),
            Hex("65 00 04 00 00 00 00 00 00 00 00 00 42 72 6F 76 61 6E 6B 20 00 00 00 00 01 00 "
                "00 00"));
  EXPECT_EQ(h.socket.sent.back(),
            Hex("66 00 00 00 44 33 22 11 00 00 00 00 42 72 6F 76 61 6E 6B 20 00 00 00 00"));
  EXPECT_EQ(h.timer.Interval(), fetch::kUnregisterWatchdogMs);
}

TEST(Session, PresenceCheckRequestIsTheSixtyBytesOfTheProtocol) {
  Harness h;
  h.Click();
  h.Run();
  ASSERT_GE(h.socket.sent.size(), 2u);
  EXPECT_EQ(h.socket.sent[1], Hex("6F 00 24 00 44 33 22 11 00 00 00 00 "
                                  "01 00 00 00 00 00 00 00 00 00 00 00 "
                                  "00 00 00 00 0A 00 02 00 00 00 00 00 "
                                  "B2 00 14 00 52 02 20 06 24 01 06 9A "
                                  "06 00 4B 02 20 6B 24 00 01 00 01 00"));
}

// How the RegisterSession reply is judged.
struct RegisterCase {
  const char* name;
  ByteVec reply;
  std::vector<Line> tail;  // status lines after "Register session"
  bool goesOn;
  std::string reason;  // of the halt
};

class RegisterReplies : public ::testing::TestWithParam<RegisterCase> {};

TEST_P(RegisterReplies, Judged) {
  const RegisterCase& c = GetParam();
  Harness h;
  h.controller.override_ = [&](const Request& r) -> std::optional<ByteVec> {
    if (r.command == 0x65) return c.reply;
    return std::nullopt;
  };
  h.Click();
  h.Run();
  const std::vector<Line> all = h.view.status;
  ASSERT_GE(all.size(), 3u + c.tail.size());
  EXPECT_EQ(all[2].text, "Register session");
  const std::vector<Line> tail(all.begin() + 3, all.begin() + 3 + static_cast<long>(c.tail.size()));
  EXPECT_EQ(tail, c.tail);
  ASSERT_TRUE(h.form->Outcome().has_value());
  const fetch::CollectionEnd& end = *h.form->Outcome();
  EXPECT_EQ(end.outcome == CollectionOutcome::Complete, c.goesOn);
  if (!c.goesOn) {
    EXPECT_EQ(all.size(), 3u + c.tail.size());
    EXPECT_EQ(end.outcome, CollectionOutcome::Halted);
    EXPECT_EQ(end.step, FetchCycle::FCRegisterSession);
    EXPECT_EQ(end.reason, c.reason);
    EXPECT_EQ(h.view.caption, "Fetch");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Session, RegisterReplies,
    ::testing::Values(
        RegisterCase{"StatusWithoutHandle",
                     RegisterReply(0, 105),
                     {{"Register session error: 105", Colour::Red}, kHalted, {"TCP Closed"}},
                     false,
                     "Register session error: 105"},
        RegisterCase{"SuccessWithoutHandle",
                     RegisterReply(0, 0),
                     {{"Register session success"}, kHalted, {"TCP Closed"}},
                     false,
                     "No session handle registered"},
        RegisterCase{"NotARegisterReply",
                     RegisterReply(0, 0, 0x6F),
                     {{"Register session error: unknown", Colour::Red}, kHalted, {"TCP Closed"}},
                     false,
                     "Register session error: unknown"},
        // A non-zero status with a handle writes the error and still goes on.
        RegisterCase{"StatusWithHandle",
                     RegisterReply(0x11223344, 1),
                     {{"Register session error: 1", Colour::Red}, {"Check PLC present"}},
                     true,
                     ""}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Session, WatchdogAtConnect) {
  Harness h;
  h.acceptConnections = false;
  h.Click();
  h.Run();
  EXPECT_TRUE(h.timer.Enabled());
  EXPECT_TRUE(h.view.watchdogShown);
  h.timer.Fire();
  EXPECT_EQ(h.view.status,
            (std::vector<Line>{
                {"Open TCP connection: 10.0.0.5"}, {"Watchdog timeout"}, {"TCP Closed"}, kHalted}));
  EXPECT_FALSE(h.timer.Enabled());
  EXPECT_EQ(h.view.caption, "Fetch");
  ASSERT_EQ(h.view.ends.size(), 1u);
  EXPECT_EQ(h.view.ends[0].outcome, CollectionOutcome::Halted);
  EXPECT_EQ(h.view.ends[0].reason, "Watchdog timeout");
  EXPECT_EQ(h.view.ends[0].step, FetchCycle::FCOpenConnection);
}

TEST(Session, CancelWhileWaitingClosesAndIgnoresTheLateReply) {
  Harness h;
  h.controller.StaySilentOn(0x4B);  // never answers the presence check
  h.Click();
  h.Run();
  EXPECT_EQ(h.view.StatusTexts().back(), "Check PLC present");
  h.Click();  // "Cancel"
  const std::vector<Line> tail(h.view.status.end() - 2, h.view.status.end());
  EXPECT_EQ(tail, (std::vector<Line>{kHalted, {"TCP Closed"}}));
  EXPECT_EQ(h.view.caption, "Fetch");
  EXPECT_FALSE(h.timer.Enabled());
  EXPECT_EQ(h.socket.closedNotifications, 1);
  ASSERT_EQ(h.view.ends.size(), 1u);
  EXPECT_EQ(h.view.ends[0].outcome, CollectionOutcome::Cancelled);
  EXPECT_EQ(h.view.ends[0].reason, "Cancelled by the operator");
  const std::size_t lines = h.view.status.size();
  h.socket.QueueReply(CipReply(0xCB, 0, {}));
  h.Run();
  EXPECT_EQ(h.view.status.size(), lines);
}

TEST(Session, SocketErrorHaltsWithoutClosingAndALateReplyIsStillHandled) {
  Harness h;
  h.controller.StaySilentOn(0x4B);
  h.Click();
  h.Run();
  h.socket.Fail(fetch::wsa::kConnectionReset);
  const std::vector<Line> tail(h.view.status.end() - 2, h.view.status.end());
  EXPECT_EQ(tail, (std::vector<Line>{{"Socket: 10054", Colour::Red}, kHalted}));
  EXPECT_TRUE(h.socket.Connected());
  h.socket.QueueReply(CipReply(0xCB, 0, {}));
  h.Run();
  EXPECT_EQ(h.view.status[h.view.status.size() - 1].text, "TCP Closed");
  EXPECT_NE(std::find(h.view.status.begin(), h.view.status.end(), Line{"PLC present"}),
            h.view.status.end());
  // The collection ended at the socket error, once, whatever the late reply did after.
  ASSERT_EQ(h.view.ends.size(), 1u);
  EXPECT_EQ(h.view.ends[0].outcome, CollectionOutcome::Halted);
  EXPECT_EQ(h.view.ends[0].reason, "Socket: 10054");
}

TEST(Session, AddressInUseIsIgnored) {
  Harness h;
  h.acceptConnections = false;
  h.Click();
  h.Run();
  h.socket.Fail(fetch::wsa::kAddressInUse);
  EXPECT_EQ(h.view.status.size(), 1u);
  EXPECT_TRUE(h.form->Collecting());
  EXPECT_TRUE(h.view.ends.empty());
}

TEST(Session, RefusedConnectionEndsTheCollectionAtOnce) {
  Harness h;
  h.acceptConnections = false;
  h.Click();
  h.Run();
  h.socket.Fail(fetch::wsa::kConnectionRefused);
  h.Run();
  EXPECT_EQ(h.view.status,
            (std::vector<Line>{
                {"Open TCP connection: 10.0.0.5"}, {"Socket: 10061", Colour::Red}, kHalted}));
  EXPECT_EQ(h.view.caption, "Fetch");
  EXPECT_FALSE(h.form->Collecting());
  EXPECT_FALSE(h.timer.Enabled());
}

TEST(Session, ConnectionLostBetweenAReplyAndTheNextStepHalts) {
  Harness h;
  h.controller.StaySilentOn(0x4B);
  h.Click();
  h.Run();
  // The controller answers, then drops the connection before the next step runs.
  h.socket.QueueReply(CipReply(0xCB, 0, {}));
  ASSERT_TRUE(h.socket.DeliverPiece(1 << 20));
  h.socket.RemoteClose();
  h.Run();
  const std::vector<Line> tail(h.view.status.end() - 3, h.view.status.end());
  EXPECT_EQ(tail,
            (std::vector<Line>{
                {"TCP Closed"}, {"Connection to the controller lost", Colour::Red}, kHalted}));
  EXPECT_EQ(h.view.caption, "Fetch");
  EXPECT_FALSE(h.form->Collecting());
  EXPECT_FALSE(h.timer.Enabled());
}

TEST(Session, RepliesSplitAnywhereGiveTheSameCollection) {
  Harness whole;
  whole.Click();
  whole.Run();
  for (std::size_t piece : {1u, 3u, 20u, 24u}) {
    SCOPED_TRACE(piece);
    Harness h;
    h.pieceSize = piece;
    h.Click();
    h.Run();
    EXPECT_EQ(h.view.status, whole.view.status);
    EXPECT_EQ(h.view.trace, whole.view.trace);
  }
}

// 20 + 8 and 24 + 4: nothing happens on the first part, and no byte is left behind to be taken as
// the start of the next reply.
TEST(Session, RegisterReplyInTwoParts) {
  for (std::size_t first : {20u, 24u}) {
    SCOPED_TRACE(first);
    Harness h;
    h.controller.StaySilentOnCommand(0x65);
    h.Click();
    h.Run();
    ByteVec reply = RegisterReply(0x11223344, 0);
    h.socket.QueueReply(ByteVec(reply.begin(), reply.begin() + static_cast<long>(first)));
    h.Run();
    EXPECT_EQ(h.view.StatusTexts().back(), "Register session");
    h.controller.override_ = nullptr;
    h.socket.QueueReply(ByteVec(reply.begin() + static_cast<long>(first), reply.end()));
    h.Run();
    EXPECT_EQ(h.Status(), EmptyControllerLines());
  }
}

TEST(Session, BytesAfterUnregisterAreHeldNotEvaluated) {
  Harness h;
  h.controller.closeOnUnregister = false;
  h.Click();
  h.Run();
  const std::size_t lines = h.view.status.size();
  EXPECT_EQ(h.view.StatusTexts().back(), "Unregister session");
  h.socket.QueueReply(CipReply(0xD5, 0, SymbolEntryBytes({1, "X", 0xC4, {}})));
  h.Run();
  EXPECT_EQ(h.view.status.size(), lines);
  EXPECT_TRUE(h.form->Tags().empty());
  EXPECT_EQ(h.socket.Unread(), 0u);  // taken from the socket all the same
  // The Tags tree is built, but the collection ends only when the connection is closed.
  EXPECT_EQ(h.TagsTexts(), std::vector<std::string>{"Controller"});
  EXPECT_TRUE(h.view.ends.empty());
  // The 500 ms watchdog only closes the connection.
  h.timer.Fire();
  EXPECT_EQ(h.view.StatusTexts().back(), "TCP Closed");
  EXPECT_EQ(h.view.status.size(), lines + 1);
  EXPECT_FALSE(h.timer.Enabled());
  ASSERT_EQ(h.view.ends.size(), 1u);
  EXPECT_EQ(h.view.ends[0].outcome, CollectionOutcome::Complete);
}

// The controller drops the connection after the last reply, before the session is unregistered:
// nothing is left to unregister, but the result is complete and the Tags tree is built.
TEST(Session, ConnectionClosedBeforeUnregisterStillBuildsTheTagsTree) {
  Harness h;
  h.controller.StaySilentOn(0x55);
  h.Click();
  h.Run();
  h.socket.QueueReply(CipReply(0xD5, 0, SymbolEntryBytes({1, "Counter1", 0xC4, {}})));
  ASSERT_TRUE(h.socket.DeliverPiece(1 << 20));
  h.socket.RemoteClose();
  h.Run();
  const std::vector<std::string> s = h.Status();
  ASSERT_GE(s.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(s.end() - 3, s.end()),
            (std::vector<std::string>{"Fetch controller(global) tags complete",
                                      "Collection complete", "TCP Closed"}));
  EXPECT_EQ(h.TagsTexts(), (std::vector<std::string>{"Controller", "  Counter1--C4"}));
  // Ends complete when the Tags tree step runs, the connection being gone already.
  ASSERT_EQ(h.view.ends.size(), 1u);
  EXPECT_EQ(h.view.ends[0].outcome, CollectionOutcome::Complete);
  EXPECT_EQ(h.view.ends[0].step, FetchCycle::FCNoAction);
  EXPECT_EQ(h.view.caption, "Fetch");
  EXPECT_FALSE(h.timer.Enabled());
}

// The controller closes the connection right after UnRegisterSession, before the Tags tree step
// runs: the collection ends complete once the tree is built, not at the close.
TEST(Session, CloseBeforeTheTagsTreeStepEndsCompleteAfterIt) {
  Harness h;
  h.Click();
  while (h.Status().empty() || h.Status().back() != "Unregister session")
    ASSERT_EQ(h.Run(1), 1);
  h.closePending = false;
  h.socket.RemoteClose();
  EXPECT_EQ(h.Status().back(), "TCP Closed");
  EXPECT_TRUE(h.view.ends.empty());
  EXPECT_TRUE(h.TagsTexts().empty());
  h.Run();
  EXPECT_EQ(h.TagsTexts(), std::vector<std::string>{"Controller"});
  ASSERT_EQ(h.view.ends.size(), 1u);
  EXPECT_EQ(h.view.ends[0].outcome, CollectionOutcome::Complete);
  EXPECT_EQ(h.view.ends[0].reason, "Collection complete");
  EXPECT_EQ(h.Status(), EmptyControllerLines());
}

TEST(Session, ReplyLargerThanTheHoldingBufferHalts) {
  Harness h;
  h.controller.override_ = [](const Request& r) -> std::optional<ByteVec> {
    if (r.service == 0x55) return CipReply(0xD5, 0, ByteVec(2100, 0));
    return std::nullopt;
  };
  h.Click();
  h.Run();
  const std::vector<Line> tail(h.view.status.end() - 3, h.view.status.end());
  EXPECT_EQ(tail,
            (std::vector<Line>{{"Reply too large for the receive buffer: 2144 bytes", Colour::Red},
                               kHalted,
                               {"TCP Closed"}}));
}

TEST(Session, SecondFetchClearsPanesAndStructuresButKeepsTheTagsTree) {
  Harness h;
  h.controller.controllerTags = {{1, "Counter1", 0xC4, {}}};
  h.Click();
  h.Run();
  ASSERT_EQ(h.TagsTexts(), (std::vector<std::string>{"Controller", "  Counter1--C4"}));
  h.acceptConnections = false;
  h.Click();
  h.Run();
  EXPECT_EQ(h.Status(), std::vector<std::string>{"Open TCP connection: 10.0.0.5"});
  EXPECT_TRUE(h.view.trace.empty());
  EXPECT_TRUE(h.form->Tags().empty());
  EXPECT_EQ(h.TagsTexts(), (std::vector<std::string>{"Controller", "  Counter1--C4"}));
  EXPECT_FALSE(h.form->Outcome().has_value());  // the first collection's end is not this one's
  // The sender context starts again at 1: the presence check of the second collection carries 1.
  const std::size_t sentBefore = h.socket.sent.size();
  h.socket.AcceptConnection();
  h.Run();
  ASSERT_GT(h.socket.sent.size(), sentBefore + 1);
  const ByteVec& presence = h.socket.sent[sentBefore + 1];
  EXPECT_EQ(Decode(presence).service, 0x4B);
  EXPECT_EQ(ByteVec(presence.begin() + 12, presence.begin() + 20), Hex("01 00 00 00 00 00 00 00"));
}

TEST(Sequencer, StepNames) {
  EXPECT_EQ(fetch::FetchStepName(FetchCycle::FCLoadTagsTree), "Unknown step");
  EXPECT_EQ(fetch::FetchStepName(FetchCycle::FCCloseConnection), "Close TCP connection");
  EXPECT_EQ(fetch::FetchStepName(FetchCycle::FCFetchTemplateMembers),
            "Fetch template members and data types");
  EXPECT_EQ(fetch::FetchStepName(-1), "Unknown step");
}

// A step message that arrives while no step is current (before any collection, and after one
// has ended) does nothing.
TEST(Sequencer, StepMessagesInTheIdleStepDoNothing) {
  Harness h;
  h.steps.Post();
  h.Run();
  EXPECT_TRUE(h.view.status.empty());
  EXPECT_TRUE(h.socket.sent.empty());
  h.Click();
  h.Run();
  const std::size_t lines = h.view.status.size();
  const std::size_t sent = h.socket.sent.size();
  h.steps.Post();
  h.Run();
  EXPECT_EQ(h.view.status.size(), lines);
  EXPECT_EQ(h.socket.sent.size(), sent);
}

TEST(Sequencer, SenderContextCountsAndCarries) {
  std::int64_t counter = 4294967295;
  EXPECT_EQ(fetch::NextSenderContext(counter), 4294967295u);
  EXPECT_EQ(counter, 4294967296);
}

TEST(Window, MakerLinkOpensTheSite) {
  Harness h;
  h.form->LinkLabel1Click();
  ASSERT_EQ(h.view.openedUrls.size(), 1u);
  EXPECT_TRUE(h.view.status.empty());
}

TEST(Window, DestroyWritesNoStatusLine) {
  Harness h;
  h.controller.StaySilentOn(0x4B);
  h.Click();
  h.Run();
  const std::size_t lines = h.view.status.size();
  h.form->FormDestroy();
  EXPECT_EQ(h.view.status.size(), lines);
  EXPECT_FALSE(h.socket.Connected());
}

}  // namespace
}  // namespace varnex::testing
