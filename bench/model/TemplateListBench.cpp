// One collection's worth of template look-ups: every template registered, then the size phase
// and the member phase as the sequencer drives them (one look-up and one find per template), on
// lists of a few hundred to a few thousand templates. A cost per template that grows with the
// list would show as a time per item that grows with the range.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "model/LL.h"

namespace {

using varnex::model::FindTemplate;
using varnex::model::TemplateList;

void CollectionLookUps(benchmark::State& state) {
  const auto count = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    TemplateList list;
    // Tags refer to the first half; members of those refer to the second half.
    for (std::uint32_t i = 1; i <= count / 2; ++i)
      list.Add(i);
    for (std::uint32_t id = list.NextForSize(); id != 0; id = list.NextForSize()) {
      FindTemplate(id, list)->fetchedStructure = true;
    }
    for (int round = 0; round < 2; ++round) {
      for (std::uint32_t id = list.NextForMembers(); id != 0; id = list.NextForMembers()) {
        FindTemplate(id, list)->fetchedMembers = true;
        if (id <= count / 2) {
          list.Add(id + count / 2);
          benchmark::DoNotOptimize(list.Has(id));
        }
      }
      for (std::uint32_t id = list.NextForSize(); id != 0; id = list.NextForSize()) {
        FindTemplate(id, list)->fetchedStructure = true;
      }
    }
    benchmark::DoNotOptimize(list.size());
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(CollectionLookUps)->RangeMultiplier(4)->Range(256, 16384);

}  // namespace
