// What a tag holds, as a tree: an atomic value, a string, a structure by its visible members, an
// array of elements in element order, or the error that stands where a value could not be read.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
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
using ValueMap = std::unordered_map<const model::TTagObj*, Value>;

}  // namespace varnex::values
