// The one little-endian writer of the client: a growing byte string that requests and frames are
// written into, field by field, with patches for the lengths known only at the end. The fixed
// 512-byte records of Framing.h and the span writers of ByteCursor.h store their fields the same
// way (StoreLittleEndian).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

namespace varnex::cip {

// Stores the low `width` bytes of value at p, least significant first.
void StoreLittleEndian(std::uint64_t value, std::size_t width, std::uint8_t* p);

class ByteWriter {
 public:
  ByteWriter& U8(std::uint8_t v) { return Put(v, 1); }
  ByteWriter& U16(std::uint16_t v) { return Put(v, 2); }
  ByteWriter& U32(std::uint32_t v) { return Put(v, 4); }
  ByteWriter& U64(std::uint64_t v) { return Put(v, 8); }
  ByteWriter& Bytes(std::span<const std::uint8_t> bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // Overwrites bytes already written at `at` (a length or a size known only now); raises
  // std::out_of_range for bytes not written yet.
  void Patch8(std::size_t at, std::uint8_t v) { out_.at(at) = v; }
  void Patch16(std::size_t at, std::uint16_t v) {
    if (at > out_.size() || out_.size() - at < 2) throw std::out_of_range("ByteWriter::Patch16");
    StoreLittleEndian(v, 2, out_.data() + at);
  }
  std::size_t Size() const { return out_.size(); }
  std::vector<std::uint8_t> Take() { return std::move(out_); }

 private:
  ByteWriter& Put(std::uint64_t v, std::size_t width) {
    const std::size_t at = out_.size();
    out_.resize(at + width);
    StoreLittleEndian(v, width, out_.data() + at);
    return *this;
  }
  std::vector<std::uint8_t> out_;
};

}  // namespace varnex::cip
