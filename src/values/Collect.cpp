#include "values/Collect.h"

#include <algorithm>

#include "cip/Connection.h"
#include "cip/MultipleService.h"
#include "cip/Vocabulary.h"

namespace varnex::values {

ValueCollector::ValueCollector(const ReadPlan& plan, std::size_t tagCount)
    : plan_(plan), errors_(tagCount) {
  assemblies_.reserve(plan.reads.size());
  for (const TagRead& read : plan.reads)
    assemblies_.emplace_back(read.bytes);
  for (const auto& [tag, why] : plan.unreadable) {
    if (tag < tagCount) errors_[tag] = why;
  }
}

void ValueCollector::Fail(std::size_t tag, const std::string& why) {
  if (tag < errors_.size() && errors_[tag].empty()) errors_[tag] = why;
}

void ValueCollector::Piece(const PlannedRead& p, std::uint8_t status,
                           std::span<const std::uint8_t> data, bool followUp) {
  const TagRead& read = plan_.reads[p.read];
  if (read.tag >= errors_.size() || !errors_[read.tag].empty()) return;
  const bool fragmented = p.fragmented || followUp;
  if (status != cip::kStatusSuccess && !(fragmented && status == cip::kStatusPartialTransfer)) {
    Fail(read.tag, ReadStatusText(status));
    return;
  }
  auto piece = ParseReadData(data);
  if (!piece) {
    Fail(read.tag, piece.Error());
    return;
  }
  if (!fragmented && piece->bytes.size() != p.bytes) {
    Fail(read.tag, "reply holds " + std::to_string(piece->bytes.size()) + " bytes, the type " +
                       std::to_string(p.bytes));
    return;
  }
  // Only the bytes planned for this piece: a fragment that brings more (up to the tag's end)
  // leaves them to the piece that follows.
  if (piece->bytes.size() > p.bytes) piece->bytes = piece->bytes.first(p.bytes);
  auto added = assemblies_[p.read].Add(p.offset, *piece);
  if (!added) {
    Fail(read.tag, added.Error());
    return;
  }
  const auto got = static_cast<std::uint32_t>(piece->bytes.size());
  if (got < p.bytes) {
    if (!fragmented || status != cip::kStatusPartialTransfer || got == 0) {
      Fail(read.tag, "reply cut short");
      return;
    }
    FollowUp f;
    f.read = p.read;
    f.offset = p.offset + got;
    f.end = p.offset + p.bytes;
    auto request = FragmentRequest(read, f.offset);
    if (!request) {
      Fail(read.tag, request.Error());
      return;
    }
    f.request = std::move(*request);
    followUps_.push_back(std::move(f));
  }
}

void ValueCollector::Accept(const Packet& packet, std::span<const std::uint8_t> cipReply) {
  const auto failAll = [&](const std::string& why) {
    for (const PlannedRead& p : packet.reads)
      Fail(plan_.reads[p.read].tag, why);
  };
  const auto reply = cip::ParseCipReply(cipReply);
  if (!reply) return failAll(reply.Error());
  if (packet.reads.size() == 1)
    return Piece(packet.reads.front(), reply->generalStatus, reply->data, false);
  if (reply->generalStatus != cip::kStatusSuccess &&
      reply->generalStatus != cip::kStatusEmbeddedServiceError)
    return failAll(ReadStatusText(reply->generalStatus));
  const auto parts = cip::ParseMultipleServiceReply(reply->data, packet.reads.size());
  if (!parts) return failAll(parts.Error());
  for (std::size_t i = 0; i < packet.reads.size(); ++i) {
    const auto part = cip::ParseCipReply((*parts)[i]);
    if (!part) {
      Fail(plan_.reads[packet.reads[i].read].tag, part.Error());
      continue;
    }
    Piece(packet.reads[i], part->generalStatus, part->data, false);
  }
}

void ValueCollector::AcceptFollowUp(const FollowUp& f, std::span<const std::uint8_t> cipReply) {
  const PlannedRead p{f.read, true, f.offset, f.end - f.offset};
  const auto reply = cip::ParseCipReply(cipReply);
  if (!reply) return Fail(plan_.reads[f.read].tag, reply.Error());
  Piece(p, reply->generalStatus, reply->data, true);
}

std::optional<FollowUp> ValueCollector::NextFollowUp() {
  if (followUps_.empty()) return std::nullopt;
  FollowUp f = std::move(followUps_.front());
  followUps_.erase(followUps_.begin());
  return f;
}

template <typename Whole, typename Past>
void ValueCollector::Assemble(const model::TagList& tags, Whole&& whole, Past&& afterTag) const {
  // A tag's reads are consecutive in the plan, in the order of its bytes.
  for (std::size_t r = 0; r < plan_.reads.size();) {
    const std::size_t tag = plan_.reads[r].tag;
    std::size_t end = r;
    while (end < plan_.reads.size() && plan_.reads[end].tag == tag)
      ++end;
    if (tag < tags.size() && errors_[tag].empty()) {
      const std::optional<ElementRange>& part = plan_.reads[r].range;
      const std::optional<std::uint64_t> range =
          part ? std::optional<std::uint64_t>(part->count) : std::nullopt;
      if (end == r + 1 && plan_.reads[r].base == 0 && assemblies_[r].Complete()) {
        // The tag's bytes came in one read: they are whole as they are.
        whole(*tags[tag], std::string(), assemblies_[r], range);
      } else {
        ValueAssembly joined(plan_.reads[end - 1].base + plan_.reads[end - 1].bytes);
        std::string why;
        for (std::size_t k = r; k < end && why.empty(); ++k) {
          const ValueAssembly& a = assemblies_[k];
          if (!a.Complete()) {
            why = "reply cut short";
            break;
          }
          const auto added =
              joined.Add(plan_.reads[k].base, ReadData{a.TypeCode(), a.Handle(), a.Bytes()});
          if (!added) why = added.Error();
        }
        whole(*tags[tag], why, joined, range);
      }
    }
    afterTag(r, end);
    r = end;
  }
}

ValueMap ValueCollector::Finish(const model::TagList& tags,
                                const model::TemplateList& templates) const {
  ValueMap values;
  for (std::size_t i = 0; i < tags.size() && i < errors_.size(); ++i) {
    if (!errors_[i].empty()) values.emplace(tags[i].get(), Value::Error(errors_[i]));
  }
  Assemble(
      tags,
      [&](const model::TTagObj& tag, const std::string& why, const ValueAssembly& whole,
          std::optional<std::uint64_t> range) {
        if (!why.empty()) {
          values.emplace(&tag, Value::Error(why));
        } else if (range) {
          values.emplace(&tag, DecodeElementRange(tag, templates, whole.TypeCode(), whole.Handle(),
                                                  whole.Bytes(), *range));
        } else {
          values.emplace(&tag, DecodeTagValue(tag, templates, whole.TypeCode(), whole.Handle(),
                                              whole.Bytes()));
        }
      },
      [](std::size_t, std::size_t) {});
  return values;
}

ValueMap ValueCollector::Take(const model::TagList& tags, const model::TemplateList& templates) {
  ValueMap values;
  for (std::size_t i = 0; i < tags.size() && i < errors_.size(); ++i) {
    if (!errors_[i].empty()) values.emplace(tags[i].get(), Value::Error(errors_[i]));
  }
  std::size_t bytes = 0;
  for (const ValueAssembly& a : assemblies_)
    bytes += a.Bytes().size();
  values.ReserveBytes(bytes);
  Assemble(
      tags,
      [&](const model::TTagObj& tag, const std::string& why, const ValueAssembly& whole,
          std::optional<std::uint64_t> range) {
        if (!why.empty()) {
          values.emplace(&tag, Value::Error(why));
        } else {
          values.Hold(&tag, templates, whole.TypeCode(), whole.Handle(), whole.Bytes(), range);
        }
      },
      [this](std::size_t first, std::size_t end) {
        for (std::size_t k = first; k < end; ++k)
          assemblies_[k].Release();
      });
  return values;
}

}  // namespace varnex::values
