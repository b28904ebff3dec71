#!/usr/bin/env python3
"""Benchmark of reading a large project export: `varnex-fetch --l5x` against the same controller
listed from the simulator serving that export on loopback.

Generates the export (make_l5x.py: 100,000 tags, 1,000 data types by default), then prints for
a few runs of `varnex-fetch --l5x FILE --format csv` (or --format FORMAT) the wall time, the CPU time and the peak
resident memory against the file's size; then starts `varnex-sim --l5x FILE` on 127.0.0.1 and
prints the same figures for `varnex-fetch` collecting it, unconnected and with
--connected (the simulator's own start, reading the file, is not counted). The window opening the
export (bench/app's varnex_open_export_bench, offscreen) is measured the same way, with the
window's own figure of the opening, with the Tags tree's first level expanded and without, and
beside it the window opening a tiny export (what Qt takes before any data); the window also prints
its resident memory once opened, split into private pages and pages of mapped files (the
libraries' code, shared with other programs). Peak memory is the maximum resident set size that
/usr/bin/time -v reports (the kernel's figure for the child when /usr/bin/time is missing).

    python3 bench/l5x/l5x_bench.py [--build build/release] [--runs 3] [--tags N] [--types N]
                                   [--format csv|json|paths|text]
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


TIME = "/usr/bin/time"


def run(argv, out_path):
    """(wall s, cpu s, peak MiB, exit code) of one run with stdout in out_path."""
    timed = os.access(TIME, os.X_OK)
    err_path = out_path + ".time"
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        start = time.monotonic()
        proc = subprocess.Popen(([TIME, "-v"] if timed else []) + argv, stdout=out,
                                stderr=err if timed else subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.monotonic() - start
    peak = usage.ru_maxrss / 1024
    if timed:
        with open(err_path, encoding="utf-8", errors="replace") as err:
            match = re.search(r"Maximum resident set size \(kbytes\): (\d+)", err.read())
        if match:
            peak = int(match.group(1)) / 1024
    return wall, usage.ru_utime + usage.ru_stime, peak, os.waitstatus_to_exitcode(status)


def report(label, runs, file_mib=None):
    walls = [r[0] for r in runs]
    peaks = [r[2] for r in runs]
    line = (f"{label}: wall median {statistics.median(walls):.2f} s (runs: "
            + ", ".join(f"{w:.2f}" for w in walls) + f"), cpu median "
            f"{statistics.median([r[1] for r in runs]):.2f} s, peak {max(peaks):.0f} MiB")
    if file_mib:
        line += f" = {max(peaks) / file_mib:.2f} x the file"
    print(line, flush=True)
    if any(r[3] != 0 for r in runs):
        sys.exit(f"{label}: exit codes {[r[3] for r in runs]}")
    return statistics.median(walls), max(peaks)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--tags", type=int, default=100000)
    parser.add_argument("--types", type=int, default=1000)
    # csv: the listing itself (a small output); json writes both trees in full, element by element.
    parser.add_argument("--format", default="csv", choices=["csv", "json", "paths", "text"])
    args = parser.parse_args()
    fetch = os.path.join(args.build, "src/cli/varnex-fetch")
    sim = os.path.join(args.build, "sim/varnex-sim")
    with tempfile.TemporaryDirectory() as tmp:
        export = os.path.join(tmp, "bench.L5X")
        subprocess.run([sys.executable, os.path.join(HERE, "make_l5x.py"), export, "--tags",
                        str(args.tags), "--types", str(args.types)], check=True)
        file_mib = os.path.getsize(export) / 2**20
        print(f"export: {args.tags} tags, {args.types} data types, {file_mib:.1f} MiB", flush=True)
        out = os.path.join(tmp, "out." + args.format)
        file_runs = [run([fetch, "--l5x", export, "--format", args.format, "-q"], out)
                     for _ in range(args.runs)]
        file_wall, file_peak = report("varnex-fetch --l5x", file_runs, file_mib)
        print(f"  output {os.path.getsize(out) / 2**20:.1f} MiB", flush=True)

        window = os.path.join(args.build, "bench/app/varnex_open_export_bench")
        if os.access(window, os.X_OK):
            tiny = os.path.join(tmp, "tiny.L5X")
            subprocess.run([sys.executable, os.path.join(HERE, "make_l5x.py"), tiny, "--tags", "10",
                            "--types", "2"], check=True)
            env_out = os.path.join(tmp, "window.out")
            base = []
            for _ in range(args.runs):
                base.append(run([window, tiny], env_out))
                with open(env_out, encoding="utf-8") as f:
                    print("  " + f.read().strip().replace("\n", "\n  "), flush=True)
            report("window opening a 10-tag export (Qt's own)", base)
            window_runs = []
            for _ in range(args.runs):
                window_runs.append(run([window, export], env_out))
                with open(env_out, encoding="utf-8") as f:
                    print("  " + f.read().strip().replace("\n", "\n  "), flush=True)
            report("window opening the export", window_runs, file_mib)
            collapsed_runs = []
            for _ in range(args.runs):
                collapsed_runs.append(run([window, export, "--collapsed"], env_out))
                with open(env_out, encoding="utf-8") as f:
                    print("  " + f.read().strip().replace("\n", "\n  "), flush=True)
            report("window opening the export, Tags tree not expanded", collapsed_runs, file_mib)

        start = time.monotonic()
        proc = subprocess.Popen([sim, "--l5x", export, "--listen", "127.0.0.1:0"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = proc.stdout.readline()
        match = re.match(r"listening on 127\.0\.0\.1:(\d+)", line)
        if not match:
            proc.kill()
            sys.exit(f"the simulator did not start: {line!r}")
        print(f"varnex-sim --l5x: listening after {time.monotonic() - start:.2f} s", flush=True)
        port = match.group(1)
        try:
            loop_runs = [run([fetch, "--format", args.format, "-q", "--port", port, "127.0.0.1"], out)
                         for _ in range(args.runs)]
            loop_wall, _ = report("varnex-fetch from the simulator on loopback", loop_runs)
            conn_runs = [run([fetch, "--format", args.format, "-q", "--connected", "--port", port,
                              "127.0.0.1"], out) for _ in range(args.runs)]
            conn_wall, _ = report("varnex-fetch --connected from the simulator", conn_runs)
        finally:
            proc.terminate()
            proc.wait(timeout=30)
        print(f"target: faster than the loopback listing: {file_wall:.2f} s against "
              f"{loop_wall:.2f} s ({loop_wall / file_wall:.1f} x) and {conn_wall:.2f} s connected; "
              f"memory under 3 x the file: {file_peak / file_mib:.2f} x")


if __name__ == "__main__":
    main()
