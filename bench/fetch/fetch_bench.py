#!/usr/bin/env python3
"""Whole-process benchmark of varnex-fetch against varnex-sim serving a large generated controller.

Starts one simulator on 127.0.0.1 (port chosen by the system), runs `varnex-fetch --format json`
against it a few times with the JSON written to a file, and prints for each run the wall time,
the CPU time (user + system), the peak resident memory, and the number of requests sent against
the fewest that the reply size allows for the same controller.

    python3 bench/fetch/fetch_bench.py [--build build/release] [--runs 3] [--spec SPEC]
"""
import argparse
import json
import math
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

DEFAULT_SPEC = "tags=20000,programs=10,programTags=200,types=500,members=8,arraySize=10"
# What one unconnected reply may carry: 500 bytes of CIP reply, less its 4-byte header.
REPLY_DATA = 496
TARGET_WALL_S = 1.0
TARGET_PEAK_MIB = 150

# The round-trip section: 20,000 controller tags, 10 programs of 200 tags, 150 structure types of
# which 75 are used, from make_controller.py (a controller file: its instance numbers stay 16-bit,
# which the peer client needs).
ROUND_TRIP_SPEC = "make_controller.py"
ROUND_TRIP_DELAY_MS = 10
# Over a 4002-byte connection a reply carries 4000 bytes of CIP reply (less the 2-byte sequence
# count), its data 3996 after the reply header.
CONNECTION_MESSAGE = 4000
CONNECTED_REPLY_DATA = CONNECTION_MESSAGE - 4
TARGET_CONNECTED_WALL_S = 2.0
TARGET_REUSE_WALL_MS = 100
PEER_VERSION = "2.7.5"


def start_simulator(sim, spec, extra=(), stderr=subprocess.PIPE, source=None):
    source = source or ["--generate", spec]
    proc = subprocess.Popen([sim, *source, "--listen", "127.0.0.1:0", *extra],
                            stdout=subprocess.PIPE, stderr=stderr, text=True)
    deadline = time.monotonic() + 120
    line = proc.stdout.readline()
    match = re.match(r"listening on 127\.0\.0\.1:(\d+)", line)
    if not match or time.monotonic() > deadline:
        proc.kill()
        sys.exit(f"the simulator did not start: {line!r}")
    return proc, int(match.group(1))


def run_fetch(fetch, port, out_path, extra=(), output="json"):
    """One collection; returns (wall s, cpu s, peak KiB, exit code)."""
    with open(out_path, "wb") as out:
        start = time.monotonic()
        proc = subprocess.Popen([fetch, "--format", output, "-q", "--port", str(port), *extra,
                                 "127.0.0.1"], stdout=out, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.monotonic() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, proc.returncode


def requests_sent(status):
    """Requests the client sent, read from its status lines: one per step line that sends."""
    n = 0
    for line in (s["text"] for s in status):
        if line in ("Register session", "Check PLC present", "Unregister session"):
            n += 1
        elif line.startswith("Fetch instance ID: ") or line.startswith("Fetch template ID: "):
            n += 1
        elif line.startswith("Fetch template members ID: "):
            n += 1 + line.count(".")  # later pages of a definition add a dot each
    return n


def fewest_symbol_pages(sizes, room):
    """Pages for one scope's symbol list when every page is filled: a page starts at the
    instance named in the request, which is the last one of the page before, so that entry comes
    again first on the next page."""
    if not sizes:
        return 1
    pages, fill, i = 1, 0, 0
    while i < len(sizes):
        if fill + sizes[i] <= room:
            fill += sizes[i]
            i += 1
        else:
            pages += 1
            fill = sizes[i - 1]  # the repeated entry opens the new page
    return pages


def fewest_requests(doc):
    symbol = sum(fewest_symbol_pages(sizes, REPLY_DATA) for sizes in symbol_scopes(doc).values())
    templates = len(doc["templates"])
    definition = sum(max(1, math.ceil((t["definitionWords"] * 4 - 20) / REPLY_DATA))
                     for t in doc["templates"])
    return 3 + symbol + templates + definition, symbol, templates, definition


def symbol_scopes(doc):
    """Each scope's entry sizes: instance (4), name (2 + bytes), type (2), dimensions (12)."""
    # The controller scope, and each program named by a marker, is read even when empty.
    scopes = {"": []}
    for tag in doc["tagList"]:
        if tag["program"] == "" and tag["typeWord"] & 0x1000 and tag["name"].startswith("Program:"):
            scopes.setdefault(tag["name"][len("Program:"):], [])
    for tag in doc["tagList"]:
        size = 4 + 2 + len(tag["name"].encode("utf-8")) + 2 + 12
        scopes.setdefault(tag["program"], []).append(size)
    return scopes


def fewest_connected_requests(doc):
    """The fewest requests a 4002-byte connection allows: filled symbol list pages; the template
    attribute requests (18 bytes each way in, 34-byte replies) packed into Multiple Service
    Packets; the definitions' bytes packed into as few replies as they fill (each embedded reply
    costs its 4-byte header and a 2-byte offset, each packet 6 bytes); and the session's five
    (RegisterSession, presence check, Large Forward Open, Forward Close, UnRegisterSession)."""
    symbol = sum(fewest_symbol_pages(sizes, CONNECTED_REPLY_DATA)
                 for sizes in symbol_scopes(doc).values())
    n = len(doc["templates"])
    per_packet = (CONNECTION_MESSAGE - 6) // (2 + 34)
    attributes = math.ceil(n / per_packet) if n else 0
    definition_bytes = sum(2 + 4 + max(0, t["definitionWords"] * 4 - 20) for t in doc["templates"])
    definitions = math.ceil(definition_bytes / (CONNECTION_MESSAGE - 6)) if n else 0
    return 5 + symbol + attributes + definitions, symbol, attributes, definitions


def count_requests(log_path, start):
    """Requests the simulator logged (--verbose) from byte `start` of its log on."""
    with open(log_path, encoding="utf-8", errors="replace") as f:
        f.seek(start)
        return sum(1 for line in f if line.startswith("request "))


def ensure_peer(prefix):
    """st-ethernet-ip, pinned, installed with npm under `prefix` (as the interop test does)."""
    package = os.path.join(prefix, "node_modules", "st-ethernet-ip", "package.json")
    try:
        with open(package, encoding="utf-8") as f:
            if json.load(f).get("version") == PEER_VERSION:
                return True
    except OSError:
        pass
    os.makedirs(prefix, exist_ok=True)
    result = subprocess.run(["npm", "install", "--prefix", prefix, "--no-audit", "--no-fund",
                             "--no-save", f"st-ethernet-ip@{PEER_VERSION}"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        print(f"peer: npm install failed: {result.stderr.strip()[:200]}")
        return False
    return True


def round_trips(fetch, sim, build, peer):
    print(f"round trips: varnex-sim --controller (from {ROUND_TRIP_SPEC}) "
          f"--delay {ROUND_TRIP_DELAY_MS}")
    here = os.path.dirname(os.path.abspath(__file__))
    with tempfile.TemporaryDirectory() as tmp:
        controller = os.path.join(tmp, "controller.json")
        subprocess.run([sys.executable, os.path.join(here, "make_controller.py"), controller],
                       check=True)
        log_path = os.path.join(tmp, "sim.log")
        with open(log_path, "w", encoding="utf-8") as log:
            sim_proc, port = start_simulator(
                sim, None, ("--delay", str(ROUND_TRIP_DELAY_MS), "--verbose"), log,
                ["--controller", controller])
        try:
            # Timed as a listing (CSV, one row per tag): the 42 MB JSON document of the trees
            # costs about half a second of writing that has nothing to do with round trips.
            results = {}
            for name, extra in (("unconnected", ()), ("connected", ("--connected",))):
                out_path = os.path.join(tmp, name + ".csv")
                start = os.path.getsize(log_path)
                wall, cpu, _, code = run_fetch(fetch, port, out_path, extra, "csv")
                if code != 0:
                    sys.exit(f"{name}: varnex-fetch exited with {code}")
                time.sleep(0.2)  # the simulator's last log lines
                sent = count_requests(log_path, start)
                with open(out_path, "rb") as f:
                    listing = f.read()
                results[name] = (wall, sent, listing)
                print(f"  varnex-fetch {name} (--format csv): wall {wall:.2f} s, "
                      f"cpu {cpu:.2f} s, {sent} requests")
            same = results["connected"][2] == results["unconnected"][2]
            # Once more as JSON, connected, for the templates' sizes (and its own time).
            out_path = os.path.join(tmp, "connected.json")
            wall_json, _, _, code = run_fetch(fetch, port, out_path, ("--connected",))
            if code != 0:
                sys.exit(f"connected json: varnex-fetch exited with {code}")
            with open(out_path, encoding="utf-8") as f:
                doc = json.load(f)
            print(f"  varnex-fetch connected (--format json, {os.path.getsize(out_path) / 1e6:.1f} "
                  f"MB written): wall {wall_json:.2f} s")
            tags = doc["tagList"]
            program_tags = sum(1 for t in tags if t["program"])
            used = len(doc["templates"])
            print(f"  controller: {len(tags) - program_tags} controller-scope and {program_tags} "
                  f"program-scope symbols, {used} structure templates reached from the tags; "
                  f"connected listing {'identical' if same else 'DIFFERENT'}")
            fewest, symbol, attributes, definitions = fewest_connected_requests(doc)
            wall_u, sent_u, _ = results["unconnected"]
            wall_c, sent_c, _ = results["connected"]
            print(f"  fewest a 4002-byte connection allows: {fewest} (5 session, {symbol} symbol "
                  f"list pages, {attributes} template attribute packets, {definitions} "
                  f"definition packets); sent {sent_c} ({100.0 * (sent_c - fewest) / fewest:+.1f}%)")
            print(f"  connected {wall_c:.2f} s (target <= {TARGET_CONNECTED_WALL_S} s), "
                  f"{wall_u / wall_c:.1f} times faster than unconnected, "
                  f"{sent_u / sent_c:.1f} times fewer requests")
            # Remembered collections: the first --reuse run reads the table (connected) and
            # remembers it, the second finds the same identity and version and prints it at once.
            cache = os.path.join(tmp, "cache")
            reuse_args = ("--connected", "--reuse", "--cache-dir", cache)
            for run in ("first", "second"):
                out_path = os.path.join(tmp, f"reuse-{run}.csv")
                start = os.path.getsize(log_path)
                wall, cpu, _, code = run_fetch(fetch, port, out_path, reuse_args, "csv")
                if code != 0:
                    sys.exit(f"reuse {run}: varnex-fetch exited with {code}")
                time.sleep(0.2)
                sent = count_requests(log_path, start)
                with open(out_path, "rb") as f:
                    listing = f.read()
                print(f"  varnex-fetch --connected --reuse, {run} run (--format csv): wall "
                      f"{wall * 1000:.0f} ms, cpu {cpu * 1000:.0f} ms, {sent} requests; listing "
                      f"{'identical' if listing == results['connected'][2] else 'DIFFERENT'}"
                      + (f" (target: at most 5 requests, under {TARGET_REUSE_WALL_MS} ms)"
                         if run == "second" else ""))
            if peer:
                prefix = os.path.abspath(os.path.join(build, "sim-interop"))
                script = os.path.join(here, "peer_list.js")
                if ensure_peer(prefix):
                    start = os.path.getsize(log_path)
                    begin = time.monotonic()
                    result = subprocess.run(["node", script, prefix, str(port)],
                                            capture_output=True, text=True, timeout=600)
                    wall = time.monotonic() - begin
                    time.sleep(0.2)
                    sent = count_requests(log_path, start)
                    print(f"  st-ethernet-ip {PEER_VERSION} connected: wall {wall:.2f} s "
                          f"(node start-up included), {sent} requests; "
                          f"{result.stdout.strip() or result.stderr.strip()[:200]}")
        finally:
            sim_proc.terminate()
            sim_proc.wait(timeout=10)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(here, "..", "..", "build", "release"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--spec", default=DEFAULT_SPEC)
    parser.add_argument("--no-round-trips", action="store_true",
                        help="skip the round-trip section (unconnected and --connected, delayed)")
    parser.add_argument("--only-round-trips", action="store_true")
    parser.add_argument("--peer", action="store_true",
                        help="also time st-ethernet-ip (npm) in the round-trip section")
    args = parser.parse_args()
    fetch = os.path.join(args.build, "src", "cli", "varnex-fetch")
    sim = os.path.join(args.build, "sim", "varnex-sim")
    for program in (fetch, sim):
        if not os.access(program, os.X_OK):
            sys.exit(f"{program} is not built (cmake --build --preset release)")

    if args.only_round_trips:
        round_trips(fetch, sim, args.build, args.peer)
        return 0
    sim_proc, port = start_simulator(sim, args.spec)
    try:
        with tempfile.TemporaryDirectory() as tmp:
            out_path = os.path.join(tmp, "result.json")
            runs = []
            for i in range(args.runs):
                wall, cpu, peak_kib, code = run_fetch(fetch, port, out_path)
                if code != 0:
                    sys.exit(f"run {i + 1}: varnex-fetch exited with {code}")
                runs.append((wall, cpu, peak_kib))
                print(f"run {i + 1}: wall {wall:.3f} s, cpu {cpu:.3f} s, "
                      f"peak {peak_kib / 1024:.1f} MiB")
            with open(out_path, encoding="utf-8") as f:
                doc = json.load(f)
            size = os.path.getsize(out_path)
    finally:
        sim_proc.terminate()
        sim_proc.wait(timeout=10)

    tags = doc["tagList"]
    program_tags = sum(1 for t in tags if t["program"])
    sent = requests_sent(doc["status"])
    fewest, symbol, templates, definition = fewest_requests(doc)
    wall = statistics.median(r[0] for r in runs)
    cpu = statistics.median(r[1] for r in runs)
    peak = max(r[2] for r in runs) / 1024
    print(f"controller: {len(tags) - program_tags} controller-scope symbols, {program_tags} "
          f"program-scope symbols, {len(doc['templates'])} templates; JSON {size / 1e6:.1f} MB")
    print(f"requests sent: {sent}; fewest the {REPLY_DATA}-byte replies allow: {fewest} "
          f"(3 session, {symbol} symbol list pages, {templates} template attributes, "
          f"{definition} definition pages)")
    print(f"median wall {wall:.3f} s (target < {TARGET_WALL_S} s), median cpu {cpu:.3f} s, "
          f"peak {peak:.1f} MiB (target < {TARGET_PEAK_MIB} MiB)")
    if not args.no_round_trips:
        round_trips(fetch, sim, args.build, args.peer)
    return 0


if __name__ == "__main__":
    sys.exit(main())
