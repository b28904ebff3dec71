#!/usr/bin/env bash
# The demo controller's NodeSet2 export loaded into a real OPC UA server: varnex-sim serves the
# demo on 127.0.0.1, varnex-fetch writes its address space (over a connection, so that read-only
# tags are marked), and browse_nodeset.js starts node-opcua on it and browses it with a client.
# node-opcua is pinned and installed into the build tree; node and npm come from scripts/setup.sh.
# usage: run_nodeset.sh PREFIX VERSION FETCH SIM SCRIPT WORKDIR
set -euo pipefail
prefix=$1 version=$2 fetch=$3 sim=$4 script=$5 work=$6
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "node and npm are needed (scripts/setup.sh installs them)"
  exit 1
fi
installed() {
  node -e "try{console.log(require('$prefix/node_modules/$1/package.json').version)}catch(e){}" \
    2>/dev/null || true
}
if [ "$(installed node-opcua-server)" != "$version" ] || [ "$(installed node-opcua-client)" != "$version" ]; then
  mkdir -p "$prefix"
  npm install --prefix "$prefix" --no-audit --no-fund --no-save \
    "node-opcua-server@$version" "node-opcua-client@$version"
fi
rm -rf "$work"
mkdir -p "$work"
"$sim" --demo --listen 127.0.0.1:0 >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
trap 'kill $sim_pid 2>/dev/null || true; wait $sim_pid 2>/dev/null || true' EXIT
port=""
for _ in $(seq 1 200); do
  port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/sim.out" | head -1)
  [ -n "$port" ] && break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "the simulator did not start:"
  cat "$work/sim.err"
  exit 1
fi
timeout 120 "$fetch" --quiet --connected --port "$port" --format nodeset 127.0.0.1 >"$work/demo.xml"
timeout 300 node "$script" "$prefix" "$work/demo.xml" "$work/pki"
