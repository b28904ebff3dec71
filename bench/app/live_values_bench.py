#!/usr/bin/env python3
"""The window with live values on the 1.2M-node tree: writes the controller
(make_tree_controller.py), serves it with varnex-sim (each reply delayed, as a network would),
and runs varnex_live_values_bench without the Values choice, with it while scrolling, and with
it on a still view. Prints what the
benchmark prints; asserts nothing.

    python3 bench/app/live_values_bench.py [--build build/release] [--delay 20] [--rounds 40]
"""
import argparse
import os
import subprocess
import sys
import tempfile


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--delay", type=int, default=20, help="ms before every reply")
    parser.add_argument("--rounds", type=int, default=40)
    args = parser.parse_args()
    here = os.path.dirname(os.path.abspath(__file__))
    sim = os.path.join(args.build, "sim", "varnex-sim")
    bench = os.path.join(args.build, "bench", "app", "varnex_live_values_bench")
    with tempfile.TemporaryDirectory() as work:
        controller = os.path.join(work, "tree.json")
        subprocess.run([sys.executable, os.path.join(here, "make_tree_controller.py"), controller],
                       check=True)
        server = subprocess.Popen([sim, "--controller", controller, "--listen", "127.0.0.1:0",
                                   "--delay", str(args.delay)],
                                  stdout=subprocess.PIPE, text=True)
        try:
            line = server.stdout.readline().strip()
            port = line.rsplit(":", 1)[1]
            print(f"varnex-sim on port {port}, replies {args.delay} ms after their requests")
            env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
            for mode in ("novalues", "values", "still"):
                print(f"--- {mode}", flush=True)
                subprocess.run([bench, port, mode, str(args.rounds)], env=env, check=True)
        finally:
            server.terminate()
            server.wait(timeout=10)


if __name__ == "__main__":
    main()
