#include <algorithm>
#include <stdexcept>

#include "values/Decode.h"
#include "values/Value.h"

namespace varnex::values {

ValueMap::const_iterator::reference ValueMap::const_iterator::operator*() const {
  if (decoded_ != map_->decoded_.end()) return *decoded_;
  if (!stash_) stash_ = map_->Decoded(held_);
  return *stash_;
}

ValueMap::const_iterator& ValueMap::const_iterator::operator++() {
  if (decoded_ != map_->decoded_.end())
    ++decoded_;
  else
    ++held_;
  stash_.reset();
  return *this;
}

void ValueMap::Hold(const model::TTagObj* tag, const model::TemplateList& templates,
                    std::uint16_t typeCode, std::optional<std::uint16_t> handle,
                    std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> range) {
  if (contains(tag)) return;
  if (std::string why = ValueFault(*tag, templates, typeCode, handle, bytes, range); !why.empty()) {
    decoded_.emplace(tag, Value::Error(std::move(why)));
    return;
  }
  templates_ = &templates;
  Held h;
  h.offset = bytes_.size();
  h.length = bytes.size();
  h.count = range.value_or(0);
  h.range = range.has_value();
  h.typeCode = typeCode;
  h.hasHandle = handle.has_value();
  h.handle = handle.value_or(0);
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  held_.emplace(tag, h);
}

std::shared_ptr<const ValueMap::value_type> ValueMap::Decoded(HeldMap::const_iterator held) const {
  for (const auto& recent : recent_) {
    if (recent && recent->first == held->first) return recent;
  }
  // The oldest tree goes before the new one is made, not after: one tree fewer at the peak.
  recent_[nextRecent_].reset();
  const Held& h = held->second;
  const model::TTagObj& tag = *held->first;
  // Within the buffer by construction: Hold appended exactly these bytes.
  const std::span<const std::uint8_t> bytes(bytes_.data() + h.offset, h.length);
  const std::optional<std::uint16_t> handle =
      h.hasHandle ? std::optional<std::uint16_t>(h.handle) : std::nullopt;
  auto decoded = std::make_shared<const value_type>(
      held->first, h.range
                       ? DecodeElementRange(tag, *templates_, h.typeCode, handle, bytes, h.count)
                       : DecodeTagValue(tag, *templates_, h.typeCode, handle, bytes));
  recent_[nextRecent_] = decoded;
  nextRecent_ = (nextRecent_ + 1) % kRecent;
  return decoded;
}

std::pair<ValueMap::const_iterator, bool> ValueMap::emplace(const model::TTagObj* tag,
                                                            Value value) {
  if (const auto held = held_.find(tag); held != held_.end())
    return {const_iterator(this, decoded_.end(), held), false};
  const auto [at, added] = decoded_.emplace(tag, std::move(value));
  return {const_iterator(this, at, held_.end()), added};
}

Value& ValueMap::operator[](const model::TTagObj* tag) {
  if (const auto held = held_.find(tag); held != held_.end()) {
    Value v = Decoded(held)->second;
    held_.erase(held);
    for (auto& recent : recent_) {
      if (recent && recent->first == tag) recent.reset();
    }
    return decoded_.emplace(tag, std::move(v)).first->second;
  }
  return decoded_[tag];
}

ValueMap::const_iterator ValueMap::find(const model::TTagObj* tag) const {
  if (const auto at = decoded_.find(tag); at != decoded_.end())
    return const_iterator(this, at, held_.end());
  const auto held = held_.find(tag);
  if (held == held_.end()) return end();
  const_iterator it(this, decoded_.end(), held);
  it.stash_ = Decoded(held);
  return it;
}

const Value& ValueMap::at(const model::TTagObj* tag) const {
  const auto it = find(tag);
  if (it == end()) throw std::out_of_range("ValueMap::at: a tag without a value");
  // The tree is one of the recent ones, which outlive the iterator.
  return it->second;
}

void ValueMap::clear() {
  decoded_.clear();
  held_.clear();
  std::vector<std::uint8_t>().swap(bytes_);
  recent_ = {};
  templates_ = nullptr;
}

std::size_t ValueMap::Errors() const {
  return static_cast<std::size_t>(std::count_if(
      decoded_.begin(), decoded_.end(), [](const auto& entry) { return entry.second.IsError(); }));
}

}  // namespace varnex::values
