// The encapsulation layer of one client: session registration, framing across reads, the
// statuses a controller gives, and robustness against truncated or garbage input.
#include <gtest/gtest.h>

#include <random>

#include "L5x.h"
#include "TestSupport.h"

namespace vsim::test {
namespace {

TEST(SessionTest, RegisterSessionReplyIsTheControllersTwentyEightBytes) {
  Client c(demo());
  EXPECT_EQ(
      toHex(c.one(registerSession())),
      toHex(hex("65 00 04 00 01 00 67 00 00000000 42 72 6F 76 61 6E 6B 20 00000000 01 00 00 00")));
  // A second registration on the same connection is refused.
  EXPECT_EQ(toHex(c.one(registerSession())),
            toHex(hex("65 00 00 00 00000000 01000000 42 72 6F 76 61 6E 6B 20 00000000")));
}

TEST(SessionTest, EncapsulationErrorsCarryTheirStatus) {
  struct Case {
    const char* name;
    Bytes request;
    std::uint32_t status;
  };
  const std::vector<Case> cases = {
      {"protocol version 2",
       hex("65 00 04 00 00000000 00000000 0000000000000000 00000000 02 00 00 00"), 0x69},
      {"registration of 6 bytes",
       hex("65 00 06 00 00000000 00000000 0000000000000000 00000000 01 00 00 00 00 00"), 0x65},
      {"unknown command 0x0099", hex("99 00 00 00 00000000 00000000 0000000000000000 00000000"),
       0x01},
      {"SendRRData without a session", unconnected(0x1234, hex("4B 02 20 6B 24 00")), 0x64},
      {"UnRegisterSession of another handle", encap(0x66, 0x1234, {}), 0x64},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Client c(demo());
    const auto reply = c.one(k.request);
    ASSERT_GE(reply.size(), 24u);
    EXPECT_EQ(reply[0], k.request[0]);
    EXPECT_EQ(reply[8] | (reply[9] << 8), static_cast<int>(k.status));
    EXPECT_EQ(reply.size(), 24u + (reply[2] | (reply[3] << 8)));
  }
}

TEST(SessionTest, PresenceCheckFromTheClientGetsStatusZero) {
  Client c(demo());
  ASSERT_TRUE(c.registerIt());
  // The client's 60-byte presence check, with the handle and sender context 1.
  const auto request =
      hex("6F 00 24 00 01 00 67 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00"
          "00 00 00 00 0A 00 02 00 00 00 00 00 B2 00 14 00 52 02 20 06 24 01 06 9A"
          "06 00 4B 02 20 6B 24 00 01 00 01 00");
  EXPECT_EQ(toHex(c.one(request)),
            toHex(hex("6F 00 14 00 01 00 67 00 00000000 01 00 00 00 00 00 00 00 00000000"
                      "00000000 00 00 02 00 00 00 00 00 B2 00 04 00 CB 00 00 00")));
}

TEST(SessionTest, RouteMustMatchTheConfiguredOne) {
  Options routed;
  routed.route = {1, 3};
  struct Case {
    const char* name;
    Options options;
    Bytes route;
    const char* reply;
  };
  const std::vector<Case> cases = {
      {"default route 1,0", {}, {1, 0}, "CB 00 00 00"},
      {"slot 2 where the controller is in 0", {}, {1, 2}, "D2 00 01 01 04 02"},
      {"no route", {}, {}, "D2 00 01 01 04 02"},
      {"longer route", {}, {1, 0, 2, 5}, "D2 00 01 01 04 02"},
      {"configured 1,3", routed, {1, 3}, "CB 00 00 00"},
      {"configured 1,3, sent 1,0", routed, {1, 0}, "D2 00 01 01 04 02"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Client c(demo(), k.options);
    ASSERT_TRUE(c.registerIt());
    EXPECT_EQ(toHex(c.cip(hex("4B 02 20 6B 24 00"), k.route)), toHex(hex(k.reply)));
  }
}

TEST(SessionTest, DirectRequestsAreServedWithoutARoute) {
  Client c(demo());
  ASSERT_TRUE(c.registerIt());
  EXPECT_EQ(toHex(cipOf(c.one(direct(c.handle, hex("4B 02 20 6B 24 00"))))), "cb 00 00 00");
}

TEST(SessionTest, CipErrorsCarryTheGeneralStatusAControllerGives) {
  Client c(demo());
  ASSERT_TRUE(c.registerIt());
  struct Case {
    const char* name;
    const char* request;
    const char* reply;
  };
  const std::vector<Case> cases = {
      {"unknown service on the Symbol class", "4E 02 20 6B 24 00", "CE 00 08 00"},
      {"write to a symbol instance that does not exist", "4D 02 20 6B 24 00", "CD 00 04 01 00 00"},
      {"unknown class", "0E 03 20 99 24 01 30 01", "8E 00 05 00"},
      {"template that does not exist", "03 03 20 6C 25 00 FF 0E 01 00 01 00", "83 00 16 00"},
      {"unknown program", "55 08 91 09 50 72 6F 67 72 61 6D 3A 58 00 20 6B 24 00 01 00 01 00",
       "D5 00 05 00"},
      {"attribute the Symbol object does not serve", "55 02 20 6B 24 00 01 00 04 00",
       "D5 00 14 00"},
      {"attribute list shorter than its count", "55 02 20 6B 24 00 03 00 01 00", "D5 00 13 00"},
      {"attribute list longer than its count", "55 02 20 6B 24 00 01 00 01 00 02 00",
       "D5 00 15 00"},
      {"malformed path", "55 03 20 6B 24 00", "D5 00 04 00"},
      {"read of a tag that does not exist", "4C 03 91 04 54 61 67 31 01 00", "CC 00 04 01 00 00"},
      {"read template without its count", "4C 03 20 6C 25 00 83 0F 00 00 00 00", "CC 00 13 00"},
      {"read template past the end", "4C 03 20 6C 25 00 83 0F 00 10 00 00 10 00",
       "CC 00 FF 01 05 21"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(toHex(c.cip(hex(k.request))), toHex(hex(k.reply)));
  }
}

TEST(SessionTest, IdentityComesFromTheControllerFile) {
  Client c(demo());
  ASSERT_TRUE(c.registerIt());
  const std::string name = c.controller.identity.productName;
  const auto all = c.cip(hex("01 02 20 01 24 01"));
  const auto expected =
      cat({hex("81 00 00 00 0100 0E00 A600 21 0B 6030 EEFFC000"),
           Bytes{static_cast<std::uint8_t>(name.size())}, Bytes(name.begin(), name.end())});
  EXPECT_EQ(toHex(all), toHex(expected));

  const auto list = c.one(encap(0x63, 0, {}));
  ASSERT_GE(list.size(), 24u + 2 + 4);
  EXPECT_EQ(list.size(), 24u + (list[2] | (list[3] << 8)));
  Reader r(ByteView(list).subspan(24));
  EXPECT_EQ(r.u16(), 1);     // item count
  EXPECT_EQ(r.u16(), 0x0C);  // identity item
  const auto itemLength = r.u16();
  EXPECT_EQ(itemLength, r.remaining());
  r.skip(2 + 16);
  EXPECT_EQ(r.u16(), 1);       // vendor
  EXPECT_EQ(r.u16(), 14);      // device type
  EXPECT_EQ(r.u16(), 166);     // product code
  EXPECT_EQ(r.u16(), 0x0B21);  // revision 33.11
  r.skip(2);
  EXPECT_EQ(r.u32(), 0x00C0FFEEu);
  EXPECT_EQ(toText(r.bytes(r.u8())), name);
  EXPECT_EQ(r.u8(), 3);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.remaining(), 0u);
}

TEST(SessionTest, ControllerNameFromTheDemoTheFileAndTheExport) {
  Client c(demo());
  ASSERT_TRUE(c.registerIt());
  // Get Attributes All on class 0x64 instance 1: the name as a 16-bit length and its text.
  EXPECT_EQ(toHex(c.cip(hex("01 02 20 64 24 01"))),
            "81 00 00 00 0a 00 56 61 72 6e 65 78 44 65 6d 6f");
  EXPECT_EQ(toHex(c.cip(hex("01 02 20 64 24 02"))), "81 00 16 00");
  EXPECT_EQ(toHex(c.cip(hex("0E 03 20 64 24 01 30 01"))), "8e 00 08 00");
  EXPECT_EQ(buildController(parseControllerJson(R"({"name": "Line4"})")).name, "Line4");
  EXPECT_EQ(buildController(parseControllerJson("{}")).name, "VarnexSim");
  EXPECT_THROW(buildController(parseControllerJson(R"({"name": ""})")), ConfigError);
  EXPECT_EQ(loadL5xFile(fixture("project-export/demo.L5X")).spec.name, "pycomm3_demo");
}

TEST(SessionTest, UnRegisterSessionClosesWithoutAReply) {
  Client c(demo());
  ASSERT_TRUE(c.registerIt());
  const auto out = c.send(encap(0x66, c.handle, {}));
  EXPECT_TRUE(out.frames.empty());
  EXPECT_TRUE(out.close);
  EXPECT_TRUE(c.send(unconnected(c.handle, hex("4B 02 20 6B 24 00"))).frames.empty());
}

TEST(SessionTest, FramesSplitOrJoinedAnyWayGetTheSameReplies) {
  const auto stream = cat({registerSession(), unconnected(0x00670001u, hex("4B 02 20 6B 24 00")),
                           unconnected(0x00670001u, symbolListRequest(0)), encap(0x63, 0, {})});
  Client whole(demo());
  const auto expected = whole.send(stream).frames;
  ASSERT_EQ(expected.size(), 4u);
  for (std::size_t piece : {1u, 7u, 23u, 24u, 25u, 100u}) {
    SCOPED_TRACE(piece);
    Client c(demo());
    std::vector<Bytes> got;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      const auto n = std::min(piece, stream.size() - at);
      for (auto& f : c.send(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                  stream.begin() + static_cast<std::ptrdiff_t>(at + n)))
                         .frames)
        got.push_back(f);
    }
    EXPECT_EQ(got, expected);
  }
}

// Garbage, truncated and mutated requests: every complete frame is answered with a frame
// whose length field is true, nothing crashes, and the session keeps working.
TEST(SessionTest, SurvivesTruncatedAndGarbageRequests) {
  const auto controller = demo();
  const std::vector<Bytes> seeds = {
      unconnected(0x00670001u, symbolListRequest(0)),
      unconnected(0x00670001u, symbolListRequest(0, "MainProgram")),
      unconnected(0x00670001u, readTemplateRequest(0x0F83, 0, 100)),
      unconnected(0x00670001u, templateRequest(0x03, 0x0FCE, hex("04 00 04 00 05 00 02 00 01 00"))),
      direct(0x00670001u,
             hex("54 02 20 06 24 01 0A 0E 00000000 01000020 3412 0100 78563412 03 000000"
                 "40420F00 F443 40420F00 F443 A3 03 01 00 20 02 24 01")),
  };
  std::mt19937 rng(12345);
  Options options;
  for (int round = 0; round < 3000; ++round) {
    Session s(controller, options, 0x00670001u, 1);
    ASSERT_EQ(s.receive(registerSession()).frames.size(), 1u);
    Bytes f = seeds[static_cast<std::size_t>(round) % seeds.size()];
    const auto kind = rng() % 3;
    if (kind == 0) {
      // Cut the body short and fix the header length, so the frame is complete but short.
      const auto keep = 24 + rng() % (f.size() - 24);
      f.resize(keep);
    } else if (kind == 1) {
      for (int i = 0; i < 4; ++i)
        f[24 + rng() % (f.size() - 24)] = static_cast<std::uint8_t>(rng());
    } else {
      for (std::size_t i = 24; i < f.size(); ++i)
        f[i] = static_cast<std::uint8_t>(rng());
    }
    f[2] = static_cast<std::uint8_t>((f.size() - 24) & 0xFF);
    f[3] = static_cast<std::uint8_t>((f.size() - 24) >> 8);
    const auto out = s.receive(f);
    for (const auto& reply : out.frames) {
      ASSERT_GE(reply.size(), 24u);
      ASSERT_EQ(reply.size(), 24u + (reply[2] | (reply[3] << 8)));
    }
    // Still answering afterwards.
    ASSERT_EQ(s.receive(unconnected(0x00670001u, hex("4B 02 20 6B 24 00"))).frames.size(), 1u);
  }
}

}  // namespace
}  // namespace vsim::test
