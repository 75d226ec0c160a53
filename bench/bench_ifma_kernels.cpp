// The eight-lane IFMA products on D digits: the table's instance compiled for D against the run-sized one
// (the digit count read at run time), on the same operands and moduli, a square and a product a
// call, for D where the two could meet. Whole runs decide (a candidate test is mostly squarings
// from memory on these counts, with a product every two of the windowed powering); this places
// the kernels themselves side by side. Also checks that both give the same digits.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <typeinfo>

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

// The kernels the table ships for D digits (E = 2): the objects the program runs, compiled once in
// the kernel library.
const Fixed::Kernels& shipped(int digits) {
  const KernelRow* row = find_kernels(KernelShape{KernelFamily::ifma, digits, 0, E, 1});
  if (row == nullptr || row->kernels == nullptr || *row->kernels_type != typeid(Fixed::Kernels)) {
    std::fprintf(stderr, "bench_ifma_kernels: the kernel table holds no eight lanes of %d digits\n", digits);
    std::exit(1);
  }
  return *static_cast<const Fixed::Kernels*>(row->kernels);
}

void compiled_sqr(benchmark::State& state) {
  Operands x(static_cast<int>(state.range(0)));
  const Fixed::Kernels& kernels = shipped(x.digits);
  for (auto _ : state) {
    kernels.sqr(x.fixed_modulus, x.fixed_a, x.fixed_a);
    benchmark::DoNotOptimize(x.fixed_a.digit[0][0]);
  }
}
void compiled_mul(benchmark::State& state) {
  Operands x(static_cast<int>(state.range(0)));
  const Fixed::Kernels& kernels = shipped(x.digits);
  for (auto _ : state) {
    kernels.mul(x.fixed_modulus, x.fixed_a, x.fixed_a, x.fixed_b);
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

// The windowed powering's steps, two squares and a product, with the shipped product (from
// IFMA_RUN_SIZED_PRODUCT_DIGITS_MIN digits the run-sized one) or the run-sized one on the same
// values, the squares compiled: the code of both side by side in the instruction cache, as in a
// candidate test.
void powering_steps_compiled(benchmark::State& state) {
  Operands x(static_cast<int>(state.range(0)));
  const Fixed::Kernels& kernels = shipped(x.digits);
  for (auto _ : state) {
    kernels.sqr(x.fixed_modulus, x.fixed_a, x.fixed_a);
    kernels.sqr(x.fixed_modulus, x.fixed_a, x.fixed_a);
    kernels.mul(x.fixed_modulus, x.fixed_a, x.fixed_a, x.fixed_b);
    benchmark::DoNotOptimize(x.fixed_a.digit[0][0]);
  }
}
void powering_steps_run_sized_product(benchmark::State& state) {
  Operands x(static_cast<int>(state.range(0)));
  const Fixed::Kernels& kernels = shipped(x.digits);
  for (auto _ : state) {
    kernels.sqr(x.fixed_modulus, x.fixed_a, x.fixed_a);
    kernels.sqr(x.fixed_modulus, x.fixed_a, x.fixed_a);
    ifma_run_sized_mul_of_fixed<E>(x.fixed_modulus, x.fixed_a, x.fixed_a, x.fixed_b);
    benchmark::DoNotOptimize(x.fixed_a.digit[0][0]);
  }
}

// The two kernels' digits on a chain of squarings and products from the same operands.
bool same_digits(int digits) {
  Operands x(digits);
  const Fixed::Kernels& kernels = shipped(digits);
  for (int step = 0; step < 20; ++step) {
    kernels.sqr(x.fixed_modulus, x.fixed_a, x.fixed_a);
    kernels.mul(x.fixed_modulus, x.fixed_a, x.fixed_a, x.fixed_b);
    ifma_run_sized_sqr<E>(x.modulus, x.a, x.a);
    ifma_run_sized_mul<E>(x.modulus, x.a, x.a, x.b);
  }
  for (int i = 0; i < digits; ++i) {
    if (std::memcmp(x.a.digit[i], x.fixed_a.digit[i], sizeof x.a.digit[i]) != 0) return false;
  }
  return true;
}

constexpr int SIZES[] = {16, 20, 25, 30, 40, 50, 58, 60};

void register_sizes() {
  for (const int d : SIZES) {
    benchmark::RegisterBenchmark("compiled_sqr", compiled_sqr)->Arg(d)->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark("run_sized_sqr", run_sized_sqr)->Arg(d)->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark("compiled_mul", compiled_mul)->Arg(d)->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark("run_sized_mul", run_sized_mul)->Arg(d)->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark("powering_steps_compiled", powering_steps_compiled)->Arg(d)->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark("powering_steps_run_sized_product", powering_steps_run_sized_product)
        ->Arg(d)
        ->Unit(benchmark::kNanosecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!detect_cpu_features().ifma) {
    std::fprintf(stderr, "bench_ifma_kernels: this CPU has no AVX-512 IFMA\n");
    return 0;
  }
  for (const int d : SIZES) {
    if (!same_digits(d)) {
      std::fprintf(stderr, "bench_ifma_kernels: the run-sized digits differ from the compiled ones at %d digits\n", d);
      return 1;
    }
  }
  register_sizes();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
