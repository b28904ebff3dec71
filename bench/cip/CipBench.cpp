// Figures for the hot paths of src/cip: reading symbol-list entries from a reply with the bounded
// reader, the code page both ways, and building one request frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cip/Ansi.h"
#include "cip/ByteCursor.h"
#include "cip/Framing.h"
#include "cip/Reader.h"

namespace {

using namespace varnex::cip;

// Entries laid out as a symbol list reply carries them: instance, name length, name, type word,
// three dimensions.
std::vector<std::uint8_t> SymbolEntries(int count) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count) * 64);
  std::int32_t at = 0;
  for (int i = 0; i < count; ++i) {
    const std::string name = "Conveyor_" + std::to_string(i) + "_MotorSpeed";
    PutDWord(static_cast<std::uint32_t>(i + 1), at, bytes);
    PutWord(static_cast<std::uint16_t>(name.size()), at, bytes);
    PokeAnsiString(name, at, bytes);
    at += static_cast<std::int32_t>(name.size());
    PutWord(0x00C4, at, bytes);
    PutDWord(0, at, bytes);
    PutDWord(0, at, bytes);
    PutDWord(0, at, bytes);
  }
  bytes.resize(static_cast<std::size_t>(at));
  return bytes;
}

void BM_ReaderSymbolEntries(benchmark::State& state) {
  const std::vector<std::uint8_t> bytes = SymbolEntries(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Reader reader(bytes);
    std::size_t names = 0;
    while (!reader.AtEnd()) {
      const auto instance = reader.U32();
      const auto length = reader.U16();
      if (!instance || !length) break;
      const auto name = reader.Ansi(*length);
      const auto type = reader.U16();
      if (!name || !type || !reader.Skip(12)) break;
      names += name->size();
    }
    benchmark::DoNotOptimize(names);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_ReaderSymbolEntries)->Arg(20)->Arg(20000);

void BM_AnsiToUtf8(benchmark::State& state) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(state.range(0)));
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(i % 7 == 6 ? 0xE9 : 'a' + i % 26);
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(AnsiToUtf8(bytes));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AnsiToUtf8)->Arg(24)->Arg(1023);

void BM_Utf8ToAnsi(benchmark::State& state) {
  const std::string text = AnsiToUtf8(std::vector<std::uint8_t>(
      static_cast<std::size_t>(state.range(0)), static_cast<std::uint8_t>('P')));
  for (auto _ : state)
    benchmark::DoNotOptimize(Utf8ToAnsi(text));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Utf8ToAnsi)->Arg(24)->Arg(255);

void BM_BuildUnconnectedSend(benchmark::State& state) {
  const std::vector<std::uint8_t> embedded = {0x55, 0x03, 0x20, 0x6B, 0x25, 0x00, 0x25, 0x59,
                                              0x03, 0x00, 0x01, 0x00, 0x02, 0x00, 0x08, 0x00};
  const RoutePath path = {1, 0, -1, -1, -1, -1, -1, -1};
  std::uint64_t context = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(BuildUnconnectedSend(0x12345678, context++, embedded, path));
  }
}
BENCHMARK(BM_BuildUnconnectedSend);

}  // namespace
