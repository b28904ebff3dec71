#!/usr/bin/env python3
"""Whole-process benchmark of varnex-fleet against one varnex-sim playing a fleet of controllers.

Starts `varnex-sim --fleet N` on N consecutive loopback addresses from --listen (each its own
generated controller, --delay ms per request), writes an inventory of those addresses and prints:

  1. the first run (every controller new: read in full and remembered): wall time;
  2. the second run (every controller unchanged): wall time and peak resident memory;
  3. after SIGUSR1 (the first --edits controllers each add one tag): wall time, and whether
     exactly those were reported changed, each with its one added tag;
  4. an inventory of --silent addresses that take the TCP connection and never answer: wall time
     (all of them together should cost one watchdog, 5 s).

Loopback only (127.0.0.0/8). Outside CI: a run of 1,000 controllers takes about a minute.

    python3 bench/fleet/fleet_bench.py [--build build/release] [--count 1000] [--jobs 64]
"""
import argparse
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

EXTRA = []  # options of every varnex-fleet run (--connected)
TARGET_FIRST_S = 30.0
TARGET_UNCHANGED_S = 5.0
TARGET_UNCHANGED_MIB = 200
TARGET_EDITED_S = 6.0
WATCHDOG_S = 5.0


def ipv4_add(address, n):
    value = int.from_bytes(socket.inet_aton(address), "big") + n
    return socket.inet_ntoa(value.to_bytes(4, "big"))


def start_fleet(sim, first, port, count, spec, delay, edits, err_path):
    err = open(err_path, "w")
    proc = subprocess.Popen([sim, "--generate", spec, "--delay", str(delay), "--listen",
                             f"{first}:{port}", "--fleet", str(count), "--fleet-edit", str(edits)],
                            stdout=subprocess.PIPE, stderr=err, text=True)
    line = proc.stdout.readline()
    match = re.match(r"listening on [\d.]+:(\d+) to", line)
    if not match:
        proc.kill()
        sys.exit(f"the simulator did not start: {line!r}")
    return proc, int(match.group(1))


def run_fleet(fleet, port, inventory, cache, jobs, extra=None):
    """One run; returns (wall s, peak KiB, exit code, result lines)."""
    with tempfile.TemporaryFile() as out:
        start = time.monotonic()
        proc = subprocess.Popen([fleet, "--format", "jsonl", "--port", str(port), "--jobs",
                                 str(jobs), "--cache-dir", cache, *(extra or EXTRA), inventory],
                                stdout=out, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.monotonic() - start
        code = os.waitstatus_to_exitcode(status)
        summary = proc.stderr.read().decode().strip()
        out.seek(0)
        lines = [json.loads(line) for line in out.read().decode().splitlines()]
    run_fleet.cpu = usage.ru_utime + usage.ru_stime
    return wall, usage.ru_maxrss, code, lines, summary


def states(lines):
    counts = {}
    for line in lines:
        counts[line["state"]] = counts.get(line["state"], 0) + 1
    return counts


def mark(ok):
    return "ok" if ok else "MISSED"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--count", type=int, default=1000)
    parser.add_argument("--spec", default="tags=200,programs=0")
    parser.add_argument("--delay", type=int, default=10)
    parser.add_argument("--jobs", type=int, default=64)
    parser.add_argument("--edits", type=int, default=10)
    parser.add_argument("--silent", type=int, default=20)
    parser.add_argument("--listen", default="127.0.1.1", help="the first controller's address")
    parser.add_argument("--silent-from", default="127.0.9.1")
    parser.add_argument("--port", type=int, default=0, help="0: the system picks one")
    parser.add_argument("--connected", action="store_true", help="varnex-fleet --connected")
    args = parser.parse_args()
    if args.connected:
        EXTRA.append("--connected")
    for address in (args.listen, args.silent_from):
        if not address.startswith("127."):
            sys.exit("loopback addresses only (127.0.0.0/8)")
    sim = os.path.join(args.build, "sim", "varnex-sim")
    fleet = os.path.join(args.build, "src", "fleet", "varnex-fleet")

    with tempfile.TemporaryDirectory() as tmp:
        sim_err = os.path.join(tmp, "sim.err")
        proc, port = start_fleet(sim, args.listen, args.port, args.count, args.spec, args.delay,
                                 args.edits, sim_err)
        try:
            addresses = [ipv4_add(args.listen, i) for i in range(args.count)]
            inventory = os.path.join(tmp, "plant.txt")
            with open(inventory, "w") as f:
                f.write("".join(a + "\n" for a in addresses))
            cache = os.path.join(tmp, "cache")
            load = os.getloadavg()
            print(f"varnex-fleet: {args.count} controllers of --generate {args.spec}, "
                  f"--delay {args.delay}, --jobs {args.jobs}{' --connected' if args.connected else ''}; "
                  f"load before "
                  f"{load[0]:.2f} {load[1]:.2f} {load[2]:.2f} on {os.cpu_count()} cores")

            wall, peak, code, lines, summary = run_fleet(fleet, port, inventory, cache, args.jobs)
            ok = states(lines) == {"new": args.count} and code == 0
            print(f"first run (all new):        {wall:6.2f} s (cpu {run_fleet.cpu:.2f} s), peak "
                  f"{peak / 1024:6.1f} MiB, "
                  f"{states(lines)} [{mark(ok and wall <= TARGET_FIRST_S)}: <= "
                  f"{TARGET_FIRST_S:.0f} s]")

            wall, peak, code, lines, summary = run_fleet(fleet, port, inventory, cache, args.jobs)
            ok = states(lines) == {"unchanged": args.count} and code == 0
            print(f"second run (all unchanged): {wall:6.2f} s (cpu {run_fleet.cpu:.2f} s), peak "
                  f"{peak / 1024:6.1f} MiB, "
                  f"{states(lines)} [{mark(ok and wall <= TARGET_UNCHANGED_S)}: <= "
                  f"{TARGET_UNCHANGED_S:.0f} s; "
                  f"{mark(peak / 1024 <= TARGET_UNCHANGED_MIB)}: <= {TARGET_UNCHANGED_MIB} MiB]")

            proc.send_signal(__import__("signal").SIGUSR1)
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline:
                with open(sim_err) as f:
                    if "online edit on the first" in f.read():
                        break
                time.sleep(0.05)
            wall, peak, code, lines, summary = run_fleet(fleet, port, inventory, cache, args.jobs)
            changed = sorted((l for l in lines if l["state"] == "changed"),
                             key=lambda l: socket.inet_aton(l["address"]))
            exact = ([l["address"] for l in changed] == addresses[:args.edits] and all(
                l["added"] == 1 and l["removed"] == 0 and l["changed"] == 0 and
                l["differences"] == ["+ OnlineEdit1  DINT"] for l in changed) and
                     states(lines).get("unchanged", 0) == args.count - args.edits and code == 1)
            print(f"after {args.edits} online edits:     {wall:6.2f} s (cpu {run_fleet.cpu:.2f} s), peak "
                  f"{peak / 1024:6.1f} MiB, {states(lines)}, exactly the edited ones each "
                  f"with its one tag: {'yes' if exact else 'NO'} "
                  f"[{mark(exact and wall <= TARGET_EDITED_S)}: <= {TARGET_EDITED_S:.0f} s]")
        finally:
            proc.terminate()
            proc.wait(timeout=10)

        # Addresses that take the connection and never answer: a listener that never accepts (the
        # kernel completes the handshake; no byte comes back), so each check waits for the
        # watchdog. They run at once: one watchdog in all.
        listeners = []
        silent = [ipv4_add(args.silent_from, i) for i in range(args.silent)]
        try:
            for address in silent:
                s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                s.bind((address, port))
                s.listen(8)
                listeners.append(s)
            inventory = os.path.join(tmp, "silent.txt")
            with open(inventory, "w") as f:
                f.write("".join(a + "\n" for a in silent))
            wall, peak, code, lines, summary = run_fleet(fleet, port, inventory,
                                                         os.path.join(tmp, "cache2"), args.jobs)
            ok = (states(lines) == {"unreachable": args.silent} and
                  all(l["reason"] == "Watchdog timeout" for l in lines) and code == 2)
            print(f"{args.silent} silent addresses:       {wall:6.2f} s, {states(lines)}, each "
                  f"by the watchdog: {'yes' if ok else 'NO'} "
                  f"[{mark(ok and wall <= WATCHDOG_S + 1)}: one watchdog, {WATCHDOG_S:.0f} s]")
        finally:
            for s in listeners:
                s.close()


if __name__ == "__main__":
    main()
