// The connected collection against the scripted controller: the same result as the unconnected
// one in fewer requests, the fall-backs when the controller refuses a connection, the Forward
// Close on every way out, and odd replies on the connection ending the collection cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "ScriptedController.h"

namespace varnex::testing {
namespace {

using fetch::Colour;

const Line kHalted{"Data collection halted", Colour::Red};

void Put16(ByteVec& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

ByteVec UnitData(std::uint32_t toId, std::uint16_t sequence, const ByteVec& cip) {
  return UnitDataReply(toId, sequence, cip);
}

// Forty structure tags over twenty types (every fourth with a nested type of its own), two
// programs, one type whose definition is larger than any connection's reply, and enough
// controller tags for several pages.
void Plant(ScriptedController& c) {
  c.entriesPerPage = 7;
  std::uint32_t instance = 1;
  for (int i = 0; i < 60; ++i)
    c.controllerTags.push_back({instance++, "Tag" + std::to_string(i), 0xC4, {}});
  c.controllerTags.push_back({instance++, "Program:Line1", 0x1068, {}});
  c.controllerTags.push_back({instance++, "Program:Line2", 0x1068, {}});
  for (std::uint32_t t = 0; t < 20; ++t) {
    const std::uint32_t id = 0x200 + t;
    TestTemplate templ{id,
                       "TYPE" + std::to_string(t) + ";n",
                       8,
                       static_cast<std::uint16_t>(t),
                       {{0, 0xC4, 0, "Value"}, {0, 0xCA, 4, "Scale"}},
                       {}};
    if (t % 4 == 0) {
      const std::uint32_t inner = 0x300 + t;
      templ.members.push_back({0, static_cast<std::uint16_t>(0x8000 | inner), 8, "Inner"});
      c.templates[inner] = {
          inner, "INNER" + std::to_string(t) + ";n", 4, 1, {{0, 0xC4, 0, "Count"}}, {}};
    }
    c.templates[id] = templ;
    c.controllerTags.push_back(
        {instance++, "S" + std::to_string(t), static_cast<std::uint16_t>(0x8000 | id), {}});
    c.controllerTags.push_back(
        {instance++, "A" + std::to_string(t), static_cast<std::uint16_t>(0xA000 | id), {3, 0, 0}});
  }
  TestTemplate big{0x400, "BIG;n", 2400, 9, {}, {}};
  for (std::uint32_t m = 0; m < 600; ++m)
    big.members.push_back({0, 0xC4, m * 4, "Member" + std::to_string(m)});
  c.templates[0x400] = big;
  c.controllerTags.push_back({instance++, "Big", 0x8400, {}});
  c.programs["Line1"] = {{1, "Step", 0xC4, {}}, {2, "Local", 0x8201, {}}};
  c.programs["Line2"] = {{5, "Other", 0x8202, {}}};
}

std::size_t CountOf(const std::vector<Request>& requests, std::uint8_t service) {
  return static_cast<std::size_t>(std::count_if(
      requests.begin(), requests.end(), [&](const Request& r) { return r.service == service; }));
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Over the connection the symbol lists ask attributes 1, 2, 6, 8, 10 and every tag gets its
// external access and alias flag; unconnected, they ask 1, 2, 8 as always. A controller that
// refuses the details has each list asked again without them, once, with a status line.
TEST(Connected, SymbolDetailsAndTheirRefusal) {
  const auto attributesAsked = [](const Harness& h) {
    std::vector<ByteVec> out;
    for (const Request& r : h.controller.requests)
      if (r.service == 0x55) out.push_back(r.data);
    return out;
  };
  const ByteVec basic{3, 0, 1, 0, 2, 0, 8, 0};
  const ByteVec details{5, 0, 1, 0, 2, 0, 6, 0, 8, 0, 10, 0};
  const std::string refusedLine =
      "External access and alias refused (general status 14): listing names, types and "
      "dimensions only";
  for (const bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "refused" : "served");
    Harness h;
    Plant(h.controller);
    h.controller.refuseSymbolDetails = refuse;
    h.controller.controllerTags[1].externalAccess = 2;     // Tag1: read only
    h.controller.controllerTags[2].externalAccess = 3;     // Tag2: none
    h.controller.controllerTags[3].softwareControl = 0;    // Tag3: an alias
    h.controller.programs["Line1"][0].externalAccess = 2;  // Line1 Step
    h.view.connected = true;
    h.Click();
    h.Run();
    const std::vector<std::string> status = h.Status();
    ASSERT_TRUE(Has(status, "Collection complete"));
    EXPECT_EQ(std::count(status.begin(), status.end(), refusedLine), refuse ? 1 : 0);
    const std::vector<ByteVec> asked = attributesAsked(h);
    ASSERT_FALSE(asked.empty());
    if (refuse) {
      // The first list asked with the details, refused, then every list without them.
      EXPECT_EQ(asked.front(), details);
      EXPECT_TRUE(std::all_of(asked.begin() + 1, asked.end(),
                              [&](const ByteVec& a) { return a == basic; }));
    } else {
      EXPECT_TRUE(
          std::all_of(asked.begin(), asked.end(), [&](const ByteVec& a) { return a == details; }));
    }
    const model::TagList& tags = h.form->Tags();
    std::map<std::string, const model::TTagObj*> byName;
    for (const auto& t : tags)
      byName[t->progamName + "/" + t->symbolName] = t.get();
    for (const auto& t : tags) {
      EXPECT_EQ(t->externalAccess.has_value(), !refuse) << t->symbolName;
      EXPECT_EQ(t->softwareControl.has_value(), !refuse) << t->symbolName;
    }
    if (!refuse) {
      EXPECT_EQ(byName["/Tag0"]->externalAccess, 0);
      EXPECT_EQ(byName["/Tag1"]->externalAccess, 2);
      EXPECT_EQ(byName["/Tag2"]->externalAccess, 3);
      EXPECT_EQ(model::IsAlias(*byName["/Tag3"]), true);
      EXPECT_EQ(model::IsAlias(*byName["/Tag0"]), false);
      EXPECT_EQ(byName["Line1/Step"]->externalAccess, 2);
    }
  }

  // Unconnected, nothing changes on the wire.
  Harness plain;
  Plant(plain.controller);
  plain.Click();
  plain.Run();
  for (const ByteVec& a : attributesAsked(plain))
    EXPECT_EQ(a, basic);
  for (const auto& t : plain.form->Tags())
    EXPECT_FALSE(t->externalAccess.has_value());
}

TEST(Connected, SameResultInFewerRequests) {
  Harness unconnected;
  Plant(unconnected.controller);
  unconnected.Click();
  unconnected.Run();
  ASSERT_TRUE(Has(unconnected.Status(), "Collection complete"));

  Harness h;
  Plant(h.controller);
  h.view.connected = true;
  h.Click();
  h.Run();
  const std::vector<std::string> status = h.Status();
  ASSERT_TRUE(Has(status, "Collection complete"));

  EXPECT_EQ(h.TagsTexts(), unconnected.TagsTexts());
  EXPECT_EQ(h.StructuresTexts(), unconnected.StructuresTexts());
  ASSERT_EQ(h.form->Tags().size(), unconnected.form->Tags().size());
  for (std::size_t i = 0; i < h.form->Tags().size(); ++i) {
    EXPECT_EQ(h.form->Tags()[i]->symbolName, unconnected.form->Tags()[i]->symbolName);
    EXPECT_EQ(h.form->Tags()[i]->progamName, unconnected.form->Tags()[i]->progamName);
  }

  // Opened after the presence check, closed before the session.
  const auto opened = std::find(status.begin(), status.end(), "Connection opened: 4002 bytes");
  ASSERT_NE(opened, status.end());
  EXPECT_EQ(*(opened - 1), "PLC present");
  EXPECT_EQ(*(opened + 1), "Fetch controller(global) tags");
  const std::vector<int> sent = h.SentServices();
  EXPECT_EQ(std::vector<int>(sent.begin(), sent.begin() + 3), (std::vector<int>{0x65, 0x52, 0x5B}));
  EXPECT_EQ(std::vector<int>(sent.end() - 2, sent.end()), (std::vector<int>{0x4E, 0x66}));
  EXPECT_EQ(std::vector<std::string>(status.end() - 4, status.end()),
            (std::vector<std::string>{"Collection complete", "Connection closed",
                                      "Unregister session", "TCP Closed"}));

  // Every request in between on the connection, with a sequence count that counts up.
  std::uint16_t sequence = 0;
  for (const Request& r : h.controller.requests) {
    if (!r.connected) continue;
    EXPECT_EQ(r.connectionId, h.controller.otConnectionId);
    EXPECT_EQ(r.sequence, ++sequence);
  }
  EXPECT_EQ(std::count(sent.begin(), sent.end(), 0x70), sequence);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), 0x52), 1);  // the presence check alone

  // Template attributes and definitions batched; the large definition paged by itself.
  std::size_t attributeBatches = 0;
  std::size_t definitionBatches = 0;
  for (const Request& r : h.controller.requests) {
    if (r.service != 0x0A) continue;
    ASSERT_FALSE(r.embedded.empty());
    const std::uint8_t inner = r.embedded.front().service;
    for (const Request& e : r.embedded)
      EXPECT_EQ(e.service, inner);
    (inner == 0x03 ? attributeBatches : definitionBatches) += 1;
  }
  EXPECT_EQ(attributeBatches, 2u);  // the structure tags' types, then the nested ones
  EXPECT_GE(definitionBatches, 2u);
  EXPECT_EQ(CountOf(h.controller.requests, 0x4C), 3u);  // the large type's three pages
  EXPECT_LT(h.controller.requests.size() * 3, unconnected.controller.requests.size());
  EXPECT_TRUE(Has(h.view.trace, "Large Forward Open"));
  EXPECT_TRUE(Has(h.view.trace, "O->T connection ID: 0C0FFEE0"));
  EXPECT_TRUE(Has(h.view.trace, "T->O connection ID: 10000001"));
}

TEST(Connected, FallsBackToSmallerConnectionThenUnconnected) {
  Harness reference;
  Plant(reference.controller);
  reference.Click();
  reference.Run();

  struct Case {
    const char* name;
    bool large;
    bool standard;
    bool sizeRefusal;  // refuse the large one with 01/0109 and the largest size
    std::vector<std::string> lines;
    bool connected;
  };
  const std::vector<Case> cases = {
      {"large refused: not supported",
       false,
       true,
       false,
       {"Large Forward Open refused (08): trying 504 bytes", "Connection opened: 504 bytes"},
       true},
      {"large refused: too large",
       true,
       true,
       true,
       {"Large Forward Open refused (01/0109): trying 504 bytes", "Connection opened: 504 bytes"},
       true},
      {"both refused",
       false,
       false,
       false,
       {"Large Forward Open refused (08): trying 504 bytes", "No connection: reading unconnected"},
       false},
  };
  for (const Case& c : cases) {
    Harness h;
    Plant(h.controller);
    h.view.connected = true;
    h.controller.acceptLargeForwardOpen = c.large;
    h.controller.acceptForwardOpen = c.standard;
    if (c.sizeRefusal) {
      h.controller.override_ = [](const Request& r) -> std::optional<ByteVec> {
        if (r.service != 0x5B) return std::nullopt;
        ByteVec reply = CipReply(0xDB, 0x01, Hex("66 55 58 56 AA 99 88 77 00 00"));
        // Two additional status words: 0109 and the largest size, 01F8.
        const ByteVec words = Hex("09 01 F8 01");
        reply[43] = 2;
        reply.insert(reply.begin() + 44, words.begin(), words.end());
        reply[2] = static_cast<std::uint8_t>(reply.size() - 24);
        reply[38] = static_cast<std::uint8_t>(reply.size() - 40);
        return reply;
      };
    }
    h.Click();
    h.Run();
    const std::vector<std::string> status = h.Status();
    const auto present = std::find(status.begin(), status.end(), "PLC present");
    ASSERT_NE(present, status.end()) << c.name;
    EXPECT_EQ(std::vector<std::string>(present + 1, present + 3), c.lines) << c.name;
    EXPECT_EQ(*(present + 3), "Fetch controller(global) tags") << c.name;
    EXPECT_TRUE(Has(status, "Collection complete")) << c.name;
    EXPECT_EQ(h.TagsTexts(), reference.TagsTexts()) << c.name;
    EXPECT_EQ(h.StructuresTexts(), reference.StructuresTexts()) << c.name;
    const std::vector<int> sent = h.SentServices();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 0x70) > 0, c.connected) << c.name;
    EXPECT_EQ(h.controller.forwardCloses, c.connected ? 1 : 0) << c.name;
    if (c.sizeRefusal) {
      EXPECT_TRUE(Has(h.view.trace, "Largest connection size: 504"));
    }
  }
}

// A definition the controller cuts short inside a batch goes on from where it stopped, page by
// page, and the result is the same as without batches.
TEST(Connected, DefinitionCutShortInABatchGoesOnByItself) {
  Harness reference;
  Plant(reference.controller);
  reference.Click();
  reference.Run();

  Harness h;
  Plant(h.controller);
  h.controller.connectedTemplatePageBytes = 40;
  h.view.connected = true;
  h.Click();
  h.Run();
  ASSERT_TRUE(Has(h.Status(), "Collection complete"));
  EXPECT_EQ(h.StructuresTexts(), reference.StructuresTexts());
  EXPECT_EQ(h.TagsTexts(), reference.TagsTexts());
  // Pages of the first template of each batch, then single requests for the rest.
  std::size_t pages = 0;
  for (const Request& r : h.controller.requests)
    if (r.service == 0x4C && r.data.size() >= 4 && (r.data[0] | r.data[1] << 8) != 0) ++pages;
  EXPECT_GT(pages, 0u);
}

// A controller that pages every definition at 64 bytes inside batches: each template's bytes are
// kept and each definition goes on from where it stopped, beside the others, in the next batch.
// No definition and no offset is read twice, and the requests are as few as paging allows: as
// many as the longest definition has pages.
TEST(Connected, DefinitionsCutShortInBatchesGoOnTogether) {
  const auto plant = [](ScriptedController& c) {
    std::uint32_t instance = 1;
    for (std::uint32_t t = 0; t < 5; ++t) {
      const std::uint32_t id = 0x500 + t;
      TestTemplate templ{
          id, "PAGED" + std::to_string(t) + ";n", 0, static_cast<std::uint16_t>(t), {}, {}};
      // 3 to 19 members: definitions of 57 to 322 bytes, 1 to 6 pages each.
      for (std::uint32_t m = 0; m < 3 + 4 * t; ++m)
        templ.members.push_back({0, 0xC4, m * 4, "Member" + std::to_string(m)});
      templ.structureSize = static_cast<std::uint32_t>(templ.members.size()) * 4;
      c.templates[id] = templ;
      c.controllerTags.push_back(
          {instance++, "P" + std::to_string(t), static_cast<std::uint16_t>(0x8000 | id), {}});
    }
  };
  Harness reference;
  plant(reference.controller);
  reference.Click();
  reference.Run();
  ASSERT_TRUE(Has(reference.Status(), "Collection complete"));

  Harness h;
  plant(h.controller);
  h.controller.connectedTemplatePageBytes = 64;
  h.view.connected = true;
  h.Click();
  h.Run();
  ASSERT_TRUE(Has(h.Status(), "Collection complete"));
  EXPECT_EQ(h.StructuresTexts(), reference.StructuresTexts());
  EXPECT_EQ(h.TagsTexts(), reference.TagsTexts());

  // Every Read Template asked, single or inside a batch: template and offset.
  std::map<std::uint32_t, std::vector<std::uint32_t>> offsets;
  std::size_t carrying = 0;  // requests that carry Read Template
  const auto offsetOf = [](const Request& r) {
    return static_cast<std::uint32_t>(r.data[0] | r.data[1] << 8 | r.data[2] << 16 |
                                      r.data[3] << 24);
  };
  for (const Request& r : h.controller.requests) {
    bool carries = false;
    if (r.service == 0x4C) {
      offsets[r.instance].push_back(offsetOf(r));
      carries = true;
    }
    for (const Request& e : r.embedded) {
      if (e.service != 0x4C) continue;
      offsets[e.instance].push_back(offsetOf(e));
      carries = true;
    }
    carrying += carries ? 1 : 0;
  }
  ASSERT_EQ(offsets.size(), 5u);
  std::size_t mostPages = 0;
  for (const auto& [id, asked] : offsets) {
    const std::size_t size = h.controller.templates.at(id).Definition().size();
    const std::size_t pages = (size + 63) / 64;
    mostPages = std::max(mostPages, pages);
    // 0, 64, 128, ...: each page once, in order, none past the end of the definition.
    std::vector<std::uint32_t> expected;
    for (std::size_t p = 0; p < pages; ++p)
      expected.push_back(static_cast<std::uint32_t>(p * 64));
    EXPECT_EQ(asked, expected) << "template " << id << ", " << size << " bytes";
  }
  EXPECT_GE(mostPages, 5u);
  EXPECT_EQ(carrying, mostPages);
}

TEST(Connected, OddRepliesOnTheConnectionHaltAndCloseIt) {
  const ByteVec ok = Hex("D5 00 00 00");
  struct Case {
    const char* name;
    std::function<std::optional<ByteVec>(const Request&)> override_;
    std::function<std::optional<ByteVec>(const Request&)> embedded;
    Line line;
  };
  const auto onTagList = [](std::function<ByteVec(const Request&)> make) {
    return [make](const Request& r) -> std::optional<ByteVec> {
      if (!r.connected || r.service != 0x55) return std::nullopt;
      return make(r);
    };
  };
  const auto onAttributeBatch = [](const ByteVec& cip) {
    return [cip](const Request& r) -> std::optional<ByteVec> {
      if (!r.connected || r.service != 0x0A) return std::nullopt;
      return UnitData(0x10000001, r.sequence, cip);
    };
  };
  const std::vector<Case> cases = {
      {"another connection ID",
       onTagList([&](const Request& r) { return UnitData(0x10000002, r.sequence, ok); }),
       nullptr,
       {"Reply on connection ID 268435458, not ours (268435457)", Colour::Red}},
      {"another sequence count",
       onTagList([&](const Request& r) {
         return UnitData(0x10000001, static_cast<std::uint16_t>(r.sequence + 1), ok);
       }),
       nullptr,
       {"Reply sequence count 2, not 1", Colour::Red}},
      {"connected data item cut short",
       onTagList([&](const Request& r) {
         ByteVec frame = UnitData(0x10000001, r.sequence, ok);
         frame[42] = 0x40;  // the data item claims more than the frame holds
         return frame;
       }),
       nullptr,
       {"Reply data item of 64 bytes runs past the frame", Colour::Red}},
      {"batch reply with fewer replies",
       onAttributeBatch(Hex("8A 00 00 00 01 00 04 00 83 00 00 00")),
       nullptr,
       {"Multiple Service Packet reply holds 1 replies, not 21", Colour::Red}},
      {"batch reply whose offsets run outside",
       onAttributeBatch([] {
         ByteVec cip = Hex("8A 00 00 00 15 00");
         for (int i = 0; i < 21; ++i)
           Put16(cip, 0x2000);
         return cip;
       }()),
       nullptr,
       {"Multiple Service Packet reply 1 at offset 8192 lies outside the 44 bytes of its data",
        Colour::Red}},
      {"batch reply truncated",
       onAttributeBatch(Hex("8A 00 00")),
       nullptr,
       {"CIP reply too short: 3 bytes", Colour::Red}},
      {"an embedded reply's own error",
       nullptr,
       [](const Request& r) -> std::optional<ByteVec> {
         if (r.service == 0x03 && r.instance == 0x205) return Hex("83 00 05 00");
         return std::nullopt;
       },
       {"General status error: 05", Colour::Red}},
      {"an embedded reply too short to be one",
       nullptr,
       [](const Request& r) -> std::optional<ByteVec> {
         if (r.service == 0x4C && r.instance == 0x201) return Hex("CC 00");
         return std::nullopt;
       },
       {"CIP reply too short: 2 bytes", Colour::Red}},
  };
  for (const Case& c : cases) {
    Harness h;
    Plant(h.controller);
    h.view.connected = true;
    h.controller.override_ = c.override_;
    h.controller.embeddedOverride = c.embedded;
    h.Click();
    h.Run();
    const std::vector<Line>& lines = h.view.status;
    const auto halted = std::find(lines.begin(), lines.end(), kHalted);
    ASSERT_NE(halted, lines.end()) << c.name;
    ASSERT_NE(halted, lines.begin()) << c.name;
    EXPECT_EQ(*(halted - 1), c.line) << c.name;
    EXPECT_EQ(lines.back().text, "TCP Closed") << c.name;
    // The connection was closed before the socket: its Forward Close left last.
    EXPECT_EQ(h.SentServices().back(), 0x4E) << c.name;
    EXPECT_GE(h.socket.flushes, 1) << c.name;
    EXPECT_FALSE(h.timer.Enabled()) << c.name;
    EXPECT_FALSE(h.form->Collecting()) << c.name;
    EXPECT_FALSE(h.form->Connection().open) << c.name;
  }
}

TEST(Connected, CancelAndWatchdogCloseTheConnection) {
  for (const bool cancel : {true, false}) {
    Harness h;
    Plant(h.controller);
    h.view.connected = true;
    h.controller.override_ = [](const Request& r) -> std::optional<ByteVec> {
      if (r.connected && r.service == 0x55 && r.symbolic == "Program:Line2") return ByteVec{};
      return std::nullopt;
    };
    h.Click();
    h.Run();
    ASSERT_TRUE(h.form->Connection().open);
    ASSERT_TRUE(h.timer.Enabled());
    if (cancel)
      h.Click();
    else
      h.timer.Fire();
    h.Run();
    const std::vector<std::string> status = h.Status();
    EXPECT_EQ(h.SentServices().back(), 0x4E) << cancel;
    EXPECT_EQ(h.controller.forwardCloses, 1) << cancel;
    EXPECT_EQ(status.back(), cancel ? "TCP Closed" : "Data collection halted") << cancel;
    EXPECT_TRUE(Has(status, "Data collection halted")) << cancel;
    EXPECT_FALSE(h.timer.Enabled()) << cancel;
  }
}

TEST(Connected, UnansweredForwardCloseStillEndsTheSession) {
  Harness h;
  Plant(h.controller);
  h.view.connected = true;
  h.controller.override_ = [](const Request& r) -> std::optional<ByteVec> {
    if (r.service == 0x4E) return ByteVec{};
    return std::nullopt;
  };
  h.Click();
  h.Run();
  ASSERT_TRUE(h.timer.Enabled());
  h.timer.Fire();
  h.Run();
  const std::vector<std::string> status = h.Status();
  EXPECT_EQ(std::vector<std::string>(status.end() - 4, status.end()),
            (std::vector<std::string>{"Collection complete", "Watchdog timeout",
                                      "Unregister session", "TCP Closed"}));
  EXPECT_FALSE(h.TagsTexts().empty());
}

// ---------------------------------------------------------------------------------------------
// Several connections ("Connections" beside "Connected")

// A connected collection of the plant over `connections` connections; values read when asked.
std::unique_ptr<Harness> OverConnections(int connections, bool values,
                                         const std::function<void(Harness&)>& tune = {}) {
  auto h = std::make_unique<Harness>(values);
  Plant(h->controller);
  h->view.connected = true;
  h->view.connections = connections;
  if (tune) tune(*h);
  h->Click();
  h->Run();
  return h;
}

// What a collection gives: both trees, the tags in order with their scope, the templates in
// order, and every value as text.
std::vector<std::string> ResultOf(const Harness& h) {
  std::vector<std::string> out = h.TagsTexts();
  const std::vector<std::string> structures = h.StructuresTexts();
  out.insert(out.end(), structures.begin(), structures.end());
  for (const auto& tag : h.form->Tags())
    out.push_back(tag->progamName + "/" + tag->symbolName + " " + std::to_string(tag->instanceID));
  for (const auto& templ : h.form->Templates())
    out.push_back("template " + std::to_string(templ->instanceID) + " " + templ->templateName);
  return out;
}

TEST(Connections, SameResultAsOneConnection) {
  for (const bool values : {false, true}) {
    for (const bool refuseDetails : {false, true}) {
      const auto tune = [refuseDetails](Harness& h) {
        h.controller.refuseSymbolDetails = refuseDetails;
      };
      const std::unique_ptr<Harness> one = OverConnections(1, values, tune);
      ASSERT_TRUE(Has(one->Status(), "Collection complete"));
      for (const int n : {2, 4}) {
        SCOPED_TRACE("connections " + std::to_string(n) + (values ? ", values" : "") +
                     (refuseDetails ? ", details refused" : ""));
        const std::unique_ptr<Harness> h = OverConnections(n, values, tune);
        const std::vector<std::string> status = h->Status();
        ASSERT_TRUE(Has(status, "Collection complete"));
        EXPECT_EQ(ResultOf(*h), ResultOf(*one));
        // (The values themselves are compared against the simulator, which answers reads.)
        if (values) {
          EXPECT_EQ(h->form->Values().size(), one->form->Values().size());
          EXPECT_FALSE(h->form->Values().empty());
        }
        // Each connection opened with identifiers of its own, each closed once.
        EXPECT_TRUE(Has(status, "Connection opened: 4002 bytes"));
        for (int k = 2; k <= n; ++k) {
          EXPECT_TRUE(Has(status, "Connection " + std::to_string(k) + " opened: 4002 bytes"));
          EXPECT_TRUE(Has(status, "Connection " + std::to_string(k) + " closed"));
        }
        EXPECT_EQ(h->controller.closedSerials.size(), static_cast<std::size_t>(n));
        EXPECT_EQ(std::set<std::uint16_t>(h->controller.closedSerials.begin(),
                                          h->controller.closedSerials.end())
                      .size(),
                  static_cast<std::size_t>(n));
        EXPECT_TRUE(h->controller.connections.empty());
        // Every connection carried work, each with its own sequence counts from 1, and never
        // more than one request awaited on one connection.
        std::map<std::uint32_t, std::uint16_t> sequences;
        for (const Request& r : h->controller.requests)
          if (r.connected) {
            EXPECT_EQ(r.sequence, ++sequences[r.connectionId]) << r.connectionId;
          }
        EXPECT_EQ(sequences.size(), static_cast<std::size_t>(n));
        ASSERT_EQ(h->mostAwaited.size(), static_cast<std::size_t>(n));
        for (const auto& [id, most] : h->mostAwaited)
          EXPECT_EQ(most, 1u) << id;
        // Side by side is the point: the program scopes were walked on other connections than
        // the first, which walked the controller scope.
        std::set<std::uint32_t> programLists;
        for (const Request& r : h->controller.requests)
          if (r.connected && r.service == 0x55 && !r.symbolic.empty())
            programLists.insert(r.connectionId);
        EXPECT_FALSE(programLists.empty());
        EXPECT_FALSE(programLists.contains(h->controller.otConnectionId));
      }
    }
  }
}

// --in-flight applies per connection: two connections with two each.
TEST(Connections, InFlightIsPerConnection) {
  // Enough tags for many value requests.
  const auto many = [](ScriptedController& c) {
    c.entriesPerPage = 500;
    for (std::uint32_t i = 0; i < 3000; ++i)
      c.controllerTags.push_back({5000 + i, "V" + std::to_string(i), 0xC4, {}});
  };
  auto h = std::make_unique<Harness>(true, std::filesystem::path(), false, 2);
  Plant(h->controller);
  many(h->controller);
  h->view.connected = true;
  h->view.connections = 2;
  h->Click();
  h->Run();
  ASSERT_TRUE(Has(h->Status(), "Collection complete"));
  const std::unique_ptr<Harness> one =
      OverConnections(1, true, [&many](Harness& harness) { many(harness.controller); });
  EXPECT_GT(CountOf(h->controller.requests, 0x0A), 8u);
  EXPECT_EQ(h->form->Values().size(), one->form->Values().size());
  ASSERT_EQ(h->mostAwaited.size(), 2u);
  for (const auto& [id, most] : h->mostAwaited)
    EXPECT_EQ(most, 2u) << id;
}

// A controller with no connection left for the second: one line, and the collection goes on
// over the first with the same result.
TEST(Connections, RefusedExtraConnectionGoesOnWithThoseOpen) {
  const std::unique_ptr<Harness> one = OverConnections(1, true);
  const std::unique_ptr<Harness> h =
      OverConnections(3, true, [](Harness& harness) { harness.controller.maxConnections = 1; });
  const std::vector<std::string> status = h->Status();
  ASSERT_TRUE(Has(status, "Collection complete"));
  EXPECT_EQ(ResultOf(*h), ResultOf(*one));
  EXPECT_EQ(h->form->Values().size(), one->form->Values().size());
  const auto refused = std::count_if(status.begin(), status.end(), [](const std::string& line) {
    return line.find("refused") != std::string::npos;
  });
  EXPECT_EQ(refused, 1);
  EXPECT_TRUE(Has(
      status, "Large Forward Open (connection 2) refused (01/0113): going on with 1 connection"));
  EXPECT_EQ(CountOf(h->controller.requests, 0x5B), 2u);  // the third is not tried
  EXPECT_EQ(h->controller.closedSerials.size(), 1u);
}

// A reply on one connection while an earlier request on another is still awaited: each reply is
// matched to its own connection.
TEST(Connections, RepliesOutOfOrderAcrossConnections) {
  const std::unique_ptr<Harness> one = OverConnections(1, true);
  Harness h(true);
  Plant(h.controller);
  h.view.connected = true;
  h.view.connections = 2;
  std::optional<ByteVec> held;
  int onFirst = 0;
  const auto answer = h.socket.onSend;
  h.socket.onSend = [&](const ByteVec& frame) {
    answer(frame);
    // The fourth request on the first connection: its reply waits until the logic waits.
    if (Get16(frame, 0) == 0x70 && Get32(frame, 36) == h.controller.otConnectionId &&
        ++onFirst == 4) {
      held = std::move(h.socket.replies.back());
      h.socket.replies.pop_back();
    }
  };
  h.Click();
  h.Run();
  ASSERT_TRUE(held.has_value());
  ASSERT_FALSE(Has(h.Status(), "Collection complete"));
  const std::size_t before = h.controller.requests.size();
  h.socket.QueueReply(std::move(*held));
  h.Run();
  EXPECT_GT(before, 4u + 3u);  // the other connection went on meanwhile
  ASSERT_TRUE(Has(h.Status(), "Collection complete")) << ::testing::PrintToString(h.Status());
  EXPECT_EQ(ResultOf(h), ResultOf(*one));
  EXPECT_EQ(h.form->Values().size(), one->form->Values().size());
}

// Cancel and a halt close every connection open, each once.
TEST(Connections, CancelAndHaltCloseEveryConnection) {
  for (const bool cancel : {true, false}) {
    const std::unique_ptr<Harness> h = OverConnections(3, false, [](Harness& harness) {
      harness.controller.override_ = [](const Request& r) -> std::optional<ByteVec> {
        if (r.connected && r.service == 0x55 && r.symbolic == "Program:Line2") return ByteVec{};
        return std::nullopt;
      };
    });
    ASSERT_EQ(h->controller.connections.size(), 3u) << cancel;
    ASSERT_TRUE(h->timer.Enabled());
    if (cancel)
      h->Click();
    else
      h->timer.Fire();
    h->Run();
    EXPECT_TRUE(h->controller.connections.empty()) << cancel;
    EXPECT_EQ(h->controller.closedSerials.size(), 3u) << cancel;
    EXPECT_TRUE(Has(h->Status(), "Data collection halted")) << cancel;
    EXPECT_FALSE(h->socket.Connected()) << cancel;
  }
}
}  // namespace
}  // namespace varnex::testing
