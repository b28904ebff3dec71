#!/usr/bin/env python3
"""Whole-process figures of the tag imports beside the JSON writer's, for the 22,010-symbol
controller of make_controller.py: varnex-sim serves it (no delay) on 127.0.0.1 and
`varnex-fetch --connected --format F` writes each form to a file. For each form it prints the
median wall and CPU time of the whole process, its peak resident memory and the bytes written;
the collection is the same for every form, so the differences are the writers'.

    python3 bench/fetch/imports_bench.py [--build build/release] [--runs 5]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fetch_bench import run_fetch, start_simulator  # noqa: E402

FORMATS = ("csv", "json", "nodeset", "kepware", "ignition")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(here, "..", "..", "build", "release"))
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    fetch = os.path.join(args.build, "src", "cli", "varnex-fetch")
    sim = os.path.join(args.build, "sim", "varnex-sim")
    with tempfile.TemporaryDirectory() as tmp:
        controller = os.path.join(tmp, "controller.json")
        subprocess.run([sys.executable, os.path.join(here, "make_controller.py"), controller],
                       check=True)
        proc, port = start_simulator(sim, None, (), subprocess.DEVNULL,
                                     ["--controller", controller])
        try:
            print(f"varnex-fetch --connected against make_controller.py's controller, "
                  f"{args.runs} runs per form (medians; peak: the largest)")
            for form in FORMATS:
                out_path = os.path.join(tmp, "out." + form)
                runs = []
                for _ in range(args.runs):
                    wall, cpu, peak, code = run_fetch(fetch, port, out_path, ("--connected",), form)
                    if code != 0:
                        sys.exit(f"{form}: varnex-fetch exited with {code}")
                    runs.append((wall, cpu, peak))
                size = os.path.getsize(out_path)
                print(f"  {form:9s} {size / 1e6:7.1f} MB  wall {statistics.median(r[0] for r in runs):.2f} s"
                      f"  cpu {statistics.median(r[1] for r in runs):.2f} s"
                      f"  peak {max(r[2] for r in runs) / 1024:.1f} MiB")
        finally:
            proc.terminate()
            proc.wait(10)


if __name__ == "__main__":
    main()
