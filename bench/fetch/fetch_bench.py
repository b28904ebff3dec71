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


def start_simulator(sim, spec):
    proc = subprocess.Popen([sim, "--generate", spec, "--listen", "127.0.0.1:0"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 120
    line = proc.stdout.readline()
    match = re.match(r"listening on 127\.0\.0\.1:(\d+)", line)
    if not match or time.monotonic() > deadline:
        proc.kill()
        sys.exit(f"the simulator did not start: {line!r} {proc.stderr.read()!r}")
    return proc, int(match.group(1))


def run_fetch(fetch, port, out_path):
    """One collection; returns (wall s, cpu s, peak KiB, exit code)."""
    with open(out_path, "wb") as out:
        start = time.monotonic()
        proc = subprocess.Popen([fetch, "--format", "json", "-q", "--port", str(port), "127.0.0.1"],
                                stdout=out, stderr=subprocess.PIPE)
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
    # The controller scope, and each program named by a marker, is read even when empty.
    scopes = {"": []}
    for tag in doc["tagList"]:
        if tag["program"] == "" and tag["typeWord"] & 0x1000 and tag["name"].startswith("Program:"):
            scopes.setdefault(tag["name"][len("Program:"):], [])
    for tag in doc["tagList"]:
        # Instance (4), name (2 + bytes), type (2), dimensions (12).
        size = 4 + 2 + len(tag["name"].encode("utf-8")) + 2 + 12
        scopes.setdefault(tag["program"], []).append(size)
    symbol = sum(fewest_symbol_pages(sizes, REPLY_DATA) for sizes in scopes.values())
    templates = len(doc["templates"])
    definition = sum(max(1, math.ceil((t["definitionWords"] * 4 - 20) / REPLY_DATA))
                     for t in doc["templates"])
    return 3 + symbol + templates + definition, symbol, templates, definition


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(here, "..", "..", "build", "release"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--spec", default=DEFAULT_SPEC)
    args = parser.parse_args()
    fetch = os.path.join(args.build, "src", "cli", "varnex-fetch")
    sim = os.path.join(args.build, "sim", "varnex-sim")
    for program in (fetch, sim):
        if not os.access(program, os.X_OK):
            sys.exit(f"{program} is not built (cmake --build --preset release)")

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
    return 0


if __name__ == "__main__":
    sys.exit(main())
