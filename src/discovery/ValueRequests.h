// Read Tag and Read Tag Fragmented: the requests that read a tag's value (never one that writes
// it). A tag is addressed by its symbol instance (20 6B and an instance segment), after the
// program's symbolic segment for a program-scope tag; a member or an element below it is named
// by further segments.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "cip/Result.h"

namespace varnex::discovery {

// One step below a tag: a member by name, or (member empty) an element by its indices, one per
// dimension of the array it indexes.
struct ValuePathStep {
  std::string member;
  std::vector<std::uint32_t> indices;
};

// What a read addresses: the tag's symbol instance, the program it belongs to (empty for the
// controller scope) and the steps below it.
struct ValueAddress {
  std::uint32_t instance = 0;
  std::string program;
  std::vector<ValuePathStep> steps;
};

// Read Tag: 4C, path size, path, element count. Fails when the path cannot be written (a name
// longer than a symbolic segment holds, an element step without indices, a path of more than 255
// words) or the element count is 0.
cip::Result<std::vector<std::uint8_t>> ReadTagRequest(const ValueAddress& address,
                                                      std::uint16_t elementCount);
// Read Tag Fragmented: 52, path size, path, element count, the byte offset to read from.
cip::Result<std::vector<std::uint8_t>> ReadTagFragmentedRequest(const ValueAddress& address,
                                                                std::uint16_t elementCount,
                                                                std::uint32_t byteOffset);

// Bytes of the path alone (without service and size byte), or a failure as above.
cip::Result<std::vector<std::uint8_t>> ValuePath(const ValueAddress& address);

}  // namespace varnex::discovery
