// Little-endian field access on caller-owned byte buffers.
//
// The moving readers (Get...) and writers (Put...) take the caller's position by reference and
// advance it past the field; the fixed-position ones (Poke..., PeekSingle) take it by value.
// Texts are UTF-8 in memory and Windows-1252 on the wire, one byte per character.
//
// The buffer is passed as a span so that no operation can touch memory outside it: a field that
// would run past the span's end raises std::out_of_range and moves nothing. Reply parsers do not
// rely on that: they use cip::Reader (Reader.h), which reports a short reply instead of throwing.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace varnex::cip {

using ConstBytes = std::span<const std::uint8_t>;
using Bytes = std::span<std::uint8_t>;

// Addresses positions 0 to 4095 only; anything else raises std::out_of_range.
std::uint8_t GetByte(ConstBytes buffer, std::int32_t& position);
std::uint16_t GetWord(ConstBytes buffer, std::int32_t& position);
std::uint32_t GetDWord(ConstBytes buffer, std::int32_t& position);
// 0.0 for a NaN, an infinity, or bytes that cannot be read; always advances by 4.
float GetSingle(ConstBytes buffer, std::int32_t& position);
float PeekSingle(std::int32_t position, ConstBytes buffer);
// Lengths 1 to 1023 only; otherwise the empty text and the position does not move.
std::string GetAnsiString(ConstBytes buffer, std::int32_t& position, std::int32_t length);
// Up to the next zero byte, at most maxLength characters; a terminator that directly follows the
// characters taken is consumed. A maximum below 1 takes one character at most. A text that reaches
// the maximum exactly at the end of the buffer is whole; one that ends there without a terminator
// and short of the maximum raises std::out_of_range.
std::string GetZString(ConstBytes buffer, std::int32_t maxLength, std::int32_t& position);

void PutByte(std::uint8_t value, std::int32_t& position, Bytes buffer);
void PutWord(std::uint16_t value, std::int32_t& position, Bytes buffer);
void PutDWord(std::uint32_t value, std::int32_t& position, Bytes buffer);
void PutQWord(std::uint64_t value, std::int32_t& position, Bytes buffer);

void PokeByte(Bytes buffer, std::int32_t position, std::uint8_t value);
void PokeWord(Bytes buffer, std::int32_t position, std::uint16_t value);
// Writes exactly as many bytes as the text has characters; no terminator, no length.
void PokeAnsiString(const std::string& text, std::int32_t position, Bytes buffer);

}  // namespace varnex::cip
