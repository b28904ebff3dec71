#!/usr/bin/env bash
# Runs an interoperability script (list_tags.js, read_write.js) against varnex-sim with the npm client st-ethernet-ip, pinned, installed
# into the build tree. Exit 77 (skipped) only when node or npm are not installed.
# usage: run_interop.sh PREFIX VERSION SCRIPT SIM DEMO
set -euo pipefail
prefix=$1 version=$2 script=$3 sim=$4 demo=$5
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "SKIPPED: node and npm are needed to run the st-ethernet-ip interoperability test"
  exit 77
fi
installed=$(node -e "try{console.log(require('$prefix/node_modules/st-ethernet-ip/package.json').version)}catch(e){}" 2>/dev/null || true)
if [ "$installed" != "$version" ]; then
  mkdir -p "$prefix"
  npm install --prefix "$prefix" --no-audit --no-fund --no-save "st-ethernet-ip@$version"
fi
exec node "$script" "$prefix" "$sim" "$demo"
