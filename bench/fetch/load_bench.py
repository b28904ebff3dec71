#!/usr/bin/env python3
"""The round-trip benchmark's controller (make_controller.py: 22,010 symbols) served under a
controller model of the simulator, --comm-slice (one message processor for all connections,
serving in the communication share of every period) or --delay (every reply late by the same
time, no shared processor), for varnex-fetch and pycomm3 alike:

- varnex-fetch's cold connected listing with each --connections N asked (default 1, 2, 4),
- its values phase (the run with --values less the listing of the same N) with --in-flight 1
  (the default) for each N, and with --in-flight 4 (the opt-in) over one connection; every
  output must match the one of one connection,
- pycomm3 (tests/peers/pycomm3) opening the controller (its own listing of tags and types) and
  reading every tag it listed.

    python3 bench/fetch/load_bench.py [--build build/release] [--runs 2] \
        [--model comm-slice:10:1:0.5 | --model delay:10] [--connections 1,2,4]
"""
import argparse
import hashlib
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
from fetch_bench import start_simulator  # noqa: E402

PEER = os.path.join(ROOT, "tests", "peers", "pycomm3")

PEER_SCRIPT = r"""
import sys, time, json
sys.path.insert(0, sys.argv[1])
from pycomm3 import LogixDriver
start = time.monotonic()
with LogixDriver("127.0.0.1:%s/1,0" % sys.argv[2]) as plc:
    listed = time.monotonic() - start
    names = [n for n, t in plc.tags.items()]
    start = time.monotonic()
    results = plc.read(*names)
    read = time.monotonic() - start
    errors = sum(1 for r in results if r.error)
print(json.dumps({"tags": len(names), "errors": errors, "listing": listed, "read": read}))
"""


def run_fetch(fetch, port, extra):
    start = time.monotonic()
    proc = subprocess.run([fetch, "--connected", "--format", "csv", "-q", "--port", str(port),
                           *extra, "127.0.0.1"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    wall = time.monotonic() - start
    if proc.returncode != 0:
        sys.exit(f"varnex-fetch exited with {proc.returncode}: {proc.stderr.decode()[-400:]}")
    return wall, hashlib.sha256(proc.stdout).hexdigest()


def spread(values):
    return (f"{min(values):.2f} to {max(values):.2f} s (median {statistics.median(values):.2f})"
            if len(values) > 1 else f"{values[0]:.2f} s")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--runs", type=int, default=2)
    parser.add_argument("--model", default="comm-slice:10:1:0.5",
                        help="comm-slice:PERIOD:WINDOW:SERVICE or delay:MS")
    parser.add_argument("--no-peer", action="store_true")
    parser.add_argument("--connections", default="1,2,4",
                        help="the connection counts measured, comma separated (1 comes first)")
    args = parser.parse_args()
    counts = sorted({int(n) for n in args.connections.split(",")} | {1})
    fetch = os.path.join(args.build, "src/cli/varnex-fetch")
    sim = os.path.join(args.build, "sim/varnex-sim")
    kind, _, value = args.model.partition(":")
    if kind == "comm-slice":
        model = ["--comm-slice", value]
    elif kind == "delay":
        model = ["--delay", value]
    else:
        sys.exit("--model: comm-slice:P:W:S or delay:MS")

    with tempfile.TemporaryDirectory() as tmp:
        controller = os.path.join(tmp, "controller.json")
        subprocess.run([sys.executable, os.path.join(HERE, "make_controller.py"), controller],
                       check=True, stdout=subprocess.DEVNULL)
        proc, port = start_simulator(sim, None, model, stderr=subprocess.DEVNULL,
                                     source=["--controller", controller])
        listing = {n: [] for n in counts}
        values = {n: [] for n in counts}
        four, peer_list, peer_read = [], [], []
        peer_tags = peer_errors = None
        try:
            for run in range(args.runs):
                line = f"run {run + 1}:"
                outputs = {}
                for n in counts:
                    more = [] if n == 1 else ["--connections", str(n)]
                    wall, listed = run_fetch(fetch, port, more)
                    listing[n].append(wall)
                    wall, outputs[n] = run_fetch(fetch, port, ["--values", *more])
                    values[n].append(wall - listing[n][-1])
                    if n > 1 and (listed != listed_one or outputs[n] != outputs[1]):
                        sys.exit(f"--connections {n} printed another result than one connection")
                    if n == 1:
                        listed_one = listed
                    line += f" [{n}] listing {listing[n][-1]:.2f} s, values {values[n][-1]:.2f} s;"
                wall, out4 = run_fetch(fetch, port, ["--values", "--in-flight", "4"])
                four.append(wall - listing[1][-1])
                if outputs[1] != out4:
                    sys.exit("--in-flight 4 printed other values than --in-flight 1")
                line += f" in-flight 4 values {four[-1]:.2f} s"
                if not args.no_peer:
                    out = subprocess.run([sys.executable, "-c", PEER_SCRIPT, PEER, str(port)],
                                         capture_output=True, text=True, timeout=1800)
                    if out.returncode != 0:
                        sys.exit("pycomm3 failed: " + out.stderr[-600:])
                    figures = json.loads(out.stdout.strip().splitlines()[-1])
                    peer_list.append(figures["listing"])
                    peer_read.append(figures["read"])
                    peer_tags, peer_errors = figures["tags"], figures["errors"]
                    line += f", pycomm3 listing {peer_list[-1]:.2f} s, read {peer_read[-1]:.2f} s"
                print(line, flush=True)
        finally:
            proc.kill()
            proc.wait()

    print(f"\nmodel: varnex-sim {' '.join(model)}, the 22,010-symbol controller, {args.runs} runs")
    for n in counts:
        print(f"  --connections {n}: cold connected listing {spread(listing[n])}; "
              f"values phase (--in-flight 1) {spread(values[n])}")
    print(f"  one connection, values phase --in-flight 4 (opt-in): {spread(four)}")
    if peer_list:
        print(f"  pycomm3 listing: {spread(peer_list)}; reading {peer_tags} tags "
              f"({peer_errors} errors): {spread(peer_read)}")


if __name__ == "__main__":
    main()
