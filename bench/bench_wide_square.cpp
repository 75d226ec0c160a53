// One Montgomery squaring past 60 digits, per candidate: the eight-lane products on the run's
// digit count (eight moduli a call) against the mpn form's (GMP's squaring, the special-form
// reduction), where whole candidate tests take seconds each. A candidate test is about n + 64
// of them, so their ratio places the dispatch's bound between the two forms. Then the eight
// lanes' square split by Karatsuba against their schoolbook square, alternating in one loop.
#include <benchmark/benchmark.h>

#include <gmp.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <random>
#include <vector>

#include "arithmetic.hpp"
#include "montgomery_ifma_run_sized.hpp"
#include "montgomery_mpn.hpp"

using namespace dorvik;

namespace {

constexpr uint64_t K = 100000000001;

int digits_of(uint32_t n) { return static_cast<int>((n + 37 + 2 + IFMA_DIGIT_BITS - 1) / IFMA_DIGIT_BITS); }

void eight_lanes(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  if (!detect_cpu_features().ifma) {
    state.SkipWithError("the eight-lane form needs AVX-512 IFMA");
    return;
  }
  const int digits = digits_of(n);
  const int e = digits - static_cast<int>(n / IFMA_DIGIT_BITS);
  const IfmaRunSizedShape::Kernels kernels = e == 1 ? ifma_run_sized_kernels<1>() : e == 2 ? ifma_run_sized_kernels<2>() : ifma_run_sized_kernels<3>();
  IfmaRunSizedShape::Rows rows(2 * static_cast<std::size_t>(digits));
  IfmaRunSizedShape::Value a{rows.get(), digits};
  IfmaRunSizedShape::Value n_digit{rows.get() + digits, digits};
  IfmaRunSizedShape::Modulus modulus{};
  for (int l = 0; l < IFMA_VECTOR_LANES; ++l) IfmaRunSizedShape::set_modulus(modulus, n_digit, digits, l, K + 2 * l, n);
  // Residues below N: random digits under N's top digit. Seeded for replay.
  std::mt19937_64 random(20261224);
  for (int i = 0; i + 1 < digits; ++i) {
    for (int l = 0; l < IFMA_VECTOR_LANES; ++l) a.digit[i][l] = random() & IFMA_DIGIT_MASK;
  }
  for (auto _ : state) {
    kernels.sqr(modulus, a, a);
    benchmark::DoNotOptimize(a.digit[0][0]);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * IFMA_VECTOR_LANES);
  state.SetLabel(std::to_string(digits) + " digits");
}

void mpn(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  const auto limbs = static_cast<std::size_t>((n + 37 + 63) / 64);
  MontgomeryMpn arithmetic(n, limbs);
  arithmetic.set_modulus(K);
  std::vector<mp_limb_t> a(limbs);
  std::mt19937_64 random(20261224);
  for (std::size_t i = 0; i + 1 < limbs; ++i) a[i] = random();
  for (auto _ : state) {
    arithmetic.sqr(a.data(), a.data());
    benchmark::DoNotOptimize(a[0]);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetLabel(std::to_string(limbs) + " limbs");
}

// k of 37 bits, as the whole-run benchmark's k0; n up to the widest the eight lanes hold.
void sizes(benchmark::internal::Benchmark* b) {
  for (const int64_t n : {3200, 5000, 10000, 20000, 30000, 40000, 50000, 60000, 70000, 80000, 90000, 100000, 106000}) {
    b->Arg(n);
  }
}

// The run-sized square split levels times (range(1)) against the schoolbook's (levels 0) on D
// digits (range(0)), K of two digits (n mod 52 = 30, k of 37 bits), the same operand in both:
// each iteration times a block of squarings of each, in turn, so that the ratio (schoolbook over
// split, "ratio") is of the same moments of a shared machine. The time shown is the split one's
// per call (eight candidates); the two chains' digits must end the same.
void split_square(benchmark::State& state) {
  const int digits = static_cast<int>(state.range(0));
  const int levels = static_cast<int>(state.range(1));
  if (!detect_cpu_features().ifma) {
    state.SkipWithError("the eight-lane form needs AVX-512 IFMA");
    return;
  }
  constexpr int E = 2;
  const auto n = static_cast<uint32_t>(IFMA_DIGIT_BITS * (digits - E) + 30);
  IfmaRunSizedShape::Rows rows(3 * static_cast<std::size_t>(digits));
  IfmaRunSizedShape::Value schoolbook{rows.get(), digits};
  IfmaRunSizedShape::Value split{rows.get() + digits, digits};
  IfmaRunSizedShape::Value n_digit{rows.get() + 2 * digits, digits};
  IfmaRunSizedShape::Modulus modulus{};
  std::mt19937_64 random(20261226);
  for (int l = 0; l < IFMA_VECTOR_LANES; ++l) {
    IfmaRunSizedShape::set_modulus(modulus, n_digit, digits, l, K + 2 * l, n);
    for (int i = 0; i + 1 < digits; ++i) schoolbook.digit[i][l] = split.digit[i][l] = random() & IFMA_DIGIT_MASK;
  }
  constexpr int BLOCK = 16;
  using Clock = std::chrono::steady_clock;
  double schoolbook_seconds = 0;
  double split_seconds = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    for (int s = 0; s < BLOCK; ++s) ifma_run_sized_sqr_levels<E>(modulus, schoolbook, schoolbook, 0);
    const Clock::time_point middle = Clock::now();
    for (int s = 0; s < BLOCK; ++s) ifma_run_sized_sqr_levels<E>(modulus, split, split, levels);
    const Clock::time_point end = Clock::now();
    const double split_block = std::chrono::duration<double>(end - middle).count();
    schoolbook_seconds += std::chrono::duration<double>(middle - start).count();
    split_seconds += split_block;
    state.SetIterationTime(split_block / BLOCK);
  }
  for (int i = 0; i < digits; ++i) {
    if (std::memcmp(schoolbook.digit[i], split.digit[i], sizeof split.digit[i]) != 0) {
      state.SkipWithError("the split square's digits differ from the schoolbook's");
      return;
    }
  }
  state.counters["ratio"] = schoolbook_seconds / split_seconds;
  state.counters["schoolbook_us"] = 1e6 * schoolbook_seconds / (BLOCK * static_cast<double>(state.iterations()));
  state.SetLabel(std::to_string(digits) + " digits, " + std::to_string(levels) + " levels");
}

// The first run-sized count, those either side of where the dispatch splits once more (128, 256,
// 512, 1024), the counts of n = 10^4 (194), 2*10^4 (386), 4*10^4 (770), 49999 (963), about 88000
// (1700) and the widest (2044): the dispatch's level count and one fewer and one more.
void split_sizes(benchmark::internal::Benchmark* b) {
  for (const int64_t digits : {61, 100, 128, 129, 194, 256, 257, 386, 512, 513, 770, 963, 1024, 1025, 1700, 2044}) {
    const int dispatch = ifma_karatsuba_levels(static_cast<int>(digits));
    for (int64_t levels = dispatch - 1; levels <= dispatch + 1; ++levels) {
      if (levels >= 1 && levels <= IFMA_KARATSUBA_LEVELS_MAX && (digits >> (levels - 1)) >= ifma_detail::KARATSUBA_SPLIT_DIGITS_MIN) b->Args({digits, levels});
    }
  }
}

BENCHMARK(eight_lanes)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(split_square)->Apply(split_sizes)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(mpn)->Apply(sizes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
