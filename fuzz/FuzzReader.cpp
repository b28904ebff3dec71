// Arbitrary bytes straight to the bounded reader. The first half of the input is a program of
// reads, the second half the data they read. Every read must stay inside the data, move by
// exactly what it took when it succeeds, and not move at all when it fails.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "cip/Reader.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::size_t split = size / 2;
  const std::span<const std::uint8_t> program(bytes, split);
  const std::span<const std::uint8_t> data(bytes + split, size - split);
  varnex::cip::Reader reader(data, program.empty() ? 0 : program[0]);
  Require(reader.Position() <= data.size());

  for (std::size_t i = 1; i + 1 < program.size(); i += 2) {
    const std::uint8_t op = program[i];
    const std::size_t n = program[i + 1];
    const std::size_t before = reader.Position();
    const std::size_t left = reader.Remaining();
    std::size_t taken = 0;
    bool ok = false;
    switch (op % 9) {
      case 0:
        ok = reader.U8().has_value();
        taken = 1;
        break;
      case 1:
        ok = reader.U16().has_value();
        taken = 2;
        break;
      case 2:
        ok = reader.U32().has_value();
        taken = 4;
        break;
      case 3:
        ok = reader.Ansi(n).has_value();
        taken = n;
        break;
      case 4: {
        const std::size_t length = reader.ZLength(n);
        Require(length <= n && length <= left);
        taken = 0;
        ok = true;
        break;
      }
      case 5: {
        const auto text = reader.ZString(n);
        ok = text.has_value();
        // Characters and the terminator, if one was taken: never more than is left.
        taken = reader.Position() - before;
        Require(!ok || (taken >= 1 && taken <= left));
        break;
      }
      case 6:
        ok = reader.Skip(n);
        taken = n;
        break;
      case 7: {
        const auto peeked = reader.Peek(n);
        Require(peeked.size() == (n <= left ? n : 0));
        if (!peeked.empty()) Require(peeked.data() == data.data() + before);
        taken = 0;
        ok = true;
        break;
      }
      default:
        Require(reader.AtEnd() == (left == 0));
        ok = true;
        break;
    }
    if (op % 9 != 5) {
      Require(ok == (taken <= left));
      Require(reader.Position() == (ok ? before + taken : before));
    } else if (!ok) {
      Require(reader.Position() == before);
    }
    Require(reader.Position() <= data.size());
    Require(reader.Remaining() == data.size() - reader.Position());
  }
  return 0;
}
