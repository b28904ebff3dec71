#include "cip/ByteCursor.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

#include "cip/Ansi.h"
#include "cip/ByteWriter.h"
#include "cip/Reader.h"

namespace varnex::cip {
namespace {

constexpr std::int32_t kGetByteLimit = 4096;

// True when n bytes from position lie inside a buffer of size bytes.
bool Fits(std::int32_t position, std::size_t n, std::size_t size) {
  if (position < 0) return false;
  const auto at = static_cast<std::size_t>(position);
  return at <= size && size - at >= n;
}

[[noreturn]] void ThrowRange(const char* operation, std::int32_t position, std::size_t n,
                             std::size_t size) {
  throw std::out_of_range(std::string(operation) + ": " + std::to_string(n) +
                          " byte(s) at position " + std::to_string(position) +
                          " do not lie inside the buffer of " + std::to_string(size) + " bytes");
}

void Require(const char* operation, std::int32_t position, std::size_t n, std::size_t size) {
  if (!Fits(position, n, size)) ThrowRange(operation, position, n, size);
}

std::uint32_t LoadDWord(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

template <std::size_t Width>
void Put(const char* operation, std::uint64_t value, std::int32_t& position, Bytes buffer) {
  Require(operation, position, Width, buffer.size());
  StoreLittleEndian(value, Width, buffer.data() + position);
  position += static_cast<std::int32_t>(Width);
}

}  // namespace

void StoreLittleEndian(std::uint64_t value, std::size_t width, std::uint8_t* p) {
  for (std::size_t i = 0; i < width; ++i)
    p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint8_t GetByte(ConstBytes buffer, std::int32_t& position) {
  if (position >= kGetByteLimit) ThrowRange("GetByte", position, 1, kGetByteLimit);
  Require("GetByte", position, 1, buffer.size());
  return buffer[static_cast<std::size_t>(position++)];
}

std::uint16_t GetWord(ConstBytes buffer, std::int32_t& position) {
  Require("GetWord", position, 2, buffer.size());
  const std::uint8_t* p = buffer.data() + position;
  position += 2;
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t GetDWord(ConstBytes buffer, std::int32_t& position) {
  Require("GetDWord", position, 4, buffer.size());
  const std::uint32_t value = LoadDWord(buffer.data() + position);
  position += 4;
  return value;
}

float GetSingle(ConstBytes buffer, std::int32_t& position) {
  float value = 0.0F;
  if (Fits(position, 4, buffer.size())) {
    const std::uint32_t bits = LoadDWord(buffer.data() + position);
    // An exponent field of all ones is a NaN or an infinity: neither is a usable value.
    if ((bits & 0x7F800000U) != 0x7F800000U) value = std::bit_cast<float>(bits);
  }
  // Advances in every case; the unsigned sum keeps a position near the top of the range defined.
  position = static_cast<std::int32_t>(static_cast<std::uint32_t>(position) + 4U);
  return value;
}

float PeekSingle(std::int32_t position, ConstBytes buffer) {
  return GetSingle(buffer, position);
}

std::string GetAnsiString(ConstBytes buffer, std::int32_t& position, std::int32_t length) {
  if (length < 1 || length > 1023) return {};
  const auto n = static_cast<std::size_t>(length);
  Require("GetAnsiString", position, n, buffer.size());
  std::string text = AnsiToUtf8(buffer.subspan(static_cast<std::size_t>(position), n));
  position += length;
  return text;
}

std::string GetZString(ConstBytes buffer, std::int32_t maxLength, std::int32_t& position) {
  Require("GetZString", position, 1, buffer.size());
  Reader reader(buffer, static_cast<std::size_t>(position));
  std::optional<std::string> text =
      reader.ZString(maxLength < 1 ? 1 : static_cast<std::size_t>(maxLength));
  if (!text) {
    throw std::out_of_range("GetZString: the text at position " + std::to_string(position) +
                            " runs past the end of the buffer of " + std::to_string(buffer.size()) +
                            " bytes");
  }
  position = static_cast<std::int32_t>(reader.Position());
  return std::move(*text);
}

void PutByte(std::uint8_t value, std::int32_t& position, Bytes buffer) {
  Put<1>("PutByte", value, position, buffer);
}

void PutWord(std::uint16_t value, std::int32_t& position, Bytes buffer) {
  Put<2>("PutWord", value, position, buffer);
}

void PutDWord(std::uint32_t value, std::int32_t& position, Bytes buffer) {
  Put<4>("PutDWord", value, position, buffer);
}

void PutQWord(std::uint64_t value, std::int32_t& position, Bytes buffer) {
  Put<8>("PutQWord", value, position, buffer);
}

void PokeByte(Bytes buffer, std::int32_t position, std::uint8_t value) {
  Put<1>("PokeByte", value, position, buffer);
}

void PokeWord(Bytes buffer, std::int32_t position, std::uint16_t value) {
  Put<2>("PokeWord", value, position, buffer);
}

void PokeAnsiString(const std::string& text, std::int32_t position, Bytes buffer) {
  const std::vector<std::uint8_t> bytes = Utf8ToAnsi(text);
  Require("PokeAnsiString", position, bytes.size(), buffer.size());
  std::copy(bytes.begin(), bytes.end(), buffer.begin() + position);
}

}  // namespace varnex::cip
