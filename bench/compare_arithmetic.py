#!/usr/bin/env python3
"""Times whole runs of dorvik (Montgomery form) and dorvik-reference (GMP mpz) side by side.

Builds both binaries in build-bench/, then for each n runs the same range with both, interleaved,
several times. Each binary's start-up (mostly its prime table: trial division in dorvik-reference,
a sieve of Eratosthenes in dorvik) is timed with an empty range in the same rounds and taken off
its own runs, so Mk/s and the ratios describe the search itself.
Usage: bench/compare_arithmetic.py [--rounds R] [--scale S] [n ...]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build-bench")

# n -> (k0, k1): sized to take a few seconds on the reference on this kind of machine.
RANGES = {
    20: (1, 60_000_001),
    40: (1, 36_000_001),
    60: (1, 24_000_001),
    100: (1, 16_000_001),
    200: (1, 6_000_001),
    500: (1, 1_200_001),
    1000: (1, 200_001),
    3000: (1, 10_001),
}


def build():
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release",
                    "-DDORVIK_BUILD_TESTS=OFF", "-DDORVIK_BUILD_REFERENCE=ON"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "-j", "--target", "dorvik", "dorvik-reference"],
                   check=True, stdout=subprocess.DEVNULL)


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
    build()
    print(f"{'n':>5} {'k range':>22} {'fast Mk/s':>10} {'ref Mk/s':>10} "
          f"{'ratio min':>10} {'median':>8} {'max':>8}")
    with tempfile.TemporaryDirectory() as cwd:
        for n in options.n:
            k0, k1 = RANGES[n]
            k1 = k0 + int((k1 - k0) * options.scale) // 2 * 2
            args = [str(k0), str(k1), str(n)]
            fast, reference, ratios = [], [], []
            for _ in range(options.rounds):
                startup_fast, _ = timed("dorvik", ["2", "2", str(n)], cwd)
                startup_ref, _ = timed("dorvik-reference", ["2", "2", str(n)], cwd)
                t_fast, out_fast = timed("dorvik", args, cwd)
                t_ref, out_ref = timed("dorvik-reference", args, cwd)
                if out_fast != out_ref:
                    sys.exit(f"outputs differ for {' '.join(args)}")
                search_fast = max(t_fast - startup_fast, 1e-6)
                search_ref = max(t_ref - startup_ref, 1e-6)
                fast.append((k1 - k0) / 1e6 / search_fast)
                reference.append((k1 - k0) / 1e6 / search_ref)
                ratios.append(search_ref / search_fast)
            print(f"{n:>5} {f'{k0}..{k1}':>22} {statistics.median(fast):>10.3f} "
                  f"{statistics.median(reference):>10.3f} {min(ratios):>10.2f} "
                  f"{statistics.median(ratios):>8.2f} {max(ratios):>8.2f}", flush=True)


if __name__ == "__main__":
    main()
