// Arbitrary bytes to the snapshot loader, as a whole file and, so that the search gets past the
// checksum, as the records of a file sealed around them. Whatever the bytes, the loader refuses
// them or gives a snapshot of the key it was asked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "snapshot/Snapshot.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

std::vector<std::uint8_t> Sealed(const std::uint8_t* bytes, std::size_t size) {
  std::vector<std::uint8_t> file = {'V', 'N', 'X', 'S', 'N', 'A', 'P', 0, 1, 0, 0, 0};
  for (int i = 0; i < 8; ++i)
    file.push_back(static_cast<std::uint8_t>(std::uint64_t{size} >> (8 * i)));
  file.insert(file.end(), bytes, bytes + size);
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (const std::uint8_t b : file) {
    h ^= b;
    h *= 0x100000001B3ull;
  }
  for (int i = 0; i < 8; ++i)
    file.push_back(static_cast<std::uint8_t>(h >> (8 * i)));
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  varnex::snapshot::Key key;
  key.identity = {1, 14, 166, 33, 11, 0x00C0FFEE, "L"};
  key.route = {1, 0};
  if (size == 0) return 0;
  const std::vector<std::uint8_t> file = bytes[0] % 2 == 0
                                             ? std::vector<std::uint8_t>(bytes + 1, bytes + size)
                                             : Sealed(bytes + 1, size - 1);
  const auto snapshot = varnex::snapshot::Decode(file, key);
  if (snapshot) {
    Require((*snapshot)->key == key);
    for (const auto& tag : (*snapshot)->tags)
      Require(tag->symbolType <= 0xFFFF);
  } else {
    Require(!snapshot.Error().empty());
  }
  return 0;
}
