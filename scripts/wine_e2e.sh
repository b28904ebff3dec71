#!/usr/bin/env bash
# The Windows programs against the Linux ones, under Wine: the Windows varnex-fetch against the
# Linux varnex-sim, and the Linux varnex-fetch against the Windows varnex-sim, must write exactly
# the bytes the Linux pair writes: the result in every format, the status lines, the trace file
# and the exit status, over the unconnected and the connected transport, and for a controller
# that refuses the connection. The Windows varnex-fetch also remembers a collection and shows it
# again.
#
#   wine_e2e.sh LINUX_BUILD WINDOWS_BUILD    (e.g. build/release build/windows)
set -euo pipefail
cd "$(dirname "$0")/.."
linux=$(realpath "${1:-build/release}")
windows=$(realpath "${2:-build/windows}")
wine_run="$PWD/cmake/wine-run.sh"
fail() { echo "FAIL (wine e2e): $*" >&2; exit 1; }

lfetch="$linux/src/cli/varnex-fetch"
lsim="$linux/sim/varnex-sim"
wfetch="$windows/varnex-fetch.exe"
wsim="$windows/varnex-sim.exe"
for f in "$lfetch" "$lsim" "$wfetch" "$wsim"; do [ -f "$f" ] || fail "no $f"; done

work=$(mktemp -d)
sims=()
cleanup() {
  local rc=$?
  for pid in "${sims[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
  exit "$rc"
}
trap cleanup EXIT

# Starts a simulator of the demo controller on a free loopback port; sets $port.
start_sim() {
  local name=$1
  shift
  "$@" --listen 127.0.0.1:0 --demo >"$work/$name.out" 2>"$work/$name.err" &
  sims+=("$!")
  port=""
  for _ in $(seq 1 600); do
    port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/$name.out" | tr -d '\r')
    [ -n "$port" ] && return 0
    kill -0 "${sims[-1]}" 2>/dev/null || fail "$name ended: $(cat "$work/$name.err")"
    sleep 0.1
  done
  fail "$name did not start listening"
}

# A connected collection's trace names numbers that each connection chooses anew (the client its
# connection serial number, originator serial number and T->O connection ID at random, the
# controller its O->T connection ID): two runs of the Linux pair differ there too. Those values
# and the hex of their bytes are masked; every other byte is compared.
mask_connection_numbers() {
  awk '
    /^(O->T connection ID|T->O connection ID|Connection serial number|Originator serial number): / {
      print "(bytes of a number chosen per connection)"
      have = 0
      sub(/: .*/, ": (chosen per connection)")
      print
      next
    }
    { if (have) print held; held = $0; have = 1 }
    END { if (have) print held }' "$1"
}

# One run of a fetch program; its files go to $work/RUN.{out,err,trace,rc}.
fetch() {
  local run=$1 port=$2
  shift 2
  local program=("$@")
  local rc=0
  # The trace file's name is the same for every program, so that no line quoting it differs.
  (cd "$work/$run.dir" && timeout 120 "${program[@]}" --port "$port" $options --trace trace.txt \
      127.0.0.1 >"../$run.out" 2>"../$run.err") || rc=$?
  echo "$rc" >"$work/$run.rc"
}

start_sim linux-sim "$lsim"
linux_port=$port
start_sim windows-sim "$wine_run" "$wsim"
windows_port=$port
closed_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

cases=0
for transport in "" "--connected"; do
  for format in text json csv paths; do
    for target in sim refused; do
      options="--format $format $transport"
      label="${format}${transport:+-connected}-${target}"
      if [ "$target" = sim ]; then lport=$linux_port; wport=$windows_port; else lport=$closed_port; wport=$closed_port; fi
      for run in reference windows-fetch windows-sim; do mkdir -p "$work/$label.$run.dir"; done
      fetch "$label.reference" "$lport" "$lfetch"
      fetch "$label.windows-fetch" "$lport" "$wine_run" "$wfetch"
      fetch "$label.windows-sim" "$wport" "$lfetch"
      [ -s "$work/$label.reference.err" ] || fail "$label: the Linux pair wrote no status lines"
      for run in windows-fetch windows-sim; do
        for part in out err rc; do
          cmp -s "$work/$label.reference.$part" "$work/$label.$run.$part" ||
            fail "$label: $run: .$part differs from the Linux pair's:
$(diff "$work/$label.reference.$part" "$work/$label.$run.$part" | head -20)"
        done
        reference_trace="$work/$label.reference.dir/trace.txt"
        trace="$work/$label.$run.dir/trace.txt"
        if [ -n "$transport" ]; then
          mask_connection_numbers "$reference_trace" >"$reference_trace.masked"
          mask_connection_numbers "$trace" >"$trace.masked"
          reference_trace="$reference_trace.masked"
          trace="$trace.masked"
        fi
        cmp -s "$reference_trace" "$trace" ||
          fail "$label: $run: the trace file differs from the Linux pair's:
$(diff "$reference_trace" "$trace" | head -20)"
      done
      rc=$(cat "$work/$label.reference.rc")
      if [ "$target" = sim ]; then
        [ "$rc" = 0 ] || fail "$label: the Linux pair exited with $rc"
        [ -s "$work/$label.reference.out" ] || fail "$label: the Linux pair wrote no result"
      else
        [ "$rc" = 1 ] || fail "$label: a refused connection exited with $rc"
        grep -q "10061" "$work/$label.reference.err" || fail "$label: no 'Socket: 10061' line"
      fi
      cases=$((cases + 1))
      echo "ok: $label ($(wc -c <"$work/$label.reference.out") result bytes, $(wc -c <"$work/$label.reference.dir/trace.txt") trace bytes)"
    done
  done
done
# Remembered collections: the Windows varnex-fetch remembers the demo controller in a folder of
# its own, then shows it again from memory, with the same result as when it read it.
mkdir -p "$work/reuse.dir"
for n in 1 2; do
  rc=0
  (cd "$work/reuse.dir" && timeout 120 "$wine_run" "$wfetch" --port "$linux_port" --reuse \
      --cache-dir "$work/reuse.cache" --format csv 127.0.0.1 >"../reuse.$n.out" \
      2>"../reuse.$n.err") || rc=$?
  [ "$rc" = 0 ] || fail "--reuse run $n exited with $rc: $(tail -3 "$work/reuse.$n.err")"
done
tr -d '\r' <"$work/reuse.1.err" | grep -q "^Collection remembered as of " ||
  fail "--reuse: the first run remembered nothing: $(tail -3 "$work/reuse.1.err")"
tr -d '\r' <"$work/reuse.2.err" | grep -q "^Unchanged since .*: shown from memory$" ||
  fail "--reuse: the second run did not show the remembered collection: $(cat "$work/reuse.2.err")"
cmp -s "$work/reuse.1.out" "$work/reuse.2.out" ||
  fail "--reuse: the remembered collection differs from the one read:
$(diff "$work/reuse.1.out" "$work/reuse.2.out" | head -10)"
[ "$(find "$work/reuse.cache" -name '*.snapshot' | wc -l)" = 1 ] ||
  fail "--reuse: not one snapshot file in $(ls -a "$work/reuse.cache")"
cases=$((cases + 1))
echo "ok: --reuse remembered and shown again ($(wc -c <"$work/reuse.2.out") result bytes)"
# varnex-fleet for Windows: the demo controller the Windows varnex-fetch remembered above is
# unchanged for it, and a fresh folder makes it new; its lines are the Linux varnex-fleet's but for
# the seconds.
lfleet="$linux/src/fleet/varnex-fleet"
wfleet="$windows/varnex-fleet.exe"
printf '# the demo\n127.0.0.1 1,0 demo\n' >"$work/plant.txt"
for cache in reuse fresh; do
  for side in linux windows; do
    program=("$lfleet")
    [ "$side" = windows ] && program=("$wine_run" "$wfleet")
    folder="$work/reuse.cache"
    [ "$cache" = fresh ] && folder="$work/fleet.$side.cache"
    rc=0
    timeout 120 "${program[@]}" --port "$linux_port" --cache-dir "$folder" --format csv \
      "$work/plant.txt" 2>/dev/null | tr -d '\r' |
      sed -E 's/,[0-9]+\.[0-9]{3},([^,]*)$/,(seconds),\1/' >"$work/fleet.$cache.$side" || rc=$?
    [ "$rc" = 0 ] || fail "varnex-fleet ($side, $cache) exited with $rc"
  done
  cmp -s "$work/fleet.$cache.linux" "$work/fleet.$cache.windows" ||
    fail "varnex-fleet ($cache) differs: $(diff "$work/fleet.$cache.linux" "$work/fleet.$cache.windows")"
  want=unchanged
  [ "$cache" = fresh ] && want=new
  grep -q "^127.0.0.1,\"1,0\",demo,.*,$want," "$work/fleet.$cache.linux" ||
    fail "varnex-fleet ($cache): $(cat "$work/fleet.$cache.linux")"
  cases=$((cases + 1))
  echo "ok: varnex-fleet, $want"
done
# Finding controllers with Winsock: the Windows varnex-fetch's chassis browse and its unicast
# ListIdentity (a range of one loopback address: no broadcast) give what the Linux one gives.
start_sim finder "$lsim" --chassis 0=comm,1=controller,2=empty,3=io
for args in "--browse 127.0.0.1 --slots 5" "--discover --range 127.0.0.1/32 --wait 300"; do
  # shellcheck disable=SC2086
  "$lfetch" $args --port "$port" --format json >"$work/find.linux" 2>/dev/null ||
    fail "Linux varnex-fetch $args"
  # shellcheck disable=SC2086
  timeout 120 "$wine_run" "$wfetch" $args --port "$port" --format json >"$work/find.windows" \
    2>/dev/null || fail "Windows varnex-fetch $args"
  tr -d '\r' <"$work/find.windows" | cmp -s - "$work/find.linux" ||
    fail "$args differs: $(diff "$work/find.linux" "$work/find.windows" | head -5)"
  cases=$((cases + 1))
  echo "ok: $args"
done
# The Windows simulator refuses a project export with a message, and exits with 2.
rc=0
"$wine_run" "$wsim" --l5x tests/fixtures/none.L5X >"$work/l5x.out" 2>"$work/l5x.err" || rc=$?
[ "$rc" = 2 ] && grep -q -- "--l5x: this build of varnex-sim has no XML reader" "$work/l5x.err" ||
  fail "the Windows simulator's --l5x: exit $rc, $(cat "$work/l5x.err")"
cases=$((cases + 1))
echo "$cases passed, 0 failed"
