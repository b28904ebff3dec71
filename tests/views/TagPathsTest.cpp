// Full tag paths and their type texts: the rules on a made-up controller, and the tag list that
// real controllers sent (tests/fixtures/recorded-replies).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "TreeFixtures.h"
#include "discovery/Replies.h"
#include "views/Export.h"
#include "views/TagPaths.h"

namespace varnex::views {
namespace {

using testing::Controller;
using testing::MakeTag;
using testing::Marker;
using Lines = std::vector<std::pair<std::string, std::string>>;

Lines PathsOf(const model::TagList& tags, const model::TemplateList& templates) {
  Lines lines;
  ForEachTagPath(tags, templates, [&](const std::string& path, const std::string& type) {
    lines.emplace_back(path, type);
  });
  return lines;
}

void Bits(Lines& lines, const std::string& path, int count) {
  for (int i = 0; i < count; ++i)
    lines.emplace_back(path + "[" + std::to_string(i) + "]", "BOOL");
}

// VALVE: two packed BOOLs (with their hidden host) and an INT; SKID: an array of VALVEs, an INT
// array, a BOOL array held as one 32-bit word, a hidden member, and itself (not entered again).
void Fill(Controller& c) {
  c.templates.Add(0x2A0);
  c.templates.Add(0x2B0);
  model::TTemplateObj& valve = *c.templates.Find(0x2A0);
  valve.templateName = "VALVE";
  valve.members = {{0, 0xC2, 0, "ZZZZZZZZZZVALVE0"},
                   {0, 0xC1, 0, "Open"},
                   {1, 0xC1, 0, "Closed"},
                   {0, 0xC3, 2, "Pos"}};
  model::TTemplateObj& skid = *c.templates.Find(0x2B0);
  skid.templateName = "SKID";
  skid.members = {{2, 0x2A0, 0, "V"},
                  {3, 0xC3, 8, "Hist"},
                  {1, 0xD3, 16, "Bits"},
                  {0, 0xC4, 20, "ZZZZZZZZZZSpare"},
                  {0, 0x2B0, 24, "Again"}};
  c.Tag(MakeTag("Speed", 0xCA));
  c.Tag(Marker("MainProgram"));
  c.Tag(MakeTag("Grid", 0x40C4, {2, 3, 0}));
  c.Tag(MakeTag("Task:MainTask", 0x1070));
  c.Tag(MakeTag("V1", 0x82A0));
  c.Tag(MakeTag("Skids", 0xA2B0, {1, 0, 0}));
  c.Tag(MakeTag("Flags", 0x20D3, {1, 0, 0}));
  c.Tag(MakeTag("__l01D8418F2F81F1F0", 0xC4));
  c.Tag(MakeTag("Word", 0xD3));
  c.Tag(MakeTag("Unread", 0x8ABC));
  c.Tag(MakeTag("Odd", 0x05));
  c.Tag(MakeTag("Empty", 0x20C4, {1, 0, 0}));
  c.tags.back()->arrayCounts = {0, 0, 0};  // dimension count set, first length 0: a plain tag
  c.Tag(MakeTag("Step", 0xC4, {0, 0, 0}, "MainProgram"));
  c.Tag(MakeTag("Routine:MainRoutine", 0x106D, {0, 0, 0}, "MainProgram"));
  c.Tag(MakeTag("Lost", 0xC4, {0, 0, 0}, "NoMarker"));
}

// How each part of a path is written, as both the path list and the Tags tree write it.
TEST(TagPathRule, ScopesNamesMembersAndIndices) {
  std::string controller;
  AppendTagName(controller, "Speed");
  EXPECT_EQ(controller, "Speed");
  std::string program = ProgramScopePath("Main");
  EXPECT_EQ(program, "Program:Main");
  AppendTagName(program, "Skids");
  AppendElementIndex(program, 1, 0, 0, 7);
  AppendMemberName(program, "V");
  EXPECT_EQ(program, "Program:Main.Skids[7].V");

  struct Case {
    int dims;
    std::uint64_t d2, d3, element;
    const char* index;
  };
  // The last dimension runs fastest: element 5 of [2,3] is [1,2], element 23 of [2,3,4] is
  // [1,2,3].
  for (const Case& c : {Case{1, 0, 0, 0, "[0]"}, Case{1, 0, 0, 4294967296, "[4294967296]"},
                        Case{2, 3, 0, 5, "[1,2]"}, Case{2, 3, 0, 3, "[1,0]"},
                        Case{3, 3, 4, 23, "[1,2,3]"}, Case{3, 3, 4, 4, "[0,1,0]"}}) {
    std::string path = "A";
    AppendElementIndex(path, c.dims, c.d2, c.d3, c.element);
    EXPECT_EQ(path, std::string("A") + c.index) << c.dims << " " << c.element;
  }
}

TEST(TagPaths, TheRulesOnAMadeUpController) {
  Controller c;
  Fill(c);
  Lines expected = {{"Speed", "REAL"},
                    {"Grid", "DINT[2,3]"},
                    {"Grid[0,0]", "DINT"},
                    {"Grid[0,1]", "DINT"},
                    {"Grid[0,2]", "DINT"},
                    {"Grid[1,0]", "DINT"},
                    {"Grid[1,1]", "DINT"},
                    {"Grid[1,2]", "DINT"},
                    {"V1", "VALVE"},
                    {"V1.Open", "BOOL"},
                    {"V1.Closed", "BOOL"},
                    {"V1.Pos", "INT"},
                    {"Skids", "SKID[1]"},
                    {"Skids[0]", "SKID"},
                    {"Skids[0].V", "VALVE[2]"},
                    {"Skids[0].V[0]", "VALVE"},
                    {"Skids[0].V[0].Open", "BOOL"},
                    {"Skids[0].V[0].Closed", "BOOL"},
                    {"Skids[0].V[0].Pos", "INT"},
                    {"Skids[0].V[1]", "VALVE"},
                    {"Skids[0].V[1].Open", "BOOL"},
                    {"Skids[0].V[1].Closed", "BOOL"},
                    {"Skids[0].V[1].Pos", "INT"},
                    {"Skids[0].Hist", "INT[3]"},
                    {"Skids[0].Hist[0]", "INT"},
                    {"Skids[0].Hist[1]", "INT"},
                    {"Skids[0].Hist[2]", "INT"},
                    {"Skids[0].Bits", "BOOL[32]"}};
  Bits(expected, "Skids[0].Bits", 32);
  expected.emplace_back("Skids[0].Again", "SKID");  // a structure holding itself: not entered
  expected.emplace_back("Flags", "BOOL[32]");
  Bits(expected, "Flags", 32);
  const Lines rest = {{"Word", "DWORD"},
                      {"Unread", "0ABC"},
                      {"Odd", "0005"},
                      {"Empty", "DINT"},
                      {"Program:MainProgram.Step", "DINT"}};
  expected.insert(expected.end(), rest.begin(), rest.end());
  EXPECT_EQ(PathsOf(c.tags, c.templates), expected);

  std::ostringstream out;
  WritePaths(out, c.tags, c.templates);
  EXPECT_TRUE(out.str().starts_with("Speed\tREAL\nGrid\tDINT[2,3]\nGrid[0,0]\tDINT\n"));
  EXPECT_TRUE(out.str().ends_with("Program:MainProgram.Step\tDINT\n"));
}

// The scopes every list of paths shares: the controller scope first even without tags, programs in
// the order of their first marker (a second marker of one program opens nothing), tags in list
// order whatever the markers' places; no scope for a marker without a name, and no tags for a
// program without a marker.
TEST(TagPaths, ScopesInTheTagsTreeOrder) {
  class Recorder final : public TagScopeVisitor {
   public:
    void BeginScope(std::string_view program) override {
      events.push_back("begin " + std::string(program));
    }
    void EndScope() override { events.emplace_back("end"); }
    void Tag(const model::TTagObj& tag, std::string path) override {
      events.push_back(path + (tag.ProgramName().empty() ? "" : " @" + tag.ProgramName()));
    }
    std::vector<std::string> events;
  };
  const auto walk = [](const model::TagList& tags) {
    Recorder r;
    WalkTagScopes(tags, r);
    return r.events;
  };

  Controller none;
  none.Tag(MakeTag("Lost", 0xC4, {0, 0, 0}, "Unmarked"));
  none.Tag(MakeTag("__Own", 0xC4));
  EXPECT_EQ(walk(none.tags), (std::vector<std::string>{"begin ", "end"}));

  Controller c;
  c.Tag(MakeTag("Late", 0xC4, {0, 0, 0}, "B"));  // before its program's marker
  c.Tag(Marker("B"));
  c.Tag(Marker(""));
  c.Tag(MakeTag("Speed", 0xCA));
  c.Tag(Marker("A"));
  c.Tag(MakeTag("Lost", 0xC4, {0, 0, 0}, "Unmarked"));
  c.Tag(MakeTag("Step", 0xC4, {0, 0, 0}, "A"));
  c.Tag(Marker("B"));
  c.Tag(MakeTag("Count", 0xC4));
  c.Tag(MakeTag("Early", 0xC4, {0, 0, 0}, "B"));
  c.Tag(Marker("Empty"));
  EXPECT_EQ(walk(c.tags),
            (std::vector<std::string>{"begin ", "Speed", "Count", "end", "begin B",
                                      "Program:B.Late @B", "Program:B.Early @B", "end", "begin A",
                                      "Program:A.Step @A", "end", "begin Empty", "end"}));
}

TEST(TagPaths, TypeTextsAndDimensions) {
  Controller c;
  Fill(c);
  struct Case {
    std::size_t tag;
    const char* type;
    const char* dims;
  };
  for (const Case& k :
       {Case{0, "REAL", ""}, Case{2, "DINT", "2,3"}, Case{4, "VALVE", ""}, Case{5, "SKID", "1"},
        Case{6, "BOOL", "32"}, Case{8, "DWORD", ""}, Case{9, "0ABC", ""}, Case{11, "DINT", ""}}) {
    SCOPED_TRACE(c.tags[k.tag]->symbolName);
    EXPECT_EQ(TagTypeName(*c.tags[k.tag], c.templates), k.type);
    EXPECT_EQ(TagDimensions(*c.tags[k.tag]), k.dims);
  }
  const model::TTemplateObj& skid = *c.templates.Find(0x2B0);
  EXPECT_EQ(MemberTypeText(skid.members[0], c.templates), "VALVE[2]");
  EXPECT_EQ(MemberTypeText(skid.members[1], c.templates), "INT[3]");
  EXPECT_EQ(MemberTypeText(skid.members[2], c.templates), "BOOL[32]");
  EXPECT_EQ(MemberTypeText({5, 0xC1, 0, "Bit5"}, c.templates), "BOOL");  // info is the bit
  EXPECT_EQ(MemberTypeText({0, 0xD3, 0, "CTL"}, c.templates), "DWORD");
  EXPECT_EQ(MemberTypeText({0, 0x777, 0, "X"}, c.templates), "0777");
}

// A missing or empty file ends the test as a failure naming it.
std::vector<std::uint8_t> Fixture(const std::string& name) {
  const std::string path = std::string(VARNEX_FIXTURES_DIR) + "/" + name;
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
  if (bytes.empty()) throw std::runtime_error("the fixture " + path + " is missing or empty");
  return bytes;
}

// The entries of a recorded symbol list page (a CIP reply from its service byte on).
void ParsePage(const std::string& name, const std::string& program, model::TagList& tags) {
  const std::vector<std::uint8_t> cip = Fixture("recorded-replies/" + name);
  std::vector<std::uint8_t> frame(40, 0);
  frame[38] = static_cast<std::uint8_t>(cip.size());
  frame[39] = static_cast<std::uint8_t>(cip.size() >> 8);
  frame.insert(frame.end(), cip.begin(), cip.end());
  const cip::Result<discovery::ReplyHeader> header = discovery::ReadReplyHeader(frame);
  ASSERT_TRUE(header) << header.Error();
  cip::Reader cursor(std::span<const std::uint8_t>(frame).first(header->dataEnd), 44);
  while (!cursor.AtEnd()) {
    cip::Result<discovery::SymbolEntry> entry =
        discovery::ParseSymbolEntry(cursor, program, {}, [](const std::string&) {});
    ASSERT_TRUE(entry) << entry.Error();
    tags.push_back(std::move(entry->tag));
  }
}

TEST(TagPaths, RecordedRealTagLists) {
  model::TagList tags;
  ParsePage("page1_from_instance0.bin", "", tags);
  ParsePage("page2_from_instance_0x5925.bin", "", tags);
  ParsePage("program_MainProgram_from_instance0.bin", "MainProgram", tags);
  ASSERT_EQ(tags.size(), 42u);
  // No template was read: structure tags show their template IDs. Markers, maps, connections,
  // tasks, routines and the controller's own "__" tags are left out.
  const Lines expected = {{"OUT", "DINT"},
                          {"Timing_Active", "BOOL"},
                          {"ZXC", "BOOL"},
                          {"TEST", "0FCE"},
                          {"IN", "DINT"},
                          {"Local:2:C", "0223"},
                          {"TIMER1", "0F83"},
                          {"Local:3:O", "0AD5"},
                          {"InRawMax", "DINT"},
                          {"Selector_Switch", "BOOL"},
                          {"INTTEST", "DINT[1]"},
                          {"INTTEST[0]", "DINT"},
                          {"Local:3:C", "0624"},
                          {"InEuMax", "DINT"},
                          {"Local:3:I", "0EFA"},
                          {"COUNT", "0F82"},
                          {"Local:2:I", "0920"},
                          {"peifangs", "0D97"},
                          {"RTO_Reset", "BOOL"},
                          {"InEuMin", "DINT"},
                          {"InRawMin", "DINT"},
                          {"ABC", "BOOL"},
                          {"SelectorSwitch", "BOOL"},
                          {"Program:MainProgram.BA", "BOOL"},
                          {"Program:MainProgram.SCL_01", "0F8A"},
                          {"Program:MainProgram.AB", "BOOL"}};
  model::TemplateList templates;
  EXPECT_EQ(PathsOf(tags, templates), expected);

  // With the recorded template read, a tag of that type lists its members.
  const std::vector<std::uint8_t> reply = Fixture("recorded-replies/read_template_my_UDT.bin");
  ASSERT_GT(reply.size(), 50u);
  templates.Add(0xD97);
  model::TTemplateObj& udt = *templates.Find(0xD97);
  udt.memberCount = 2;
  const cip::Result<std::vector<std::uint32_t>> nested = discovery::ParseTemplateDefinition(
      std::span<const std::uint8_t>(reply).subspan(50), udt, [](const std::string&) {});
  ASSERT_TRUE(nested) << nested.Error();
  const Lines paths = PathsOf(tags, templates);
  const auto at = std::find(paths.begin(), paths.end(),
                            std::make_pair(std::string("peifangs"), std::string("my_UDT")));
  ASSERT_NE(at, paths.end());
  ASSERT_LT(at + 2, paths.end());
  EXPECT_EQ(at[1], std::make_pair(std::string("peifangs.udt_member1_real"), std::string("REAL")));
  EXPECT_EQ(at[2], std::make_pair(std::string("peifangs.udt_member2_dint"), std::string("DINT")));
}

}  // namespace
}  // namespace varnex::views
