#!/usr/bin/env python3
"""Times whole runs of dorvik --threads T against --threads 1 on the same range, side by side.

Builds dorvik in build-bench/, then for each n and T runs the range with one thread and with T,
interleaved, several times, checks that the summaries and the sorted factors agree, and prints
each run's Mk/s and the median of the same-round ratios (time with one thread / time with T).
Beside them, each round starts T single-threaded copies of the same run at once: the sum over
the copies of (time alone / time of the copy) is what T cores of this machine give T
independent processes, in units of one process alone. On a shared or virtual machine that can
fall well short of T (cores that share a physical core, clocks that drop with the cores in use,
other tenants), and it bounds what any threading could reach there.
Usage: bench/compare_threads.py [--rounds R] [--scale S] [--threads T1,T2,...] [n ...]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

from bench_runs import BUILD, build, cpu_model, scaled

# n -> (k0, k1): many blocks of 2^19 k each, so that every thread has chunks until near the end.
RANGES = {
    100: (1, 400_000_001),
    1000: (1, 16_000_001),
}


def timed(threads, args):
    with tempfile.TemporaryDirectory() as cwd:
        start = time.perf_counter()
        out = subprocess.run([os.path.join(BUILD, "dorvik"), "--threads", str(threads)] + args,
                             cwd=cwd, check=True, stdout=subprocess.PIPE, text=True).stdout
        seconds = time.perf_counter() - start
        with open(os.path.join(cwd, "factors.txt")) if os.path.exists(os.path.join(cwd, "factors.txt")) \
                else open(os.devnull) as factors:
            lines = sorted(factors.read().splitlines())
    return seconds, out[out.index("\n100.00% total"):], lines


def copies(threads, args):
    """Seconds of each of `threads` single-threaded runs of args started together."""
    runs = []
    with tempfile.TemporaryDirectory() as root:
        for i in range(threads):
            cwd = os.path.join(root, str(i))
            os.mkdir(cwd)
            runs.append((time.perf_counter(), subprocess.Popen(
                [os.path.join(BUILD, "dorvik"), "--threads", "1"] + args, cwd=cwd,
                stdout=subprocess.DEVNULL)))
        seconds = []
        for start, process in runs:
            if process.wait() != 0:
                sys.exit(f"a copy of {' '.join(args)} failed")
            seconds.append(time.perf_counter() - start)
    return seconds


def cores():
    return len(os.sched_getaffinity(0))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--scale", type=float, default=1.0, help="multiplies every range's width")
    parser.add_argument("--threads", default=None, help="comma-separated thread counts")
    parser.add_argument("n", type=int, nargs="*", default=sorted(RANGES))
    options = parser.parse_args()
    counts = [int(t) for t in options.threads.split(",")] if options.threads else \
        sorted({2, 4, 8, cores()} & set(range(2, cores() + 1)))
    build("dorvik")
    print(f"{cores()} cores; CPU: {cpu_model()}")
    print(f"{'n':>5} {'k range':>20} {'threads':>7} {'1 thread Mk/s':>14} {'T threads Mk/s':>15} "
          f"{'ratio':>6} {'copies':>7} {'share':>6} {'target':>7}")
    for n in options.n:
        k0, k1 = RANGES[n]
        k0, k1 = scaled(k0, k1, options.scale)
        args = [str(k0), str(k1), str(n)]
        for threads in counts:
            one, many, ratios, ceilings = [], [], [], []
            for _ in range(options.rounds):
                t_one, summary_one, lines_one = timed(1, args)
                t_many, summary_many, lines_many = timed(threads, args)
                if summary_one != summary_many or lines_one != lines_many:
                    sys.exit(f"{threads} threads differ from one on {' '.join(args)}")
                one.append((k1 - k0) / 1e6 / t_one)
                many.append((k1 - k0) / 1e6 / t_many)
                ratios.append(t_one / t_many)
                ceilings.append(sum(t_one / t for t in copies(threads, args)))
            target = 0.9 * threads
            print(f"{n:>5} {f'{k0}..{k1}':>20} {threads:>7} {statistics.median(one):>14.3f} "
                  f"{statistics.median(many):>15.3f} {statistics.median(ratios):>6.2f} "
                  f"{statistics.median(ceilings):>7.2f} "
                  f"{statistics.median(ratios) / statistics.median(ceilings):>6.2f} {target:>7.2f}",
                  flush=True)


if __name__ == "__main__":
    main()
