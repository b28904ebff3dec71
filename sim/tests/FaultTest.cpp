// The fault options: parsing, and what each one does to the replies, alone and together.
#include <gtest/gtest.h>

#include "Cip.h"
#include "TestSupport.h"

namespace vsim::test {
namespace {

Options withArgs(const std::vector<std::string>& args) {
  return parseOptions(args);
}

TEST(OptionsTest, ParsesEveryOption) {
  const auto o = withArgs({"--listen",
                           "127.0.0.5:0",
                           "--generate",
                           "tags=10",
                           "--route",
                           "1,3,2,0",
                           "--split",
                           "7:25",
                           "--drop-request",
                           "4",
                           "--close-at-request",
                           "9",
                           "--wrong-service",
                           "0x55:0xCE",
                           "--status",
                           "0x03:0x0A",
                           "--item-length-past",
                           "all:40",
                           "--oversize-reply",
                           "0x4C:3000",
                           "--cut-short",
                           "0x4C:3",
                           "--huge-template",
                           "--self-template",
                           "--repeat-program-marker",
                           "--template-page-equals-count",
                           "--delay",
                           "10",
                           "--idle-timeout",
                           "5",
                           "--no-forward-open",
                           "--no-large-forward-open",
                           "--max-connection-size",
                           "1000",
                           "--verbose"});
  EXPECT_EQ(o.host, "127.0.0.5");
  EXPECT_EQ(o.port, 0);
  EXPECT_EQ(o.source, Options::Source::Generate);
  EXPECT_EQ(o.sourceArgument, "tags=10");
  EXPECT_EQ(o.route, (Bytes{1, 3, 2, 0}));
  EXPECT_EQ(o.faults.splitBytes, 7u);
  EXPECT_EQ(o.faults.splitPauseMs, 25);
  EXPECT_EQ(o.faults.dropRequest, 4u);
  EXPECT_EQ(o.faults.closeAtRequest, 9u);
  ASSERT_TRUE(o.faults.wrongService);
  EXPECT_EQ(o.faults.wrongService->on.service, 0x55);
  EXPECT_EQ(o.faults.wrongService->replyService, 0xCE);
  ASSERT_TRUE(o.faults.status);
  EXPECT_EQ(o.faults.status->on.service, 0x03);
  EXPECT_EQ(o.faults.status->general, 0x0A);
  ASSERT_TRUE(o.faults.itemLengthPast);
  EXPECT_EQ(o.faults.itemLengthPast->on.service, -1);
  EXPECT_EQ(o.faults.itemLengthPast->extra, 40);
  ASSERT_TRUE(o.faults.oversize);
  EXPECT_EQ(o.faults.oversize->total, 3000u);
  ASSERT_TRUE(o.faults.cutShort);
  EXPECT_EQ(o.faults.cutShort->on.service, 0x4C);
  EXPECT_EQ(o.faults.cutShort->bytes, 3u);
  EXPECT_TRUE(o.faults.hugeTemplate && o.faults.selfTemplate && o.faults.repeatProgramMarker &&
              o.faults.templatePageEqualsCount && o.verbose);
  EXPECT_EQ(o.replyDelayMs, 10);
  EXPECT_EQ(o.idleTimeoutS, 5);
  EXPECT_EQ(withArgs({}).idleTimeoutS, 60);
  EXPECT_TRUE(o.faults.noForwardOpen && o.faults.noLargeForwardOpen);
  EXPECT_EQ(o.faults.maxConnectionSize, 1000u);

  const auto d = withArgs({});
  EXPECT_EQ(d.host, "127.0.0.1");
  EXPECT_EQ(d.port, 44818);
  EXPECT_EQ(d.source, Options::Source::Demo);
  EXPECT_EQ(d.route, (Bytes{1, 0}));
}

TEST(OptionsTest, RejectsBadOptionsWithAMessage) {
  const std::vector<std::vector<std::string>> bad = {
      {"--bogus"},
      {"--listen"},
      {"--listen", "127.0.0.1"},
      {"--listen", "127.0.0.1:70000"},
      {"--demo", "--controller", "x.json"},
      {"--route", "1,256"},
      {"--route", "1,x"},
      {"--split", "0"},
      {"--split", "8:2:3"},
      {"--status", "0x55"},
      {"--wrong-service", "0x80"},
      {"--item-length-past", "0x55:0"},
      {"--cut-short", "0x4C:0"},
      {"--drop-request", "-1"},
      {"--delay", "x"},
      {"--max-connection-size", "4"},
  };
  for (const auto& args : bad) {
    SCOPED_TRACE(args[0]);
    try {
      withArgs(args);
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& e) {
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
      EXPECT_FALSE(std::string(e.what()).empty());
    }
  }
}

struct FaultClient : Client {
  explicit FaultClient(Options o)
      : Client(buildController(demoController(), {o.faults.hugeTemplate, o.faults.selfTemplate}),
               o) {
    EXPECT_TRUE(registerIt());
  }
};

TEST(FaultTest, DropAndCloseCountTheRequestsOfAConnection) {
  Options drop;
  drop.faults.dropRequest = 3;
  FaultClient a(drop);  // request 1 was RegisterSession
  EXPECT_EQ(a.send(unconnected(a.handle, hex("4B 02 20 6B 24 00"))).frames.size(), 1u);
  EXPECT_TRUE(a.send(unconnected(a.handle, hex("4B 02 20 6B 24 00"))).frames.empty());
  EXPECT_EQ(a.send(unconnected(a.handle, hex("4B 02 20 6B 24 00"))).frames.size(), 1u);

  Options close;
  close.faults.closeAtRequest = 2;
  FaultClient b(close);
  const auto out = b.send(unconnected(b.handle, hex("4B 02 20 6B 24 00")));
  EXPECT_TRUE(out.frames.empty());
  EXPECT_TRUE(out.close);
  EXPECT_TRUE(b.send(unconnected(b.handle, hex("4B 02 20 6B 24 00"))).frames.empty());
}

TEST(FaultTest, ReplyFaultsHitOnlyTheChosenService) {
  Options o;
  o.faults.wrongService = Faults::WrongService{{0x55}, std::nullopt};
  o.faults.status = Faults::Status{{0x03}, 0x0A, std::nullopt};
  FaultClient c(o);
  const auto list = c.cip(symbolListRequest(0));
  ASSERT_GE(list.size(), 4u);
  EXPECT_EQ(list[0], 0x55);  // the request's service, bit 7 missing
  EXPECT_EQ(list[2], 0x06);
  EXPECT_EQ(toHex(c.cip(templateRequest(0x03, 0x0F83, hex("04 00 04 00 05 00 02 00 01 00")))),
            "83 00 0a 00");
  EXPECT_EQ(c.cip(hex("4B 02 20 6B 24 00")), hex("CB 00 00 00"));

  // A status of 6 keeps the data, an error status with its extended status drops it.
  Options keep;
  keep.faults.status = Faults::Status{{0x4C}, 0x06, std::nullopt};
  FaultClient k(keep);
  const auto page = k.cip(readTemplateRequest(0x0F83, 0, 20));
  EXPECT_EQ(page.size(), 24u);
  EXPECT_EQ(page[2], 6);
  Options ext;
  ext.faults.status = Faults::Status{{-1}, 0x1F, 0x0123};
  FaultClient e(ext);
  EXPECT_EQ(toHex(e.cip(hex("4B 02 20 6B 24 00"))), "cb 00 1f 01 23 01");
}

TEST(FaultTest, ItemLengthPastAndOversizeKeepTheStreamFramed) {
  Options past;
  past.faults.itemLengthPast = Faults::ItemLengthPast{{0x55}, 16};
  FaultClient a(past);
  const auto frame = a.one(unconnected(a.handle, symbolListRequest(0)));
  ASSERT_GT(frame.size(), 40u);
  EXPECT_EQ(frame.size(), 24u + (frame[2] | (frame[3] << 8)));      // the stream stays framed
  EXPECT_EQ(frame[38] | (frame[39] << 8), frame.size() - 40 + 16);  // the item claims 16 more

  Options big;
  big.faults.oversize = Faults::Oversize{{0x55}, 2100};
  FaultClient b(big);
  const auto huge = b.one(unconnected(b.handle, symbolListRequest(0)));
  EXPECT_EQ(huge.size(), 2100u);
  EXPECT_EQ(huge.size(), 24u + (huge[2] | (huge[3] << 8)));
  EXPECT_EQ(huge[38] | (huge[39] << 8), 2100 - 40);
  EXPECT_LT(b.one(unconnected(b.handle, hex("4B 02 20 6B 24 00"))).size(), 100u);
}

TEST(FaultTest, HugeAndSelfContainingTemplates) {
  Options o;
  o.faults.hugeTemplate = true;
  o.faults.selfTemplate = true;
  FaultClient c(o);
  const Template* huge = nullptr;
  const Template* self = nullptr;
  for (const auto& [id, t] : c.controller.templates) {
    if (t.name == "HUGE_STRUCT") huge = &t;
    if (t.name == "SELF_REF") self = &t;
  }
  ASSERT_TRUE(huge && self);
  EXPECT_GT(huge->definitionWords * 4, 32768u);
  EXPECT_EQ(self->members[1].type, 0x8000 | self->id);
  // Both are used by tags, so a client meets them.
  std::set<std::uint16_t> used;
  for (const auto& s : c.controller.controllerScope.symbols)
    if (s.type & 0x8000) used.insert(s.type & 0x0FFF);
  EXPECT_TRUE(used.count(huge->id));
  EXPECT_TRUE(used.count(self->id));
}

TEST(FaultTest, ProgramMarkersEndPagesSoTheyComeTwice) {
  Options o;
  o.faults.repeatProgramMarker = true;
  FaultClient c(o);
  std::uint32_t from = 0;
  int markersSeenTwice = 0;
  std::string lastName;
  for (int guard = 0; guard < 200; ++guard) {
    const auto reply = c.cip(symbolListRequest(from));
    ASSERT_GE(reply.size(), 4u);
    Reader r(ByteView(reply).subspan(4));
    std::string first;
    while (r.remaining() > 0) {
      from = r.u32();
      lastName = toText(r.bytes(r.u16()));
      if (first.empty()) first = lastName;
      r.skip(14);
    }
    if (reply[2] != 6) break;
    if (lastName.rfind("Program:", 0) == 0) ++markersSeenTwice;
  }
  EXPECT_EQ(markersSeenTwice, static_cast<int>(c.controller.programs.size()));
}

TEST(FaultTest, ReadTemplatePageOfExactlyTheCountWithStatusSix) {
  Options o;
  o.faults.templatePageEqualsCount = true;
  FaultClient c(o);
  const auto& t = *c.controller.findTemplate(predefined::Timer);
  const auto count = static_cast<std::uint16_t>(t.definitionWords * 4 - 20);
  const auto reply = c.cip(readTemplateRequest(t.id, 0, count));
  ASSERT_EQ(reply.size(), 4u + count);
  EXPECT_EQ(reply[2], 6);
  EXPECT_EQ(Bytes(reply.begin() + 4, reply.end()),
            Bytes(t.definition.begin(), t.definition.begin() + count));
}

TEST(FaultTest, FaultsCombine) {
  Options o;
  o.faults.wrongService = Faults::WrongService{{0x4C}, std::uint8_t{0xCD}};
  o.faults.itemLengthPast = Faults::ItemLengthPast{{0x4C}, 4};
  o.faults.dropRequest = 4;
  FaultClient c(o);
  const auto frame = c.one(unconnected(c.handle, readTemplateRequest(0x0FCE, 0, 20)));
  ASSERT_EQ(frame.size(), 40u + 4 + 20);
  EXPECT_EQ(frame[40], 0xCD);
  EXPECT_EQ(frame[38], 24 + 4);
  EXPECT_EQ(c.send(unconnected(c.handle, hex("4B 02 20 6B 24 00"))).frames.size(), 1u);
  EXPECT_TRUE(c.send(unconnected(c.handle, hex("4B 02 20 6B 24 00"))).frames.empty());
}

}  // namespace
}  // namespace vsim::test
