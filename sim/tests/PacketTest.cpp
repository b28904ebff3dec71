// Multiple Service Packet, the connection limits a client's fall-back is tried against, and
// pages over a connection.
#include <gtest/gtest.h>

#include "Services.h"
#include "TestSupport.h"

namespace vsim::test {
namespace {

// A Multiple Service Packet to the message router with the given requests.
Bytes packet(const std::vector<Bytes>& requests) {
  Bytes out = hex("0A 02 20 02 24 01");
  Writer w(out);
  w.u16(static_cast<std::uint16_t>(requests.size()));
  std::size_t at = 2 + 2 * requests.size();
  for (const auto& r : requests) {
    w.u16(static_cast<std::uint16_t>(at));
    at += r.size();
  }
  for (const auto& r : requests)
    w.bytes(r);
  return out;
}

struct Embedded {
  std::uint8_t general = 0xFF;
  std::vector<Bytes> replies;
};

// Splits a packet's reply by its offset table, checking the table as it goes.
Embedded unpack(const Bytes& reply) {
  Embedded e;
  if (reply.size() < 6 || reply[0] != 0x8A || reply[3] != 0) return e;
  e.general = reply[2];
  const ByteView data = ByteView(reply).subspan(4);
  Reader r(data);
  const auto count = r.u16();
  std::vector<std::size_t> offsets;
  for (std::uint16_t i = 0; i < count; ++i)
    offsets.push_back(r.u16());
  for (std::uint16_t i = 0; i < count; ++i) {
    const auto end = i + 1 < count ? offsets[i + 1] : data.size();
    EXPECT_LE(offsets[i], end);
    EXPECT_LE(end, data.size());
    if (offsets[i] > end || end > data.size()) return {};
    e.replies.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(offsets[i]),
                           data.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return e;
}

TEST(PacketTest, RepliesByteForByteWithOffsetsCountedFromTheCount) {
  const Controller controller = demo();
  const Options options;
  std::vector<Connection> connections;
  Services services(controller, options, connections, 1);
  struct Case {
    const char* name;
    Bytes request;
    const char* reply;
  };
  const auto timerHandle = hex("01 00 01 00");  // Get Attribute List: attribute 1 (handle)
  const std::vector<Case> cases = {
      {"two replies, one failed: the packet says an embedded service failed",
       packet({templateRequest(0x03, 0x0F83, timerHandle), readTemplateRequest(0x0123, 0, 10)}),
       "8a 00 1e 00 02 00 06 00 12 00 83 00 00 00 01 00 01 00 00 00 83 0f cc 00 16 00"},
      {"all succeed",
       packet({templateRequest(0x03, 0x0F83, timerHandle), hex("4B 02 20 6B 24 00")}),
       "8a 00 00 00 02 00 06 00 12 00 83 00 00 00 01 00 01 00 00 00 83 0f cb 00 00 00"},
      {"no requests", packet({}), "8a 00 00 00 00 00"},
      {"a packet inside a packet is not served", packet({packet({})}),
       "8a 00 1e 00 01 00 04 00 8a 00 08 00"},
      {"connections are not opened from a packet",
       packet({hex("54 02 20 06 24 01 0A 0E 00000000")}), "8a 00 1e 00 01 00 04 00 d4 00 08 00"},
      {"an embedded request that does not decode", packet({hex("4C 05 20")}),
       "8a 00 1e 00 01 00 04 00 cc 00 04 00"},
      {"an empty embedded request", packet({Bytes{}}), "8a 00 1e 00 01 00 04 00 80 00 13 00"},
      {"offset table cut short", hex("0A 02 20 02 24 01 03 00 08 00"), "8a 00 13 00"},
      {"offset into the table", hex("0A 02 20 02 24 01 02 00 02 00 06 00 4B 02 20 6B 24 00"),
       "8a 00 20 00"},
      {"offset past the end", hex("0A 02 20 02 24 01 01 00 40 00"), "8a 00 20 00"},
      {"offsets going back",
       hex("0A 02 20 02 24 01 02 00 0C 00 06 00 4B 02 20 6B 24 00 4B 02 20 6B 24 00"),
       "8a 00 20 00"},
      {"only instance 1 of the message router", hex("0A 02 20 02 24 02 00 00"), "8a 00 16 00"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(toHex(services.call(k.request, 500, false).reply), k.reply);
  }
  // Every embedded reply is the reply the request gets alone, when it fits.
  const std::vector<Bytes> requests = {
      templateRequest(0x03, 0x0FCE, hex("04 00 04 00 05 00 02 00 01 00")),
      readTemplateRequest(0x0F83, 0, 40), symbolListRequest(0, "MainProgram"),
      hex("01 02 20 01 24 01")};
  const auto e = unpack(services.call(packet(requests), 4000, true).reply);
  EXPECT_EQ(e.general, 0x00);
  ASSERT_EQ(e.replies.size(), requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i)
    EXPECT_EQ(toHex(e.replies[i]), toHex(services.call(requests[i], 4000, true).reply)) << i;
}

TEST(PacketTest, TheWholeReplyStaysWithinTheReplySize) {
  const Controller controller = demo();
  const Options options;
  std::vector<Connection> connections;
  Services services(controller, options, connections, 1);
  const std::vector<Bytes> requests = {symbolListRequest(0), symbolListRequest(0, "MainProgram"),
                                       templateRequest(0x03, 0x0F83, hex("01 00 01 00"))};
  // Unconnected: the first list page is filled with the room the later replies leave (they
  // are sure of at least a status each); the second page has no room for an entry.
  auto reply = services.call(packet(requests), 500, false).reply;
  EXPECT_LE(reply.size(), 500u);
  auto e = unpack(reply);
  ASSERT_EQ(e.replies.size(), 3u);
  EXPECT_EQ(e.replies[0][2], 0x06);
  EXPECT_GT(e.replies[0].size(), 500u - 4 - 8 - 8 - 40);
  EXPECT_EQ(toHex(e.replies[1]), "d5 00 11 00");
  EXPECT_EQ(toHex(e.replies[2]), "83 00 00 00 01 00 01 00 00 00 83 0f");
  EXPECT_EQ(e.general, 0x1E);
  // Over a large connection every page is what it is alone.
  reply = services.call(packet(requests), 4000 - 2, true).reply;
  EXPECT_LE(reply.size(), 4000u - 2);
  e = unpack(reply);
  ASSERT_EQ(e.replies.size(), 3u);
  EXPECT_EQ(e.general, 0x00);
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(e.replies[i], services.call(requests[i], 4000 - 2 - 30, true).reply) << i;
  // More requests than even their statuses fit in: the packet is refused as a whole.
  const auto many = packet(std::vector<Bytes>(130, hex("4B 02 20 6B 24 00")));
  EXPECT_EQ(toHex(services.call(many, 500, false).reply), "8a 00 11 00");
  EXPECT_EQ(unpack(services.call(many, 4000 - 2, true).reply).replies.size(), 130u);
}

TEST(PacketTest, ReachedUnconnectedAndOverAConnection) {
  Client c(demo());
  ASSERT_TRUE(c.registerIt());
  const auto request = packet({hex("4B 02 20 6B 24 00"), hex("4B 02 20 6B 24 00")});
  EXPECT_EQ(toHex(c.cip(request)), "8a 00 00 00 02 00 06 00 0a 00 cb 00 00 00 cb 00 00 00");
  // Large Forward Open for 1000 bytes; list pages and template pages over it fill 998.
  const auto open =
      hex("5B 02 20 06 24 01 0A 0E 00000000 02000020 3512 0100 78563412 03 000000"
          "40420F00 E8030042 40420F00 E8030042 A3 03 01 00 20 02 24 01");
  const auto opened = cipOf(c.one(direct(c.handle, open)));
  ASSERT_EQ(opened.size(), 30u);
  const std::uint32_t otId =
      opened[4] | (opened[5] << 8) | (opened[6] << 16) | (std::uint32_t{opened[7]} << 24);
  auto overConnection = [&](const Bytes& req) {
    const auto f = c.one(connectedRequest(c.handle, otId, 5, req));
    return f.size() > 46 ? Bytes(f.begin() + 46, f.end()) : Bytes{};
  };
  EXPECT_EQ(toHex(overConnection(request)),
            "8a 00 00 00 02 00 06 00 0a 00 cb 00 00 00 cb 00 00 00");
  const auto page = overConnection(symbolListRequest(0));
  EXPECT_EQ(page[2], 0x06);
  EXPECT_LE(page.size(), 998u);
  EXPECT_GT(page.size(), 998u - 60);  // no room left for one more entry
  const auto huge = Controller(buildController(demoController(), {true, false}));
  const auto* t = [&]() -> const Template* {
    for (const auto& [id, tt] : huge.templates)
      if (tt.name == "HUGE_STRUCT") return &tt;
    return nullptr;
  }();
  ASSERT_NE(t, nullptr);
  Client h(huge);
  ASSERT_TRUE(h.registerIt());
  const auto hopened = cipOf(h.one(direct(h.handle, open)));
  ASSERT_EQ(hopened.size(), 30u);
  const std::uint32_t hId =
      hopened[4] | (hopened[5] << 8) | (hopened[6] << 16) | (std::uint32_t{hopened[7]} << 24);
  const auto f = h.one(connectedRequest(h.handle, hId, 6, readTemplateRequest(t->id, 0, 4000)));
  ASSERT_GT(f.size(), 46u);
  EXPECT_EQ(f[48], 0x06);
  EXPECT_EQ(f.size() - 46, 4u + (998 - 4) / 4 * 4);  // the page: reply size less 4, in words
}

TEST(PacketTest, ConnectionLimitsForTryingAClientsFallBack) {
  const auto large4000 =
      "5B 02 20 06 24 01 0A 0E 00000000 02000020 3512 0100 78563412 03 000000"
      "40420F00 A00F0042 40420F00 A00F0042 A3 03 01 00 20 02 24 01";
  const auto plain504 =
      "54 02 20 06 24 01 0A 0E 00000000 02000020 3612 0100 78563412 03 000000"
      "40420F00 F843 40420F00 F843 A3 03 01 00 20 02 24 01";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* request;
    const char* reply;
  };
  const std::vector<Case> cases = {
      {"Large Forward Open refused", {"--no-large-forward-open"}, large4000, "db 00 08 00"},
      {"plain Forward Open still served", {"--no-large-forward-open"}, plain504, "d4 00 00 00"},
      {"plain Forward Open refused", {"--no-forward-open"}, plain504, "d4 00 08 00"},
      {"Large Forward Open above the size: the largest size comes back",
       {"--max-connection-size", "500"},
       large4000,
       "db 00 01 02 09 01 f4 01"},
      {"Forward Open above the size",
       {"--max-connection-size", "500"},
       plain504,
       "d4 00 01 02 09 01 f4 01"},
      {"Forward Open at most 511 still",
       {"--max-connection-size", "4000"},
       plain504,
       "d4 00 00 00"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Client c(demo(), parseOptions(k.args));
    ASSERT_TRUE(c.registerIt());
    const auto reply = toHex(cipOf(c.one(direct(c.handle, hex(k.request)))));
    EXPECT_EQ(reply.substr(0, std::string(k.reply).size()), k.reply);
  }
}

}  // namespace
}  // namespace vsim::test
