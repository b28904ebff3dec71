// Planning the reads of many tags' values: each tag read whole by Read Tag, the reads packed into
// Multiple Service Packets as full as the connection allows, a tag larger than one reply read in
// fragments (Read Tag Fragmented) of which the last shares a packet with other reads, and an
// array of more elements than one read can count read in chunks from an element on. An array can
// also be read in part: a range of its elements, from an element on (what a view shows of it).
//
//   ReadPlan plan = PlanReads(tags, templates, wanted, ConnectedLimits(4002));
//   for (const Packet& p : plan.packets) send(p.request) ... each reply's pieces, in order, go to
//   the tag's ValueAssembly at plan.reads[r].base + piece.offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cip/Result.h"
#include "discovery/ValueRequests.h"
#include "model/LL.h"

namespace varnex::values {

// The bytes a CIP message can have each way: the request sent and the reply it brings.
struct ReadLimits {
  std::size_t request = 0;
  std::size_t reply = 0;
};
// Over a class 3 connection of this size (bytes of the connected data item): the size less the
// sequence count, both ways.
ReadLimits ConnectedLimits(std::size_t connectionSize);
// Unconnected, inside an Unconnected Send with a route path of routeBytes: the request as the
// framing's 512-byte frame leaves room for it, the reply as controllers answer unconnected
// messages (500 bytes of CIP reply).
ReadLimits UnconnectedLimits(std::size_t routeBytes);

// A range of an array tag's elements, in element order (the last dimension running fastest).
struct ElementRange {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  bool operator==(const ElementRange&) const = default;
};
// The range of a tag's elements to read; none: the whole tag.
using RangeOf = std::function<std::optional<ElementRange>(const model::TTagObj&)>;

// One read of a tag's bytes: the whole tag, or a chunk of an array's elements.
struct TagRead {
  std::size_t tag = 0;  // index in the tag list
  discovery::ValueAddress address;
  std::uint16_t elements = 0;  // the element count the read names
  std::uint64_t base = 0;      // where its bytes begin in the tag's bytes (or the range's)
  std::uint64_t bytes = 0;
  std::uint32_t typeField = 2;  // bytes of the reply's type field
  // The tag is read in part: the range its reads bring together (within the array).
  std::optional<ElementRange> range;
};

// One request of a packet: a read (index into ReadPlan::reads) whole, or fragmented from a byte
// offset within the read, expected to bring `bytes`.
struct PlannedRead {
  std::size_t read = 0;
  bool fragmented = false;
  std::uint32_t offset = 0;
  std::uint32_t bytes = 0;
};

// One request on the wire: a lone read, or a Multiple Service Packet of several.
struct Packet {
  std::vector<PlannedRead> reads;
  std::vector<std::uint8_t> request;  // the CIP message
  std::size_t replyBytes = 0;         // the reply it is expected to bring, at most
};

struct ReadPlan {
  std::vector<TagRead> reads;
  std::vector<Packet> packets;
  // Wanted tags that cannot be read (type size unknown, no element), with why.
  std::vector<std::pair<std::size_t, std::string>> unreadable;
  // The fewest packets the bytes allow: every read's reply (header, type field, data) and every
  // request must cross in messages of the limits' sizes, each read with its two-byte offset in a
  // packet of several (a packet of one read has none: it is counted as 2 bytes larger).
  std::size_t lowerBound = 0;
};

// Plans the reads of the wanted tags (a tag whose external access is None is not wanted).
// Fails when the limits cannot carry a single read. `range` (when given) names the part of an
// array tag to read: that many elements from the first on, cut at the array's end (a first past
// the end leaves the tag unreadable); it is not asked for tags that are not arrays, nor for BOOL
// arrays, which are read whole.
cip::Result<ReadPlan> PlanReads(const model::TagList& tags, const model::TemplateList& templates,
                                const std::function<bool(const model::TTagObj&)>& wanted,
                                ReadLimits limits, const RangeOf& range = {});

// The request of a read fragmented from `offset` (within the read): for a piece a reply brought
// shorter than planned, the rest is asked for with it.
cip::Result<std::vector<std::uint8_t>> FragmentRequest(const TagRead& read, std::uint32_t offset);

// A Read Tag reply's fixed bytes: service, reserved, general status, additional status size.
inline constexpr std::size_t kReadReplyHeader = 4;

}  // namespace varnex::values
