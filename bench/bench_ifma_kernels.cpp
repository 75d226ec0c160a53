// The eight-lane IFMA products on D digits: the instance compiled for D against the run-sized one
// (the digit count read at run time), on the same operands and moduli, a square and a product a
// call, for D where the two could meet. Whole runs decide (a candidate test is mostly squarings
// from memory on these counts, with a product every two of the windowed powering); this places
// the kernels themselves side by side. Also checks that both give the same digits.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "arithmetic.hpp"
#include "montgomery_ifma.hpp"
#include "montgomery_ifma_run_sized.hpp"

using namespace dorvik;

namespace {

constexpr uint64_t K = 100000000001;  // 37 bits, as the whole-run benchmark's k0
constexpr int E = 2;                  // K*2^(n mod 52) of two digits: n mod 52 = 30
using Fixed = IfmaShape<1>;
using RunSized = IfmaRunSizedShape;

uint32_t n_of(int digits) { return static_cast<uint32_t>(IFMA_DIGIT_BITS * (digits - E) + 30); }

// Moduli and two operands below N in both shapes, the same digits.
struct Operands {
  int digits;
  Fixed::Modulus fixed_modulus{};
  Fixed::Value fixed_a{}, fixed_b{}, fixed_out{}, fixed_n{};
  RunSized::Modulus modulus{};
  RunSized::Rows rows;
  RunSized::Value a, b, out, n_digit;
  explicit Operands(int d)
      : digits(d),
        rows(4 * static_cast<std::size_t>(d)),
        a{rows.get(), d},
        b{rows.get() + d, d},
        out{rows.get() + 2 * d, d},
        n_digit{rows.get() + 3 * d, d} {
    const uint32_t n = n_of(d);
    std::mt19937_64 random(20261226);
    for (int l = 0; l < IFMA_VECTOR_LANES; ++l) {
      Fixed::set_modulus(fixed_modulus, fixed_n, d, l, K + 2 * l, n);
      RunSized::set_modulus(modulus, n_digit, d, l, K + 2 * l, n);
      for (int i = 0; i + 1 < d; ++i) {
        a.digit[i][l] = fixed_a.digit[i][l] = random() & IFMA_DIGIT_MASK;
        b.digit[i][l] = fixed_b.digit[i][l] = random() & IFMA_DIGIT_MASK;
      }
    }
  }
};

template <int D>
void compiled_sqr(benchmark::State& state) {
  Operands x(D);
  for (auto _ : state) {
    ifma_sqr<D, E, 1>(x.fixed_modulus, x.fixed_a, x.fixed_a);
    benchmark::DoNotOptimize(x.fixed_a.digit[0][0]);
  }
}
template <int D>
void compiled_mul(benchmark::State& state) {
  Operands x(D);
  for (auto _ : state) {
    ifma_mul<D, E, 1>(x.fixed_modulus, x.fixed_a, x.fixed_a, x.fixed_b);
    benchmark::DoNotOptimize(x.fixed_a.digit[0][0]);
  }
}
void run_sized_sqr(benchmark::State& state) {
  Operands x(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    ifma_run_sized_sqr<E>(x.modulus, x.a, x.a);
    benchmark::DoNotOptimize(x.a.digit[0][0]);
  }
}
void run_sized_mul(benchmark::State& state) {
  Operands x(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    ifma_run_sized_mul<E>(x.modulus, x.a, x.a, x.b);
    benchmark::DoNotOptimize(x.a.digit[0][0]);
  }
}

// The windowed powering's steps, two squares and a product, with the product compiled for D or
// the run-sized one on the same values (ifma_product's choice), the squares compiled: the code of
// both products side by side in the instruction cache, as in a candidate test.
template <int D>
void powering_steps_compiled(benchmark::State& state) {
  Operands x(D);
  for (auto _ : state) {
    ifma_sqr<D, E, 1>(x.fixed_modulus, x.fixed_a, x.fixed_a);
    ifma_sqr<D, E, 1>(x.fixed_modulus, x.fixed_a, x.fixed_a);
    ifma_mul<D, E, 1>(x.fixed_modulus, x.fixed_a, x.fixed_a, x.fixed_b);
    benchmark::DoNotOptimize(x.fixed_a.digit[0][0]);
  }
}
template <int D>
void powering_steps_run_sized_product(benchmark::State& state) {
  Operands x(D);
  for (auto _ : state) {
    ifma_sqr<D, E, 1>(x.fixed_modulus, x.fixed_a, x.fixed_a);
    ifma_sqr<D, E, 1>(x.fixed_modulus, x.fixed_a, x.fixed_a);
    ifma_run_sized_mul_of_fixed<E>(x.fixed_modulus, x.fixed_a, x.fixed_a, x.fixed_b);
    benchmark::DoNotOptimize(x.fixed_a.digit[0][0]);
  }
}

// The two kernels' digits on a chain of squarings and products from the same operands.
template <int D>
bool same_digits() {
  Operands x(D);
  for (int step = 0; step < 20; ++step) {
    ifma_sqr<D, E, 1>(x.fixed_modulus, x.fixed_a, x.fixed_a);
    ifma_mul<D, E, 1>(x.fixed_modulus, x.fixed_a, x.fixed_a, x.fixed_b);
    ifma_run_sized_sqr<E>(x.modulus, x.a, x.a);
    ifma_run_sized_mul<E>(x.modulus, x.a, x.a, x.b);
  }
  for (int i = 0; i < D; ++i) {
    if (std::memcmp(x.a.digit[i], x.fixed_a.digit[i], sizeof x.a.digit[i]) != 0) return false;
  }
  return true;
}

#define DORVIK_IFMA_KERNEL_SIZE(D)                                                \
  BENCHMARK_TEMPLATE(compiled_sqr, D)->Unit(benchmark::kNanosecond);              \
  BENCHMARK(run_sized_sqr)->Arg(D)->Unit(benchmark::kNanosecond);                 \
  BENCHMARK_TEMPLATE(compiled_mul, D)->Unit(benchmark::kNanosecond);              \
  BENCHMARK(run_sized_mul)->Arg(D)->Unit(benchmark::kNanosecond);                 \
  BENCHMARK_TEMPLATE(powering_steps_compiled, D)->Unit(benchmark::kNanosecond);   \
  BENCHMARK_TEMPLATE(powering_steps_run_sized_product, D)->Unit(benchmark::kNanosecond);

DORVIK_IFMA_KERNEL_SIZE(16)
DORVIK_IFMA_KERNEL_SIZE(20)
DORVIK_IFMA_KERNEL_SIZE(25)
DORVIK_IFMA_KERNEL_SIZE(30)
DORVIK_IFMA_KERNEL_SIZE(40)
DORVIK_IFMA_KERNEL_SIZE(50)
DORVIK_IFMA_KERNEL_SIZE(58)
DORVIK_IFMA_KERNEL_SIZE(60)

}  // namespace

int main(int argc, char** argv) {
  if (!detect_cpu_features().ifma) {
    std::fprintf(stderr, "bench_ifma_kernels: this CPU has no AVX-512 IFMA\n");
    return 0;
  }
  if (!(same_digits<16>() && same_digits<20>() && same_digits<25>() && same_digits<30>() && same_digits<40>() &&
        same_digits<50>() && same_digits<58>() && same_digits<60>())) {
    std::fprintf(stderr, "bench_ifma_kernels: the run-sized digits differ from the compiled ones\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
