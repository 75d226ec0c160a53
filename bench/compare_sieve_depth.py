#!/usr/bin/env python3
"""Times whole runs of dorvik at the depth it picks against the table alone, side by side.

Builds dorvik and sieve_depth_costs in build-bench/, then for each n runs the range with
--sieve-depth 0 (the table alone), with the option left out (the run's own pick) and at each depth
of --depths, each beside a run of the table alone, several rounds. Every run's output (its
progress lines taken out) and factors.txt must equal the table alone's byte for byte. Prints the
depth the costs pick, the seconds of each pair and the median of the pairs' ratios (time of the
table alone / time at the depth), with the load average of the machine over the last minute.
Usage: bench/compare_sieve_depth.py [--rounds R] [--scale S] [--threads T] [--depths P1,P2,...] [n ...]
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

from bench_runs import BUILD, build, cpu_model, scaled

# n -> (k0, k1): the ranges of the targets, 20 000 000 k at n = 1000 and 1 000 000 k at n = 3000;
# 200 000 k at n = 5000 beside them.
RANGES = {
    1000: (100_000_000_001, 100_020_000_001),
    3000: (100_000_000_001, 100_001_000_001),
    5000: (100_000_000_001, 100_000_200_001),
}
PROGRESS = re.compile(rb"k=\d+, [\d.]+%, [\d.]+ Mk/s\r")


def timed(args, threads, depth):
    """Seconds, the output without its progress lines, and factors.txt of one run."""
    options = ["--threads", str(threads)] + ([] if depth is None else ["--sieve-depth", str(depth)])
    with tempfile.TemporaryDirectory() as cwd:
        start = time.perf_counter()
        out = subprocess.run([os.path.join(BUILD, "dorvik")] + options + args, cwd=cwd, check=True,
                             stdout=subprocess.PIPE).stdout
        seconds = time.perf_counter() - start
        path = os.path.join(cwd, "factors.txt")
        factors = open(path, "rb").read() if os.path.exists(path) else b""
    return seconds, PROGRESS.sub(b"", out), factors


def picked_depth(args):
    out = subprocess.run([os.path.join(BUILD, "bench", "sieve_depth_costs")] + args, check=True,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    return re.search(r"picked depth (\d+) \((2\^[\d.]+)\)", out).group(2)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--scale", type=float, default=1.0, help="multiplies every range's width")
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--depths", default="", help="comma-separated depths timed beside the pick")
    parser.add_argument("n", type=int, nargs="*", default=[1000, 3000])
    options = parser.parse_args()
    depths = [None] + [int(d) for d in options.depths.split(",") if d]
    build("dorvik", "sieve_depth_costs")
    print(f"CPU: {cpu_model()}; {options.threads} thread(s)")
    print(f"{'n':>5} {'k range':>30} {'depth':>16} {'table alone s':>14} {'at depth s':>11} {'ratio':>6} {'load':>5}")
    for n in options.n:
        k0, k1 = scaled(*RANGES[n], options.scale)
        args = [str(k0), str(k1), str(n)]
        pick = picked_depth(args)
        for depth in depths:
            # Each run beside a run of the table alone, so that a change of the machine's load
            # between rounds stays out of the ratio.
            alone, deep, ratios = [], [], []
            for _ in range(options.rounds):
                t_alone, out_alone, factors_alone = timed(args, options.threads, 0)
                t_deep, out_deep, factors_deep = timed(args, options.threads, depth)
                if out_deep != out_alone or factors_deep != factors_alone:
                    sys.exit(f"depth {depth} prints otherwise than the table alone on {' '.join(args)}")
                alone.append(t_alone)
                deep.append(t_deep)
                ratios.append(t_alone / t_deep)
            name = f"picked ({pick})" if depth is None else str(depth)
            print(f"{n:>5} {f'{k0}..{k1}':>30} {name:>16} {statistics.median(alone):>14.2f} "
                  f"{statistics.median(deep):>11.2f} {statistics.median(ratios):>6.2f} {os.getloadavg()[0]:>5.2f}",
                  flush=True)


if __name__ == "__main__":
    main()
