// The simulator answers as the real controllers in fixtures/recorded-replies answered: the
// same entries give the same bytes.
#include <gtest/gtest.h>

#include <regex>

#include "Services.h"
#include "TestSupport.h"

namespace vsim::test {
namespace {

struct RecordedEntry {
  std::string section;
  std::uint32_t instance;
  std::string name;
  std::uint16_t type;
  std::array<std::uint32_t, 3> dims;
};

std::vector<RecordedEntry> decodedEntries() {
  std::ifstream in(fixture("recorded-replies/decoded.txt"));
  std::vector<RecordedEntry> out;
  std::string line, section;
  const std::regex header(R"(^## (\S+)\.hex)");
  const std::regex entry(
      R"(inst 0x([0-9A-Fa-f]+)\s+(\S+)\s+type 0x([0-9A-Fa-f]+) dims \((\d+), (\d+), (\d+)\))");
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, header)) section = m[1];
    if (std::regex_search(line, m, entry))
      out.push_back({section,
                     static_cast<std::uint32_t>(std::stoul(m[1], nullptr, 16)),
                     m[2],
                     static_cast<std::uint16_t>(std::stoul(m[3], nullptr, 16)),
                     {static_cast<std::uint32_t>(std::stoul(m[4])),
                      static_cast<std::uint32_t>(std::stoul(m[5])),
                      static_cast<std::uint32_t>(std::stoul(m[6]))}});
  }
  return out;
}

std::string typeName(std::uint16_t word, ControllerSpec& spec) {
  const std::uint16_t code = word & 0x0FFF;
  if (!(word & 0x8000)) {
    static const std::map<std::uint16_t, std::string> atomics = {{0xC1, "BOOL"}, {0xC4, "DINT"}};
    return atomics.at(code);
  }
  static const std::map<std::uint16_t, std::string> predefinedNames = {
      {0xF82, "COUNTER"}, {0xF83, "TIMER"}, {0xFCE, "STRING"}};
  if (auto it = predefinedNames.find(code); it != predefinedNames.end()) return it->second;
  char name[16];
  std::snprintf(name, sizeof name, "T_%03X", code);
  for (const auto& t : spec.types)
    if (t.name == name) return name;
  MemberSpec value;
  value.name = "Value";
  value.type = "DINT";
  TypeSpec type;
  type.name = name;
  type.id = code;
  type.members.push_back(value);
  spec.types.push_back(type);
  return name;
}

// The controller that the recorded pages came from, as far as they show it.
ControllerSpec recordedController() {
  ControllerSpec spec;
  ProgramSpec main{"MainProgram", std::nullopt, {}, {}};
  for (const auto& e : decodedEntries()) {
    const bool program = e.section.rfind("program_", 0) == 0;
    if (e.type == 0x1068) {
      main.instance = e.instance;
      continue;
    }
    if (e.type & 0x1000) {
      (program ? main.system : spec.system).push_back(SystemSpec{e.name, e.type, e.instance});
      continue;
    }
    TagSpec t{e.name, typeName(e.type, spec), {}, e.instance, 0, std::nullopt};
    for (std::uint16_t d = 0; d < ((e.type >> 13) & 3); ++d)
      t.dims.push_back(e.dims[d]);
    (program ? main.tags : spec.tags).push_back(t);
  }
  spec.programs.push_back(main);
  return spec;
}

TEST(RecordedRepliesTest, SymbolPagesAreByteForByteWhatTheControllerSent) {
  const auto spec = recordedController();
  ASSERT_EQ(spec.tags.size() + spec.system.size() + 1, 30u);
  const auto controller = buildController(spec);
  Options options;
  std::vector<Connection> connections;
  Services services(controller, options, connections, 1);

  struct Page {
    const char* file;
    std::uint32_t from;
    const char* program;
  };
  for (const auto& page :
       {Page{"page1_from_instance0.bin", 0, ""}, Page{"page2_from_instance_0x5925.bin", 0x5925, ""},
        Page{"program_MainProgram_from_instance0.bin", 0, "MainProgram"}}) {
    SCOPED_TRACE(page.file);
    const auto expected = readFile(fixture(std::string("recorded-replies/") + page.file));
    ASSERT_FALSE(expected.empty());
    const auto reply = services.call(symbolListRequest(page.from, page.program), 500, false).reply;
    EXPECT_EQ(toHex(reply), toHex(expected));
  }
}

TEST(RecordedRepliesTest, ReadTemplateOverAConnectionIsTheRecordedFrame) {
  auto spec = parseControllerJson(R"({"types": [{"name": "my_UDT", "members": [
      {"name": "udt_member1_real", "type": "REAL"}, {"name": "udt_member2_dint", "type": "DINT"}]}]})");
  Client client(buildController(spec));
  ASSERT_TRUE(client.registerIt());
  std::uint16_t id = 0;
  for (const auto& [tid, t] : client.controller.templates)
    if (t.name == "my_UDT") id = tid;
  // Forward Open with the client's T->O id 0x20000001 and a 500-byte connection.
  const auto open =
      hex("54 02 20 06 24 01 0A 0E 00000000 01000020 3412 0100 78563412 03 000000"
          "40420F00 F443 40420F00 F443 A3 03 01 00 20 02 24 01");
  const auto reply = cipOf(client.one(direct(client.handle, open)));
  ASSERT_GE(reply.size(), 8u);
  ASSERT_EQ(reply[2], 0);
  const std::uint32_t otId =
      reply[4] | (reply[5] << 8) | (reply[6] << 16) | (std::uint32_t{reply[7]} << 24);

  const auto expected = readFile(fixture("recorded-replies/read_template_my_UDT.bin"));
  ASSERT_EQ(expected.size(), 118u);
  const auto frame =
      client.one(connectedRequest(client.handle, otId, 5, readTemplateRequest(id, 0, 68)));
  // Everything matches, sender context (zero here) included, down to the five bytes after
  // the last member name.
  EXPECT_EQ(toHex(frame), toHex(expected));
}

}  // namespace
}  // namespace vsim::test
