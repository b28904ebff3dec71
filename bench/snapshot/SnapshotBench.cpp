// A remembered collection of the benchmark controller's size (22,010 tags: 20,000 in the
// controller scope and 2,010 in 10 programs, 157 structure types of 8 members): encoding and
// checking it, saving it through its temporary file and loading it back; and varnex-diff's
// reduction and comparison of two such collections. The whole of a reuse that finds the version
// unchanged is the load, next to the two small requests.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "diff/Diff.h"
#include "snapshot/Snapshot.h"

namespace {

using namespace varnex;

struct Collection {
  snapshot::Key key;
  model::TagTableVersion version{};
  std::string time = "17/12/2026 10:41:03";
  std::vector<std::string> programs;
  model::TagList tags;
  model::TemplateList templates;

  Collection() {
    key.identity.vendor = 1;
    key.identity.deviceType = 14;
    key.identity.productCode = 166;
    key.identity.serialNumber = 0x00C0FFEE;
    key.identity.productName = "Benchmark L85E";
    key.route = {1, 0};
    for (std::uint32_t t = 0; t < 157; ++t) {
      const std::uint32_t id = 0x100 + t;
      templates.Add(id);
      model::TTemplateObj& tpl = *templates.Find(id);
      tpl.templateName = "UDT_" + std::to_string(t);
      tpl.memberCount = 8;
      tpl.att5 = 32;
      tpl.fetchedStructure = tpl.fetchedMembers = true;
      for (std::uint32_t m = 0; m < 8; ++m)
        tpl.members.push_back({0, m % 2 ? 0xCAu : 0xC4u, m * 4, "Member_" + std::to_string(m)});
    }
    const auto tag = [&](std::string name, std::uint32_t word, std::string program) {
      auto t = std::make_unique<model::TTagObj>();
      t->symbolName = std::move(name);
      t->progamName = std::move(program);
      t->instanceID = static_cast<std::uint32_t>(tags.size() + 1);
      t->DisassembleTypeCode(word);
      if (t->arrayCount > 0) t->arrayCounts[0] = 10;
      tags.push_back(std::move(t));
    };
    for (int p = 0; p < 10; ++p) {
      programs.push_back("Program_" + std::to_string(p));
      tag("Program:" + programs.back(), 0x1068, {});
    }
    for (std::uint32_t i = 0; i < 20000; ++i)
      tag("Tag_" + std::to_string(i), i % 5 == 0 ? 0x8000 | (0x100 + i % 157) : 0x20C4, {});
    for (std::uint32_t i = 0; i < 2000; ++i)
      tag("Local_" + std::to_string(i), 0xC4, programs[i % 10]);
  }
  snapshot::SnapshotView View() const {
    return {key, version, 1797500000, time, programs, tags, templates};
  }
};

const Collection& Big() {
  static const Collection c;
  return c;
}

void Encode(benchmark::State& state) {
  const snapshot::SnapshotView view = Big().View();  // the collection is made before timing
  for (auto _ : state)
    benchmark::DoNotOptimize(snapshot::Encode(view));
  state.counters["bytes"] = static_cast<double>(snapshot::Encode(Big().View()).size());
}
BENCHMARK(Encode)->Unit(benchmark::kMillisecond);

void Decode(benchmark::State& state) {
  const auto bytes = snapshot::Encode(Big().View());
  for (auto _ : state)
    benchmark::DoNotOptimize(snapshot::Decode(bytes, Big().key));
}
BENCHMARK(Decode)->Unit(benchmark::kMillisecond);

void SaveAndLoad(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("varnex_snapshot_bench_" + std::to_string(::getpid()));
  const snapshot::Store store(dir);
  for (auto _ : state) {
    if (!store.Save(Big().View())) state.SkipWithError("save failed");
    benchmark::DoNotOptimize(store.Load(Big().key));
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(SaveAndLoad)->Unit(benchmark::kMillisecond);

void Load(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("varnex_snapshot_bench_" + std::to_string(::getpid()));
  const snapshot::Store store(dir);
  if (!store.Save(Big().View())) state.SkipWithError("save failed");
  for (auto _ : state)
    benchmark::DoNotOptimize(store.Load(Big().key));
  std::filesystem::remove_all(dir);
}
BENCHMARK(Load)->Unit(benchmark::kMillisecond);

void DiffTwoCollections(benchmark::State& state) {
  for (auto _ : state) {
    const diff::Collection a = diff::FromModel(Big().tags, Big().templates);
    const diff::Collection b = diff::FromModel(Big().tags, Big().templates);
    benchmark::DoNotOptimize(diff::Compare(a, b));
  }
}
BENCHMARK(DiffTwoCollections)->Unit(benchmark::kMillisecond);

}  // namespace
