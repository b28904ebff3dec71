#!/usr/bin/env bash
# Runs a Windows program under Wine for the tests of the cross build: a Wine prefix of the build's
# own (WINEPREFIX, else varnex-wine in the system's temporary folder), no debug output, and no
# Mono or Gecko (neither is installed nor asked for).
set -euo pipefail
export WINEPREFIX="${WINEPREFIX:-${TMPDIR:-/tmp}/varnex-wine-$(id -u)}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
# The prefix is made once, by the first of the programs started at the same time.
mkdir -p "$WINEPREFIX"
(
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot --init >/dev/null 2>&1 || true
    wineserver --wait || true
  fi
) 9>"$WINEPREFIX.lock"
exec wine "$@"
