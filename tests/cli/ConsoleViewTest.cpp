// The console view: status lines on a terminal and on a file, the trace, the inputs it hands the
// window logic, and how it tells a finished collection from one still running.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/ConsoleView.h"
#include "fetch/TmnForm.h"

namespace varnex::cli {
namespace {

using fetch::Colour;
using fetch::Pane;
using model::FetchCycle;

void Status(ConsoleView& v, const std::string& text, Colour colour = Colour::Black) {
  v.AppendLine(Pane::Status, text, colour);
}

// The same lines, with one template line that later pages rewrite twice.
void WriteSample(ConsoleView& v) {
  Status(v, "Fetch template members");
  Status(v, "Fetch template members ID: 02DA");
  v.RewriteLastStatusLine(v.LastStatusLine() + ".");
  v.RewriteLastStatusLine(v.LastStatusLine() + ".");
  Status(v, "Template 02DA: broken", Colour::Red);
  Status(v, "Data collection halted", Colour::Red);
  v.Finish();
}

TEST(ConsoleViewTest, TerminalShowsRedInColourAndRewritesInPlace) {
  std::ostringstream err;
  ConsoleView v(&err, true, nullptr);
  WriteSample(v);
  EXPECT_EQ(err.str(),
            "Fetch template members\n"
            "Fetch template members ID: 02DA"
            "\r\x1b[2KFetch template members ID: 02DA."
            "\r\x1b[2KFetch template members ID: 02DA..\n"
            "\x1b[31mTemplate 02DA: broken\x1b[0m\n"
            "\x1b[31mData collection halted\x1b[0m\n");
}

TEST(ConsoleViewTest, FileGetsPrefixedErrorsAndEachLineOnceInItsFinalForm) {
  std::ostringstream err;
  ConsoleView v(&err, false, nullptr);
  WriteSample(v);
  EXPECT_EQ(err.str(),
            "Fetch template members\n"
            "Fetch template members ID: 02DA..\n"
            "error: Template 02DA: broken\n"
            "error: Data collection halted\n");
  // Whatever went to stderr, the pane itself holds the lines as rewritten.
  const std::vector<StatusLine>& lines = v.StatusLines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1].text, "Fetch template members ID: 02DA..");
  EXPECT_FALSE(lines[1].red);
  EXPECT_TRUE(lines[3].red);
}

TEST(ConsoleViewTest, FileShowsOtherLinesAtOnce) {
  std::ostringstream err;
  ConsoleView v(&err, false, nullptr);
  Status(v, "Fetch instance ID: 00000000");
  EXPECT_EQ(err.str(), "Fetch instance ID: 00000000\n");  // not held back while a reply is awaited
  Status(v, "Fetch template members ID: 0F83");
  EXPECT_EQ(err.str(), "Fetch instance ID: 00000000\n");
  v.Finish();
  EXPECT_EQ(err.str(), "Fetch instance ID: 00000000\nFetch template members ID: 0F83\n");
  // A line rewritten after it was shown cannot be taken back: the new form follows.
  Status(v, "TCP Closed");
  v.RewriteLastStatusLine("TCP Closed.");
  v.Finish();
  EXPECT_EQ(err.str(),
            "Fetch instance ID: 00000000\nFetch template members ID: 0F83\nTCP Closed\n"
            "TCP Closed.\n");
}

TEST(ConsoleViewTest, QuietKeepsThePaneAndTraceGoesToItsStream) {
  std::ostringstream trace;
  ConsoleView v(nullptr, false, &trace);
  WriteSample(v);
  v.AppendLine(Pane::Trace, "4C 00 ", Colour::Black);
  v.AppendLine(Pane::Trace, "", Colour::Black);
  EXPECT_EQ(v.StatusLines().size(), 4u);
  EXPECT_EQ(trace.str(), "4C 00 \n\n");
  v.ClearPane(Pane::Status);
  EXPECT_TRUE(v.StatusLines().empty());
  EXPECT_EQ(v.LastStatusLine(), "");
}

// The ends of a collection, as the window logic writes them.
TEST(ConsoleViewTest, OutcomeFollowsTheLogic) {
  struct Event {
    enum Kind { Line, RedLine, Caption, TagsTreeBuilt } kind;
    std::string text;
  };
  struct Case {
    std::string name;
    std::vector<Event> events;
    FetchCycle step;
    Outcome outcome;
  };
  const Event complete{Event::Line, "Collection complete"};
  const Event fetchCaption{Event::Caption, "Fetch"};
  const Event unregister{Event::Line, "Unregister session"};
  const Event closed{Event::Line, "TCP Closed"};
  const Event built{Event::TagsTreeBuilt, ""};
  const Event halted{Event::RedLine, "Data collection halted"};
  const std::vector<Case> table = {
      {"just started",
       {{Event::Line, "Open TCP connection: 127.0.0.1"}},
       FetchCycle::FCOpenConnection,
       Outcome::Running},
      {"complete, tree built, closed by the watchdog",
       {complete, fetchCaption, unregister, built, closed},
       FetchCycle::FCNoAction,
       Outcome::Complete},
      {"closed by the controller before the tree step ran",
       {complete, fetchCaption, unregister, closed, built},
       FetchCycle::FCNoAction,
       Outcome::Complete},
      {"tree built, connection still open",
       {complete, fetchCaption, unregister, built},
       FetchCycle::FCNoAction,
       Outcome::Running},
      {"closed, tree step still to run",
       {complete, fetchCaption, unregister, closed},
       FetchCycle::FCLoadTagsTree,
       Outcome::Running},
      {"a closed connection before the end does not count",
       {closed, complete, fetchCaption, unregister, built},
       FetchCycle::FCNoAction,
       Outcome::Running},
      {"complete, unregister step still to run",
       {complete},
       FetchCycle::FCUnRegisterSession,
       Outcome::Running},
      {"the unregister step found no connection: the tree is built all the same",
       {closed, complete, fetchCaption, built},
       FetchCycle::FCNoAction,
       Outcome::Complete},
      {"halted",
       {{Event::Line, "Watchdog timeout"}, closed, halted},
       FetchCycle::FCFetchTemplateSize,
       Outcome::Halted},
      {"halted after unregistering",
       {complete, fetchCaption, unregister, halted},
       FetchCycle::FCLoadTagsTree,
       Outcome::Halted},
      {"the halt text in black is not the halt",
       {{Event::Line, "Data collection halted"}},
       FetchCycle::FCFetchControllerTags,
       Outcome::Running},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    ConsoleView v(nullptr, false, nullptr);
    int changes = 0;
    v.SetOnChange([&] { ++changes; });
    for (const Event& e : c.events) {
      switch (e.kind) {
        case Event::Line:
          Status(v, e.text);
          break;
        case Event::RedLine:
          Status(v, e.text, Colour::Red);
          break;
        case Event::Caption:
          v.SetButtonCaption(e.text);
          break;
        case Event::TagsTreeBuilt:
          v.BeginTreeUpdate(fetch::TreeKind::Tags);
          v.EndTreeUpdate(fetch::TreeKind::Tags);
          break;
      }
    }
    EXPECT_EQ(v.CurrentOutcome(c.step), c.outcome);
    EXPECT_EQ(changes, static_cast<int>(c.events.size()));
    // A new collection starts from a clean slate.
    v.ClearPane(Pane::Status);
    EXPECT_EQ(v.CurrentOutcome(c.step), Outcome::Running);
  }
}

// The window logic reads the command line's inputs through the view as it reads its boxes.
class NullSocket : public fetch::ISocket {
 public:
  void SetEvents(fetch::ISocketEvents*) override {}
  void SetRemote(const std::string& a, const std::string& p) override {
    address = a;
    port = p;
  }
  void SetLocalAddress(const std::string& a) override { local = a; }
  void Connect() override {}
  bool Connected() const override { return false; }
  std::string AddressText() const override { return address; }
  void Send(std::span<const std::uint8_t>) override {}
  int Receive(std::span<std::uint8_t>) override { return 0; }
  void Abort() override {}
  void Close() override {}
  int LastError() const override { return 0; }
  std::string address, port, local;
};
class NullTimer : public fetch::ITimer {
 public:
  void SetHandler(std::function<void()>) override {}
  void SetInterval(int ms) override { interval = ms; }
  int Interval() const override { return interval; }
  void SetEnabled(bool e) override { enabled = e; }
  bool Enabled() const override { return enabled; }
  int interval = 0;
  bool enabled = false;
};
class NullSteps : public fetch::IStepQueue {
 public:
  void SetHandler(std::function<void()>) override {}
  void Post() override { ++posted; }
  int posted = 0;
};

TEST(ConsoleViewTest, WindowLogicTakesTheCommandLineInputs) {
  const auto noAdapters = [] { return std::optional<workstation::AdapterTable>(); };
  struct Case {
    std::vector<int> path;
    std::optional<std::string> nic;
    std::array<std::int32_t, 8> thePath;
  };
  const std::vector<Case> table = {
      {{1, 0}, {}, {1, 0, -1, -1, -1, -1, -1, -1}},
      {{4}, "127.0.0.2", {4, -1, -1, -1, -1, -1, -1, -1}},
      {{1, 2, 3, 4, 5, 6, 7, 255}, "10.1.2.3", {1, 2, 3, 4, 5, 6, 7, 255}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.thePath[0]);
    ConsoleView v(nullptr, false, nullptr);
    NullSocket socket;
    NullTimer timer;
    NullSteps steps;
    fetch::FormOptions formOptions;
    formOptions.adapters = noAdapters;
    fetch::TmnForm form(v, socket, timer, steps, formOptions);
    form.FormCreate();
    Options o;
    o.host = "plc.example";
    o.port = 2222;
    o.path = c.path;
    o.nic = c.nic;
    v.SetInputs(o);
    form.FetchButtonClick();
    EXPECT_FALSE(form.abortFetch);
    EXPECT_FALSE(v.Rejection().has_value());
    EXPECT_EQ(v.ButtonCaption(), "Cancel");
    EXPECT_EQ(form.fetchStep, FetchCycle::FCOpenConnection);
    EXPECT_EQ(form.thePath, c.thePath);
    EXPECT_EQ(form.bindAddress, c.nic.value_or(""));
    EXPECT_EQ(socket.address, "plc.example");
    EXPECT_EQ(socket.port, "2222");
    EXPECT_EQ(socket.local, c.nic.value_or(""));
    form.FormDestroy();
  }
}

}  // namespace
}  // namespace varnex::cli
