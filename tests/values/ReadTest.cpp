// Read Tag requests byte for byte, the read planner against the bytes it may use, and the whole
// way from plan to values against a small controller written here from the protocol.
#include <gtest/gtest.h>

#include <map>
#include <numeric>

#include "Hex.h"
#include "TestModel.h"
#include "cip/MultipleService.h"
#include "discovery/ValueRequests.h"
#include "values/Collect.h"
#include "values/ReadPlan.h"
#include "views/ValueText.h"

namespace varnex::testing {
namespace {

using discovery::ReadTagFragmentedRequest;
using discovery::ReadTagRequest;
using discovery::ValueAddress;

std::string Built(const cip::Result<std::vector<std::uint8_t>>& r) {
  return r ? ToHex(*r) : "fails: " + r.Error();
}

TEST(ReadTagRequest, ByteForByte) {
  const std::pair<cip::Result<std::vector<std::uint8_t>>, std::string> cases[] = {
      {ReadTagRequest({5, "", {}}, 1), "4C 02 20 6B 24 05 01 00"},
      {ReadTagRequest({255, "", {}}, 3), "4C 02 20 6B 24 FF 03 00"},
      {ReadTagRequest({256, "", {}}, 1), "4C 03 20 6B 25 00 00 01 01 00"},
      {ReadTagRequest({65535, "", {}}, 1), "4C 03 20 6B 25 00 FF FF 01 00"},
      {ReadTagRequest({70000, "", {}}, 1), "4C 04 20 6B 26 00 70 11 01 00 01 00"},
      // A program's tag: the program's symbolic segment first ("Program:Main", even length).
      {ReadTagRequest({5, "Main", {}}, 1),
       "4C 09 91 0C 50 72 6F 67 72 61 6D 3A 4D 61 69 6E 20 6B 24 05 01 00"},
      // An odd length gets its pad byte.
      {ReadTagRequest({5, "Mix", {}}, 1),
       "4C 09 91 0B 50 72 6F 67 72 61 6D 3A 4D 69 78 00 20 6B 24 05 01 00"},
      // A member by name, then an element of 8, 16 and 32 bits per index.
      {ReadTagRequest({5, "", {{"Speed", {}}}}, 1),
       "4C 06 20 6B 24 05 91 05 53 70 65 65 64 00 01 00"},
      {ReadTagRequest({5, "", {{"", {1, 300, 70000}}}}, 1),
       "4C 08 20 6B 24 05 28 01 29 00 2C 01 2A 00 70 11 01 00 01 00"},
      {ReadTagRequest({5, "", {{"V", {}}, {"", {2}}, {"Open", {}}}}, 1),
       "4C 08 20 6B 24 05 91 01 56 00 28 02 91 04 4F 70 65 6E 01 00"},
      {ReadTagFragmentedRequest({5, "", {}}, 10, 1000), "52 02 20 6B 24 05 0A 00 E8 03 00 00"},
      {ReadTagFragmentedRequest({300, "", {}}, 0xFFFF, 0x01020304),
       "52 03 20 6B 25 00 2C 01 FF FF 04 03 02 01"},
      {ReadTagRequest({5, "", {}}, 0), "fails: A read names no element"},
      {ReadTagRequest({5, "", {{"", {}}}}, 1), "fails: An element step needs one to three indices"},
      {ReadTagRequest({5, "", {{"", {1, 2, 3, 4}}}}, 1),
       "fails: An element step needs one to three indices"},
      {ReadTagRequest({5, "", {{"M", {1}}}}, 1),
       "fails: A path step names a member and an element"},
      {ReadTagRequest({5, "", {{std::string(256, 'M'), {}}}}, 1),
       "fails: Name cannot be named in a request (256 characters): " + std::string(256, 'M')},
  };
  for (const auto& [built, hex] : cases)
    EXPECT_EQ(Built(built), hex);
  // 255 characters is the most a segment names; a path is at most 255 words.
  EXPECT_TRUE(ReadTagRequest({5, "", {{std::string(255, 'M'), {}}}}, 1));
  std::vector<discovery::ValuePathStep> many(2, {std::string(255, 'M'), {}});
  EXPECT_EQ(Built(ReadTagRequest({5, "", many}, 1)),
            "fails: A tag's path is too long for a request");
}

// A controller for these tests: it keeps each tag's bytes and answers Read Tag, Read Tag
// Fragmented and Multiple Service Packets of them as a Logix controller does, within the reply
// size it is given.
class TestPlc {
 public:
  struct Tag {
    std::uint16_t type = 0;
    std::optional<std::uint16_t> handle;
    std::vector<std::uint32_t> dims;  // empty: one element
    std::uint32_t elementSize = 0;
    Bytes bytes;
    std::uint8_t refuse = 0;  // a status to answer with
  };
  std::map<std::pair<std::string, std::uint32_t>, Tag> tags;  // by program and instance
  std::size_t replyLimit = 0;
  std::size_t fragmentCap = SIZE_MAX;  // the most a fragment brings
  std::size_t largestReply = 0;
  std::vector<std::uint8_t> servicesSeen;

  Bytes Answer(const Bytes& request) {
    Bytes reply = AnswerOne(request, replyLimit);
    largestReply = std::max(largestReply, reply.size());
    return reply;
  }

 private:
  static std::uint32_t Le(const Bytes& b, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
      v = (v << 8) | b.at(at + static_cast<std::size_t>(i));
    return v;
  }

  static Bytes Status(std::uint8_t service, std::uint8_t status) {
    return {static_cast<std::uint8_t>(service | 0x80), 0, status, 0};
  }

  Bytes AnswerOne(const Bytes& r, std::size_t room) {
    const std::uint8_t service = r.at(0);
    servicesSeen.push_back(service);
    if (service == 0x0A) return Packet(r, room);
    const std::size_t pathEnd = 2 + 2 * std::size_t{r.at(1)};
    std::size_t at = 2;
    std::string program;
    if (r.at(at) == 0x91) {
      program = std::string(r.begin() + static_cast<long>(at) + 2,
                            r.begin() + static_cast<long>(at) + 2 + r.at(at + 1));
      program = program.substr(8);  // "Program:"
      at += 2 + r.at(at + 1) + (r.at(at + 1) % 2);
    }
    EXPECT_EQ(r.at(at), 0x20);
    EXPECT_EQ(r.at(at + 1), 0x6B);
    at += 2;
    std::uint32_t instance = 0;
    const std::uint8_t segment = r.at(at);
    if (segment == 0x24) {
      instance = r.at(at + 1);
      at += 2;
    } else {
      const int n = segment == 0x25 ? 2 : 4;
      instance = Le(r, at + 2, n);
      at += 2 + static_cast<std::size_t>(n);
    }
    const auto it = tags.find({program, instance});
    if (it == tags.end()) return Status(service, 0x05);
    const Tag& tag = it->second;
    if (tag.refuse != 0) return Status(service, tag.refuse);
    std::vector<std::uint32_t> index;
    while (at < pathEnd) {
      const std::uint8_t e = r.at(at);
      if (e == 0x28) {
        index.push_back(r.at(at + 1));
        at += 2;
      } else {
        const int n = e == 0x29 ? 2 : 4;
        index.push_back(Le(r, at + 2, n));
        at += 2 + static_cast<std::size_t>(n);
      }
    }
    std::uint64_t first = 0;
    if (!index.empty()) {
      EXPECT_EQ(index.size(), tag.dims.size());
      for (std::size_t d = 0; d < index.size(); ++d)
        first = first * tag.dims[d] + index[d];
    }
    const std::uint32_t count = Le(r, pathEnd, 2);
    const std::uint32_t offset = service == 0x52 ? Le(r, pathEnd + 2, 4) : 0;
    const std::uint64_t begin = first * tag.elementSize;
    const std::uint64_t total = std::uint64_t{count} * tag.elementSize;
    if (begin + total > tag.bytes.size() || offset > total) return Status(service, 0xFF);
    Bytes out = Status(service, 0);
    PutLe(out, tag.type, 2);
    if (tag.handle) PutLe(out, *tag.handle, 2);
    std::size_t length = total - offset;
    const std::size_t space = room > out.size() ? room - out.size() : 0;
    if (length > space || (service == 0x52 && length > fragmentCap)) {
      if (service != 0x52) return Status(service, 0x11);
      length = std::min(space, fragmentCap) / 4 * 4;
      out[2] = 0x06;
    }
    out.insert(out.end(), tag.bytes.begin() + static_cast<long>(begin + offset),
               tag.bytes.begin() + static_cast<long>(begin + offset + length));
    return out;
  }

  Bytes Packet(const Bytes& r, std::size_t room) {
    const std::uint32_t count = Le(r, 6, 2);
    std::vector<Bytes> replies;
    bool failed = false;
    std::size_t used = 6 + 2 * std::size_t{count};
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::size_t from = 6 + Le(r, 8 + 2 * i, 2);
      const std::size_t to = i + 1 < count ? 6 + Le(r, 8 + 2 * (i + 1), 2) : r.size();
      const Bytes one(r.begin() + static_cast<long>(from), r.begin() + static_cast<long>(to));
      replies.push_back(AnswerOne(one, room > used ? room - used : 0));
      used += replies.back().size();
      failed = failed || replies.back()[2] != 0;
    }
    Bytes out = Status(0x0A, failed ? 0x1E : 0);
    PutLe(out, count, 2);
    std::size_t offset = 2 + 2 * std::size_t{count};
    for (const Bytes& one : replies) {
      PutLe(out, offset, 2);
      offset += one.size();
    }
    for (const Bytes& one : replies)
      out.insert(out.end(), one.begin(), one.end());
    return out;
  }
};

// A plan carried out against the controller, as the fetch will: packets in order, each reply's
// follow-ups before the next packet.
values::ValueMap Carry(const values::ReadPlan& plan, TestPlc& plc, const model::TagList& tags,
                       const model::TemplateList& templates, std::size_t* requests = nullptr) {
  values::ValueCollector collector(plan, tags.size());
  std::size_t sent = 0;
  for (const values::Packet& packet : plan.packets) {
    ++sent;
    collector.Accept(packet, plc.Answer(packet.request));
    while (const auto f = collector.NextFollowUp()) {
      ++sent;
      collector.AcceptFollowUp(*f, plc.Answer(f->request));
    }
  }
  if (requests) *requests = sent;
  return collector.Finish(tags, templates);
}

// Fills the controller with the tags' bytes: element e's byte b is (e * 7 + b) & 0xFF, except
// where a test writes its own.
void Serve(TestPlc& plc, const model::TagList& tags, const model::TemplateList& templates) {
  for (const auto& tag : tags) {
    TestPlc::Tag t;
    const auto shape = values::ShapeOf(*tag, templates);
    if (!shape) continue;
    t.type = shape->structure ? 0x02A0 : static_cast<std::uint16_t>(tag->masked11Bits);
    if (shape->structure) t.handle = static_cast<std::uint16_t>(shape->templ->att1);
    t.dims = shape->dims;
    t.elementSize = static_cast<std::uint32_t>(shape->elementSize);
    t.bytes.resize(shape->Bytes());
    for (std::size_t i = 0; i < t.bytes.size(); ++i)
      t.bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    plc.tags[{tag->progamName, tag->instanceID}] = std::move(t);
  }
}

const auto kAll = [](const model::TTagObj&) { return true; };

TEST(ReadPlan, SmallTagsShareOnePacket) {
  model::TagList tags;
  model::TemplateList templates;
  AddTag(tags, "A", 1, 0xC4);
  AddTag(tags, "B", 300, 0xCA);
  AddTag(tags, "C", 2, 0xC1, {}, "Main");
  const auto plan = values::PlanReads(tags, templates, kAll, values::ConnectedLimits(504));
  ASSERT_TRUE(plan) << plan.Error();
  ASSERT_EQ(plan->packets.size(), 1u);
  EXPECT_EQ(plan->lowerBound, 1u);
  const std::vector<std::vector<std::uint8_t>> expected = {*ReadTagRequest({1, "", {}}, 1),
                                                           *ReadTagRequest({300, "", {}}, 1),
                                                           *ReadTagRequest({2, "Main", {}}, 1)};
  EXPECT_EQ(ToHex(plan->packets[0].request), ToHex(cip::MultipleServiceRequest(expected)));
  // One read alone goes without the packet around it.
  model::TagList one;
  AddTag(one, "A", 1, 0xC4);
  const auto lone = values::PlanReads(one, templates, kAll, values::ConnectedLimits(504));
  ASSERT_TRUE(lone);
  ASSERT_EQ(lone->packets.size(), 1u);
  EXPECT_EQ(ToHex(lone->packets[0].request), "4C 02 20 6B 24 01 01 00");
  EXPECT_EQ(lone->packets[0].replyBytes, 10u);
}

TEST(ReadPlan, TagsNotWantedOrNotReadable) {
  model::TagList tags;
  model::TemplateList templates;
  AddTag(tags, "Secret", 1, 0xC4);
  AddTag(tags, "Open", 2, 0xC4);
  AddTag(tags, "Unknown", 3, 0x8123);
  const auto plan = values::PlanReads(
      tags, templates, [](const model::TTagObj& t) { return t.symbolName != "Secret"; },
      values::ConnectedLimits(504));
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->reads.size(), 1u);
  EXPECT_EQ(plan->reads[0].tag, 1u);
  ASSERT_EQ(plan->unreadable.size(), 1u);
  EXPECT_EQ(plan->unreadable[0].first, 2u);
  EXPECT_EQ(plan->unreadable[0].second, "structure 0123 was not read");
  EXPECT_FALSE(values::PlanReads(tags, templates, kAll, {40, 40}));
}

TEST(ReadPlan, LargeTagInFragmentsAndHugeArrayInChunks) {
  model::TagList tags;
  model::TemplateList templates;
  AddTag(tags, "Big", 7, 0x20CA, {2000, 0, 0});    // 8000 bytes
  AddTag(tags, "Huge", 8, 0x20C2, {70000, 0, 0});  // more elements than a read counts
  AddTag(tags, "Grid", 9, 0x40C4, {300, 300, 0});  // 90000 DINTs in two dimensions
  AddTag(tags, "Small", 10, 0xC4);
  const auto limits = values::ConnectedLimits(504);
  const auto plan = values::PlanReads(tags, templates, kAll, limits);
  ASSERT_TRUE(plan) << plan.Error();
  ASSERT_EQ(plan->reads.size(), 6u);
  EXPECT_EQ(plan->reads[1].elements, 65535);
  EXPECT_TRUE(plan->reads[1].address.steps.empty());
  EXPECT_EQ(plan->reads[2].elements, 70000 - 65535);
  EXPECT_EQ(plan->reads[2].base, 65535u);
  ASSERT_EQ(plan->reads[2].address.steps.size(), 1u);
  EXPECT_EQ(plan->reads[2].address.steps[0].indices, std::vector<std::uint32_t>{65535});
  EXPECT_EQ(plan->reads[4].address.steps[0].indices,
            (std::vector<std::uint32_t>{65535 / 300, 65535 % 300}));
  // Every read's bytes are covered once, in order, and every packet keeps to the limits.
  std::vector<std::uint64_t> covered(plan->reads.size(), 0);
  for (const values::Packet& p : plan->packets) {
    EXPECT_LE(p.request.size(), limits.request);
    EXPECT_LE(p.replyBytes, limits.reply);
    for (const values::PlannedRead& r : p.reads) {
      EXPECT_EQ(r.offset, covered[r.read]);
      covered[r.read] += r.bytes;
    }
  }
  for (std::size_t r = 0; r < plan->reads.size(); ++r)
    EXPECT_EQ(covered[r], plan->reads[r].bytes) << r;
  // And the controller gives back every byte.
  TestPlc plc;
  plc.replyLimit = limits.reply;
  Serve(plc, tags, templates);
  std::size_t sent = 0;
  const auto values = Carry(*plan, plc, tags, templates, &sent);
  EXPECT_EQ(sent, plan->packets.size());
  EXPECT_LE(plc.largestReply, limits.reply);
  for (const auto& tag : tags) {
    const values::Value& v = values.at(tag.get());
    ASSERT_FALSE(v.IsError()) << tag->symbolName << ": " << v.text;
  }
  const values::Value& huge = values.at(tags[1].get());
  ASSERT_EQ(huge.items.size(), 70000u);
  const auto& bytes = plc.tags[{"", 8}].bytes;
  for (std::size_t i : {0u, 65534u, 65535u, 69999u})
    EXPECT_EQ(huge.items[i].signedValue, static_cast<std::int8_t>(bytes[i])) << i;
  EXPECT_EQ(values.at(tags[2].get()).items.size(), 90000u);
}

// Part of an array: the range asked for, from its element on (the indices of every dimension),
// cut at the array's end, in chunks when it holds more than one read counts; the value holds
// those elements only. Tags that are not arrays, and BOOL arrays, are read whole; a range past
// the end leaves the tag unreadable.
TEST(ReadPlan, ElementRanges) {
  model::TagList tags;
  model::TemplateList templates;
  AddTag(tags, "Trend", 1, 0x20C4, {10000, 0, 0});
  AddTag(tags, "Grid", 2, 0x40C2, {300, 300, 0});  // SINTs: more than a read counts
  AddTag(tags, "Plain", 3, 0xC4);
  AddTag(tags, "Flags", 4, 0x20D3, {4, 0, 0});  // 128 BOOLs
  AddTag(tags, "Past", 5, 0x20C4, {10, 0, 0});
  const std::map<std::string, values::ElementRange> asked = {
      {"Trend", {9990, 50}}, {"Grid", {600, 70000}}, {"Plain", {3, 4}},
      {"Flags", {1, 2}},     {"Past", {10, 1}},
  };
  const auto plan =
      values::PlanReads(tags, templates, kAll, values::ConnectedLimits(4002),
                        [&](const model::TTagObj& t) -> std::optional<values::ElementRange> {
                          return asked.at(t.symbolName);
                        });
  ASSERT_TRUE(plan) << plan.Error();
  struct Expected {
    std::size_t tag;
    std::vector<std::uint32_t> indices;  // of the element segment; empty: none
    std::uint16_t elements;
    std::uint64_t base;
    std::optional<values::ElementRange> range;
  };
  const Expected expected[] = {
      {0, {9990}, 10, 0, values::ElementRange{9990, 10}},
      {1, {2, 0}, 65535, 0, values::ElementRange{600, 70000}},
      {1,
       {(600 + 65535) / 300, (600 + 65535) % 300},
       70000 - 65535,
       65535,
       values::ElementRange{600, 70000}},
      {2, {}, 1, 0, std::nullopt},
      {3, {}, 4, 0, std::nullopt},
  };
  ASSERT_EQ(plan->reads.size(), std::size(expected));
  for (std::size_t r = 0; r < plan->reads.size(); ++r) {
    SCOPED_TRACE(r);
    const values::TagRead& read = plan->reads[r];
    const Expected& e = expected[r];
    EXPECT_EQ(read.tag, e.tag);
    if (e.indices.empty()) {
      EXPECT_TRUE(read.address.steps.empty());
    } else {
      ASSERT_EQ(read.address.steps.size(), 1u);
      EXPECT_EQ(read.address.steps[0].indices, e.indices);
    }
    EXPECT_EQ(read.elements, e.elements);
    EXPECT_EQ(read.base, e.base);
    EXPECT_EQ(read.range, e.range);
  }
  ASSERT_EQ(plan->unreadable.size(), 1u);
  EXPECT_EQ(plan->unreadable[0], (std::pair<std::size_t, std::string>{4, "no element 10"}));

  // Against the controller: each range's elements, in order.
  TestPlc plc;
  plc.replyLimit = 4000;
  Serve(plc, tags, templates);
  const auto values = Carry(*plan, plc, tags, templates);
  const values::Value& trend = values.at(tags[0].get());
  ASSERT_EQ(trend.items.size(), 10u) << trend.text;
  EXPECT_EQ(trend.dims, std::vector<std::uint32_t>{10});
  const auto& trendBytes = plc.tags[{"", 1}].bytes;
  const std::size_t at = 9995 * 4;
  EXPECT_EQ(static_cast<std::uint32_t>(trend.items[5].signedValue),
            trendBytes[at] | trendBytes[at + 1] << 8 | trendBytes[at + 2] << 16 |
                std::uint32_t{trendBytes[at + 3]} << 24);
  const values::Value& grid = values.at(tags[1].get());
  ASSERT_EQ(grid.items.size(), 70000u) << grid.text;
  const auto& gridBytes = plc.tags[{"", 2}].bytes;
  for (const std::size_t k : {0u, 65534u, 65535u, 69999u})
    EXPECT_EQ(grid.items[k].signedValue, static_cast<std::int8_t>(gridBytes[600 + k])) << k;
  EXPECT_EQ(values.at(tags[3].get()).items.size(), 128u);  // every BOOL
  EXPECT_TRUE(values.at(tags[4].get()).IsError());
}

TEST(ReadPlan, FragmentsCutShorterAreAskedForAgain) {
  model::TagList tags;
  model::TemplateList templates;
  AddTag(tags, "Big", 7, 0x20C4, {1000, 0, 0});
  AddTag(tags, "Small", 10, 0xC4);
  const auto plan = values::PlanReads(tags, templates, kAll, values::ConnectedLimits(504));
  ASSERT_TRUE(plan);
  TestPlc plc;
  plc.replyLimit = 502;
  plc.fragmentCap = 100;  // far less than planned
  Serve(plc, tags, templates);
  std::size_t sent = 0;
  const auto values = Carry(*plan, plc, tags, templates, &sent);
  EXPECT_GT(sent, plan->packets.size());
  const values::Value& big = values.at(tags[0].get());
  ASSERT_EQ(big.items.size(), 1000u) << big.text;
  const auto& bytes = plc.tags[{"", 7}].bytes;
  EXPECT_EQ(static_cast<std::uint32_t>(big.items[999].signedValue),
            bytes[3996] | bytes[3997] << 8 | bytes[3998] << 16 | std::uint32_t{bytes[3999]} << 24);
}

TEST(ReadPlan, ErrorsStayOnTheirTags) {
  model::TagList tags;
  model::TemplateList templates;
  AddMotorTypes(templates);
  AddTag(tags, "Motor", 1, 0x8000 | kMotor);
  AddTag(tags, "Locked", 2, 0xC4);
  AddTag(tags, "Gone", 3, 0xC4);
  AddTag(tags, "Cut", 4, 0x20C4, {3, 0, 0});
  AddTag(tags, "Name", 5, 0x8000 | kStr8);
  AddTag(tags, "Big", 6, 0x20C4, {1000, 0, 0});
  const auto plan = values::PlanReads(tags, templates, kAll, values::ConnectedLimits(504));
  ASSERT_TRUE(plan);
  TestPlc plc;
  plc.replyLimit = 502;
  Serve(plc, tags, templates);
  plc.tags[{"", 1}].bytes = MotorBytes();
  plc.tags[{"", 2}].refuse = 0x0F;
  plc.tags.erase({"", 3});
  plc.tags[{"", 4}].bytes.resize(8);  // holds less than the tag's type says
  plc.tags[{"", 4}].elementSize = 2;
  plc.tags[{"", 5}].bytes = Str8Bytes(40, "Too long");
  plc.fragmentCap = 0;  // every fragment comes back empty
  const auto values = Carry(*plan, plc, tags, templates);
  const auto json = [&](std::size_t i) { return views::ValueJson(values.at(tags[i].get())); };
  EXPECT_EQ(json(0), kMotorJson);
  EXPECT_EQ(json(1), R"({"error": "no access"})");
  EXPECT_EQ(json(2), R"({"error": "not found"})");
  EXPECT_EQ(json(3), R"({"error": "reply holds 6 bytes, the type 12"})");
  EXPECT_EQ(json(4), R"({"error": "string length 40 beyond its 8 characters"})");
  EXPECT_EQ(json(5), R"({"error": "fragment brings no bytes"})");
}

// Held as the bytes came (what the fetch keeps) or decoded at once: the same value on every tag,
// whether its bytes came whole, in element chunks, in fragments asked for again, or fell short.
TEST(ReadPlan, HeldValuesAreTheDecodedOnes) {
  model::TemplateList templates;
  AddMotorTypes(templates);
  model::TagList tags;
  AddTag(tags, "Motor", 1, 0x8000 | kMotor);
  AddTag(tags, "Motors", 2, 0x2000 | 0x8000 | kMotor, {300, 0, 0});  // fragments
  AddTag(tags, "Names", 3, 0x2000 | 0x8000 | kStr8, {40, 0, 0});
  AddTag(tags, "Huge", 4, 0x20C2, {70000, 0, 0});  // element chunks
  AddTag(tags, "Trend", 5, 0x20C4, {10000, 0, 0});
  AddTag(tags, "Locked", 6, 0xC4);
  AddTag(tags, "Gone", 7, 0xC4);
  AddTag(tags, "Cut", 8, 0x20C4, {3, 0, 0});
  AddTag(tags, "Name", 9, 0x8000 | kStr8);
  AddTag(tags, "Flags", 10, 0x20D3, {4, 0, 0});
  for (const bool fragmentsComeShort : {false, true}) {
    SCOPED_TRACE(fragmentsComeShort);
    const auto plan =
        values::PlanReads(tags, templates, kAll, values::ConnectedLimits(504),
                          [](const model::TTagObj& t) -> std::optional<values::ElementRange> {
                            if (t.symbolName == "Trend") return values::ElementRange{9000, 200};
                            return std::nullopt;
                          });
    ASSERT_TRUE(plan) << plan.Error();
    TestPlc plc;
    plc.replyLimit = 502;
    Serve(plc, tags, templates);
    plc.tags[{"", 1}].bytes = MotorBytes();
    plc.tags[{"", 3}].bytes = Str8Bytes(3, "abc");
    plc.tags[{"", 3}].bytes.resize(40 * 12, 0);
    plc.tags[{"", 6}].refuse = 0x0F;
    plc.tags.erase({"", 7});
    plc.tags[{"", 8}].bytes.resize(8);
    plc.tags[{"", 8}].elementSize = 2;
    plc.tags[{"", 9}].bytes = Str8Bytes(40, "Too long");
    if (fragmentsComeShort) plc.fragmentCap = 100;

    values::ValueCollector collector(*plan, tags.size());
    for (const values::Packet& packet : plan->packets) {
      collector.Accept(packet, plc.Answer(packet.request));
      while (const auto f = collector.NextFollowUp())
        collector.AcceptFollowUp(*f, plc.Answer(f->request));
    }
    const values::ValueMap decoded = collector.Finish(tags, templates);
    const values::ValueMap held = collector.Take(tags, templates);
    ASSERT_EQ(held.size(), decoded.size());
    EXPECT_EQ(held.Errors(), decoded.Errors());
    EXPECT_GT(held.HeldBytes(), 70000u);
    std::size_t errors = 0;
    for (const auto& tag : tags) {
      const auto d = decoded.find(tag.get());
      const auto h = held.find(tag.get());
      ASSERT_NE(d, decoded.end()) << tag->symbolName;
      ASSERT_NE(h, held.end()) << tag->symbolName;
      EXPECT_EQ(views::ValueJson(h->second), views::ValueJson(d->second)) << tag->symbolName;
      if (d->second.IsError()) ++errors;
    }
    EXPECT_EQ(decoded.Errors(), errors);
    EXPECT_GE(errors, 4u);  // Locked, Gone, Cut, Name
  }
}

// Many tags of every kind: the plan stays within a tenth of the fewest packets the bytes allow.
TEST(ReadPlan, CloseToTheFewestPackets) {
  model::TagList tags;
  model::TemplateList templates;
  AddMotorTypes(templates);
  for (std::uint32_t i = 0; i < 3000; ++i) {
    switch (i % 6) {
      case 0:
        AddTag(tags, "M" + std::to_string(i), i + 1, 0x8000 | kMotor);
        break;
      case 1:
        AddTag(tags, "D" + std::to_string(i), i + 1, 0xC4);
        break;
      case 2:
        AddTag(tags, "R" + std::to_string(i), i + 1, 0x20CA, {static_cast<int>(i % 50) + 1, 0, 0});
        break;
      case 3:
        AddTag(tags, "L" + std::to_string(i), i + 1, 0xC1, {}, "Prog" + std::to_string(i % 7));
        break;
      case 4:
        AddTag(tags, "A" + std::to_string(i), i + 1, 0xA000 | kMotor,
               {static_cast<int>(i % 9) + 1, 0, 0});
        break;
      default:
        AddTag(tags, "Z" + std::to_string(i), i + 1, 0x20C5, {static_cast<int>(i % 400) + 1, 0, 0});
    }
  }
  for (const std::size_t size : {504u, 4002u}) {
    const auto limits = values::ConnectedLimits(size);
    const auto plan = values::PlanReads(tags, templates, kAll, limits);
    ASSERT_TRUE(plan);
    EXPECT_LE(plan->packets.size() * 10, plan->lowerBound * 11) << size;
    TestPlc plc;
    plc.replyLimit = limits.reply;
    Serve(plc, tags, templates);
    std::size_t sent = 0;
    const auto values = Carry(*plan, plc, tags, templates, &sent);
    EXPECT_EQ(sent, plan->packets.size());
    std::size_t errors = 0;
    for (const auto& [tag, value] : values)
      errors += value.IsError() ? 1 : 0;
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(values.size(), tags.size());
  }
}

}  // namespace
}  // namespace varnex::testing
