#!/usr/bin/env bash
# Sets up this machine, builds Varnex twice (release, and with AddressSanitizer +
# UndefinedBehaviorSanitizer), builds the Debian package and runs the programs unpacked from it,
# cross-builds the Windows programs and tests them under Wine,
# runs every test in both builds, and runs each fuzz target for a short bounded time. Exits
# non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

echo "== style: clang-format"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

jobs=$(nproc)
# ccache (when CMake finds it) keyed on paths relative to this folder, so that a clone elsewhere
# reuses what an earlier build compiled.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
export QT_QPA_PLATFORM=offscreen
export CTEST_OUTPUT_ON_FAILURE=1
fuzz_seconds=${VARNEX_FUZZ_SECONDS:-15}

for preset in release asan; do
  echo "== ${preset}: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

echo "== package: build, lintian, unpack and run the programs it holds"
cmake --build --preset release -j "$jobs" --target package
bash scripts/check_package.sh build/release

echo "== windows: cross build (MinGW-w64), the zip, and the library tests under Wine"
windows_start=$SECONDS
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
cmake --build --preset windows -j "$jobs" --target package
zip="build/windows/varnex-$(sed -n 's/^project(Varnex VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)-windows-x64.zip"
# The listing is taken whole first: `grep -q` stops reading at its first match, and under
# pipefail the listing program's broken pipe would fail the check of a member that is there.
listing=$(unzip -l "$zip")
echo "$listing"
for member in varnex-fetch.exe varnex-fleet.exe varnex-sim.exe README.txt LICENSE.txt; do
  grep -q "/$member\$" <<<"$listing" || { echo "FAIL: $zip lacks $member" >&2; exit 1; }
done
ctest --preset windows -j "$jobs"
echo "== windows: the Windows programs against the Linux ones under Wine"
bash scripts/wine_e2e.sh build/release build/windows
echo "== windows: $((SECONDS - windows_start)) s"

echo "== fuzz: configure and build"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
for target in build/fuzz/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  echo "== fuzz: $(basename "$target") for ${fuzz_seconds} s"
  corpus="build/fuzz/corpus/$(basename "$target")"
  mkdir -p "$corpus"
  # Seeds kept in the repository (requests the fuzzer would take long to build) join the corpus.
  seeds=()
  for dir in fuzz/seeds sim/fuzz/seeds; do
    if [ -d "$dir/$(basename "$target")" ]; then seeds+=("$dir/$(basename "$target")"); fi
  done
  "$target" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "$corpus" "${seeds[@]}" >"build/fuzz/$(basename "$target").log" 2>&1 ||
    { tail -n 60 "build/fuzz/$(basename "$target").log"; exit 1; }
  grep -E "stat::number_of_executed_units" "build/fuzz/$(basename "$target").log" || true
done

for preset in asan release; do
  echo "== ${preset}: tests"
  ctest --preset "$preset" -j "$jobs"
done
