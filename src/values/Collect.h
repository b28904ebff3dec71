// Taking the replies of a read plan's packets apart and putting each tag's value together. The
// packets are sent in plan order, one at a time; after each reply, the follow-ups it asks for (a
// fragment the controller cut shorter than planned) are sent before the next packet.
//
//   ValueCollector c(plan, tags.size());
//   for (const Packet& p : plan.packets) {
//     c.Accept(p, replyTo(p.request));
//     while (auto f = c.NextFollowUp()) c.AcceptFollowUp(*f, replyTo(f->request));
//   }
//   ValueMap values = c.Finish(tags, templates);
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/LL.h"
#include "values/Decode.h"
#include "values/ReadPlan.h"
#include "values/Value.h"

namespace varnex::values {

// A fragment asked for again: the rest of a planned piece from `offset` (within the read) up to
// `end`.
struct FollowUp {
  std::size_t read = 0;
  std::uint32_t offset = 0;
  std::uint32_t end = 0;
  std::vector<std::uint8_t> request;
};

class ValueCollector {
 public:
  ValueCollector(const ReadPlan& plan, std::size_t tagCount);

  // The CIP reply (service, status, data) to a packet's request. A reply that cannot be taken
  // apart fails every read of the packet with the reason; a read that failed gives its tag the
  // error; neither stops the others.
  void Accept(const Packet& packet, std::span<const std::uint8_t> cipReply);
  void AcceptFollowUp(const FollowUp& followUp, std::span<const std::uint8_t> cipReply);
  std::optional<FollowUp> NextFollowUp();

  // Every wanted tag's value, or its error: what failed, what came short ("reply cut short"), what
  // could not be read.
  ValueMap Finish(const model::TagList& tags, const model::TemplateList& templates) const;
  // The same values held as the bytes read, to be decoded when each is looked at (ValueMap::Hold);
  // the collector gives up its bytes as they are taken, and is done with after.
  ValueMap Take(const model::TagList& tags, const model::TemplateList& templates);

 private:
  void Piece(const PlannedRead& p, std::uint8_t status, std::span<const std::uint8_t> data,
             bool followUp);
  void Fail(std::size_t tag, const std::string& why);
  // Each tag read whole, in plan order: whole(tag, why, bytes, range) with its bytes put together
  // (why empty), or why they are not; then afterTag(first, end) with the tag's reads.
  template <typename Whole, typename Past>
  void Assemble(const model::TagList& tags, Whole&& whole, Past&& afterTag) const;

  const ReadPlan& plan_;
  std::vector<ValueAssembly> assemblies_;  // by read
  std::vector<std::string> errors_;        // by tag; empty: none
  std::vector<FollowUp> followUps_;
};

}  // namespace varnex::values
