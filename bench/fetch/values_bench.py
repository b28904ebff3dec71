#!/usr/bin/env python3
"""All values of the round-trip benchmark's controller (make_controller.py: 22,010 symbols),
read over a 4002-byte connection from a simulator that answers every request 10 ms late, beside
pycomm3 reading the same tags (its read of a list of tags) in the same run.

Prints for varnex-fetch the requests the values took against the fewest their bytes allow, the
wall time of whole processes with and without --values (their difference is the values' time),
with four requests in flight (an opt-in) and with one at a time, the default (whose output
must match),
and for pycomm3 the time of one read of every tag after it listed them itself (its listing is
not timed). pycomm3 is taken from its source archive, unpacked into a temporary folder (it is
plain Python): --pycomm3 ARCHIVE or the environment variable VARNEX_PYCOMM3.

    python3 bench/fetch/values_bench.py [--build build/release] [--runs 3] [--pycomm3 ARCHIVE]

With --memory it measures memory instead: the peak resident memory of whole varnex-fetch
processes (connected, JSON output) without --values and with --values, on the controller above
and on a simulated controller of large nested structures (varnex-sim --generate
tags=1000,programs=1,programTags=10), the simulator answering at once; and the bytes of the
values read (the sum of the sizes of the tags that got a value, from the JSON output's tag list
and templates). --before FETCH runs another varnex-fetch build as well (with --values), to set
figures beside those of an earlier way of holding values; its output must be the same.

    python3 bench/fetch/values_bench.py --memory [--build build/release] [--runs 3]
        [--before OTHER/varnex-fetch]
"""
import argparse
import hashlib
import os
import re
import statistics
import subprocess
import sys
import tarfile
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from fetch_bench import start_simulator  # noqa: E402

DELAY_MS = 10
TARGET_SPEEDUP = 2.0
WITHIN = 0.10  # requests at most this far above the fewest

PEER_SCRIPT = r"""
import sys, time, json
sys.path.insert(0, sys.argv[1])
from pycomm3 import LogixDriver
with LogixDriver("127.0.0.1:%s/1,0" % sys.argv[2]) as plc:
    names = [n for n, t in plc.tags.items()]
    start = time.monotonic()
    results = plc.read(*names)
    wall = time.monotonic() - start
    errors = sum(1 for r in results if r.error)
print(json.dumps({"tags": len(names), "errors": errors, "wall": wall}))
"""


def run_fetch(fetch, port, extra):
    start = time.monotonic()
    proc = subprocess.run([fetch, "--connected", "--format", "csv", "--port", str(port), *extra,
                           "127.0.0.1"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    wall = time.monotonic() - start
    stderr = proc.stderr.decode("utf-8", "replace")
    if proc.returncode != 0:
        sys.exit(f"varnex-fetch exited with {proc.returncode}: {stderr[-400:]}")
    return wall, stderr, hashlib.sha256(proc.stdout).hexdigest()


ATOMIC_SIZES = {0xC1: 1, 0xC2: 1, 0xC3: 2, 0xC4: 4, 0xC5: 8, 0xC6: 1, 0xC7: 2, 0xC8: 4,
                0xC9: 8, 0xCA: 4, 0xCB: 8, 0xD3: 4}


def value_bytes(listing):
    """The bytes of the values a JSON output holds: each tag with a value that is not an error,
    its elements times its type's size (the structure's size from the templates)."""
    sizes = {t["instanceId"]: t["structureSize"] for t in listing["templates"]}
    total = 0
    for tag in listing["tagList"]:
        value = tag.get("value")
        if value is None or (isinstance(value, dict) and set(value) == {"error"}):
            continue
        code = tag["typeWord"] & 0x0FFF
        size = sizes.get(code, 0) if tag["typeWord"] & 0x8000 else ATOMIC_SIZES.get(code, 0)
        elements = 1
        for d in tag["dimensions"]:
            elements *= d if d > 0 else 1
        total += elements * size
    return total


def peak_fetch(fetch, port, extra):
    """One connected collection written as JSON: (peak resident KiB, output bytes). The peak is
    GNU time's (/usr/bin/time): a child forked from this Python process would count the pages it
    shares with it before its exec."""
    with tempfile.TemporaryFile() as out, tempfile.NamedTemporaryFile("r") as peak:
        proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak.name, fetch, "--connected",
                               "--format", "json", "-q", "--port", str(port), *extra,
                               "127.0.0.1"], stdout=out, stderr=subprocess.DEVNULL)
        if proc.returncode != 0:
            sys.exit(f"{fetch} {' '.join(extra)} failed")
        out.seek(0)
        return int(peak.read().split()[-1]), out.read()


def memory(args, fetch, sim):
    with tempfile.TemporaryDirectory() as tmp:
        controller = os.path.join(tmp, "controller.json")
        subprocess.run([sys.executable, os.path.join(HERE, "make_controller.py"), controller],
                       check=True)
        models = [("22,010-symbol controller (make_controller.py)", ["--controller", controller]),
                  ("large nested structures (--generate tags=1000,programs=1,programTags=10)",
                   ["--generate", "tags=1000,programs=1,programTags=10"])]
        print(f"load average at the start: {os.getloadavg()[0]:.1f}")
        for title, source in models:
            proc, port = start_simulator(sim, None, [], stderr=subprocess.DEVNULL, source=source)
            try:
                without, with_values, before = [], [], []
                output = None
                for _ in range(args.runs):
                    without.append(peak_fetch(fetch, port, [])[0])
                    peak, output = peak_fetch(fetch, port, ["--values"])
                    with_values.append(peak)
                    if args.before:
                        peak, theirs = peak_fetch(args.before, port, ["--values"])
                        before.append(peak)
                        if theirs != output:
                            sys.exit(f"{args.before} printed other values than {fetch}")
            finally:
                proc.kill()
                proc.wait()
            read = value_bytes(__import__("json").loads(output))
            mib = lambda kib: f"{min(kib) / 1024:.1f} to {max(kib) / 1024:.1f} MiB"  # noqa: E731
            print(f"\n{title}, simulator answering at once, {args.runs} runs")
            print(f"  values read: {read / 1e6:.2f} MB; JSON output {len(output) / 1e6:.1f} MB")
            print(f"  peak RSS without --values: {mib(without)}")
            if before:
                print(f"  peak RSS with --values, {args.before}: {mib(before)}")
            print(f"  peak RSS with --values: {mib(with_values)}")
            listing = min(without) * 1024
            print(f"  with values against without: {min(with_values) / min(without):.2f} times; "
                  f"above the listing's peak: {(min(with_values) * 1024 - listing) / 1e6:.1f} MB "
                  f"(twice the values read: {2 * read / 1e6:.1f} MB)")
    print(f"load average at the end: {os.getloadavg()[0]:.1f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--pycomm3", default=os.environ.get("VARNEX_PYCOMM3"))
    parser.add_argument("--memory", action="store_true")
    parser.add_argument("--before")
    args = parser.parse_args()
    fetch = os.path.join(args.build, "src/cli/varnex-fetch")
    sim = os.path.join(args.build, "sim/varnex-sim")
    if args.memory:
        memory(args, fetch, sim)
        return

    with tempfile.TemporaryDirectory() as tmp:
        controller = os.path.join(tmp, "controller.json")
        subprocess.run([sys.executable, os.path.join(HERE, "make_controller.py"), controller],
                       check=True)
        peer = None
        if args.pycomm3:
            with tarfile.open(args.pycomm3) as archive:
                archive.extractall(tmp)
            roots = [d for d in os.listdir(tmp) if d.startswith("pycomm3-")]
            peer = os.path.join(tmp, roots[0]) if roots else None
        proc, port = start_simulator(sim, None, ["--delay", str(DELAY_MS)],
                                     stderr=subprocess.DEVNULL,
                                     source=["--controller", controller])
        try:
            listing, values, serial, peer_walls = [], [], [], []
            planned = fewest = sent = tags = failed = None
            peer_tags = peer_errors = None
            for run in range(args.runs):
                wall, _, _ = run_fetch(fetch, port, [])
                listing.append(wall)
                wall, status, output = run_fetch(fetch, port, ["--values", "--in-flight", "4"])
                values.append(wall)
                # The same values with one request awaited at a time: the same output, slower.
                wall, _, one_by_one = run_fetch(fetch, port, ["--values", "--in-flight", "1"])
                serial.append(wall)
                if one_by_one != output:
                    sys.exit("--in-flight 1 printed other values than --in-flight 4")
                m = re.search(r"Fetch tag values: (\d+) requests planned, the fewest the bytes "
                              r"allow (\d+)", status)
                done = re.search(r"Fetch tag values complete: (\d+) tags, (\d+) without a value, "
                                 r"(\d+) requests", status)
                if not m or not done:
                    sys.exit("no values status lines:\n" + status[-600:])
                planned, fewest = int(m.group(1)), int(m.group(2))
                tags, failed, sent = int(done.group(1)), int(done.group(2)), int(done.group(3))
                if peer:
                    out = subprocess.run([sys.executable, "-c", PEER_SCRIPT, peer, str(port)],
                                         capture_output=True, text=True, timeout=1800)
                    if out.returncode != 0:
                        sys.exit("pycomm3 failed: " + out.stderr[-600:])
                    figures = __import__("json").loads(out.stdout.strip().splitlines()[-1])
                    peer_walls.append(figures["wall"])
                    peer_tags, peer_errors = figures["tags"], figures["errors"]
                print(f"run {run + 1}: listing {listing[-1]:.2f} s, with values {values[-1]:.2f} s"
                      f" (one request at a time {serial[-1]:.2f} s)"
                      + (f", pycomm3 read {peer_walls[-1]:.2f} s" if peer else ""), flush=True)
        finally:
            proc.kill()
            proc.wait()

    own = [v - l for v, l in zip(values, listing)]
    own_serial = [v - l for v, l in zip(serial, listing)]
    print(f"\nvalues of {tags} tags ({failed} without a value), connected, {DELAY_MS} ms a request")
    print(f"  requests: {sent} sent, {planned} planned, fewest the bytes allow {fewest} "
          f"({(sent / fewest - 1) * 100:.1f}% above; target within {WITHIN * 100:.0f}%)")
    print(f"  varnex-fetch --values: {min(values):.2f} to {max(values):.2f} s whole process, "
          f"listing alone {min(listing):.2f} to {max(listing):.2f} s: values "
          f"{min(own):.2f} to {max(own):.2f} s (median {statistics.median(own):.2f})")
    print(f"  the same with --in-flight 1 (one request at a time): values {min(own_serial):.2f} to "
          f"{max(own_serial):.2f} s (median {statistics.median(own_serial):.2f}), same output")
    if peer_walls:
        print(f"  pycomm3 read of {peer_tags} tags ({peer_errors} errors): "
              f"{min(peer_walls):.2f} to {max(peer_walls):.2f} s "
              f"(median {statistics.median(peer_walls):.2f})")
        print(f"  faster: {statistics.median(peer_walls) / statistics.median(own):.1f} times "
              f"(target at least {TARGET_SPEEDUP:.0f})")


if __name__ == "__main__":
    main()
