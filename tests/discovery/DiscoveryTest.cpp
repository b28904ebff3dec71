// The discovery requests byte for byte, and the reply parsers over replies that real controllers
// sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "Hex.h"
#include "discovery/Replies.h"
#include "discovery/Requests.h"

namespace varnex::discovery {
namespace {

using ByteVec = std::vector<std::uint8_t>;

using varnex::testing::Hex;

// A missing or empty file ends the test as a failure naming it (gtest reports the exception).
ByteVec Fixture(const std::string& name) {
  const std::string path = std::string(VARNEX_FIXTURES_DIR) + "/" + name;
  std::ifstream in(path, std::ios::binary);
  ByteVec bytes(std::istreambuf_iterator<char>(in), {});
  if (!in.good() && !in.eof()) throw std::runtime_error("cannot read the fixture " + path);
  if (bytes.empty()) throw std::runtime_error("the fixture " + path + " is missing or empty");
  return bytes;
}

// A CIP reply (from its service byte on) inside the SendRRData frame that carries it.
ByteVec Framed(const ByteVec& cip) {
  ByteVec f(44 - 4, 0);
  f[0] = 0x6F;
  const std::size_t cpf = 16 + cip.size();
  f[2] = static_cast<std::uint8_t>(cpf);
  f[3] = static_cast<std::uint8_t>(cpf >> 8);
  f[30] = 2;
  f[36] = 0xB2;
  f[38] = static_cast<std::uint8_t>(cip.size());
  f[39] = static_cast<std::uint8_t>(cip.size() >> 8);
  f.insert(f.end(), cip.begin(), cip.end());
  return f;
}

struct RequestCase {
  const char* name;
  ByteVec bytes;
  const char* expected;
};

class Requests : public ::testing::TestWithParam<RequestCase> {};

TEST_P(Requests, ByteForByte) {
  EXPECT_EQ(GetParam().bytes, Hex(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Discovery, Requests,
    ::testing::Values(
        RequestCase{"PresenceCheck", PresenceCheckRequest(), "4B 02 20 6B 24 00"},
        RequestCase{"ControllerTagsFrom0", ControllerTagListRequest(0),
                    "55 02 20 6B 24 00 03 00 01 00 02 00 08 00"},
        RequestCase{"ControllerTagsFrom1234", ControllerTagListRequest(0x1234),
                    "55 03 20 6B 25 00 34 12 03 00 01 00 02 00 08 00"},
        RequestCase{"ControllerTagsFrom300", ControllerTagListRequest(300),
                    "55 03 20 6B 25 00 2C 01 03 00 01 00 02 00 08 00"},
        RequestCase{"ControllerTagsFrom70000", ControllerTagListRequest(70000),
                    "55 04 20 6B 26 00 70 11 01 00 03 00 01 00 02 00 08 00"},
        RequestCase{"MainProgramFrom0", *ProgramTagListRequest("MainProgram", 0),
                    "55 0D 91 13 50 72 6F 67 72 61 6D 3A 4D 61 69 6E 50 72 6F 67 72 61 6D 00 "
                    "20 6B 24 00 03 00 01 00 02 00 08 00"},
        RequestCase{"MainFrom300", *ProgramTagListRequest("Main", 300),
                    "55 0A 91 0C 50 72 6F 67 72 61 6D 3A 4D 61 69 6E 20 6B 25 00 2C 01 "
                    "03 00 01 00 02 00 08 00"},
        // With the details: attributes 1, 2, 6, 8, 10.
        RequestCase{"ControllerTagsWithDetails",
                    ControllerTagListRequest(0x1234, SymbolAttributes::Details),
                    "55 03 20 6B 25 00 34 12 05 00 01 00 02 00 06 00 08 00 0A 00"},
        RequestCase{"MainWithDetails", *ProgramTagListRequest("Main", 0, SymbolAttributes::Details),
                    "55 09 91 0C 50 72 6F 67 72 61 6D 3A 4D 61 69 6E 20 6B 24 00 "
                    "05 00 01 00 02 00 06 00 08 00 0A 00"},
        RequestCase{"TemplateAttributesF3A", TemplateAttributesRequest(0x0F3A),
                    "03 03 20 6C 25 00 3A 0F 04 00 04 00 05 00 02 00 01 00"},
        RequestCase{"TemplateAttributes64", TemplateAttributesRequest(0x64),
                    "03 02 20 6C 24 64 04 00 04 00 05 00 02 00 01 00"},
        RequestCase{"ReadTemplateFirstPage", ReadTemplateRequest(0x0F3A, 0, 1180),
                    "4C 03 20 6C 25 00 3A 0F 00 00 00 00 9C 04"},
        RequestCase{"ReadTemplateSecondPage", ReadTemplateRequest(0x0F3A, 496, 684),
                    "4C 03 20 6C 25 00 3A 0F F0 01 00 00 AC 02"},
        RequestCase{"ReadTemplate64", ReadTemplateRequest(0x64, 0, 8),
                    "4C 02 20 6C 24 64 00 00 00 00 08 00"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Discovery, ProgramNameLengthLimit) {
  EXPECT_TRUE(ProgramTagListRequest(std::string(247, 'A'), 0));
  const auto tooLong = ProgramTagListRequest(std::string(248, 'A'), 0);
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(tooLong.Error(), "Program name too long to be named in a request (248 characters): " +
                                 std::string(248, 'A'));
  // Counted in characters as they go on the wire, not in UTF-8 bytes.
  std::string umlauts;
  for (int i = 0; i < 247; ++i)
    umlauts += "\xC3\xA4";  // ä, one byte on the wire
  const auto request = ProgramTagListRequest(umlauts, 0);
  ASSERT_TRUE(request);
  EXPECT_EQ((*request)[3], 255);
  EXPECT_EQ((*request)[4 + 8], 0xE4);
}

struct Decoded {
  std::uint32_t instance;
  std::string name;
  std::uint32_t type;
  std::int32_t dim1;
};

std::vector<Decoded> ParseAll(const ByteVec& frame, std::uint8_t& status) {
  const cip::Result<ReplyHeader> header = ReadReplyHeader(frame);
  EXPECT_TRUE(header) << header.Error();
  if (!header) return {};
  status = header->generalStatus;
  cip::Reader cursor(std::span<const std::uint8_t>(frame).first(header->dataEnd), 44);
  std::vector<Decoded> out;
  std::optional<std::uint32_t> last;
  while (!cursor.AtEnd()) {
    const cip::Result<SymbolEntry> entry =
        ParseSymbolEntry(cursor, "", last, [](const std::string&) {});
    EXPECT_TRUE(entry) << entry.Error();
    if (!entry) break;
    out.push_back({entry->tag->instanceID, entry->tag->symbolName, entry->tag->symbolType,
                   entry->tag->arrayCounts[0]});
  }
  return out;
}

TEST(Discovery, RecordedSymbolPagesParseCompletely) {
  std::uint8_t status = 0;
  const auto page1 = ParseAll(Framed(Fixture("recorded-replies/page1_from_instance0.bin")), status);
  EXPECT_EQ(status, 6);
  ASSERT_EQ(page1.size(), 17u);
  EXPECT_EQ(page1.front().instance, 0x0740u);
  EXPECT_EQ(page1.front().name, "OUT");
  EXPECT_EQ(page1[3].name, "Program:MainProgram");
  EXPECT_EQ(page1[3].type, 0x1068u);
  EXPECT_EQ(page1[14].name, "INTTEST");
  EXPECT_EQ(page1[14].type, 0x20C4u);
  EXPECT_EQ(page1[14].dim1, 1);
  EXPECT_EQ(page1.back().instance, 0x5924u);

  const auto page2 =
      ParseAll(Framed(Fixture("recorded-replies/page2_from_instance_0x5925.bin")), status);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(page2.size(), 13u);
  EXPECT_EQ(page2.back().name, "SelectorSwitch");

  const auto program =
      ParseAll(Framed(Fixture("recorded-replies/program_MainProgram_from_instance0.bin")), status);
  ASSERT_EQ(program.size(), 12u);
  EXPECT_EQ(program[3].name, "__SL49109");
  EXPECT_EQ(program[3].dim1, 4);
}

// Entries that carry the software-control word after the type word and the external access
// after the dimensions.
TEST(Discovery, SymbolEntriesWithDetails) {
  // instance 0x10, "Sp", REAL[3]; control 0x04000000 (base tag), access 2 (read only); then
  // instance 0x11, "Al", DINT; control 0 (alias), access 3 (none).
  const ByteVec data =
      Hex("10 00 00 00 02 00 53 70 CA 20 00 00 00 04 03 00 00 00 00 00 00 00 00 00 00 00 02 "
          "11 00 00 00 02 00 41 6C C4 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 03");
  cip::Reader cursor(data, 0);
  std::vector<std::string> trace;
  const auto tracer = [&](const std::string& l) { trace.push_back(l); };
  const cip::Result<SymbolEntry> first =
      ParseSymbolEntry(cursor, "", {}, tracer, 0, SymbolAttributes::Details);
  ASSERT_TRUE(first) << first.Error();
  EXPECT_EQ(first->tag->symbolName, "Sp");
  EXPECT_EQ(first->tag->arrayCounts[0], 3);
  EXPECT_EQ(first->tag->softwareControl, 0x04000000u);
  EXPECT_EQ(first->tag->externalAccess, 2);
  EXPECT_EQ(model::IsAlias(*first->tag), false);
  EXPECT_NE(std::find(trace.begin(), trace.end(), "Software control: 04000000 (base tag)"),
            trace.end());
  EXPECT_NE(std::find(trace.begin(), trace.end(), "External access: Read Only"), trace.end());
  const cip::Result<SymbolEntry> second =
      ParseSymbolEntry(cursor, "", {}, tracer, 0, SymbolAttributes::Details);
  ASSERT_TRUE(second) << second.Error();
  EXPECT_EQ(second->tag->symbolName, "Al");
  EXPECT_EQ(model::IsAlias(*second->tag), true);
  EXPECT_EQ(second->tag->externalAccess, 3);
  EXPECT_TRUE(cursor.AtEnd());

  // Without the details the same bytes are other entries; with them, an entry one byte short
  // is refused before anything is read.
  const ByteVec cut(data.begin(), data.begin() + 26);
  cip::Reader shortCursor(cut, 0);
  const cip::Result<SymbolEntry> refused = ParseSymbolEntry(
      shortCursor, "", {}, [](const std::string&) {}, 0, SymbolAttributes::Details);
  ASSERT_FALSE(refused);
  EXPECT_EQ(shortCursor.Position(), 0u);
  cip::Reader basic(cut, 0);
  const cip::Result<SymbolEntry> plain = ParseSymbolEntry(
      basic, "", {}, [](const std::string&) {}, 0, SymbolAttributes::Basic);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->tag->softwareControl);
  EXPECT_FALSE(plain->tag->externalAccess);
  EXPECT_FALSE(model::IsAlias(*plain->tag));
}

TEST(Discovery, RecordedProgramMarkerIsRecognised) {
  const ByteVec frame = Framed(Fixture("recorded-replies/page1_from_instance0.bin"));
  const cip::Result<ReplyHeader> header = ReadReplyHeader(frame);
  ASSERT_TRUE(header);
  cip::Reader cursor(std::span<const std::uint8_t>(frame).first(header->dataEnd), 44);
  std::vector<std::string> markers;
  while (!cursor.AtEnd()) {
    const cip::Result<SymbolEntry> e = ParseSymbolEntry(cursor, "", {}, [](const std::string&) {});
    ASSERT_TRUE(e);
    if (e->tag->programTag) markers.push_back(e->tag->ProgramNameForProgramTag());
  }
  EXPECT_EQ(markers, std::vector<std::string>{"MainProgram"});
}

// The recorded Read Template reply: "my_UDT;nHAEA" with a REAL at 0 and a DINT at 4, and five
// bytes after the last member name that are not names.
TEST(Discovery, RecordedTemplateDefinition) {
  const ByteVec frame = Fixture("recorded-replies/read_template_my_UDT.bin");
  ASSERT_EQ(frame.size(), 118u);
  const ByteVec definition(frame.begin() + 50, frame.end());
  model::TTemplateObj t;
  t.instanceID = 0x0ABC;
  t.memberCount = 2;
  std::vector<std::string> trace;
  const cip::Result<std::vector<std::uint32_t>> nested =
      ParseTemplateDefinition(definition, t, [&](const std::string& l) { trace.push_back(l); });
  ASSERT_TRUE(nested) << nested.Error();
  EXPECT_EQ(t.templateName, "my_UDT");
  ASSERT_EQ(t.members.size(), 2u);
  EXPECT_EQ(t.members[0].name, "udt_member1_real");
  EXPECT_EQ(t.members[0].dataType, 0xCAu);
  EXPECT_EQ(t.members[0].offset, 0u);
  EXPECT_EQ(t.members[1].name, "udt_member2_dint");
  EXPECT_EQ(t.members[1].dataType, 0xC4u);
  EXPECT_EQ(t.members[1].offset, 4u);
  EXPECT_TRUE(nested->empty());
  const std::vector<std::string> firstMember(trace.begin(), trace.begin() + 9);
  EXPECT_EQ(firstMember, (std::vector<std::string>{"Member: 1", "00 00 ", "Atomic type", "CA 00 ",
                                                   "Atomic type (Bit 0-11): 32 bit floating point",
                                                   "00 00 00 00 ", "Offset: 0", "", "Member: 2"}));
  const std::vector<std::string> names(trace.end() - 9, trace.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Names", "6D 79 5F 55 44 54 3B 6E 48 41 45 41 ",
                                             "Template name: my_UDT",
                                             "75 64 74 5F 6D 65 6D 62 65 72 31 5F 72 65 61 6C ",
                                             "Member: 1 name: udt_member1_real", "",
                                             "75 64 74 5F 6D 65 6D 62 65 72 32 5F 64 69 6E 74 ",
                                             "Member: 2 name: udt_member2_dint", ""}));
}

TEST(Discovery, MemberLinesByKind) {
  // BOOL with bit 5, BOOL at bit 0, DINT array of 10, a structure member.
  const ByteVec def =
      Hex("05 00 C1 00 00 00 00 00  00 00 C1 00 00 00 00 00  0A 00 C4 00 04 00 00 00  "
          "00 00 3A 8F 2C 00 00 00  "
          "54 3B 6E 00 41 00 42 00 43 00 44 00");
  model::TTemplateObj t;
  t.memberCount = 4;
  std::vector<std::string> trace;
  const cip::Result<std::vector<std::uint32_t>> nested =
      ParseTemplateDefinition(def, t, [&](const std::string& l) { trace.push_back(l); });
  ASSERT_TRUE(nested);
  EXPECT_EQ(trace[2], "Bit location: 5");
  EXPECT_EQ(trace[8 + 2], "Atomic type");
  EXPECT_EQ(trace[16 + 2], "Array size: 10");
  EXPECT_EQ(trace[24 + 2], "Atomic type");
  EXPECT_EQ(trace[24 + 4], "Atomic type (Bit 0-11): 0F3A");
  EXPECT_EQ(*nested, std::vector<std::uint32_t>{0xF3A});
  EXPECT_EQ(t.members[3].dataType, 0xF3Au);
  EXPECT_EQ(t.templateName, "T");
  // With no members only the template name is read; a name without ";" is kept whole.
  model::TTemplateObj empty;
  ASSERT_TRUE(ParseTemplateDefinition(Hex("4D 4F 54 4F 52 00"), empty, [](const std::string&) {}));
  EXPECT_EQ(empty.templateName, "MOTOR");
  EXPECT_TRUE(empty.members.empty());
}

TEST(Discovery, AttributeReplyFillsTheTemplateAndWarnsForLargeDefinitions) {
  const ByteVec frame =
      Framed(Hex("83 00 00 00 04 00 04 00 00 00 41 1F 00 00 05 00 00 00 "
                 "18 00 00 00 02 00 01 00 03 00 01 00 00 00 34 12"));
  const cip::Result<ReplyHeader> header = ReadReplyHeader(frame);
  ASSERT_TRUE(header);
  cip::Reader cursor(std::span<const std::uint8_t>(frame).first(header->dataEnd), 44);
  model::TTemplateObj t;
  t.instanceID = 0x0F3A;
  std::vector<std::string> trace, warnings;
  ASSERT_TRUE(ParseTemplateAttributes(
      cursor, t, [&](const std::string& l) { trace.push_back(l); },
      [&](const std::string& w) { warnings.push_back(w); }));
  EXPECT_TRUE(t.fetchedStructure);
  EXPECT_EQ(t.att4, 8001u);
  EXPECT_EQ(t.att5, 24u);
  EXPECT_EQ(t.memberCount, 3u);
  EXPECT_TRUE(t.members.empty());  // made when the definition is read
  EXPECT_EQ(t.att1, 0x1234u);
  EXPECT_EQ(warnings,
            std::vector<std::string>{"Buffer might be too small to process UDT: 0F3A : 8001"});
  EXPECT_EQ(trace.front(), "Attribute instance: 0F3A");
  EXPECT_EQ(trace[1], "Index: 44");
  EXPECT_EQ(trace[22], "Status: 0001");  // a per-attribute status is only traced
  EXPECT_EQ(trace.back(), "-------------------------------");
}

TEST(Discovery, ReplyHeaderRefusals) {
  const cip::Result<ReplyHeader> tooShort = ReadReplyHeader(ByteVec(43, 0));
  ASSERT_FALSE(tooShort);
  EXPECT_EQ(tooShort.Error(), "Reply too short: 43 bytes, encapsulation status 00000000");
  EXPECT_EQ(ReadReplyHeader(ByteVec(11, 0)).Error(), "Reply too short: 11 bytes");
  ByteVec ok = Framed(Hex("D5 00 00 00"));
  const cip::Result<ReplyHeader> header = ReadReplyHeader(ok);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->dataStart, 44u);
  EXPECT_EQ(header->dataEnd, 44u);
  ok[38] = 3;  // the data item cannot even hold the service and status
  EXPECT_EQ(ReadReplyHeader(ok).Error(), "Data item length 3 is too short for a reply");
}

}  // namespace
}  // namespace varnex::discovery
