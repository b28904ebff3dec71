#!/usr/bin/env bash
# varnex-fetch --discover among simulators in network namespaces made here, and nowhere else:
#
#   switch namespace: bridges A (10.231.1.0/24) and B (10.231.2.0/24)
#   A: the host (10.231.1.2, no default route), four simulators (.11 to .14), an address that
#      never answers (.99), the router (.1)
#   B: the router (.1, forwards directed broadcasts), one simulator (.10)
#
# Every namespace, bridge and veth pair is made with a name unique to this run and removed on
# every way out; nothing is sent from or to the machine's own interfaces. Needs root: without it
# the test fails, it does not skip.
#
# Usage: discover_netns.sh VARNEX_FETCH VARNEX_SIM PYCOMM3_DIR VARNEX_FLEET
set -euo pipefail
FETCH=$1
SIM=$2
PYCOMM3=$3
FLEET=$4

if [[ $(id -u) -ne 0 ]]; then
  echo "FAIL: the namespace test needs root (ip netns); it is not skipped" >&2
  exit 1
fi

P="vxf$$"
SW="${P}sw"
HOST="${P}h"
ROUTER="${P}r"
SILENT="${P}s"
SIMS_A=("${P}a1" "${P}a2" "${P}a3" "${P}a4")
SIM_B="${P}b1"
ALL=("$SW" "$HOST" "$ROUTER" "$SILENT" "${SIMS_A[@]}" "$SIM_B")
WORK=$(mktemp -d)
PIDS=()

cleanup() {
  local pid ns
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  # Removing a namespace removes the veth ends and bridges in it.
  for ns in "${ALL[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
  rm -rf "$WORK" "/etc/netns/$HOST"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

for ns in "${ALL[@]}"; do
  ip netns add "$ns"
  ip -n "$ns" link set lo up
done
ip -n "$SW" link add brA type bridge
ip -n "$SW" link add brB type bridge
ip -n "$SW" link set brA up
ip -n "$SW" link set brB up

# attach NAMESPACE BRIDGE ADDRESS/BITS [IFNAME]: a veth pair, one end in the namespace, the other
# on the bridge.
N=0
attach() {
  local ns=$1 bridge=$2 address=$3 ifname=${4:-eth0}
  N=$((N + 1))
  ip link add name "$ifname" netns "$ns" type veth peer name "p$N" netns "$SW"
  ip -n "$SW" link set "p$N" master "$bridge" up
  ip -n "$ns" addr add "$address" dev "$ifname"
  ip -n "$ns" link set "$ifname" up
}

attach "$HOST" brA 10.231.1.2/24
ip -n "$HOST" route add 10.231.2.0/24 via 10.231.1.1
attach "$SILENT" brA 10.231.1.99/24
attach "$ROUTER" brA 10.231.1.1/24 eth0
attach "$ROUTER" brB 10.231.2.1/24 eth1
for key in net.ipv4.ip_forward net.ipv4.conf.all.bc_forwarding net.ipv4.conf.eth0.bc_forwarding \
  net.ipv4.conf.eth1.bc_forwarding net.ipv4.conf.all.rp_filter net.ipv4.conf.eth0.rp_filter; do
  value=1
  [[ $key == *rp_filter ]] && value=0
  ip netns exec "$ROUTER" sysctl -qw "$key=$value"
done
for i in 0 1 2 3; do
  attach "${SIMS_A[$i]}" brA "10.231.1.1$((i + 1))/24"
done
attach "$SIM_B" brB 10.231.2.10/24
ip -n "$SIM_B" route add default via 10.231.2.1

# The simulators, each telling itself apart by its serial number.
start_sim() {
  local ns=$1 serial=$2
  ip netns exec "$ns" "$SIM" --listen 0.0.0.0:44818 --serial "$serial" \
    --product-name "Sim $serial" >"$WORK/$ns.out" 2>"$WORK/$ns.err" &
  PIDS+=($!)
}
start_sim "${SIMS_A[0]}" A0000011
start_sim "${SIMS_A[1]}" A0000012
start_sim "${SIMS_A[2]}" A0000013
start_sim "${SIMS_A[3]}" A0000014
start_sim "$SIM_B" B0000010
for ns in "${SIMS_A[@]}" "$SIM_B"; do
  for _ in $(seq 100); do
    grep -q listening "$WORK/$ns.out" 2>/dev/null && break
    sleep 0.05
  done
  grep -q listening "$WORK/$ns.out" || fail "simulator in $ns did not start: $(cat "$WORK/$ns.err")"
done

in_host() { ip netns exec "$HOST" "$@"; }

# check JSON_FILE ADDRESS=SERIAL...: exactly these devices.
check() {
  local file=$1
  shift
  python3 - "$file" "$@" <<'PY'
import json, sys
devices = json.load(open(sys.argv[1]))
want = dict(a.split("=") for a in sys.argv[2:])
got = {d["address"]: d["serialNumber"] for d in devices}
if got != want:
    sys.exit(f"found {got}, expected {want}")
for d in devices:
    if d["productName"] != "Sim " + d["serialNumber"] or d["deviceType"] != 14 or d["state"] is None:
        sys.exit(f"wrong identity: {d}")
PY
}

echo "== broadcast from every interface, and a directed broadcast behind the router"
start=$(date +%s%N)
in_host "$FETCH" --discover --broadcast 10.231.2.255 --response-delay 300 --format json \
  >"$WORK/all.json" 2>"$WORK/all.err" || fail "exit $? ($(cat "$WORK/all.err"))"
elapsed=$((($(date +%s%N) - start) / 1000000))
echo "found in ${elapsed} ms (reply delay up to 300 ms, wait 800 ms)"
check "$WORK/all.json" 10.231.1.11=A0000011 10.231.1.12=A0000012 10.231.1.13=A0000013 \
  10.231.1.14=A0000014 10.231.2.10=B0000010 || fail "broadcast discovery"
grep -qi unreachable "$WORK/all.err" && fail "network unreachable: $(cat "$WORK/all.err")"

echo "== a /24 range: exactly its four simulators, the silent address and the rest unanswered"
in_host "$FETCH" --discover --range 10.231.1.0/24 --wait 300 --format json \
  >"$WORK/range.json" 2>"$WORK/range.err" || fail "exit $? ($(cat "$WORK/range.err"))"
check "$WORK/range.json" 10.231.1.11=A0000011 10.231.1.12=A0000012 10.231.1.13=A0000013 \
  10.231.1.14=A0000014 || fail "range discovery"

echo "== varnex-fleet --discover: each controller that answered the broadcast is checked"
in_host "$FLEET" --discover --format jsonl --cache-dir "$WORK/cache" >"$WORK/fleet.jsonl" \
  2>"$WORK/fleet.err" || fail "varnex-fleet exit $? ($(cat "$WORK/fleet.err"))"
python3 - "$WORK/fleet.jsonl" <<'PY' || fail "varnex-fleet --discover: $(cat "$WORK/fleet.err")"
import json, sys
lines = [json.loads(line) for line in open(sys.argv[1])]
got = sorted((l["address"], l["serialNumber"], l["state"]) for l in lines)
want = [(f"10.231.1.1{i}", f"A000001{i}", "new") for i in range(1, 5)]
if got != want:
    sys.exit(f"checked {got}, expected {want}")
PY
grep -q "4 controllers found (0 other devices)" "$WORK/fleet.err" ||
  fail "varnex-fleet --discover: $(cat "$WORK/fleet.err")"

echo "== nothing answers: exit 1; no interface up: exit 2; CSV and text"
status=0
in_host "$FETCH" --discover --range 10.231.1.90-10.231.1.99 --wait 200 >"$WORK/none.txt" \
  2>/dev/null || status=$?
[[ $status -eq 1 && ! -s "$WORK/none.txt" ]] || fail "nothing answered: exit $status"
status=0
ip netns exec "$SW" "$FETCH" --discover --wait 100 >/dev/null 2>"$WORK/noif.err" || status=$?
[[ $status -eq 2 ]] || fail "no interface: exit $status"
grep -q "no IPv4 interface is up" "$WORK/noif.err" || fail "no interface: $(cat "$WORK/noif.err")"
in_host "$FETCH" --discover --range 10.231.1.11/32 --wait 200 --format csv >"$WORK/one.csv" \
  2>/dev/null || fail "csv"
[[ $(sed -n 2p "$WORK/one.csv") == 10.231.1.11,Sim\ A0000011,1,14,166,*,A0000011,*,3 ]] ||
  fail "csv: $(cat "$WORK/one.csv")"

echo "== pycomm3's discover() finds the simulator"
# discover() binds to the addresses its host name resolves to: inside the namespace, the host's.
mkdir -p "/etc/netns/$HOST"
printf '127.0.0.1 localhost\n10.231.1.2 %s\n' "$(hostname)" >"/etc/netns/$HOST/hosts"
# Asked at the simulator's address, it is answered at once: pycomm3 stops listening after one
# second of silence, which a broadcast's random delay of up to two seconds would outlast.
in_host env PYTHONPATH="$PYCOMM3" python3 - <<'PY' || fail "pycomm3"
from pycomm3 import CIPDriver
found = CIPDriver.discover(broadcast_address="10.231.1.12")
# It asks once per address its host name resolves to (one per socket type): the same answer.
assert found and {d["serial"] for d in found} == {"a0000012"}, found
print("pycomm3 found", found[0]["product_name"], found[0]["ip_address"])
PY

echo "PASS"
