// The simulator's own request decoder and reply encoder, against hand-written bytes.
#include <gtest/gtest.h>

#include "Services.h"
#include "TestSupport.h"

namespace vsim::test {
namespace {

TEST(ReaderTest, ReadsLittleEndianAndFailsPastTheEnd) {
  const auto data = hex("01 02 03 04 05 06 07");
  Reader r(data);
  EXPECT_EQ(r.u8(), 0x01);
  EXPECT_EQ(r.u16(), 0x0302);
  EXPECT_EQ(r.u32(), 0x07060504u);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.u8(), 0);  // nothing left
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(r.bytes(1).empty());

  Reader s(data);
  s.skip(6);
  EXPECT_EQ(s.u16(), 0);  // one byte left is not a word
  EXPECT_FALSE(s.ok());
}

struct DecodeCase {
  const char* name;
  const char* request;
  std::uint8_t status;
  std::optional<std::uint32_t> classId, instance, attribute;
  const char* symbol;
  std::size_t dataSize;
};

class DecodeRequestTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeRequestTest, Decodes) {
  const auto& c = GetParam();
  CipRequest req;
  EXPECT_EQ(decodeRequest(hex(c.request), req), c.status);
  if (c.status != 0) return;
  EXPECT_EQ(req.path.classId, c.classId);
  EXPECT_EQ(req.path.instance, c.instance);
  EXPECT_EQ(req.path.attribute, c.attribute);
  if (c.symbol) {
    ASSERT_EQ(req.path.symbols.size(), 1u);
    EXPECT_EQ(req.path.symbols[0], c.symbol);
  } else {
    EXPECT_TRUE(req.path.symbols.empty());
  }
  EXPECT_EQ(req.data.size(), c.dataSize);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DecodeRequestTest,
    ::testing::Values(
        DecodeCase{
            "Instance8", "55 02 20 6B 24 00 03 00 01 00 02 00 08 00", 0, 0x6B, 0, {}, nullptr, 8},
        DecodeCase{"Instance16",
                   "55 03 20 6B 25 00 34 12 03 00 01 00 02 00 08 00",
                   0,
                   0x6B,
                   0x1234,
                   {},
                   nullptr,
                   8},
        DecodeCase{"Instance32", "4B 04 20 6B 26 00 00 00 01 00", 0, 0x6B, 0x10000, {}, nullptr, 0},
        DecodeCase{"Class16Attribute", "0E 04 21 00 01 00 24 01 30 07", 0, 1, 1, 7, nullptr, 0},
        DecodeCase{"SymbolicOddPadded",
                   "55 0D 91 13 50 72 6F 67 72 61 6D 3A 4D 61 69 6E 50 72 6F 67 72 61 6D 00 20 6B "
                   "24 00 03 00",
                   0,
                   0x6B,
                   0,
                   {},
                   "Program:MainProgram",
                   2},
        DecodeCase{"SymbolicEven",
                   "55 09 91 0C 50 72 6F 67 72 61 6D 3A 4D 61 69 6E 20 6B 24 00",
                   0,
                   0x6B,
                   0,
                   {},
                   "Program:Main",
                   0},
        DecodeCase{"Empty", "", 0x13, {}, {}, {}, nullptr, 0},
        DecodeCase{"ServiceOnly", "55", 0x13, {}, {}, {}, nullptr, 0},
        DecodeCase{"PathPastEnd", "55 03 20 6B 24 00", 0x04, {}, {}, {}, nullptr, 0},
        DecodeCase{"CutSegment", "55 01 25 00", 0x04, {}, {}, {}, nullptr, 0},
        DecodeCase{"UnknownSegment", "55 02 20 6B 44 00", 0x04, {}, {}, {}, nullptr, 0},
        DecodeCase{"PadByteNotZero", "55 03 20 6B 25 07 34 12", 0x04, {}, {}, {}, nullptr, 0},
        DecodeCase{"SymbolPastPath", "55 02 91 09 41 42", 0x04, {}, {}, {}, nullptr, 0}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(CipReplyTest, EncodesServiceStatusExtendedStatusAndData) {
  EXPECT_EQ(cipReply(0x55, 0x06, {}, hex("AA BB")), hex("D5 00 06 00 AA BB"));
  EXPECT_EQ(cipReply(0x52, 0x01, {0x0204}), hex("D2 00 01 01 04 02"));
  EXPECT_EQ(cipReply(0x54, 0x01, {0x0109, 0x01F3}), hex("D4 00 01 02 09 01 F3 01"));
}

}  // namespace
}  // namespace vsim::test
