// One Montgomery squaring past 60 digits, per candidate: the eight-lane products on the run's
// digit count (eight moduli a call) against the mpn form's (GMP's squaring, the special-form
// reduction), where whole candidate tests take seconds each. A candidate test is about n + 64
// of them, so their ratio places the dispatch's bound between the two forms.
#include <benchmark/benchmark.h>

#include <gmp.h>

#include <cstdint>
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

BENCHMARK(eight_lanes)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(mpn)->Apply(sizes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
