#!/usr/bin/env python3
"""Times whole runs of dorvik and dorvik-reference (the design's own algorithms: trial-division
table, per-prime strike loop, mpz_powm) side by side, and prints the speed table.

Builds both binaries in build-bench/, then for each n runs the same range with both, interleaved,
several times, and checks that the outputs agree. For each n it prints each binary's Mk/s over the
whole run, the median, min and max of the same-round ratios of whole runs, the median ratio of
the searches alone (each binary's own empty-range start-up taken off) and the form chosen. The
first row is the start-up itself: an empty range.
Usage: bench/compare_arithmetic.py [--rounds R] [--scale S] [n ...]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

from bench_runs import BUILD, build, cpu_model, scaled

# n -> (k0, k1): from k0 = 100000000001, sized to take a few seconds on the reference.
K0 = 100_000_000_001
RANGES = {n: (K0, K0 + width) for n, width in {
    20: 60_000_000,
    40: 20_000_000,
    60: 20_000_000,
    100: 10_000_000,
    200: 5_000_000,
    500: 800_000,
    1000: 130_000,
    3000: 8_000,
    5000: 2_000,
}.items()}


def form_of(args):
    return subprocess.run([os.path.join(BUILD, "bench", "form_choice")] + args, check=True,
                          stdout=subprocess.PIPE, text=True).stdout.strip()


def timed(binary, args, cwd):
    start = time.perf_counter()
    out = subprocess.run([os.path.join(BUILD, binary)] + args, cwd=cwd, check=True,
                         stdout=subprocess.PIPE).stdout
    return time.perf_counter() - start, out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--scale", type=float, default=1.0, help="multiplies every range's width")
    parser.add_argument("n", type=int, nargs="*", default=sorted(RANGES))
    options = parser.parse_args()
    build("dorvik", "dorvik-reference", "form_choice")
    flags = open("/proc/cpuinfo").read()
    print(f"CPU: {cpu_model()}, {'with' if 'avx512ifma' in flags else 'without'} AVX-512 IFMA, "
          f"{'with' if ' avx2' in flags else 'without'} AVX2; {options.rounds} rounds, medians")
    print(f"{'n':>5} {'k range':>14} {'fast Mk/s':>10} {'ref Mk/s':>10} {'whole':>6} {'min':>6} {'max':>6} "
          f"{'search':>7}  form")
    with tempfile.TemporaryDirectory() as cwd:
        startups = []
        for _ in range(options.rounds):
            t_fast, _ = timed("dorvik", ["2", "2", "64"], cwd)
            t_ref, _ = timed("dorvik-reference", ["2", "2", "64"], cwd)
            startups.append((t_fast, t_ref))
        fast_start = statistics.median(t for t, _ in startups)
        ref_start = statistics.median(t for _, t in startups)
        ratios = [r / f for f, r in startups]
        print(f"{'empty':>5} {'-':>14} {fast_start * 1e3:>8.1f}ms {ref_start * 1e3:>8.1f}ms "
              f"{statistics.median(ratios):>6.2f} {min(ratios):>6.2f} {max(ratios):>6.2f} {'-':>7}  start-up")
        for n in options.n:
            k0, k1 = RANGES[n]
            k0, k1 = scaled(k0, k1, options.scale)
            args = [str(k0), str(k1), str(n)]
            fast, reference, ratios, search_ratios = [], [], [], []
            for _ in range(options.rounds):
                startup_fast, _ = timed("dorvik", ["2", "2", str(n)], cwd)
                startup_ref, _ = timed("dorvik-reference", ["2", "2", str(n)], cwd)
                t_fast, out_fast = timed("dorvik", args, cwd)
                t_ref, out_ref = timed("dorvik-reference", args, cwd)
                if out_fast != out_ref:
                    sys.exit(f"outputs differ for {' '.join(args)}")
                fast.append((k1 - k0) / 1e6 / t_fast)
                reference.append((k1 - k0) / 1e6 / t_ref)
                ratios.append(t_ref / t_fast)
                search_ratios.append(max(t_ref - startup_ref, 1e-6) / max(t_fast - startup_fast, 1e-6))
            print(f"{n:>5} {k1 - k0:>14} {statistics.median(fast):>10.3f} "
                  f"{statistics.median(reference):>10.3f} {statistics.median(ratios):>6.2f} "
                  f"{min(ratios):>6.2f} {max(ratios):>6.2f} {statistics.median(search_ratios):>7.2f}  "
                  f"{form_of(args)}", flush=True)


if __name__ == "__main__":
    main()
