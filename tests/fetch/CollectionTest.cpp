// Whole collections against the scripted controller: symbol lists page by page, program scopes,
// template sizes and definitions, the trees, and every odd reply ending the collection cleanly.
#include <gtest/gtest.h>

#include <algorithm>

#include "ScriptedController.h"

namespace varnex::testing {
namespace {

using fetch::Colour;
using model::FetchCycle;

const Line kHalted{"Data collection halted", Colour::Red};

// The program names the controller scope listed: its program markers, in the order read.
std::vector<std::string> ProgramNames(const model::TagList& tags) {
  std::vector<std::string> names;
  for (const auto& t : tags)
    if (t->systemTag && t->programTag) names.push_back(t->ProgramNameForProgramTag());
  return names;
}

TestTemplate Valve() {
  return {0x101,
          "VALVE;nEAAA",
          8,
          0x1A2B,
          {{0, 0xC2, 0, "ZZZZZZZZZZVALVE0"},
           {0, 0xC1, 0, "Open"},
           {1, 0xC1, 0, "Closed"},
           {0, 0xCA, 4, "Position"}},
          {}};
}

TestTemplate Motor() {
  return {0x100,
          "MOTOR;nCAA",
          28,
          0x3C4D,
          {{0, 0xCA, 0, "Speed"}, {0, 0x8101, 4, "Valve"}, {4, 0xC4, 12, "History"}},
          {}};
}

// Controller tags (three per page), two programs, a nested structure, arrays, BOOL members.
void SmallController(ScriptedController& c) {
  c.entriesPerPage = 3;
  c.controllerTags = {{1, "Counter1", 0xC4, {}},         {2, "Program:MainProgram", 0x1068, {}},
                      {3, "Program:Second", 0x1068, {}}, {4, "Motor", 0x8100, {}},
                      {5, "Grid", 0x40CA, {2, 3, 0}},    {6, "Map:Local", 0x1069, {}},
                      {7, "Pumps", 0xA100, {2, 0, 0}}};
  c.programs["MainProgram"] = {
      {1, "Step", 0xC4, {}}, {2, "Routine:MainRoutine", 0x106D, {}}, {3, "Local", 0xC3, {}}};
  c.programs["Second"] = {{10, "Valve1", 0x8101, {}}};
  c.templates[0x100] = Motor();
  c.templates[0x101] = Valve();
}

std::vector<std::string> MotorCopy(const std::string& indent) {
  return {indent + "Speed--CA",    indent + "Valve--101",     indent + "  Open--C1",
          indent + "  Closed--C1", indent + "  Position--CA", indent + "History--C4"};
}

TEST(Collection, SmallControllerIsReadCompletely) {
  Harness h;
  SmallController(h.controller);
  h.Click();
  h.Run();

  EXPECT_EQ(h.Status(), (std::vector<std::string>{"Open TCP connection: 10.0.0.5",
                                                  "TCP Connected",
                                                  "Register session",
                                                  "Register session success",
                                                  "Check PLC present",
                                                  "PLC present",
                                                  "Fetch controller(global) tags",
                                                  "Fetch instance ID: 00000000",
                                                  "Fetch instance ID: 00000003",
                                                  "Fetch instance ID: 00000005",
                                                  "Fetch controller(global) tags complete",
                                                  "Fetch all program(local) tags",
                                                  "Fetch program: MainProgram",
                                                  "Fetch instance ID: 00000000",
                                                  "Fetch program: MainProgram complete",
                                                  "Fetch program: Second",
                                                  "Fetch instance ID: 00000000",
                                                  "Fetch program: Second complete",
                                                  "Fetch all program(local) tags complete",
                                                  "Fetch template sizes",
                                                  "Fetch template ID: 0100",
                                                  "Fetch template ID: 0101",
                                                  "Fetch template sizes complete",
                                                  "Fetch template members",
                                                  "Fetch template members ID: 0100",
                                                  "Fetch template members ID: 0101",
                                                  "Fetch template members complete",
                                                  "Collection complete",
                                                  "Unregister session",
                                                  "TCP Closed"}));
  for (const Line& l : h.view.status)
    EXPECT_EQ(l.colour, Colour::Black) << l.text;

  // Every entry once, although each page starts again at the last entry of the one before.
  std::vector<std::string> names;
  for (const auto& t : h.form->Tags())
    names.push_back(t->progamName + "/" + t->symbolName);
  EXPECT_EQ(names, (std::vector<std::string>{"/Counter1", "/Program:MainProgram", "/Program:Second",
                                             "/Motor", "/Grid", "/Map:Local", "/Pumps",
                                             "MainProgram/Step", "MainProgram/Routine:MainRoutine",
                                             "MainProgram/Local", "Second/Valve1"}));
  EXPECT_EQ(ProgramNames(h.form->Tags()), (std::vector<std::string>{"MainProgram", "Second"}));
  ASSERT_EQ(h.form->Templates().size(), 2u);
  const model::TTemplateObj& motor = h.form->Templates()[0];
  EXPECT_EQ(motor.instanceID, 0x100u);
  EXPECT_EQ(motor.templateName, "MOTOR");
  EXPECT_EQ(motor.att5, 28u);
  EXPECT_EQ(motor.att1, 0x3C4Du);
  EXPECT_EQ(motor.att4, Motor().DefinitionWords());
  ASSERT_EQ(motor.members.size(), 3u);
  EXPECT_EQ(motor.members[1].name, "Valve");
  EXPECT_EQ(motor.members[1].dataType, 0x101u);
  EXPECT_EQ(motor.members[2].info, 4u);
  EXPECT_EQ(motor.members[2].offset, 12u);
  EXPECT_TRUE(motor.fetchedStructure && motor.fetchedMembers);

  EXPECT_EQ(
      h.StructuresTexts(),
      (std::vector<std::string>{"MOTOR--100", "  Speed--CA", "  Valve--101", "  History--C4",
                                "VALVE--101", "  Open--C1", "  Closed--C1", "  Position--CA"}));
  // Each template's root was announced at the row after the last, inside an update of the
  // Structures tree, before it was stored, and was there when confirmed.
  ASSERT_EQ(h.view.appends.size(), 2u);
  for (std::size_t i = 0; i < h.view.appends.size(); ++i) {
    const FakeView::Append& a = h.view.appends[i];
    EXPECT_EQ(a.row, i);
    EXPECT_EQ(a.rootsBefore, i);
    EXPECT_EQ(a.rootsAfter, i + 1);
    EXPECT_TRUE(a.insideTreeUpdate);
  }
  EXPECT_FALSE(h.view.appendOpen);
  std::vector<std::string> tags{"Controller", "  Counter1--C4", "  Motor--100"};
  for (const std::string& m : MotorCopy("    "))
    tags.push_back(m);
  for (const char* e : {"[0,0]", "[0,1]", "[0,2]", "[1,0]", "[1,1]", "[1,2]"})
    tags.push_back(std::string("  Grid") + e + "--CA");
  for (const char* e : {"[0]", "[1]"}) {
    tags.push_back(std::string("  Pumps") + e + "--100");
    for (const std::string& m : MotorCopy("    "))
      tags.push_back(m);
  }
  for (const char* t : {"MainProgram", "  Step--C4", "  Local--C3", "Second", "  Valve1--101",
                        "    Open--C1", "    Closed--C1", "    Position--CA"})
    tags.push_back(t);
  EXPECT_EQ(h.TagsTexts(), tags);
  EXPECT_EQ(h.view.treeUpdatesOpen, 0);
}

TEST(Collection, TraceOfOneSymbolEntry) {
  Harness h;
  h.controller.controllerTags = {{0x0740, "OUT", 0x20C4, {10, 0, 0}}};
  h.Click();
  h.Run();
  const std::vector<std::string> entry{"Index: 44",
                                       "40 07 00 00 ",
                                       "Instance ID: 1856",
                                       "03 00 ",
                                       "Symbol length: 3",
                                       "4F 55 54 ",
                                       "Symbol name: OUT",
                                       "C4 20 ",
                                       "Symbol type(full word): 20C4",
                                       "Atomic tag (Bit 15 = 0)",
                                       "Atomic type (Bit 0-11): Signed 32 bit integer",
                                       "Array dimension count(Bit 13-14): 1",
                                       "0A 00 00 00 ",
                                       "Dimension 1 length: 10",
                                       "-------------------------------"};
  EXPECT_EQ(h.view.trace, entry);
}

TEST(Collection, ProgramsButNoTemplates) {
  Harness h;
  h.controller.controllerTags = {{1, "Program:Main", 0x1068, {}}};
  h.controller.programs["Main"] = {{1, "X", 0xC1, {}}};
  h.Click();
  h.Run();
  const std::vector<std::string> s = h.Status();
  const auto at = std::find(s.begin(), s.end(), "Fetch all program(local) tags complete");
  ASSERT_NE(at, s.end());
  EXPECT_EQ(*(at + 1), "Collection complete");
  // The one entry's twelve trace lines, then the phase's header.
  ASSERT_GT(h.view.trace.size(), 14u);
  EXPECT_EQ(h.view.trace[11], "-------------------------------");
  EXPECT_EQ(h.view.trace[12], "-------------------------------");
  EXPECT_EQ(h.view.trace[13], "Program tags");
  EXPECT_EQ(h.view.trace[14], "-------------------------------");
}

TEST(Collection, TemplatesButNoPrograms) {
  Harness h;
  h.controller.controllerTags = {{1, "Valve1", 0x8101, {}}};
  h.controller.templates[0x101] = Valve();
  h.Click();
  h.Run();
  const std::vector<std::string> s = h.Status();
  const auto at = std::find(s.begin(), s.end(), "Fetch controller(global) tags complete");
  ASSERT_NE(at, s.end());
  EXPECT_EQ(*(at + 1), "Fetch template sizes");
  EXPECT_NE(std::find(h.view.trace.begin(), h.view.trace.end(), "Template sizes"),
            h.view.trace.end());
  EXPECT_EQ(std::find(h.view.trace.begin(), h.view.trace.end(), "Program tags"),
            h.view.trace.end());
}

TEST(Collection, MemberOfANewStructureTypeIsFetchedInTurn) {
  Harness h;
  h.controller.controllerTags = {{1, "Motor", 0x8100, {}}};
  h.controller.templates[0x100] = Motor();
  h.controller.templates[0x101] = Valve();
  h.Click();
  h.Run();
  const std::vector<std::string> s = h.Status();
  const auto at = std::find(s.begin(), s.end(), "Fetch template members ID: 0100");
  ASSERT_NE(at, s.end());
  EXPECT_EQ(std::vector<std::string>(at + 1, at + 9),
            (std::vector<std::string>{"Fetch template members complete",
                                      "Check for more templates to fetch", "Fetch template sizes",
                                      "Fetch template ID: 0101", "Fetch template sizes complete",
                                      "Fetch template members", "Fetch template members ID: 0101",
                                      "Fetch template members complete"}));
  EXPECT_EQ(s[s.size() - 3], "Collection complete");
  // The member phase's header is written each time the phase begins.
  EXPECT_EQ(std::count(h.view.trace.begin(), h.view.trace.end(), "Template members"), 2);
  EXPECT_EQ(std::count(h.view.trace.begin(), h.view.trace.end(), "Template sizes"), 2);
}

// The progress a front shows: the symbols listed after each page, of both scopes; then the
// templates read out of those known, the count growing as definitions name new structures; and
// nothing once the collection has ended.
TEST(Collection, ProgressFollowsTheListingThenTheTemplates) {
  Harness h;
  SmallController(h.controller);
  h.Click();
  h.Run();
  EXPECT_EQ(h.view.progress,
            (std::vector<std::string>{"Symbols read: 3", "Symbols read: 5", "Symbols read: 7",
                                      "Symbols read: 10", "Symbols read: 11", "Templates 0 of 2",
                                      "Templates 1 of 2", "Templates 2 of 2", ""}));

  Harness nested;
  nested.controller.controllerTags = {{1, "Motor", 0x8100, {}}};
  nested.controller.templates[0x100] = Motor();
  nested.controller.templates[0x101] = Valve();
  nested.Click();
  nested.Run();
  EXPECT_EQ(nested.view.progress,
            (std::vector<std::string>{"Symbols read: 1", "Templates 0 of 1", "Templates 1 of 2",
                                      "Templates 2 of 2", ""}));
  ASSERT_EQ(nested.view.ends.size(), 1u);

  // A second collection starts counting afresh.
  nested.view.progress.clear();
  nested.Click();
  nested.Run();
  ASSERT_FALSE(nested.view.progress.empty());
  EXPECT_EQ(nested.view.progress.front(), "Symbols read: 1");
  EXPECT_EQ(nested.view.progress.back(), "");
}

TEST(Collection, TemplateReadInPagesAsksFromTheBytesReceived) {
  Harness h;
  TestTemplate big{0xF3A, "BIG;n", 4, 1, {}, ByteVec(1000 - 6, 0x41)};
  h.controller.controllerTags = {{1, "Big", 0x8F3A, {}}};
  h.controller.templates[0xF3A] = big;
  h.controller.templatePageBytes = 496;
  h.controller.override_ = [](const Request& r) -> std::optional<ByteVec> {
    if (r.service != 0x03) return std::nullopt;
    // Definition size 300 words, as in a real reply.
    return CipReply(0x83, 0,
                    Hex("04 00 04 00 00 00 2C 01 00 00 05 00 00 00 04 00 00 00 "
                        "02 00 00 00 00 00 01 00 00 00 01 00"));
  };
  h.Click();
  h.Run();
  std::vector<ByteVec> reads;
  for (const Request& r : h.controller.requests)
    if (r.service == 0x4C) reads.push_back(r.raw);
  ASSERT_EQ(reads.size(), 3u);
  const auto embedded = [](const ByteVec& f) { return ByteVec(f.begin() + 50, f.begin() + 64); };
  EXPECT_EQ(embedded(reads[0]), Hex("4C 03 20 6C 25 00 3A 0F 00 00 00 00 9C 04"));
  EXPECT_EQ(embedded(reads[1]), Hex("4C 03 20 6C 25 00 3A 0F F0 01 00 00 AC 02"));
  EXPECT_EQ(embedded(reads[2]), Hex("4C 03 20 6C 25 00 3A 0F E0 03 00 00 BC 00"));
  const std::vector<std::string> s = h.Status();
  EXPECT_NE(std::find(s.begin(), s.end(), "Fetch template members ID: 0F3A.."), s.end());
  EXPECT_EQ(h.form->Templates()[0].templateName, "BIG");
}

TEST(Collection, ProgramMarkerRepeatedAtAPageBoundaryIsVisitedOnce) {
  Harness h;
  h.controller.entriesPerPage = 2;
  h.controller.controllerTags = {
      {1, "A", 0xC4, {}}, {2, "Program:Main", 0x1068, {}}, {3, "Program:Aux", 0x1068, {}}};
  h.controller.programs["Main"] = {{1, "X", 0xC4, {}}};
  h.controller.programs["Aux"] = {{1, "Y", 0xC4, {}}};
  h.Click();
  h.Run();
  EXPECT_EQ(ProgramNames(h.form->Tags()), (std::vector<std::string>{"Main", "Aux"}));
  const std::vector<std::string> s = h.Status();
  EXPECT_EQ(std::count(s.begin(), s.end(), "Fetch program: Main"), 1);
  EXPECT_EQ(std::count(s.begin(), s.end(), "Fetch program: Aux"), 1);
  EXPECT_EQ(h.form->Tags().size(), 5u);
  EXPECT_EQ(s[s.size() - 3], "Collection complete");
}

TEST(Collection, ProgramNameTooLongForARequestIsSkipped) {
  Harness h;
  const std::string longName(248, 'L');
  h.controller.controllerTags = {{1, "Program:" + longName, 0x1068, {}},
                                 {2, "Program:Main", 0x1068, {}}};
  h.controller.programs["Main"] = {{1, "X", 0xC4, {}}};
  h.Click();
  h.Run();
  const auto red = std::find_if(h.view.status.begin(), h.view.status.end(),
                                [](const Line& l) { return l.colour == Colour::Red; });
  ASSERT_NE(red, h.view.status.end());
  EXPECT_EQ(red->text,
            "Program name too long to be named in a request (248 characters): " + longName);
  const std::vector<std::string> s = h.Status();
  EXPECT_NE(std::find(s.begin(), s.end(), "Fetch program: Main complete"), s.end());
  EXPECT_EQ(s[s.size() - 3], "Collection complete");
  // The longest name a request can carry is sent as it is: 247 characters.
  Harness ok;
  const std::string name247(247, 'M');
  ok.controller.controllerTags = {{1, "Program:" + name247, 0x1068, {}}};
  ok.controller.programs[name247] = {};
  ok.Click();
  ok.Run();
  EXPECT_NE(
      std::find(ok.Status().begin(), ok.Status().end(), "Fetch program: " + name247 + " complete"),
      ok.Status().end());
}

TEST(Collection, OneByteAtATimeGivesTheSameResult) {
  Harness whole;
  SmallController(whole.controller);
  whole.Click();
  whole.Run();
  Harness h;
  SmallController(h.controller);
  h.pieceSize = 1;
  h.Click();
  h.Run();
  EXPECT_EQ(h.view.status, whole.view.status);
  EXPECT_EQ(h.view.trace, whole.view.trace);
  EXPECT_EQ(h.TagsTexts(), whole.TagsTexts());
}

// ---- Odd replies: each ends the collection with its line, the halt lines, and keeps what was
// read before.

struct OddCase {
  const char* name;
  std::function<std::optional<ByteVec>(const Request&)> answer;
  Line line;
  std::size_t tagsKept;
};

class OddReplies : public ::testing::TestWithParam<OddCase> {};

TEST_P(OddReplies, HaltCleanly) {
  const OddCase& c = GetParam();
  Harness h;
  h.controller.controllerTags = {{1, "Counter1", 0xC4, {}}, {2, "Motor", 0x8100, {}}};
  h.controller.templates[0x100] = Motor();
  h.controller.templates[0x101] = Valve();
  h.controller.override_ = c.answer;
  h.Click();
  h.Run();
  ASSERT_GE(h.view.status.size(), 3u);
  const std::vector<Line> tail(h.view.status.end() - 3, h.view.status.end());
  EXPECT_EQ(tail, (std::vector<Line>{c.line, kHalted, {"TCP Closed"}}));
  EXPECT_EQ(h.form->Tags().size(), c.tagsKept);
  EXPECT_EQ(h.view.caption, "Fetch");
  EXPECT_FALSE(h.form->Collecting());
  ASSERT_EQ(h.view.ends.size(), 1u);
  EXPECT_EQ(h.view.ends[0].outcome, fetch::CollectionOutcome::Halted);
  EXPECT_EQ(h.view.ends[0].reason, c.line.text);
  EXPECT_FALSE(h.timer.Enabled());
  EXPECT_FALSE(h.socket.Connected());
  EXPECT_EQ(h.view.treeUpdatesOpen, 0);
  // A progress shown is taken away when the collection halts.
  if (!h.view.progress.empty()) {
    EXPECT_EQ(h.view.progress.back(), "");
  }
}

ByteVec Entries(std::initializer_list<TestTag> tags) {
  ByteVec b;
  for (const TestTag& t : tags) {
    const ByteVec e = SymbolEntryBytes(t);
    b.insert(b.end(), e.begin(), e.end());
  }
  return b;
}

std::function<std::optional<ByteVec>(const Request&)> On(std::uint8_t service,
                                                         std::function<ByteVec()> reply) {
  return [service, reply](const Request& r) -> std::optional<ByteVec> {
    if (r.service == service) return reply();
    return std::nullopt;
  };
}

INSTANTIATE_TEST_SUITE_P(
    Collection, OddReplies,
    ::testing::Values(
        OddCase{"PresenceStatusFailure",
                On(0x4B, [] { return CipReply(0xD2, 0x01, {}); }),
                {"Test PLC present failure", Colour::Red},
                0},
        // An encapsulation-level error reply carries no general status at all.
        OddCase{"PresenceEncapsulationError",
                On(0x4B,
                   [] {
                     return ByteVec(
                         Hex("6F 00 00 00 44 33 22 11 64 00 00 00 "
                             "00 00 00 00 00 00 00 00 00 00 00 00"));
                   }),
                {"Test PLC present failure", Colour::Red},
                0},
        OddCase{"TagListWrongService",
                On(0x55, [] { return CipReply(0xCB, 0, {}); }),
                {"Wrong service code response: CB", Colour::Black},
                0},
        OddCase{"TagListGeneralStatus",
                On(0x55, [] { return CipReply(0xD5, 0x05, {}); }),
                {"General status error: 05", Colour::Red},
                0},
        OddCase{"TagListEncapsulationError",
                On(0x55,
                   [] {
                     return ByteVec(
                         Hex("6F 00 00 00 44 33 22 11 64 00 00 00 "
                             "00 00 00 00 00 00 00 00 00 00 00 00"));
                   }),
                {"Reply too short: 24 bytes, encapsulation status 00000064", Colour::Red},
                0},
        OddCase{"DataItemPastTheBytesReceived",
                On(0x55,
                   [] {
                     ByteVec r = CipReply(0xD5, 0, Entries({{1, "A", 0xC4, {}}}));
                     r[38] = static_cast<std::uint8_t>(r[38] + 10);
                     return r;
                   }),
                {"Data item length 35 runs past the 65 bytes received", Colour::Red},
                0},
        OddCase{"EntryPastTheData",
                On(0x55,
                   [] {
                     ByteVec e = Entries({{1, "A", 0xC4, {}}, {2, "B", 0xC4, {}}});
                     e.resize(e.size() - 5);
                     return CipReply(0xD5, 0, e);
                   }),
                {"Symbol entry at offset 65 runs past the end of the reply data (81)", Colour::Red},
                1},
        OddCase{"NameLengthAbove1023",
                On(0x55,
                   [] {
                     ByteVec e = Entries({{1, "A", 0xC4, {}}, {2, "B", 0xC4, {}}});
                     e[21 + 4] = 0x00;
                     e[21 + 5] = 0x04;  // 1024
                     return CipReply(0xD5, 0, e);
                   }),
                {"Symbol name length 1024 at offset 65 is above 1023", Colour::Red},
                1},
        OddCase{"PageThatDoesNotAdvance",
                On(0x55, [] { return CipReply(0xD5, 0x06, {}); }),
                {"Symbol list does not advance past instance 00000000", Colour::Red},
                0},
        OddCase{"AttributesWrongService",
                On(0x03, [] { return CipReply(0xCC, 0, {}); }),
                {"Wrong service code response: CC", Colour::Red},
                2},
        OddCase{"AttributesGeneralStatus",
                On(0x03, [] { return CipReply(0x83, 0x0A, {}); }),
                {"General status error: 0A", Colour::Red},
                2},
        OddCase{"AttributesTooShort",
                On(0x03, [] { return CipReply(0x83, 0, Hex("04 00 04 00 00 00 2C 01")); }),
                {"Template attribute reply too short: 8 data bytes, 30 expected", Colour::Red},
                2},
        OddCase{"ReadTemplateWrongService",
                On(0x4C, [] { return CipReply(0x83, 0, {}); }),
                {"Wrong service code response: 83", Colour::Red},
                2},
        OddCase{"ReadTemplateGeneralStatus",
                On(0x4C, [] { return CipReply(0xCC, 0x05, {}); }),
                {"General status error: 05", Colour::Red},
                2},
        OddCase{"ReadTemplateEmptyPage",
                On(0x4C, [] { return CipReply(0xCC, 0x06, {}); }),
                {"Template 0100: a page of its definition brought no bytes", Colour::Red},
                2},
        OddCase{"DefinitionLargerThanTheBuffer",
                [](const Request& r) -> std::optional<ByteVec> {
                  if (r.service == 0x03)  // 20000 words
                    return CipReply(0x83, 0,
                                    Hex("04 00 04 00 00 00 20 4E 00 00 05 00 00 00 04 00 00 00 "
                                        "02 00 00 00 03 00 01 00 00 00 01 00"));
                  if (r.service == 0x4C) return CipReply(0xCC, 0x06, ByteVec(1000, 0x41));
                  return std::nullopt;
                },
                {"Template 0100: its definition does not fit the 32768-byte buffer", Colour::Red},
                2},
        OddCase{"NamesPastTheDefinition",
                On(0x4C,
                   [] {
                     ByteVec d = Motor().Definition();
                     d.resize(3 * 8 + 8);  // records and part of the template name
                     return CipReply(0xCC, 0, d);
                   }),
                {"Template 0100: names run past the 32 bytes of its definition", Colour::Red},
                2},
        OddCase{
            "RecordsPastTheDefinition",
            On(0x4C, [] { return CipReply(0xCC, 0, Hex("00 00 CA 00 00 00")); }),
            {"Template 0100: 3 member records run past the 6 bytes of its definition", Colour::Red},
            2}),
    [](const auto& p) { return std::string(p.param.name); });

// A status-6 page as long as the count asked for would, asked again from the same offset, repeat
// forever: the next page starts after it, and a definition that then has nothing left to read
// ends the collection.
TEST(Collection, FullLengthPageWithStatusSixDoesNotRepeat) {
  Harness h;
  h.controller.controllerTags = {{2, "Motor", 0x8100, {}}};
  h.controller.templates[0x100] = Motor();
  h.controller.override_ = [](const Request& r) -> std::optional<ByteVec> {
    if (r.service != 0x4C) return std::nullopt;
    const std::size_t count = r.data[4] | r.data[5] << 8;
    return CipReply(0xCC, 6, ByteVec(count, 0x41));
  };
  h.Click();
  h.Run(10000);
  std::size_t reads = 0;
  for (const Request& r : h.controller.requests)
    reads += r.service == 0x4C;
  EXPECT_EQ(reads, 1u);
  const std::uint32_t words = Motor().DefinitionWords();
  const std::vector<Line> tail(h.view.status.end() - 3, h.view.status.end());
  EXPECT_EQ(tail,
            (std::vector<Line>{
                {"Template 0100: its definition size of " + std::to_string(words) +
                     " words leaves nothing to read at offset " + std::to_string(words * 4 - 20),
                 Colour::Red},
                kHalted,
                {"TCP Closed"}}));
}

TEST(Collection, SelfContainingTemplateEnds) {
  Harness h;
  h.controller.controllerTags = {{1, "Loop", 0x8102, {}}};
  h.controller.templates[0x102] = {
      0x102, "LOOP;n", 8, 1, {{0, 0xC4, 0, "Value"}, {0, 0x8102, 4, "Next"}}, {}};
  h.Click();
  h.Run();
  const std::vector<std::string> s = h.Status();
  EXPECT_EQ(s[s.size() - 3], "Collection complete");
  // The copy stops where the template would be entered again on its own path.
  EXPECT_EQ(h.TagsTexts(), (std::vector<std::string>{"Controller", "  Loop--102", "    Value--C4",
                                                     "    Next--102"}));
}

}  // namespace
}  // namespace varnex::testing
