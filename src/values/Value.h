// What a tag holds, as a tree: an atomic value, a string, a structure by its visible members, an
// array of elements in element order, or the error that stands where a value could not be read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/LL.h"

namespace varnex::values {

struct Value {
  enum class Kind : std::uint8_t {
    Error,      // text: what went wrong ("no access", "not found", a status name, ...)
    Bool,       // boolean
    Signed,     // signedValue (SINT, INT, DINT, LINT)
    Unsigned,   // unsignedValue (USINT, UINT, UDINT, ULINT, DWORD)
    Real,       // realValue holds a REAL (single precision)
    LReal,      // realValue
    Text,       // text: the string's bytes as the controller keeps them; items/names: its members
    Structure,  // items/names: the visible members in definition order
    Array,      // items: the elements in element order; dims: the lengths per dimension
  };
  Kind kind = Kind::Error;
  bool boolean = false;
  std::int64_t signedValue = 0;
  std::uint64_t unsignedValue = 0;
  double realValue = 0.0;
  std::string text;
  std::vector<Value> items;
  std::vector<std::string> names;
  std::vector<std::uint32_t> dims;

  bool IsError() const { return kind == Kind::Error; }
  // Atomic, or a string: what a line of its own shows as one value.
  bool IsLeaf() const { return kind != Kind::Structure && kind != Kind::Array; }
  static Value Error(std::string why) {
    Value v;
    v.text = std::move(why);
    return v;
  }
};

// The values of a collection's tags, by tag. A tag not in the map has no value to show.
//
// A value read from a controller is kept as the bytes the controller sent (its type field and
// value bytes, all tags' bytes in one buffer) and decoded through the templates each time it is
// looked at: a tree of nodes per tag, each repeating its structure's member names, costs tens of
// times its bytes. Errors, and values put in whole, are kept as trees.
//
// Looking at a held tag decodes it into one of the few most recently decoded trees the map keeps
// (kRecent). A reference or pointer into a value found stays valid while the iterator that found
// it lives, or until kRecent other held tags have been decoded, or the map is changed: enough to
// walk one tag while it is written, not to keep values of many tags at once.
class ValueMap {
 public:
  using key_type = const model::TTagObj*;
  using mapped_type = Value;
  using value_type = std::pair<const model::TTagObj* const, Value>;
  static constexpr std::size_t kRecent = 2;

 private:
  struct Held {
    std::size_t offset = 0;  // in bytes_
    std::size_t length = 0;
    std::uint64_t count = 0;  // elements of a read of part of an array (range)
    std::uint16_t typeCode = 0;
    std::uint16_t handle = 0;
    bool hasHandle = false;
    bool range = false;  // false: the whole tag
  };
  using DecodedMap = std::unordered_map<const model::TTagObj*, Value>;
  using HeldMap = std::unordered_map<const model::TTagObj*, Held>;

 public:
  // Goes over the values put in whole, then over the held ones, each decoded when it is looked at
  // and kept for as long as the iterator (or one of its copies) stays on it.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = ValueMap::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = const value_type*;
    using reference = const value_type&;

    const_iterator() = default;
    reference operator*() const;
    pointer operator->() const { return &**this; }
    const_iterator& operator++();
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.decoded_ == b.decoded_ && a.held_ == b.held_;
    }

   private:
    friend class ValueMap;
    const_iterator(const ValueMap* map, DecodedMap::const_iterator decoded,
                   HeldMap::const_iterator held)
        : map_(map), decoded_(decoded), held_(held) {}

    const ValueMap* map_ = nullptr;
    DecodedMap::const_iterator decoded_;
    HeldMap::const_iterator held_;
    mutable std::shared_ptr<const value_type> stash_;
  };
  using iterator = const_iterator;

  // A tag's value as the controller sent it: the type field of its reply and its bytes, decoded
  // through `templates` (which must outlive the map and keep what they hold) when it is looked at.
  // `range`: the elements a read of part of an array brought (none: the whole tag). Every held
  // tag's templates are the same list. Bytes that give the tag no value are kept as the error
  // they give, so that errors are known without decoding. Nothing happens when the tag has a value
  // already.
  void Hold(const model::TTagObj* tag, const model::TemplateList& templates, std::uint16_t typeCode,
            std::optional<std::uint16_t> handle, std::span<const std::uint8_t> bytes,
            std::optional<std::uint64_t> range = {});
  // Room for this many bytes of held values.
  void ReserveBytes(std::size_t bytes) { bytes_.reserve(bytes); }

  // A value put in whole (an error, or a tree made elsewhere); nothing happens when the tag has a
  // value already.
  std::pair<const_iterator, bool> emplace(const model::TTagObj* tag, Value value);
  // The tag's value to set (a held one is decoded first); a tag without one gets an error value.
  Value& operator[](const model::TTagObj* tag);

  const_iterator find(const model::TTagObj* tag) const;
  // The tag's value; throws std::out_of_range for a tag without one.
  const Value& at(const model::TTagObj* tag) const;
  bool contains(const model::TTagObj* tag) const {
    return decoded_.contains(tag) || held_.contains(tag);
  }
  std::size_t count(const model::TTagObj* tag) const { return contains(tag) ? 1 : 0; }
  const_iterator begin() const { return {this, decoded_.begin(), held_.begin()}; }
  const_iterator end() const { return {this, decoded_.end(), held_.end()}; }
  std::size_t size() const { return decoded_.size() + held_.size(); }
  bool empty() const { return size() == 0; }
  void clear();

  // Tags whose value is an error (held bytes never are: see Hold).
  std::size_t Errors() const;
  // The bytes of the held values.
  std::size_t HeldBytes() const { return bytes_.size(); }

 private:
  std::shared_ptr<const value_type> Decoded(HeldMap::const_iterator held) const;

  DecodedMap decoded_;
  HeldMap held_;
  std::vector<std::uint8_t> bytes_;
  const model::TemplateList* templates_ = nullptr;
  // The trees of the last held tags looked at, the oldest replaced first.
  mutable std::array<std::shared_ptr<const value_type>, kRecent> recent_;
  mutable std::size_t nextRecent_ = 0;
};

}  // namespace varnex::values
