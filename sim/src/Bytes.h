// Little-endian byte writing and bounded reading for the simulator's own codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vsim {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

class Writer {
 public:
  explicit Writer(Bytes& out) : m_out(out) {}
  void u8(std::uint8_t v) { m_out.push_back(v); }
  void u16(std::uint16_t v) {
    u8(static_cast<std::uint8_t>(v & 0xFF));
    u8(static_cast<std::uint8_t>(v >> 8));
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v & 0xFFFF));
    u16(static_cast<std::uint16_t>(v >> 16));
  }
  void u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v & 0xFFFFFFFFu));
    u32(static_cast<std::uint32_t>(v >> 32));
  }
  void bytes(ByteView b) { m_out.insert(m_out.end(), b.begin(), b.end()); }
  void text(std::string_view s) { m_out.insert(m_out.end(), s.begin(), s.end()); }
  std::size_t size() const { return m_out.size(); }
  // Fills a 16-bit field written earlier as a placeholder.
  void patch16(std::size_t at, std::uint16_t v) {
    m_out.at(at) = static_cast<std::uint8_t>(v & 0xFF);
    m_out.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
  }

 private:
  Bytes& m_out;
};

// Every read checks the bytes left first; a read past the end yields zero and marks the
// reader failed, so a caller checks ok() once after a group of reads.
class Reader {
 public:
  explicit Reader(ByteView data) : m_data(data) {}
  bool ok() const { return m_ok; }
  std::size_t pos() const { return m_pos; }
  std::size_t remaining() const { return m_data.size() - m_pos; }
  bool has(std::size_t n) const { return m_ok && remaining() >= n; }
  std::uint8_t u8() {
    if (!need(1)) return 0;
    return m_data[m_pos++];
  }
  std::uint16_t u16() {
    if (!need(2)) return 0;
    const auto v = static_cast<std::uint16_t>(m_data[m_pos] | (m_data[m_pos + 1] << 8));
    m_pos += 2;
    return v;
  }
  std::uint32_t u32() {
    if (!need(4)) return 0;
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
      v = (v << 8) | m_data[m_pos + static_cast<std::size_t>(i)];
    m_pos += 4;
    return v;
  }
  ByteView bytes(std::size_t n) {
    if (!need(n)) return {};
    const auto v = m_data.subspan(m_pos, n);
    m_pos += n;
    return v;
  }
  ByteView rest() { return bytes(remaining()); }
  void skip(std::size_t n) { (void)bytes(n); }

 private:
  bool need(std::size_t n) {
    if (!m_ok || remaining() < n) {
      m_ok = false;
      return false;
    }
    return true;
  }
  ByteView m_data;
  std::size_t m_pos = 0;
  bool m_ok = true;
};

inline std::string toText(ByteView b) {
  return std::string(b.begin(), b.end());
}

}  // namespace vsim
