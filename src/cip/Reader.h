// A bounded reader over a received reply. Every read checks the bytes left first and fails
// without moving when the field would run past the end, so a parser can say exactly what was
// short instead of reading outside the bytes it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>

namespace varnex::cip {

class Reader {
 public:
  // A position past the end is taken as the end: nothing is left to read.
  explicit Reader(std::span<const std::uint8_t> data, std::size_t position = 0)
      : data_(data), pos_(position < data.size() ? position : data.size()) {}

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
  // A maximum of 0 takes one character at most, as GetZString does.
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

// The fixed-width reads are inline: reply parsers call them once per field.
inline std::optional<std::uint8_t> Reader::U8() {
  if (Remaining() < 1) return std::nullopt;
  return data_[pos_++];
}

inline std::optional<std::uint16_t> Reader::U16() {
  if (Remaining() < 2) return std::nullopt;
  const auto value = static_cast<std::uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
  pos_ += 2;
  return value;
}

inline std::optional<std::uint32_t> Reader::U32() {
  if (Remaining() < 4) return std::nullopt;
  const std::uint8_t* p = data_.data() + pos_;
  const std::uint32_t value = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) |
                              (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
  pos_ += 4;
  return value;
}

inline bool Reader::Skip(std::size_t n) {
  if (Remaining() < n) return false;
  pos_ += n;
  return true;
}

inline std::span<const std::uint8_t> Reader::Peek(std::size_t n) const {
  if (Remaining() < n) return {};
  return data_.subspan(pos_, n);
}

inline std::size_t Reader::ZLength(std::size_t maxLength) const {
  const std::size_t limit = maxLength < Remaining() ? maxLength : Remaining();
  if (limit == 0) return 0;
  const void* zero = std::memchr(data_.data() + pos_, 0, limit);
  return zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) -
                                         (data_.data() + pos_))
              : limit;
}

}  // namespace varnex::cip
