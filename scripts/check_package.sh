#!/usr/bin/env bash
# Checks the Debian package as a user would get it: its control fields and its file list (the
# four programs, desktop entry, icon, manual pages, change log, copyright: nothing else), lintian
# finds no error in it, then unpacks it
# into a temporary folder and runs the unpacked programs: each one's --version, and a listing by
# the unpacked varnex-fetch of the unpacked varnex-sim's demo controller on 127.0.0.1.
#
#   check_package.sh BUILD_FOLDER    (the package is BUILD_FOLDER/varnex_VERSION_ARCH.deb)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
fail() { echo "FAIL (package): $*" >&2; exit 1; }

version=$(sed -n 's/^project(Varnex VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no project version in CMakeLists.txt"
deb="$build/varnex_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no package at $deb"
echo "$deb: $(stat -c %s "$deb") bytes"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = varnex ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)'"
for f in Maintainer Section Description; do
  [ -n "$(field "$f")" ] || fail "no $f field"
done
depends=$(field Depends)
echo "Depends: $depends"
names=$(sed 's/ ([^)]*)//g; s/, */\n/g' <<<"$depends")
for library in libc6 libstdc++6 libqt6core6 libqt6network6 libqt6widgets6 libqt6svg6; do
  grep -qxF "$library" <<<"$names" || fail "Depends lacks $library"
done

expected="./usr/bin/varnex
./usr/bin/varnex-diff
./usr/bin/varnex-fetch
./usr/bin/varnex-fleet
./usr/bin/varnex-sim
./usr/share/applications/varnex.desktop
./usr/share/doc/varnex/changelog.gz
./usr/share/doc/varnex/copyright
./usr/share/icons/hicolor/scalable/apps/varnex.svg
./usr/share/man/man1/varnex-diff.1.gz
./usr/share/man/man1/varnex-fetch.1.gz
./usr/share/man/man1/varnex-fleet.1.gz
./usr/share/man/man1/varnex-sim.1.gz
./usr/share/man/man1/varnex.1.gz"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | sort)
[ "$files" = "$expected" ] || fail "the package holds:
$files
expected:
$expected"

# Debian's own checks: no error (warnings and notes are printed, not fatal).
lintian --allow-root --fail-on error "$deb" ||
  fail "lintian reports errors in $deb"

root=$(mktemp -d)
sim_pid=""
cleanup() {
  local rc=$?
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$root"
  [ "$rc" -eq 0 ] || echo "FAIL (package): stopped with exit status $rc" >&2
  exit "$rc"
}
trap cleanup EXIT
dpkg-deb -x "$deb" "$root"
bin="$root/usr/bin"

for program in varnex varnex-fetch varnex-fleet varnex-sim varnex-diff; do
  # The window answers --version without a display.
  text=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$bin/$program" --version) ||
    fail "$program --version exited with $?"
  [[ $text =~ ^$program\ $version($|\ \(commit\ [0-9a-f]+) ]] || fail "$program --version printed '$text'"
  echo "$text"
done
# The headless programs link no Qt library.
for program in varnex-fetch varnex-fleet varnex-sim; do
  needed=$(objdump -p "$bin/$program" | awk '$1 == "NEEDED" {print $2}')
  ! grep -qi qt <<<"$needed" || fail "$program links Qt: $(tr '\n' ' ' <<<"$needed")"
done
grep -q "^License: Expat" "$root/usr/share/doc/varnex/copyright" ||
  fail "the copyright file names no Expat (MIT) licence"
desktop-file-validate "$root/usr/share/applications/varnex.desktop" ||
  fail "the desktop entry does not validate"
for page in varnex varnex-fetch varnex-fleet varnex-sim varnex-diff; do
  zcat "$root/usr/share/man/man1/$page.1.gz" | grep "^\.TH .*\"Varnex $version\"" >/dev/null ||
    fail "manual page $page.1.gz does not carry version $version"
done

sim_out="$root/sim.out"
: >"$sim_out"
"$bin/varnex-sim" --demo --listen 127.0.0.1:0 >"$sim_out" 2>&1 &
sim_pid=$!
port=""
for _ in $(seq 1 100); do
  port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$sim_out")
  [ -n "$port" ] && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$port" ] || fail "the unpacked varnex-sim did not start: $(cat "$sim_out")"

listing="$root/listing.csv"
timeout 60 "$bin/varnex-fetch" --quiet --format csv --port "$port" 127.0.0.1 >"$listing" ||
  fail "the unpacked varnex-fetch exited with $? against the unpacked varnex-sim"
cmp -s "$listing" tests/e2e/demo_expected.csv ||
  fail "the listing of the demo controller differs from tests/e2e/demo_expected.csv"
echo "The unpacked varnex-fetch listed $(($(wc -l <"$listing") - 1)) tags of the unpacked varnex-sim --demo"
