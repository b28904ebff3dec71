/*
 * Tests the building and parsing of CIP connection messages. Forward Open and Forward Close
 * requests are built from ConnectionParameters and a RoutePath and carried in SendRRData
 * (unconnected) or SendUnitData (connected) frames. Reply frames are checked and their message
 * extracted, and Forward Open replies are parsed field by field. Multiple Service Packets are also
 * covered: the request is built, the number of requests that fit a connection size is counted, and
 * the reply is split. Built bytes are compared as canonical hex. Each parser gets good input,
 * every prefix of it and specific faults, and each refusal is matched against its exact Error()
 * text.
 */
#include "cip/Connection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Hex.h"
#include "cip/MultipleService.h"

namespace varnex::cip {
namespace {

using testing::CanonicalHex;
using testing::Hex;
using testing::ToHex;

// Eight route entries; the route ends at the first -1, so only 1 and 0 are used.
constexpr RoutePath kBackplaneSlot0 = {1, 0, -1, -1, -1, -1, -1, -1};

// Distinct values in every identifier field make each one easy to find, little-endian, in the
// expected bytes; for example 0x11223344 appears as 44 33 22 11.
ConnectionParameters Params(bool large, std::uint16_t size) {
  ConnectionParameters p;
  p.large = large;
  p.size = size;
  p.toConnectionId = 0x11223344;
  p.connectionSerial = 0x5566;
  p.originatorSerial = 0x778899AA;
  return p;
}

TEST(ForwardOpen, LargeAndStandardRequestsByteForByte) {
  // The size 4002 appears as A2 0F (0x0FA2) in both directions. The request ends with 03 and the
  // six-byte connection path, which is three 16-bit words.
  const auto large = ForwardOpenRequest(Params(true, 4002), kBackplaneSlot0);
  ASSERT_TRUE(large);
  EXPECT_EQ(ToHex(*large), CanonicalHex("5B 02 20 06 24 01  0A 05  00 00 00 00  44 33 22 11"
                                        "66 55  58 56  AA 99 88 77  01 00 00 00"
                                        "01 40 20 00  A2 0F 00 42  01 40 20 00  A2 0F 00 42"
                                        "A3  03  01 00 20 02 24 01"));
  // The standard form packs the size into a word with other bits: F8 43 is 0x43F8, whose low nine
  // bits are 0x1F8 = 504.
  const auto standard = ForwardOpenRequest(Params(false, 504), kBackplaneSlot0);
  ASSERT_TRUE(standard);
  EXPECT_EQ(ToHex(*standard), CanonicalHex("54 02 20 06 24 01  0A 05  00 00 00 00  44 33 22 11"
                                           "66 55  58 56  AA 99 88 77  01 00 00 00"
                                           "01 40 20 00  F8 43  01 40 20 00  F8 43"
                                           "A3  03  01 00 20 02 24 01"));
}

TEST(ForwardOpen, ConnectionPathFollowsTheRoute) {
  const RoutePath longer = {1, 0, 2, 5, -1, -1, -1, -1};
  EXPECT_EQ(ToHex(*ConnectionPath(longer)), CanonicalHex("01 00 02 05 20 02 24 01"));
  // Entries after the first -1 are ignored, so the 3 never appears and only the fixed tail 20 02
  // 24 01 remains.
  const RoutePath empty = {-1, 3, -1, -1, -1, -1, -1, -1};
  EXPECT_EQ(ToHex(*ConnectionPath(empty)), CanonicalHex("20 02 24 01"));
  // A port segment cannot be padded, and no entry outside a byte reaches the wire.
  EXPECT_FALSE(ConnectionPath({1, 0, 2, -1, -1, -1, -1, -1}));
  EXPECT_FALSE(ConnectionPath({1, 256, -1, -1, -1, -1, -1, -1}));
  EXPECT_FALSE(ForwardOpenRequest(Params(true, 4002), {1, 0, 2, -1, -1, -1, -1, -1}));
  // A Forward Open's size field holds nine bits.
  EXPECT_FALSE(ForwardOpenRequest(Params(false, 512), kBackplaneSlot0));
}

TEST(ForwardClose, RequestByteForByte) {
  const auto close = ForwardCloseRequest(Params(true, 4002), kBackplaneSlot0);
  ASSERT_TRUE(close);
  // The connection path again follows a word count of 03, here with a 00 between them.
  EXPECT_EQ(ToHex(*close), CanonicalHex("4E 02 20 06 24 01  0A 05  66 55  58 56  AA 99 88 77"
                                        "03 00  01 00 20 02 24 01"));
}

TEST(Frames, SendRRDataCarriesTheRequestAsItIs) {
  const auto frame = BuildSendRRData(0x01020304, 3, Hex("4E 02 20 06 24 01"));
  // The length field 0x16 = 22 counts everything after the 24-byte header: 4 + 2 + 2
  // zero-and-count bytes, 4 for an empty address item, 4 for the data item header and the 6
  // request bytes.
  EXPECT_EQ(ToHex(frame), CanonicalHex("6F 00 16 00 04 03 02 01 00 00 00 00"
                                       "03 00 00 00 00 00 00 00 00 00 00 00"
                                       "00 00 00 00 0A 00 02 00 00 00 00 00 B2 00 06 00"
                                       "4E 02 20 06 24 01"));
}

TEST(Frames, SendUnitDataWithConnectionIdAndSequenceCount) {
  const auto frame = BuildSendUnitData(0x01020304, 5, 0xCAFEBABE, 7, Hex("4B 02 20 6B 24 00"));
  ASSERT_TRUE(frame);
  // The length 0x1C = 28 is 8 bytes of handle, timeout and count, 8 for the item holding the
  // connection ID, 4 for the data item header, 2 for the sequence count and 6 request bytes.
  EXPECT_EQ(ToHex(*frame), CanonicalHex("70 00 1C 00 04 03 02 01 00 00 00 00"
                                        "05 00 00 00 00 00 00 00 00 00 00 00"
                                        "00 00 00 00 00 00 02 00 A1 00 04 00 BE BA FE CA"
                                        "B1 00 08 00 07 00 4B 02 20 6B 24 00"));
  // 0xFFFF bytes plus the two-byte sequence count cannot fit the data item's 16-bit length, so the
  // frame is refused.
  const std::vector<std::uint8_t> huge(0xFFFF, 0);
  EXPECT_FALSE(BuildSendUnitData(1, 1, 1, 1, huge));
}

// Builds a reply with the SendUnitData builder, whose layout is what ConnectedReplyMessage
// accepts.
std::vector<std::uint8_t> UnitDataReply(std::uint32_t toId, std::uint16_t sequence,
                                        const std::string& cipHex) {
  auto frame = *BuildSendUnitData(0x01020304, 5, toId, sequence, Hex(cipHex));
  return frame;
}

TEST(ConnectedReply, ChecksConnectionIdSequenceAndBounds) {
  // With six data bytes the frame is 52 bytes: the 24-byte header plus the 28 counted in its
  // length.
  const auto good = UnitDataReply(0x11223344, 9, "CB 00 00 00 01 02");
  const auto message = ConnectedReplyMessage(good, 0x11223344, 9);
  ASSERT_TRUE(message) << message.Error();
  EXPECT_EQ(ToHex(*message), CanonicalHex("CB 00 00 00 01 02"));

  struct Case {
    const char* name;
    std::vector<std::uint8_t> frame;
    const char* error;
  };
  std::vector<std::uint8_t> truncated = good;
  truncated.resize(good.size() - 1);
  // Byte 42 is the low byte of the connected data item's length, now 32. Byte 2 is reset to the
  // true size minus 24 so the frame-length check passes and the item check is the one that fails.
  std::vector<std::uint8_t> itemTooLong = good;
  itemTooLong[42] = 0x20;  // connected data item length beyond the frame
  itemTooLong[2] = static_cast<std::uint8_t>(good.size() - 24);
  std::vector<std::uint8_t> badStatus = good;
  // Offset 8 is the status field; 0x64 is the 100 in the expected error.
  badStatus[8] = 0x64;
  // An unconnected frame carries command 0x6F (111), not the 0x70 (112) this parser wants.
  std::vector<std::uint8_t> unconnected = BuildSendRRData(1, 1, Hex("CB 00 00 00"));
  // The error texts print IDs in decimal: 287454020 is 0x11223344. A 20-byte frame fails before
  // any field is read, because the header alone is 24 bytes.
  const std::vector<Case> cases = {
      {"other connection", UnitDataReply(0x11223345, 9, "CB 00 00 00"),
       "Reply on connection ID 287454021, not ours (287454020)"},
      {"other sequence", UnitDataReply(0x11223344, 8, "CB 00 00 00"),
       "Reply sequence count 8, not 9"},
      {"frame shorter than its length", truncated,
       "Reply frame length 28 runs past the 51 bytes "
       "received"},
      {"item past the frame", itemTooLong, "Reply data item of 32 bytes runs past the frame"},
      {"encapsulation status", badStatus, "Reply frame encapsulation status 100"},
      {"unconnected frame", unconnected, "Reply frame carries command 111, not 112"},
      {"header only", std::vector<std::uint8_t>(good.begin(), good.begin() + 20),
       "Reply frame too short"},
  };
  for (const Case& c : cases) {
    const auto refused = ConnectedReplyMessage(c.frame, 0x11223344, 9);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.Error(), c.error) << c.name;
  }
  // Every prefix of a good frame is refused without reading past it.
  for (std::size_t n = 0; n < good.size(); ++n) {
    const std::vector<std::uint8_t> prefix(good.begin(), good.begin() + static_cast<long>(n));
    EXPECT_FALSE(ConnectedReplyMessage(prefix, 0x11223344, 9)) << n;
  }
}

TEST(UnconnectedReply, TakesTheDataItem) {
  const auto frame = BuildSendRRData(1, 1, Hex("DB 00 00 00 AA"));
  const auto message = UnconnectedReplyMessage(frame);
  ASSERT_TRUE(message) << message.Error();
  EXPECT_EQ(ToHex(*message), CanonicalHex("DB 00 00 00 AA"));
  // Cutting two bytes leaves the data item's length pointing past the frame.
  const std::vector<std::uint8_t> cut(frame.begin(), frame.end() - 2);
  EXPECT_FALSE(UnconnectedReplyMessage(cut));
}

TEST(ForwardOpenReply, SuccessFields) {
  // Fields read little-endian: 01 00 FF 7F gives otConnectionId 0x7FFF0001, and 58 56 gives
  // vendorId 0x5658.
  const auto bytes =
      Hex("DB 00 00 00  01 00 FF 7F  44 33 22 11  66 55 58 56  AA 99 88 77"
          "01 40 20 00  02 40 20 00  00 00");
  const auto parsed = ParseForwardOpenReply(bytes);
  ASSERT_TRUE(parsed) << parsed.Error();
  const ForwardOpenReply& reply = *parsed;
  EXPECT_TRUE(reply.Success());
  EXPECT_EQ(reply.otConnectionId, 0x7FFF0001u);
  EXPECT_EQ(reply.toConnectionId, 0x11223344u);
  EXPECT_EQ(reply.connectionSerial, 0x5566);
  EXPECT_EQ(reply.vendorId, 0x5658);
  EXPECT_EQ(reply.originatorSerial, 0x778899AAu);
  EXPECT_EQ(reply.otApi, 0x00204001u);
  EXPECT_EQ(reply.toApi, 0x00204002u);
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    const std::vector<std::uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<long>(n));
    EXPECT_FALSE(ParseForwardOpenReply(prefix)) << n;
  }
  // An application reply must lie within the reply.
  EXPECT_FALSE(
      ParseForwardOpenReply(Hex("DB 00 00 00  01 00 FF 7F  44 33 22 11  66 55 58 56"
                                "AA 99 88 77 01 40 20 00  02 40 20 00  01 00")));
}

TEST(ForwardOpenReply, Failures) {
  struct Case {
    const char* name;
    const char* hex;
    std::uint8_t general;
    std::uint16_t extended;
    std::optional<std::uint16_t> largest;
    std::optional<std::uint8_t> remaining;
  };
  // Byte 3 counts additional status words; the first is the extended status, and with two words
  // the second is largestSize (F8 01 = 0x01F8). With only one word, largestSize stays empty. The
  // byte after the serials gives remainingPathSize.
  const std::vector<Case> cases = {
      {"size too large", "DB 00 01 02 09 01 F8 01  66 55 58 56 AA 99 88 77 00 00", 0x01, 0x0109,
       0x01F8, 0},
      {"out of connections", "D4 00 01 01 13 01  66 55 58 56 AA 99 88 77 02 00", 0x01, 0x0113,
       std::nullopt, 2},
      {"service not supported", "DB 00 08 00", 0x08, 0, std::nullopt, std::nullopt},
      {"0109 without its size", "DB 00 01 01 09 01", 0x01, 0x0109, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = ParseForwardOpenReply(Hex(c.hex));
    ASSERT_TRUE(parsed) << c.name << ": " << parsed.Error();
    const ForwardOpenReply& reply = *parsed;
    EXPECT_FALSE(reply.Success()) << c.name;
    EXPECT_EQ(reply.generalStatus, c.general) << c.name;
    EXPECT_EQ(reply.extendedStatus, c.extended) << c.name;
    EXPECT_EQ(reply.largestSize, c.largest) << c.name;
    EXPECT_EQ(reply.remainingPathSize, c.remaining) << c.name;
  }
  // Byte 3 promises two status words but only one follows.
  const auto cut = ParseForwardOpenReply(Hex("DB 00 01 02 09 01"));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.Error(), "CIP reply too short for its 2 additional status word(s)");
  EXPECT_FALSE(ParseForwardOpenReply(Hex("DB 00 01")));
}

TEST(ForwardCloseReply, SerialsOnly) {
  // A Forward Close reply goes through the same parser and yields only the serials; one byte fewer
  // is refused.
  const auto reply = ParseForwardOpenReply(Hex("CE 00 00 00 66 55 58 56 AA 99 88 77 00 00"));
  ASSERT_TRUE(reply) << reply.Error();
  EXPECT_EQ(reply->connectionSerial, 0x5566);
  EXPECT_EQ(reply->originatorSerial, 0x778899AAu);
  EXPECT_FALSE(ParseForwardOpenReply(Hex("CE 00 00 00 66 55 58 56 AA 99 88")));
}

TEST(MultipleService, RequestByteForByte) {
  const std::vector<std::vector<std::uint8_t>> requests = {
      Hex("03 02 20 6C 24 64 04 00 04 00 05 00 02 00 01 00"),
      Hex("03 03 20 6C 25 00 3A 0F 04 00 04 00 05 00 02 00 01 00")};
  // Count 2, then offsets measured from the count: 6 is the 2-byte count plus two 2-byte offsets,
  // and 0x16 = 22 is 6 plus the 16-byte first request.
  EXPECT_EQ(ToHex(MultipleServiceRequest(requests)),
            CanonicalHex("0A 02 20 02 24 01  02 00 06 00 16 00"
                         "03 02 20 6C 24 64 04 00 04 00 05 00 02 00 01 00"
                         "03 03 20 6C 25 00 3A 0F 04 00 04 00 05 00 02 00 01 00"));
}

TEST(MultipleService, PacksAsManyAsFitBothWays) {
  // Each request costs its 18 bytes plus a 2-byte offset, 20 in all, and each reply 34 + 2 = 36.
  // This gives 110 (3966 bytes; 111 would need 4002) and 13 for size 504 (474; 14 would need 510).
  const std::vector<std::uint8_t> attributes(18, 0);  // a template attribute request
  const std::vector<std::vector<std::uint8_t>> many(300, attributes);
  const std::vector<std::size_t> replies(300, 34);  // its reply: header and four attributes
  // Replies limit: 6 + 36 n <= 4000 and <= 502.
  EXPECT_EQ(RequestsThatFit(many, replies, 4002), 110u);
  EXPECT_EQ(RequestsThatFit(many, replies, 504), 13u);
  // Requests limit when the replies are small: 8 + 20 n <= 4000.
  const std::vector<std::size_t> tiny(300, 4);
  // 8 + 20 × 199 = 3988, while 200 requests would need 4008.
  EXPECT_EQ(RequestsThatFit(many, tiny, 4002), 199u);
  // A reply that cannot fit with anything else goes alone; nothing for nothing.
  const std::vector<std::size_t> big = {3990, 10};
  // The 3990-byte reply alone exceeds the space shared with the second one, so one request is
  // counted. An empty span gives 0.
  EXPECT_EQ(RequestsThatFit(std::span(many).first(2), big, 4002), 1u);
  EXPECT_EQ(RequestsThatFit(std::span(many).first(0), big, 4002), 0u);
  // The packet that was counted is no larger than the connection's message.
  const auto packet = MultipleServiceRequest(std::span(many).first(199));
  EXPECT_LE(packet.size(), 4000u);
}

TEST(MultipleService, ReplyIsReadWithinItsData) {
  // Count 2 with offsets 6 and 10 in 16 bytes: reply 0 spans bytes 6 to 9, and reply 1 runs from
  // 10 to the end.
  const auto data = Hex("02 00 06 00 0A 00  83 00 00 00  83 00 05 01 FF 00");
  const auto replies = ParseMultipleServiceReply(data, 2);
  ASSERT_TRUE(replies) << replies.Error();
  ASSERT_EQ(replies->size(), 2u);
  EXPECT_EQ(ToHex((*replies)[0]), CanonicalHex("83 00 00 00"));
  EXPECT_EQ(ToHex((*replies)[1]), CanonicalHex("83 00 05 01 FF 00"));

  struct Case {
    const char* name;
    const char* hex;
    std::size_t expected;
    const char* error;
  };
  // An offset below 6 falls inside the offset table, and an offset lower than the one before it is
  // refused. Both are reported against the data length after the Multiple Service Packet's own
  // header.
  const std::vector<Case> cases = {
      {"count differs", "03 00 08 00 08 00 08 00", 2,
       "Multiple Service Packet reply holds 3 replies, not 2"},
      {"table cut", "02 00 06 00", 2, "Multiple Service Packet reply too short for its 2 offsets"},
      {"offset past the end", "02 00 06 00 40 00 83 00 00 00", 2,
       "Multiple Service Packet reply 2 at offset 64 lies outside the 10 bytes of its data"},
      {"offset inside the table", "02 00 02 00 06 00 83 00 00 00", 2,
       "Multiple Service Packet reply 1 at offset 2 lies outside the 10 bytes of its data"},
      {"offsets fall", "02 00 08 00 06 00 83 00 00 00", 2,
       "Multiple Service Packet reply 2 at offset 6 lies outside the 10 bytes of its data"},
      {"no count", "", 1, "Multiple Service Packet reply too short for its count"},
  };
  for (const Case& c : cases) {
    const auto refused = ParseMultipleServiceReply(Hex(c.hex), c.expected);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.Error(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace varnex::cip
