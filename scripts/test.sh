#!/usr/bin/env bash
# Sets up this machine, builds Varnex twice (release, and with AddressSanitizer +
# UndefinedBehaviorSanitizer), runs every test in both builds, and runs each fuzz target for a
# short bounded time. Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

echo "== style: clang-format"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export CTEST_OUTPUT_ON_FAILURE=1
fuzz_seconds=${VARNEX_FUZZ_SECONDS:-15}

for preset in release asan; do
  echo "== ${preset}: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

echo "== fuzz: configure and build"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
for target in build/fuzz/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  echo "== fuzz: $(basename "$target") for ${fuzz_seconds} s"
  corpus="build/fuzz/corpus/$(basename "$target")"
  mkdir -p "$corpus"
  "$target" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "$corpus" >"build/fuzz/$(basename "$target").log" 2>&1 ||
    { tail -n 60 "build/fuzz/$(basename "$target").log"; exit 1; }
  grep -E "stat::number_of_executed_units" "build/fuzz/$(basename "$target").log" || true
done

for preset in asan release; do
  echo "== ${preset}: tests"
  ctest --preset "$preset" -j "$jobs"
done
