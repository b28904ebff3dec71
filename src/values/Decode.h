// Reading a tag's value out of the bytes of Read Tag replies. Every read is bounded twice: by the
// bytes received and by what the template says the type holds; where either falls short the
// value (or the member) is an error, and nothing past them is read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cip/Result.h"
#include "model/LL.h"
#include "values/Types.h"
#include "values/Value.h"

namespace varnex::values {

// The reply data of a Read Tag or Read Tag Fragmented: the type field (an atomic code, or A0 02
// and the structure handle), then the value's bytes.
struct ReadData {
  std::uint16_t typeCode = 0;
  std::optional<std::uint16_t> handle;  // a structure's
  std::span<const std::uint8_t> bytes;
};
cip::Result<ReadData> ParseReadData(std::span<const std::uint8_t> replyData);

// The text a failed read shows: "no access" for a privilege violation, "not found" for a path the
// controller does not know, else the general status's name (or its number).
std::string ReadStatusText(std::uint8_t generalStatus);

// The tag's value from the whole of its bytes (one reply, or the fragments put together). An
// error value when the type field is not the tag's or the bytes are not those the type holds.
Value DecodeTagValue(const model::TTagObj& tag, const model::TemplateList& templates,
                     std::uint16_t typeCode, std::optional<std::uint16_t> handle,
                     std::span<const std::uint8_t> bytes);
Value DecodeTagValue(const model::TTagObj& tag, const model::TemplateList& templates,
                     const ReadData& whole);
// The elements of an array tag that a read of part of it brought: an array of `count` elements
// (one dimension, in element order), or the error, as above.
Value DecodeElementRange(const model::TTagObj& tag, const model::TemplateList& templates,
                         std::uint16_t typeCode, std::optional<std::uint16_t> handle,
                         std::span<const std::uint8_t> bytes, std::uint64_t count);

// Why these bytes give the tag no value: the error DecodeTagValue (no range) or DecodeElementRange
// (the range's element count) would give in its place; empty when they give a value (whose
// members or elements may still be errors).
std::string ValueFault(const model::TTagObj& tag, const model::TemplateList& templates,
                       std::uint16_t typeCode, std::optional<std::uint16_t> handle,
                       std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> range);

// The bytes of one tag put together from the reads that bring them (whole, in element chunks, in
// fragments), in order: each piece must start where the bytes held end, carry the same type
// field and stay within the bytes the tag holds.
class ValueAssembly {
 public:
  explicit ValueAssembly(std::uint64_t expectedBytes) : expected_(expectedBytes) {}

  cip::Result<void> Add(std::uint64_t byteOffset, const ReadData& piece);
  std::uint64_t Held() const { return bytes_.size(); }
  bool Complete() const { return bytes_.size() == expected_; }
  std::uint16_t TypeCode() const { return typeCode_; }
  std::optional<std::uint16_t> Handle() const { return handle_; }
  std::span<const std::uint8_t> Bytes() const { return bytes_; }
  // Gives back the room of the bytes held (once they have been taken elsewhere); none are held
  // after.
  void Release() { std::vector<std::uint8_t>().swap(bytes_); }

 private:
  std::uint64_t expected_;
  bool typed_ = false;
  std::uint16_t typeCode_ = 0;
  std::optional<std::uint16_t> handle_;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace varnex::values
