// Paging of the symbol lists and of template definitions, unconnected and over connections.
#include <gtest/gtest.h>

#include <set>

#include "Services.h"
#include "TestSupport.h"

namespace vsim::test {
namespace {

struct Entry {
  std::uint32_t instance;
  std::string name;
  std::uint16_t type;
};

struct Page {
  std::uint8_t status = 0xFF;
  std::vector<Entry> entries;
  std::size_t size = 0;
};

Page parsePage(const Bytes& reply) {
  Page p;
  p.size = reply.size();
  if (reply.size() < 4 || reply[0] != 0xD5) return p;
  p.status = reply[2];
  Reader r(ByteView(reply).subspan(4));
  while (r.remaining() > 0) {
    Entry e;
    e.instance = r.u32();
    e.name = toText(r.bytes(r.u16()));
    e.type = r.u16();
    r.skip(12);
    if (!r.ok()) {
      p.status = 0xEE;  // malformed
      break;
    }
    p.entries.push_back(e);
  }
  return p;
}

// Walks a scope as the client does: the next page from the last instance received.
std::vector<Page> walk(Services& services, const std::string& program, std::size_t replyMax,
                       bool connected = false) {
  std::vector<Page> pages;
  std::uint32_t from = 0;
  for (int guard = 0; guard < 1000; ++guard) {
    pages.push_back(
        parsePage(services.call(symbolListRequest(from, program), replyMax, connected).reply));
    const auto& p = pages.back();
    if (p.status != 6 || p.entries.empty()) break;
    from = p.entries.back().instance;
  }
  return pages;
}

class PagingTest : public ::testing::Test {
 protected:
  Controller controller = demo();
  Options options;
  std::vector<Connection> connections;
  Services services{controller, options, connections, 1};
};

TEST_F(PagingTest, EveryPageStartsAtTheInstanceNamedAndIsFilledToTheReplySize) {
  for (std::size_t replyMax : {std::size_t{500}, std::size_t{1998}}) {
    SCOPED_TRACE(replyMax);
    const auto pages = walk(services, "", replyMax);
    ASSERT_GE(pages.size(), replyMax == 500 ? 4u : 2u);
    std::vector<std::string> listed;
    for (std::size_t i = 0; i < pages.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& p = pages[i];
      ASSERT_EQ(p.status, i + 1 < pages.size() ? 6 : 0);
      ASSERT_FALSE(p.entries.empty());
      EXPECT_LE(p.size, replyMax);
      if (i > 0) {
        // The last entry of a page comes again first on the next.
        EXPECT_EQ(p.entries.front().instance, pages[i - 1].entries.back().instance);
      }
      if (i + 1 < pages.size()) {
        // Full: the entry after the last would not have fitted.
        const auto& next = pages[i + 1].entries[1];
        EXPECT_GT(p.size + 20 + next.name.size(), replyMax);
      }
      for (std::size_t k = i > 0 ? 1 : 0; k < p.entries.size(); ++k)
        listed.push_back(p.entries[k].name);
    }
    std::vector<std::string> all;
    for (const auto& s : controller.controllerScope.symbols)
      all.push_back(s.name);
    EXPECT_EQ(listed, all);
  }
}

TEST_F(PagingTest, ProgramScopesPageTheirOwnSymbols) {
  for (const auto& scope : controller.programs) {
    SCOPED_TRACE(scope.name);
    std::vector<std::string> listed;
    const auto pages = walk(services, scope.name, 120);  // small pages, to page every program
    ASSERT_GT(pages.size(), 1u);
    for (std::size_t i = 0; i < pages.size(); ++i)
      for (std::size_t k = i > 0 ? 1 : 0; k < pages[i].entries.size(); ++k)
        listed.push_back(pages[i].entries[k].name);
    std::vector<std::string> all;
    for (const auto& s : scope.symbols)
      all.push_back(s.name);
    EXPECT_EQ(listed, all);
  }
  // Program names are compared without regard to case.
  EXPECT_EQ(walk(services, "mainprogram", 500).front().status, 0);
}

TEST_F(PagingTest, ListStartsPastTheLastInstanceIsEmptyAndComplete) {
  const auto last = controller.controllerScope.symbols.back().instance;
  EXPECT_EQ(services.call(symbolListRequest(last + 1), 500, false).reply, hex("D5 00 00 00"));
}

TEST_F(PagingTest, ReplyTooSmallForOneEntryIsReported) {
  EXPECT_EQ(services.call(symbolListRequest(0), 20, true).reply, hex("D5 00 11 00"));
}

TEST_F(PagingTest, EveryServedAttributeHasItsWidthInRequestOrder) {
  const auto& s = controller.controllerScope.symbols.front();
  const auto reply =
      services
          .call(symbolListRequest(s.instance, "",
                                  hex("08 00 0A 00 08 00 07 00 06 00 05 00 03 00 02 00 01 00")),
                500, false)
          .reply;
  ASSERT_GE(reply.size(), 4u);
  Reader r(ByteView(reply).subspan(4));
  EXPECT_EQ(r.u32(), s.instance);
  EXPECT_EQ(r.u8(), s.externalAccess);
  for (auto d : s.dims)
    EXPECT_EQ(r.u32(), d);
  EXPECT_EQ(r.u16(), s.elementSize);
  EXPECT_EQ(r.u32(), s.softwareControl);
  EXPECT_EQ(r.u32(), s.objectAddress);
  EXPECT_EQ(r.u32(), s.address);
  EXPECT_EQ(r.u16(), s.type);
  EXPECT_EQ(toText(r.bytes(r.u16())), s.name);
  EXPECT_TRUE(r.ok());
}

TEST_F(PagingTest, PagesOfEveryAttributeAreFullAndOnlyAnOlderControllerRefusesTheDetails) {
  // Which attributes a list may name: refused (0x14) as a whole when one is not served.
  const std::set<std::uint16_t> served = {1, 2, 3, 5, 6, 7, 8, 10}, details = {6, 10};
  for (const bool older : {false, true}) {
    options.faults.noSymbolDetails = older;
    for (std::uint16_t a = 0; a <= 12; ++a) {
      SCOPED_TRACE(testing::Message() << "attribute " << a << (older ? ", older" : ""));
      Bytes list = hex("02 00 01 00");
      Writer(list).u16(a);
      const auto reply = services.call(symbolListRequest(0, "", list), 500, false).reply;
      ASSERT_GE(reply.size(), 4u);
      const bool refused = !served.count(a) || (older && details.count(a));
      EXPECT_EQ(reply[2], refused ? 0x14 : 0x06);
      EXPECT_EQ(reply.size() == 4, refused);
    }
  }
  options.faults.noSymbolDetails = false;

  // Every attribute at once: each entry takes 35 bytes and its name, a page holds as many
  // entries as fit and no more.
  const auto& symbols = controller.controllerScope.symbols;
  const auto entrySize = [](const Symbol& s) { return 35 + s.name.size(); };
  const Bytes all = hex("08 00 01 00 02 00 03 00 05 00 06 00 07 00 08 00 0A 00");
  for (std::size_t replyMax :
       {std::size_t{60}, std::size_t{97}, std::size_t{250}, std::size_t{511}}) {
    SCOPED_TRACE(replyMax);
    std::size_t next = 0;  // index of the first symbol of the page
    bool finished = false;
    for (int guard = 0; guard < 1000 && !finished; ++guard) {
      const auto reply =
          services.call(symbolListRequest(symbols[next].instance, "", all), replyMax, false).reply;
      ASSERT_GE(reply.size(), 4u);
      ASSERT_LE(reply.size(), replyMax);
      Reader r(ByteView(reply).subspan(4));
      std::size_t k = next;
      while (r.remaining() > 0) {
        ASSERT_LT(k, symbols.size());
        const Symbol& s = symbols[k++];
        EXPECT_EQ(r.u32(), s.instance);
        EXPECT_EQ(toText(r.bytes(r.u16())), s.name);
        EXPECT_EQ(r.u16(), s.type);
        EXPECT_EQ(r.u32(), s.address);
        EXPECT_EQ(r.u32(), s.objectAddress);
        EXPECT_EQ(r.u32(), s.softwareControl);
        EXPECT_EQ(r.u16(), s.elementSize);
        for (auto d : s.dims)
          EXPECT_EQ(r.u32(), d);
        EXPECT_EQ(r.u8(), s.externalAccess);
        ASSERT_TRUE(r.ok());
      }
      if (reply[2] == 0x11) {
        // Not even its first entry fits: the walk goes on past it.
        EXPECT_EQ(k, next);
        EXPECT_GT(4 + entrySize(symbols[next]), replyMax);
        k = next + 1;
      } else if (k == symbols.size()) {
        EXPECT_EQ(reply[2], 0x00);
      } else {
        ASSERT_GT(k, next);
        EXPECT_EQ(reply[2], 0x06);
        EXPECT_GT(reply.size() + entrySize(symbols[k]), replyMax);
      }
      finished = k == symbols.size();
      next = k;
    }
    EXPECT_TRUE(finished);
  }
}

TEST_F(PagingTest, TemplateAttributesComeInTheOrderAsked) {
  const auto& t = *controller.findTemplate(predefined::String);
  const auto reply =
      services.call(templateRequest(0x03, t.id, hex("04 00 04 00 05 00 02 00 01 00")), 500, false)
          .reply;
  Bytes expected = hex("83 00 00 00 04 00 04 00 00 00");
  Writer w(expected);
  w.u32(t.definitionWords);
  w.bytes(hex("05 00 00 00"));
  w.u32(88);
  w.bytes(hex("02 00 00 00 02 00 01 00 00 00 CE 0F"));
  EXPECT_EQ(toHex(reply), toHex(expected));
  // An attribute a template does not have: its own status, and the list error.
  EXPECT_EQ(
      toHex(services.call(templateRequest(0x03, t.id, hex("02 00 02 00 09 00")), 500, false).reply),
      "83 00 0a 00 02 00 02 00 00 00 02 00 09 00 14 00");
}

TEST_F(PagingTest, ReadTemplatePagesByOffsetAndServesOnlyTheBytesThatExist) {
  const Template* big = nullptr;
  for (const auto& [id, t] : controller.templates)
    if (!big || t.definition.size() > big->definition.size()) big = &t;
  ASSERT_GT(big->definition.size(), 496u * 2);
  // Pages as the client asks for them: words * 4 - 20 bytes, minus what it has.
  for (std::size_t replyMax : {std::size_t{500}, std::size_t{1998}}) {
    SCOPED_TRACE(replyMax);
    Bytes gathered;
    const std::uint32_t total = big->definitionWords * 4 - 20;
    for (int guard = 0; guard < 100; ++guard) {
      const auto offset = static_cast<std::uint32_t>(gathered.size());
      const auto reply = services
                             .call(readTemplateRequest(big->id, offset,
                                                       static_cast<std::uint16_t>(total - offset)),
                                   replyMax, false)
                             .reply;
      ASSERT_GE(reply.size(), 4u);
      ASSERT_EQ(reply[0], 0xCC);
      gathered.insert(gathered.end(), reply.begin() + 4, reply.end());
      EXPECT_LE(reply.size(), replyMax);
      if (reply[2] == 0) break;
      ASSERT_EQ(reply[2], 6);
      EXPECT_EQ((reply.size() - 4) % 4, 0u);
      EXPECT_EQ(reply.size(), replyMax / 4 * 4);
    }
    EXPECT_EQ(gathered, Bytes(big->definition.begin(), big->definition.begin() + total));
  }
  // Asking for more than exists gives what exists, with status 0.
  const auto& timer = *controller.findTemplate(predefined::Timer);
  const auto tail = services.call(readTemplateRequest(timer.id, 8, 400), 500, false).reply;
  EXPECT_EQ(tail.size(), 4 + timer.definition.size() - 8);
  EXPECT_EQ(tail[2], 0);
  EXPECT_EQ(services
                .call(readTemplateRequest(timer.id,
                                          static_cast<std::uint32_t>(timer.definition.size()), 10),
                      500, false)
                .reply,
            hex("CC 00 00 00"));
}

TEST(ConnectedTest, ForwardOpenRepliesFollowTheConnectionSize) {
  Client c(demo());
  ASSERT_TRUE(c.registerIt());
  // Large Forward Open for 4000 bytes, then a list page over the connection.
  const auto open =
      hex("5B 02 20 06 24 01 0A 0E 00000000 02000020 3512 0100 78563412 03 000000"
          "40420F00 A00F0042 40420F00 A00F0042 A3 03 01 00 20 02 24 01");
  const auto reply = cipOf(c.one(direct(c.handle, open)));
  ASSERT_EQ(reply.size(), 30u);
  EXPECT_EQ(toHex(Bytes(reply.begin(), reply.begin() + 4)), "db 00 00 00");
  const std::uint32_t otId =
      reply[4] | (reply[5] << 8) | (reply[6] << 16) | (std::uint32_t{reply[7]} << 24);
  EXPECT_EQ(toHex(Bytes(reply.begin() + 8, reply.end())),
            "02 00 00 20 35 12 01 00 78 56 34 12 40 42 0f 00 40 42 0f 00 00 00");

  const auto frame = c.one(connectedRequest(c.handle, otId, 77, symbolListRequest(0)));
  ASSERT_GT(frame.size(), 46u);
  EXPECT_EQ(toHex(Bytes(frame.begin() + 32, frame.begin() + 40)), "a1 00 04 00 02 00 00 20");
  EXPECT_EQ(frame[44] | (frame[45] << 8), 77);  // the sequence count comes back
  EXPECT_GT(frame.size() - 46, 1500u);          // a page far larger than unconnected
  EXPECT_LE(frame.size() - 46, 4000u - 2);

  // The same triad again is refused; Forward Close ends it; then it is unknown.
  const auto again = cipOf(c.one(direct(c.handle, open)));
  EXPECT_EQ(toHex(again).substr(0, 17), "db 00 01 01 00 01");
  const auto close = hex("4E 02 20 06 24 01 0A 0E 3512 0100 78563412 03 00 01 00 20 02 24 01");
  EXPECT_EQ(toHex(cipOf(c.one(direct(c.handle, close)))),
            "ce 00 00 00 35 12 01 00 78 56 34 12 00 00");
  EXPECT_EQ(toHex(cipOf(c.one(direct(c.handle, close)))),
            "ce 00 01 01 07 01 35 12 01 00 78 56 34 12 00 00");
  // A message on the closed connection is dropped.
  EXPECT_TRUE(c.send(connectedRequest(c.handle, otId, 78, symbolListRequest(0))).frames.empty());
}

TEST(ConnectedTest, ForwardOpenChecksSizeAndPath) {
  struct Case {
    const char* name;
    const char* request;
    const char* reply;
  };
  const std::vector<Case> cases = {
      {"size above 511 cannot be asked by Forward Open, 4002 is the large limit",
       "5B 02 20 06 24 01 0A 0E 00000000 02000020 3512 0100 78563412 03 000000"
       "40420F00 A30F0042 40420F00 A30F0042 A3 03 01 00 20 02 24 01",
       "db 00 01 02 09 01 a2 0f"},
      {"path to slot 4",
       "54 02 20 06 24 01 0A 0E 00000000 02000020 3512 0100 78563412 03 000000"
       "40420F00 F443 40420F00 F443 A3 03 01 04 20 02 24 01",
       "d4 00 01 01 04 02"},
      {"path to something other than the message router",
       "54 02 20 06 24 01 0A 0E 00000000 02000020 3512 0100 78563412 03 000000"
       "40420F00 F443 40420F00 F443 A3 03 01 00 20 04 24 01",
       "d4 00 01 01 15 03"},
      {"cut short", "54 02 20 06 24 01 0A 0E 00000000", "d4 00 13 00"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Client c(demo());
    ASSERT_TRUE(c.registerIt());
    const auto reply = toHex(cipOf(c.one(direct(c.handle, hex(k.request)))));
    EXPECT_EQ(reply.substr(0, std::string(k.reply).size()), k.reply);
  }
}

}  // namespace
}  // namespace vsim::test
