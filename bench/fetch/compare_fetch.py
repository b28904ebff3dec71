#!/usr/bin/env python3
"""Two builds of varnex-fetch side by side: the loopback listing of the 22,010-symbol controller of
make_controller.py, served by one varnex-sim (of the first build) without delay. Each build lists
it as CSV, unconnected and with --connected, several times, alternating between the builds; for
each run the whole process's wall time, CPU time (user + system) and peak resident memory are
printed, then the medians. Both builds' listings are compared byte for byte.

    python3 bench/fetch/compare_fetch.py NEW_BUILD OLD_BUILD [--runs 5]
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time


def start_simulator(sim, controller):
    proc = subprocess.Popen([sim, "--controller", controller, "--listen", "127.0.0.1:0"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = proc.stdout.readline()
    match = re.match(r"listening on 127\.0\.0\.1:(\d+)", line)
    if not match:
        proc.kill()
        sys.exit(f"the simulator did not start: {line!r}")
    return proc, int(match.group(1))


def run_fetch(fetch, port, out_path, extra):
    with open(out_path, "wb") as out:
        start = time.monotonic()
        proc = subprocess.Popen([fetch, "--format", "csv", "-q", "--port", str(port), *extra,
                                 "127.0.0.1"], stdout=out, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.monotonic() - start
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0, status


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("new")
    parser.add_argument("old")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    here = os.path.dirname(os.path.abspath(__file__))
    builds = {"new": args.new, "old": args.old}
    with tempfile.TemporaryDirectory() as tmp:
        controller = os.path.join(tmp, "controller.json")
        subprocess.run([sys.executable, os.path.join(here, "make_controller.py"), controller],
                       check=True)
        sim, port = start_simulator(os.path.join(args.new, "sim", "varnex-sim"), controller)
        try:
            for mode, extra in (("unconnected", []), ("--connected", ["--connected"])):
                figures = {name: [] for name in builds}
                outputs = {}
                for run in range(args.runs):
                    for name, build in builds.items():
                        out = os.path.join(tmp, f"{name}.csv")
                        wall, cpu, peak, status = run_fetch(
                            os.path.join(build, "src", "cli", "varnex-fetch"), port, out, extra)
                        if status != 0:
                            sys.exit(f"{name} {mode}: exit status {status}")
                        with open(out, "rb") as f:
                            data = f.read()
                        outputs.setdefault(name, data)
                        if data != outputs[name]:
                            sys.exit(f"{name} {mode}: the listing changed between runs")
                        figures[name].append((wall, cpu, peak))
                        print(f"{mode:12} {name}: wall {wall:.3f} s, cpu {cpu:.3f} s, "
                              f"peak {peak:.1f} MiB")
                if outputs["new"] != outputs["old"]:
                    sys.exit(f"{mode}: the two builds list different bytes")
                rows = outputs["new"].count(b"\n")
                for name in builds:
                    walls, cpus, peaks = zip(*figures[name])
                    print(f"{mode:12} {name} medians: wall {statistics.median(walls):.3f} s "
                          f"({min(walls):.3f} to {max(walls):.3f}), cpu "
                          f"{statistics.median(cpus):.3f} s, peak "
                          f"{statistics.median(peaks):.1f} MiB ({rows} CSV lines, identical)")
        finally:
            sim.terminate()
            sim.wait()


if __name__ == "__main__":
    main()
