// A bounded reader over a received reply. Every read checks the bytes left first and fails
// without moving when the field would run past the end, so a parser can say exactly what was
// short instead of reading outside the bytes it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace varnex::cip {

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> data, std::size_t position = 0);

  std::size_t Position() const { return pos_; }
  std::size_t Size() const { return data_.size(); }
  std::size_t Remaining() const { return data_.size() - pos_; }
  bool AtEnd() const { return pos_ >= data_.size(); }
  std::span<const std::uint8_t> Data() const { return data_; }

  std::optional<std::uint8_t> U8();
  std::optional<std::uint16_t> U16();
  std::optional<std::uint32_t> U32();
  // n bytes as a Windows-1252 text converted to UTF-8.
  std::optional<std::string> Ansi(std::size_t n);
  // A zero-terminated text of at most maxLength characters, with GetZString's rules; fails when
  // the end of the data comes before a terminator or before maxLength characters were taken.
  std::optional<std::string> ZString(std::size_t maxLength);
  // Count of bytes before the next zero byte, at most maxLength and never past the end.
  std::size_t ZLength(std::size_t maxLength) const;
  bool Skip(std::size_t n);
  // The next n bytes without moving; an empty span when fewer are left.
  std::span<const std::uint8_t> Peek(std::size_t n) const;

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_;
};

}  // namespace varnex::cip
