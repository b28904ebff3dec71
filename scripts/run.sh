#!/usr/bin/env bash
# The main job: sets up this machine, builds Varnex, starts the simulated demo controller on
# loopback and opens the window ready to fetch from it (press "Fetch"). Without a display, it runs
# the same collection with the headless fetch tool and prints the result.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release >&2
cmake --build --preset release -j "$(nproc)" --target varnex varnex-fetch varnex-sim >&2

bin=build/release
sim_out=$(mktemp)
"$bin/sim/varnex-sim" --demo --listen 127.0.0.1:0 >"$sim_out" &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true; rm -f "$sim_out"' EXIT
port=""
for _ in $(seq 1 100); do
  port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$sim_out")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "The simulated controller did not start." >&2; exit 1; }
echo "Simulated demo controller listening on 127.0.0.1:$port"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  # A window of its own with its own settings.ini, so the normal one is left for real use.
  demo=build/demo
  mkdir -p "$demo"
  cp "$bin/src/app/varnex" "$demo/varnex"
  cat >"$demo/settings.ini" <<INI
[Settings]
nicAddress=<Automatic>
plcAddress=127.0.0.1
path1=1
path2=0
path3=-1
path4=-1
path5=-1
path6=-1
path7=-1
path8=-1
portNumber=$port
INI
  "$demo/varnex"
else
  echo "No display: running the same collection headless."
  "$bin/src/cli/varnex-fetch" --port "$port" 127.0.0.1
fi
