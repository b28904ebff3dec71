// varnex-fleet's plain part: the inventory, the states, the result lines, the exit status and the
// job limit, without a socket.
#include "fleet/Fleet.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "fleet/Options.h"

namespace varnex::fleet {
namespace {

cip::Result<std::vector<Target>> Parse(const std::string& text) {
  std::istringstream in(text);
  return ParseInventory(in, {1, 0});
}

TEST(FleetInventoryTest, ReadsAddressesRoutesNamesAndSkipsComments) {
  const auto targets = Parse(
      "# the press shop\n"
      "\n"
      "10.1.2.3\n"
      "  10.1.2.4   1,3   Press 4 # the new one\n"
      "10.1.2.5 Line five\n"
      "plc-line6.plant 1,1,2,10\r\n"
      "10.1.2.7 2 slot two\n");
  ASSERT_TRUE(targets) << targets.Error();
  ASSERT_EQ(targets->size(), 5u);
  const std::vector<Target> expected = {
      {"10.1.2.3", {1, 0}, "", 3},          {"10.1.2.4", {1, 3}, "Press 4", 4},
      {"10.1.2.5", {1, 0}, "Line five", 5}, {"plc-line6.plant", {1, 1, 2, 10}, "", 6},
      {"10.1.2.7", {2}, "slot two", 7},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((*targets)[i].address, expected[i].address);
    EXPECT_EQ((*targets)[i].route, expected[i].route);
    EXPECT_EQ((*targets)[i].name, expected[i].name);
    EXPECT_EQ((*targets)[i].line, expected[i].line);
  }
}

TEST(FleetInventoryTest, TheFirstBadLineFailsTheWholeInventoryByItsNumber) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"10.0.0.1\n10.0.0.2 1,x\n", "line 2: route '1,x': 'x' is not a route path byte (0 to 255)"},
      {"10.0.0.1 1,256\n", "line 1: route '1,256': '256' is not a route path byte (0 to 255)"},
      {"# c\n10.0.0.1 1,0,1,0,1,0,1,0,1\n", "line 2: route '1,0,1,0,1,0,1,0,1' has more than 8"},
      {"10.0.0.1 1,,0\n", "line 1: route '1,,0': '' is not a route path byte"},
      {"\n\n10.0.0.300\n", "line 3: '10.0.0.300' is not an IPv4 address or host name"},
      {"10.0.0.1\n-x\n", "line 2: '-x' is not an IPv4 address or host name"},
      {"10.0.0.1\nplc;rm 1,0\n", "line 2: 'plc;rm' is not an IPv4 address or host name"},
      {"10.0.0.1 1,0 a\n10.0.0.2\n10.0.0.1 1,0 b\n",
       "line 3: 10.0.0.1 over route 1,0 is already on line 1"},
      {"10.0.0.1\n10.0.0.1 1,0\n", "line 2: 10.0.0.1 over route 1,0 is already on line 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto targets = Parse(c.text);
    ASSERT_FALSE(targets);
    EXPECT_EQ(targets.Error().rfind(c.message, 0), 0u) << targets.Error();
  }
  // The same address over two routes is two controllers.
  EXPECT_TRUE(Parse("10.0.0.1 1,0\n10.0.0.1 1,1\n"));
}

TEST(FleetInventoryTest, ARangeNamesEachHost) {
  const auto targets = TargetsOfRange("10.0.0.0/30", {1, 2});
  ASSERT_TRUE(targets);
  ASSERT_EQ(targets->size(), 2u);
  EXPECT_EQ((*targets)[0].address, "10.0.0.1");
  EXPECT_EQ((*targets)[1].address, "10.0.0.2");
  EXPECT_EQ((*targets)[1].route, (std::vector<int>{1, 2}));
  EXPECT_FALSE(TargetsOfRange("10.0.0.9-10.0.0.1", {1, 0}));
}

// ---- States

fetch::CollectionEnd Ended(fetch::CollectionOutcome outcome, const std::string& reason) {
  return {outcome, reason, model::FetchCycle::FCNoAction};
}

diff::Difference Diff(diff::Difference::Change change, const std::string& name) {
  diff::Difference d;
  d.change = change;
  d.name = name;
  if (change != diff::Difference::Change::Added) d.before = "DINT";
  if (change != diff::Difference::Change::Removed) d.after = "REAL";
  return d;
}

TEST(FleetStateTest, EachEndAndFindingGivesItsState) {
  using Outcome_ = fetch::CollectionOutcome;
  fetch::RememberedFindings shown;
  shown.shownFromMemory = true;
  fetch::RememberedFindings fresh;
  fresh.remembered = true;
  fetch::RememberedFindings changed = fresh;
  changed.compared = true;
  changed.differences = {
      Diff(diff::Difference::Change::Added, "A"), Diff(diff::Difference::Change::Added, "B"),
      Diff(diff::Difference::Change::Removed, "C"), Diff(diff::Difference::Change::Changed, "D")};
  fetch::RememberedFindings movedButSame = fresh;  // the version moved, nothing differs
  movedButSame.compared = true;
  fetch::RememberedFindings coldSame = movedButSame;  // --cold, the same version
  coldSame.sameVersion = true;
  fetch::RememberedFindings coldDifferent = changed;  // --cold, same version, a table that differs
  coldDifferent.sameVersion = true;
  fetch::RememberedFindings noVersion;
  noVersion.notRemembered =
      "Tag table version: download in progress, or no tag-table version "
      "object (0x05)";
  struct Case {
    const char* name;
    fetch::CollectionEnd end;
    bool tcp;
    fetch::RememberedFindings findings;
    State state;
    std::string reason;
  };
  const Case cases[] = {
      {"shown from memory", Ended(Outcome_::Complete, "Collection complete"), true, shown,
       State::Unchanged, ""},
      {"first visit", Ended(Outcome_::Complete, "Collection complete"), true, fresh, State::New,
       ""},
      {"version moved", Ended(Outcome_::Complete, "Collection complete"), true, changed,
       State::Changed, ""},
      {"version moved, same table", Ended(Outcome_::Complete, "Collection complete"), true,
       movedButSame, State::Changed, ""},
      {"read in full, same", Ended(Outcome_::Complete, "Collection complete"), true, coldSame,
       State::Unchanged, ""},
      {"read in full, differs", Ended(Outcome_::Complete, "Collection complete"), true,
       coldDifferent, State::Changed, ""},
      {"no version", Ended(Outcome_::Complete, "Collection complete"), true, noVersion,
       State::Failed, noVersion.notRemembered},
      {"refused",
       Ended(Outcome_::Halted, "Socket: 10061"),
       false,
       {},
       State::Unreachable,
       "Socket: 10061 (connection refused)"},
      {"no answer to connect",
       Ended(Outcome_::Halted, "Watchdog timeout"),
       false,
       {},
       State::Unreachable,
       "Watchdog timeout"},
      {"silent after connect",
       Ended(Outcome_::Halted, "Watchdog timeout"),
       true,
       {},
       State::Unreachable,
       "Watchdog timeout"},
      {"broken reply", Ended(Outcome_::Halted, "Wrong service code response: 01"), true, shown,
       State::Failed, "Wrong service code response: 01"},
      {"reset while reading",
       Ended(Outcome_::Halted, "Socket: 10054"),
       true,
       {},
       State::Failed,
       "Socket: 10054 (connection reset by the controller)"},
      {"cancelled",
       Ended(Outcome_::Cancelled, "Cancelled by the operator"),
       true,
       {},
       State::Failed,
       "Cancelled by the operator"},
  };
  const Target target{"10.0.0.1", {1, 0}, "Press", 1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckEnd end{c.end, c.tcp, 7, 0.5};
    const Outcome o = Classify(target, end, c.findings);
    EXPECT_EQ(StateName(o.state), StateName(c.state));
    if (c.reason.find("Socket: 10054") == 0)
      EXPECT_EQ(o.reason.rfind("Socket: 10054 (", 0), 0u) << o.reason;
    else
      EXPECT_EQ(o.reason, c.reason);
  }
  const Outcome o =
      Classify(target, {Ended(Outcome_::Complete, "Collection complete"), true, 7, 1}, changed);
  EXPECT_EQ(o.added, 2u);
  EXPECT_EQ(o.removed, 1u);
  EXPECT_EQ(o.changed, 1u);
  EXPECT_EQ(o.differences,
            (std::vector<std::string>{"+ A  REAL", "+ B  REAL", "- C  DINT", "~ D  DINT -> REAL"}));
}

TEST(FleetStateTest, DifferencesAreCutAtTwentyLinesButAllAreCounted) {
  fetch::RememberedFindings findings;
  findings.remembered = findings.compared = true;
  for (int i = 0; i < 25; ++i)
    findings.differences.push_back(Diff(diff::Difference::Change::Added, "T" + std::to_string(i)));
  const Outcome o =
      Classify({"10.0.0.1", {1, 0}, "", 0},
               {Ended(fetch::CollectionOutcome::Complete, ""), true, 30, 1}, findings);
  EXPECT_EQ(o.added, 25u);
  ASSERT_EQ(o.differences.size(), kMaxDifferenceLines);
  EXPECT_EQ(o.differences.back(), "+ T19  REAL");
}

// ---- Lines

Outcome ChangedOutcome() {
  Outcome o;
  o.target = {"10.0.0.1", {1, 3}, "Press \"4\", east", 2};
  o.identity = model::ControllerIdentity{1, 14, 92, 33, 11, 0xC0FFEE, "Line\x01 4"};
  o.state = State::Changed;
  o.tags = 201;
  o.added = 1;
  o.differences = {"+ OnlineEdit1  DINT"};
  o.seconds = 0.25;
  return o;
}

TEST(FleetLineTest, JsonLinesCarryEveryFieldWithItsType) {
  std::ostringstream out;
  WriteOutcome(out, Format::Jsonl, ChangedOutcome());
  Outcome failed;
  failed.target = {"10.0.0.2", {1, 0}, "", 3};
  failed.state = State::Unreachable;
  failed.reason = "Watchdog timeout";
  WriteOutcome(out, Format::Jsonl, failed);
  std::istringstream lines(out.str());
  std::string first, second, more;
  ASSERT_TRUE(std::getline(lines, first));
  ASSERT_TRUE(std::getline(lines, second));
  EXPECT_FALSE(std::getline(lines, more));

  const auto a = nlohmann::json::parse(first);
  std::vector<std::string> keys;
  for (const auto& item : a.items())
    keys.push_back(item.key());
  std::sort(keys.begin(), keys.end());
  std::vector<std::string> expected = {
      "address", "route", "name",    "productName", "serialNumber", "revision", "state",
      "tags",    "added", "removed", "changed",     "differences",  "seconds",  "reason"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(a["route"], "1,3");
  EXPECT_EQ(a["name"], "Press \"4\", east");
  EXPECT_EQ(a["productName"], "Line? 4");
  EXPECT_EQ(a["serialNumber"], "00C0FFEE");
  EXPECT_EQ(a["revision"], "33.11");
  EXPECT_EQ(a["state"], "changed");
  EXPECT_EQ(a["tags"], 201);
  EXPECT_EQ(a["added"], 1);
  EXPECT_EQ(a["differences"], nlohmann::json::array({"+ OnlineEdit1  DINT"}));
  EXPECT_DOUBLE_EQ(a["seconds"].get<double>(), 0.25);
  EXPECT_TRUE(a["reason"].is_null());

  const auto b = nlohmann::json::parse(second);
  EXPECT_EQ(b["state"], "unreachable");
  EXPECT_TRUE(b["productName"].is_null());
  EXPECT_TRUE(b["serialNumber"].is_null());
  EXPECT_EQ(b["reason"], "Watchdog timeout");
}

TEST(FleetLineTest, CsvQuotesFieldsThatNeedIt) {
  std::ostringstream out;
  WriteHeader(out, Format::Csv);
  WriteOutcome(out, Format::Csv, ChangedOutcome());
  EXPECT_EQ(out.str(),
            "address,route,name,productName,serialNumber,revision,state,tags,added,removed,"
            "changed,seconds,reason\n"
            "10.0.0.1,\"1,3\",\"Press \"\"4\"\", east\",Line? 4,00C0FFEE,33.11,changed,201,1,0,0,"
            "0.250,\n");
}

TEST(FleetLineTest, TextShowsTheDifferencesUnderTheLine) {
  std::ostringstream out;
  WriteOutcome(out, Format::Text, ChangedOutcome());
  EXPECT_EQ(out.str(),
            "10.0.0.1 1,3 (Press \"4\", east): changed, Line? 4 00C0FFEE rev 33.11, 1 added, 0 "
            "removed, 0 changed (0.250 s)\n"
            "    + OnlineEdit1  DINT\n");
}

// ---- Summary and exit status

TEST(FleetSummaryTest, ExitStatusFollowsTheWorstState) {
  struct Case {
    std::vector<State> states;
    std::size_t notChecked;
    int status;
  };
  const Case cases[] = {
      {{}, 0, 0},
      {{State::Unchanged, State::New}, 0, 0},
      {{State::Unchanged, State::Changed, State::New}, 0, 1},
      {{State::Changed, State::Unreachable}, 0, 2},
      {{State::Unchanged, State::Failed}, 0, 2},
      {{State::Unchanged}, 3, 2},
  };
  for (const Case& c : cases) {
    Summary summary;
    for (const State state : c.states)
      summary.Add(state);
    summary.notChecked = c.notChecked;
    EXPECT_EQ(ExitStatus(summary), c.status) << SummaryLine(summary);
  }
  Summary summary;
  summary.Add(State::Unchanged);
  summary.Add(State::Unchanged);
  summary.Add(State::Failed);
  summary.seconds = 1.5;
  EXPECT_EQ(SummaryLine(summary),
            "3 controllers: 2 unchanged, 0 changed, 0 new, 0 unreachable, 1 failed in 1.500 s");
  summary.notChecked = 4;  // Ctrl-C came first
  EXPECT_EQ(SummaryLine(summary),
            "7 controllers: 2 unchanged, 0 changed, 0 new, 0 unreachable, "
            "1 failed, 4 not checked in 1.500 s");
}

// ---- Jobs

TEST(FleetJobsTest, JobsFitTheLimitOnOpenFiles) {
  struct Case {
    std::size_t wanted;
    std::uint64_t soft, hard;
    std::size_t jobs;
    std::optional<std::uint64_t> newSoft;
  };
  const Case cases[] = {
      {64, 1024, 1024, 64, std::nullopt},  // room enough
      {64, 64, 4096, 64, 96},              // the soft limit raised as far as needed
      {64, 40, 40, 8, std::nullopt},       // no room to raise: fewer jobs
      {64, 40, 60, 28, 60},                // raised to the hard limit, and fewer jobs
      {64, 20, 20, 1, std::nullopt},       // never fewer than one
      {5000, 1024, UINT64_MAX, 5000, 5032},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.wanted) + " " + std::to_string(c.soft) + " " +
                 std::to_string(c.hard));
    const JobLimit limit = FitJobs(c.wanted, c.soft, c.hard);
    EXPECT_EQ(limit.jobs, c.jobs);
    EXPECT_EQ(limit.newSoftLimit, c.newSoft);
  }
}

TEST(FleetJobsTest, AtMostJobsRunAtOnceAndEveryOneStartsInOrder) {
  JobQueue queue(5, 2);
  std::vector<std::size_t> started;
  while (const auto next = queue.Next())
    started.push_back(*next);
  EXPECT_EQ(started, (std::vector<std::size_t>{0, 1}));
  queue.Finished();
  while (const auto next = queue.Next())
    started.push_back(*next);
  EXPECT_EQ(started, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(queue.Running(), 2u);
  queue.StopStarting();  // Ctrl-C
  EXPECT_FALSE(queue.Next());
  queue.Finished();
  EXPECT_FALSE(queue.Done());
  queue.Finished();
  EXPECT_TRUE(queue.Done());
  EXPECT_EQ(queue.Started(), 3u);
}

// ---- Options

TEST(FleetOptionsTest, RowsParseAndRefuse) {
  const auto ok = ParseOptions({"-j", "8", "--format=jsonl", "--path", "1,2", "--cold",
                                "--cache-dir", "/tmp/x", "--range", "10.0.0.0/30", "plant.txt"});
  ASSERT_TRUE(ok) << ok.Error();
  EXPECT_EQ(ok->jobs, 8);
  EXPECT_EQ(ok->format, Format::Jsonl);
  EXPECT_EQ(ok->route, (std::vector<int>{1, 2}));
  EXPECT_TRUE(ok->cold);
  EXPECT_EQ(ok->cacheDir, "/tmp/x");
  EXPECT_EQ(ok->inventory, "plant.txt");
  EXPECT_EQ(ok->ranges.size(), 1u);

  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{}, "no controllers named: give an INVENTORY, --range or --discover"},
      {{"--jobs", "0", "a"}, "--jobs: '0' is not a count (1 to 4096)"},
      {{"--format", "json", "a"}, "--format: 'json' is not one of text, jsonl, csv"},
      {{"--range", "10.0.0.9-10.0.0.1"}, "--range: "},
      {{"a", "b"}, "one inventory expected, got 'a' and 'b'"},
      {{"--values", "a"}, "unknown option '--values'"},
  };
  for (const auto& [args, message] : refused) {
    const auto parsed = ParseOptions(args);
    ASSERT_FALSE(parsed) << message;
    EXPECT_EQ(parsed.Error().rfind(message, 0), 0u) << parsed.Error();
  }
  const std::string usage = UsageText();
  for (const char* option : {"--jobs N", "--format FORMAT", "--cold", "--connected",
                             "--cache-dir DIR", "--range RANGE", "--discover", "INVENTORY"})
    EXPECT_NE(usage.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace varnex::fleet
