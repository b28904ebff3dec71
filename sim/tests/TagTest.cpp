// Tag values: Read Tag, Write Tag and their fragmented forms on symbolic and symbol
// instance paths, byte for byte, with the statuses controllers give.
#include <gtest/gtest.h>

#include "Services.h"
#include "Tags.h"
#include "TestSupport.h"

namespace vsim::test {
namespace {

constexpr const char* kController = R"({
  "types": [{"name": "UDT", "members": [
    {"name": "A", "type": "BOOL"}, {"name": "B", "type": "BOOL"}, {"name": "N", "type": "DINT"},
    {"name": "Arr", "type": "INT", "array": 3}, {"name": "Bits", "type": "BOOL", "array": 32},
    {"name": "Label", "type": "STRING"}]}],
  "tags": [
    {"name": "D", "type": "DINT", "value": 305419896},
    {"name": "R", "type": "REAL", "value": 1.5},
    {"name": "L", "type": "LINT", "value": "-2"},
    {"name": "Arr", "type": "DINT", "dims": [4], "value": [1, 2, 3]},
    {"name": "M", "type": "INT", "dims": [2, 3], "value": [[1, 2, 3], [4, 5, 6]]},
    {"name": "S", "type": "STRING", "value": "Hi"},
    {"name": "U", "type": "UDT", "value": {"B": 1, "N": -1, "Arr": [7, 8, 9], "Label": "ok"}},
    {"name": "Flags", "type": "BOOL", "dims": [64], "value": ["0x80000001", 2]},
    {"name": "RO", "type": "DINT", "externalAccess": "Read Only", "value": 7},
    {"name": "NA", "type": "DINT", "externalAccess": "None"},
    {"name": "Big", "type": "DINT", "dims": [300]},
    {"name": "Wide", "type": "DINT", "instance": "0x12345", "value": 9}],
  "system": [{"name": "Task:Main", "type": "0x1070"}],
  "programs": [{"name": "P", "tags": [{"name": "Step", "type": "DINT", "value": 3}]}]
})";

Bytes readFragment(const std::string& tag, std::uint16_t count, std::uint32_t offset) {
  Bytes d = u16(count);
  Writer(d).u32(offset);
  return request(0x52, tagPath(tag), d);
}
Bytes write(const std::string& tag, const std::string& typeAndCount, const std::string& data) {
  return request(0x4D, tagPath(tag), cat({hex(typeAndCount), hex(data)}));
}

class TagTest : public ::testing::Test {
 protected:
  TagTest()
      : controller(buildController(parseControllerJson(kController))),
        services(controller, options, connections, 1) {}
  std::string call(const Bytes& req, std::size_t replyMax = 500) {
    return toHex(services.call(req, replyMax, false).reply);
  }
  Controller controller;
  Options options;
  std::vector<Connection> connections;
  Services services;
};

TEST_F(TagTest, ReadsEveryKindOfTargetByteForByte) {
  struct Case {
    Bytes request;
    std::string reply;
  };
  const std::string stringHandle = "a0 02 ce 0f";
  const std::vector<Case> cases = {
      {read("D"), "cc 00 00 00 c4 00 78 56 34 12"},
      {read("d"), "cc 00 00 00 c4 00 78 56 34 12"},  // names without regard to case
      {read("R"), "cc 00 00 00 ca 00 00 00 c0 3f"},
      {read("L"), "cc 00 00 00 c5 00 fe ff ff ff ff ff ff ff"},
      {read("Arr[1]", 2), "cc 00 00 00 c4 00 02 00 00 00 03 00 00 00"},
      {read("Arr", 4), "cc 00 00 00 c4 00 01 00 00 00 02 00 00 00 03 00 00 00 00 00 00 00"},
      {read("M[1,2]"), "cc 00 00 00 c3 00 06 00"},
      {read("M[0,2]", 2), "cc 00 00 00 c3 00 03 00 04 00"},
      {read("Flags[0]", 2), "cc 00 00 00 d3 00 01 00 00 80 02 00 00 00"},
      {read("U.B"), "cc 00 00 00 c1 00 01"},
      {read("U.A"), "cc 00 00 00 c1 00 00"},
      {read("U.N"), "cc 00 00 00 c4 00 ff ff ff ff"},
      {read("U.Arr[2]"), "cc 00 00 00 c3 00 09 00"},
      {read("Program:P.Step"), "cc 00 00 00 c4 00 03 00 00 00"},
      {read("program:p.STEP"), "cc 00 00 00 c4 00 03 00 00 00"},
      {read("RO"), "cc 00 00 00 c4 00 07 00 00 00"},
      // STRING: LEN, 82 characters, 2 bytes to the structure size of 88.
      {read("S"), "cc 00 00 00 " + stringHandle + " 02 00 00 00 48 69" + zeros(82)},
      {request(0x4C, hex("20 6B 26 00 45 23 01 00"), u16(1)), "cc 00 00 00 c4 00 09 00 00 00"},
      // Errors: a path that names nothing, an element out of range, no access.
      {read("Nope"), "cc 00 04 01 00 00"},
      {read("U.Nope"), "cc 00 04 01 00 00"},
      {read("D[0]"), "cc 00 04 01 00 00"},
      {read("M[1]"), "cc 00 04 01 00 00"},
      {read("U.B.C"), "cc 00 04 01 00 00"},
      {read("Program:Q.Step"), "cc 00 04 01 00 00"},
      {read("Task:Main"), "cc 00 04 01 00 00"},
      {read("Program:P"), "cc 00 04 01 00 00"},
      {read("Arr[4]"), "cc 00 ff 01 05 21"},
      {read("Arr[1]", 4), "cc 00 ff 01 05 21"},
      {read("M[2,0]"), "cc 00 ff 01 05 21"},
      {read("U.B", 2), "cc 00 ff 01 05 21"},
      {read("NA"), "cc 00 0f 00"},
      {request(0x4C, tagPath("D"), {}), "cc 00 13 00"},
      {request(0x4C, tagPath("D"), hex("01 00 00")), "cc 00 15 00"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(toHex(k.request));
    EXPECT_EQ(call(k.request), k.reply);
  }
  // A symbol instance path, then a member and an element.
  const auto* u = [&]() -> const Symbol* {
    for (const auto& s : controller.controllerScope.symbols)
      if (s.name == "U") return &s;
    return nullptr;
  }();
  ASSERT_NE(u, nullptr);
  Bytes path = hex("20 6B 25 00");
  Writer(path).u16(static_cast<std::uint16_t>(u->instance));
  path = cat({path, hex("91 03 41 72 72 00 28 01")});
  EXPECT_EQ(call(request(0x4C, path, u16(1))), "cc 00 00 00 c3 00 08 00");
}

TEST_F(TagTest, WritesAreReadBackAndCheckedLikeAController) {
  struct Case {
    Bytes request;
    const char* reply;
    Bytes readBack;
    const char* value;
  };
  const std::vector<Case> cases = {
      {write("D", "c4 00 01 00", "11 22 33 44"), "cd 00 00 00", read("D"),
       "cc 00 00 00 c4 00 11 22 33 44"},
      {write("Arr[2]", "c4 00 02 00", "05 00 00 00 06 00 00 00"), "cd 00 00 00", read("Arr[2]", 2),
       "cc 00 00 00 c4 00 05 00 00 00 06 00 00 00"},
      {write("U.A", "c1 00 01 00", "01"), "cd 00 00 00", read("U.A"), "cc 00 00 00 c1 00 01"},
      {write("U.B", "c1 00 01 00", "00"), "cd 00 00 00", read("U.B"), "cc 00 00 00 c1 00 00"},
      {write("Program:P.Step", "c4 00 01 00", "2a 00 00 00"), "cd 00 00 00", read("Program:P.Step"),
       "cc 00 00 00 c4 00 2a 00 00 00"},
      {write("R", "ca 00 01 00", "00 00 20 41"), "cd 00 00 00", read("R"),
       "cc 00 00 00 ca 00 00 00 20 41"},
      // Errors: wrong type, wrong size, read only, no access, out of range, no such tag.
      {write("R", "c4 00 01 00", "00 00 20 41"), "cd 00 ff 01 07 21", read("R"),
       "cc 00 00 00 ca 00 00 00 20 41"},
      {write("S", "a0 02 00 01 01 00", ""), "cd 00 ff 01 07 21", {}, ""},
      {write("D", "c4 00 01 00", "01 02"), "cd 00 13 00", read("D"),
       "cc 00 00 00 c4 00 11 22 33 44"},
      // Bytes after the data the type and count call for are ignored, as controllers do.
      {write("D", "c4 00 01 00", "01 02 03 04 05"), "cd 00 00 00", read("D"),
       "cc 00 00 00 c4 00 01 02 03 04"},
      {write("RO", "c4 00 01 00", "01 00 00 00"), "cd 00 0f 00", read("RO"),
       "cc 00 00 00 c4 00 07 00 00 00"},
      {write("NA", "c4 00 01 00", "01 00 00 00"), "cd 00 0f 00", {}, ""},
      {write("Arr[3]", "c4 00 02 00", "01 00 00 00 01 00 00 00"), "cd 00 ff 01 05 21", {}, ""},
      {write("Nope", "c4 00 01 00", "01 00 00 00"), "cd 00 04 01 00 00", {}, ""},
      {write("D", "c4 00", ""), "cd 00 13 00", {}, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(toHex(k.request));
    EXPECT_EQ(call(k.request), k.reply);
    if (!k.readBack.empty()) {
      EXPECT_EQ(call(k.readBack), k.value);
    }
  }
  // A structure written whole with its handle, and a STRING.
  Bytes text(88, 0);
  text[0] = 3;
  text[4] = 'a';
  text[5] = 'b';
  text[6] = 'c';
  EXPECT_EQ(call(write("S", "a0 02 ce 0f 01 00", toHex(text))), "cd 00 00 00");
  EXPECT_EQ(call(read("S")).substr(0, 47), "cc 00 00 00 a0 02 ce 0f 03 00 00 00 61 62 63 00");
}

TEST_F(TagTest, EverySessionSeesTheSameValues) {
  Session a(controller, options, 0x00670001u, 0x10000000u);
  Session b(controller, options, 0x00680004u, 0x20000000u);
  ASSERT_EQ(a.receive(registerSession()).frames.size(), 1u);
  ASSERT_EQ(b.receive(registerSession()).frames.size(), 1u);
  const auto w = a.receive(unconnected(0x00670001u, write("D", "c4 00 01 00", "63 00 00 00")));
  ASSERT_EQ(w.frames.size(), 1u);
  EXPECT_EQ(toHex(cipOf(w.frames[0])), "cd 00 00 00");
  const auto r = b.receive(unconnected(0x00680004u, read("D")));
  ASSERT_EQ(r.frames.size(), 1u);
  EXPECT_EQ(toHex(cipOf(r.frames[0])), "cc 00 00 00 c4 00 63 00 00 00");
}

TEST_F(TagTest, FragmentedReadsAndWritesWithinTheReplySize) {
  // 300 DINTs, 1200 bytes: pages of whole words up to the reply size.
  Bytes all;
  std::uint32_t offset = 0;
  for (int guard = 0; guard < 10; ++guard) {
    const auto reply = services.call(readFragment("Big", 300, offset), 500, false).reply;
    ASSERT_GE(reply.size(), 6u);
    EXPECT_LE(reply.size(), 500u);
    EXPECT_EQ(reply[0], 0xD2);
    EXPECT_EQ(toHex(Bytes(reply.begin() + 4, reply.begin() + 6)), "c4 00");
    all.insert(all.end(), reply.begin() + 6, reply.end());
    offset = static_cast<std::uint32_t>(all.size());
    if (reply[2] != 0x06) {
      EXPECT_EQ(reply[2], 0x00);
      break;
    }
    EXPECT_EQ((reply.size() - 6) % 4, 0u);
  }
  EXPECT_EQ(all.size(), 1200u);
  EXPECT_EQ(call(readFragment("Big", 300, 1201)), "d2 00 ff 01 04 21");
  EXPECT_EQ(call(read("Big", 300)).substr(0, 11), "cc 00 06 00");
  // A fragmented write lands where its offset says.
  Bytes frag = hex("c4 00 2c 01");
  Writer(frag).u32(1196);
  frag = cat({frag, hex("78 56 34 12")});
  EXPECT_EQ(call(request(0x53, tagPath("Big"), frag)), "d3 00 00 00");
  EXPECT_EQ(call(read("Big[299]")), "cc 00 00 00 c4 00 78 56 34 12");
  Bytes past = hex("c4 00 2c 01");
  Writer(past).u32(1198);
  past = cat({past, hex("78 56 34 12")});
  EXPECT_EQ(call(request(0x53, tagPath("Big"), past)), "d3 00 15 00");
  // Over a connection a page is as large as the connection allows.
  const auto large = services.call(read("Big", 300), 4000 - 2, true).reply;
  EXPECT_EQ(large.size(), 6u + 1200u);
  EXPECT_EQ(large[2], 0x00);
}

TEST_F(TagTest, MultipleServicePacketCarriesReadsAndWrites) {
  Bytes packet = hex("0A 02 20 02 24 01 03 00");
  const std::vector<Bytes> requests = {write("D", "c4 00 01 00", "05 00 00 00"), read("D"),
                                       read("Nope")};
  std::size_t at = 8;
  Writer w(packet);
  for (const auto& r : requests) {
    w.u16(static_cast<std::uint16_t>(at));
    at += r.size();
  }
  for (const auto& r : requests)
    w.bytes(r);
  EXPECT_EQ(call(packet),
            "8a 00 1e 00 03 00 08 00 0c 00 16 00 cd 00 00 00 cc 00 00 00 c4 00 05 00 00 00 cc 00 "
            "04 01 00 00");
}

TEST(TagValueTest, ValuesThatDoNotFitTheirTagAreRefused) {
  for (const char* tags : {
           R"([{"name": "X", "type": "SINT", "value": 200}])",
           R"([{"name": "X", "type": "DINT", "dims": [2], "value": [1, 2, 3]}])",
           R"([{"name": "X", "type": "STRING", "value": 5}])",
           R"([{"name": "X", "type": "DINT", "value": "abc"}])",
           R"([{"name": "X", "type": "TIMER", "value": {"Nope": 1}}])",
           R"([{"name": "X", "type": "TIMER", "value": {"DN": 2}}])",
           R"([{"name": "X", "type": "DINT", "value": {"A": 1}}])",
       }) {
    SCOPED_TRACE(tags);
    EXPECT_THROW(buildController(parseControllerJson(std::string(R"({"tags": )") + tags + "}")),
                 ConfigError);
  }
  const auto c = buildController(parseControllerJson(
      R"({"tags": [{"name": "T", "type": "TIMER", "value": {"PRE": 5000, "DN": 1}}]})"));
  Options o;
  std::vector<Connection> conns;
  Services s(c, o, conns, 1);
  EXPECT_EQ(toHex(s.call(read("T"), 500, false).reply),
            "cc 00 00 00 a0 02 83 0f 00 00 00 20 88 13 00 00 00 00 00 00");
}

}  // namespace
}  // namespace vsim::test
