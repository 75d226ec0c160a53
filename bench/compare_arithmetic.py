#!/usr/bin/env python3
"""Times whole runs of dorvik and dorvik-reference (the design's own algorithms: trial-division
table, per-prime strike loop, mpz_powm) side by side, and prints the speed table.

Builds both binaries in build-bench/, then for each n runs the same range with both, interleaved,
several times, and checks that the outputs agree. For each n it prints each binary's Mk/s over the
whole run, the median, min and max of the same-round ratios of whole runs, the median ratio of
the searches alone (each binary's own empty-range start-up taken off) and the form chosen. The
first row is the start-up itself: an empty range.
With --without-avx512 it times dorvik with DORVIK_CPU_MASK=avx512 (the forms of a CPU with AVX2
alone, measured on this one) and dorvik beside it, each against the same reference runs. With
--against DIR it also times the dorvik of another build directory (a build of another commit)
in the same rounds, with the same mask, checks its outputs too, and prints for each of this
build's columns the median of the same-round ratios against it (above 1: this build faster).
The rows of large n (30000, 60000 and 100000: tens of survivors on the eight lanes; 106246: one
survivor past the lanes, which goes alone to the mpn form beside the transform) run only when named.
Usage: bench/compare_arithmetic.py [--rounds R] [--scale S] [--without-avx512] [--against DIR] [n ...]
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
    8000: 1_200,
    10000: 1_000,
    20000: 240,
}.items()}
# Rows of large n, timed when named (a round takes minutes): 20 survivors at n = 30000, 15 at
# n = 60000 and 16 at n = 100000, on the eight lanes where the CPU has IFMA (578 to 1924 digits);
# and one survivor at n = 106246 (a user checking one k), past the lanes, which goes to the mpn
# form alone rather than paying for the transform's eight.
LARGE_N_RANGES = {30000: (K0, K0 + 480), 60000: (K0, K0 + 480), 100000: (K0, K0 + 480), 106246: (1099511627775, 1099511627775)}
DEFAULT_N = sorted(RANGES)
RANGES.update(LARGE_N_RANGES)


# The mask of a CPU with AVX2 and no AVX-512, read by dorvik and form_choice.
WITHOUT_AVX512 = {"DORVIK_CPU_MASK": "avx512"}


def with_mask(mask):
    env = dict(os.environ)
    env.pop("DORVIK_CPU_MASK", None)
    env.update(mask)
    return env


def form_of(build_dir, mask, args):
    return subprocess.run([os.path.join(build_dir, "bench", "form_choice")] + args, check=True,
                          stdout=subprocess.PIPE, text=True, env=with_mask(mask)).stdout.strip()


# A progress line, printed every 15 seconds with the rate of the moment: the one part of the
# output that differs between two runs of the same range.
PROGRESS = re.compile(rb"k=[0-9]+, [0-9.]+%, [0-9.]+ Mk/s\r")


def timed(binary, mask, args, cwd):
    start = time.perf_counter()
    out = subprocess.run([binary] + args, cwd=cwd, check=True, stdout=subprocess.PIPE,
                         env=with_mask(mask)).stdout
    return time.perf_counter() - start, PROGRESS.sub(b"", out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--scale", type=float, default=1.0, help="multiplies every range's width")
    parser.add_argument("--without-avx512", action="store_true",
                        help="time the build whose dispatch sees no AVX-512, as a CPU with AVX2 alone "
                             "would run it, and dorvik beside it in the same rounds")
    parser.add_argument("--against", metavar="DIR",
                        help="a build directory whose dorvik (and bench/form_choice) is timed beside this one's")
    parser.add_argument("n", type=int, nargs="*", default=DEFAULT_N)
    options = parser.parse_args()
    # (label, binary, mask, build directory of its form_choice)
    fast = [("dorvik", os.path.join(BUILD, "dorvik"), WITHOUT_AVX512, BUILD)] if options.without_avx512 else []
    fast.append(("dorvik", os.path.join(BUILD, "dorvik"), {}, BUILD))
    against = []
    if options.against:
        # A build from before the mask has its own masked binary.
        relinked = os.path.join(options.against, "bench", "dorvik-without-avx512")
        against = [("against", relinked, {}, options.against) if mask and os.path.exists(relinked)
                   else ("against", os.path.join(options.against, "dorvik"), mask, options.against)
                   for _, _, mask, _ in fast]
    build("dorvik-reference", "dorvik", "form_choice")
    reference_binary = os.path.join(BUILD, "dorvik-reference")
    flags = open("/proc/cpuinfo").read()
    print(f"CPU: {cpu_model()}, {'with' if 'avx512ifma' in flags else 'without'} AVX-512 IFMA, "
          f"{'with' if ' avx2' in flags else 'without'} AVX2; load average {os.getloadavg()[0]:.2f}; "
          f"{options.rounds} rounds, medians")
    if options.without_avx512:
        print("first columns: dorvik with DORVIK_CPU_MASK=avx512 (the forms of a CPU with AVX2 and no "
              "AVX-512); then dorvik on this CPU")
    if options.against:
        print(f"vs: the same-round ratio of whole runs against {options.against}/dorvik (above 1: faster)")
    header = f"{'n':>5} {'k range':>14} {'ref Mk/s':>9}"
    for _ in fast:
        header += f" | {'Mk/s':>8} {'whole':>6} {'min':>6} {'max':>6} {'search':>7}"
        if options.against:
            header += f" {'vs':>6}"
    print(header + " | forms")
    with tempfile.TemporaryDirectory() as cwd:
        rows = [("empty", None)] + [(n, RANGES[n]) for n in options.n]
        for n, bounds in rows:
            if bounds is None:
                args, startup_args, width = ["2", "2", "64"], None, None
            else:
                k0, k1 = scaled(*bounds, options.scale)
                args, startup_args, width = [str(k0), str(k1), str(n)], ["2", "2", str(n)], k1 - k0
            runs = [(i, binary, mask) for i, (_, binary, mask, _) in enumerate(fast + against)]
            runs.append(("reference", reference_binary, {}))
            times = {key: [] for key, _, _ in runs}
            startups = {key: [] for key in times}
            for _ in range(options.rounds):
                outputs = {}
                for key, binary, mask in runs:
                    if startup_args is not None:
                        startups[key].append(timed(binary, mask, startup_args, cwd)[0])
                for key, binary, mask in runs:
                    elapsed, outputs[key] = timed(binary, mask, args, cwd)
                    times[key].append(elapsed)
                if len(set(outputs.values())) != 1:
                    sys.exit(f"outputs differ for {' '.join(args)}")
            reference = times["reference"]
            if width is None:
                line = f"{'empty':>5} {'-':>14} {statistics.median(reference) * 1e3:>7.1f}ms"
            else:
                line = f"{n:>5} {width:>14} {width / 1e6 / statistics.median(reference):>9.3f}"
            for binary in range(len(fast)):
                ratios = [r / f for f, r in zip(times[binary], reference)]
                if width is None:
                    line += f" | {statistics.median(times[binary]) * 1e3:>6.1f}ms"
                    search = "-"
                else:
                    line += f" | {width / 1e6 / statistics.median(times[binary]):>8.3f}"
                    # The searches alone: each binary's own empty-range start-up of the round taken off.
                    searches = zip(times[binary], startups[binary], reference, startups["reference"])
                    search = f"{statistics.median(max(r - rs, 1e-6) / max(f - fs, 1e-6) for f, fs, r, rs in searches):.2f}"
                line += (f" {statistics.median(ratios):>6.2f} {min(ratios):>6.2f} {max(ratios):>6.2f} "
                         f"{search:>7}")
                if against:
                    other = times[len(fast) + binary]
                    line += f" {statistics.median(o / f for f, o in zip(times[binary], other)):>6.3f}"
            forms = "start-up" if width is None else "; ".join(
                form_of(build_dir, mask, args) for _, _, mask, build_dir in fast)
            print(f"{line} | {forms}", flush=True)


if __name__ == "__main__":
    main()
