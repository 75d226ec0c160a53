// Montgomery arithmetic on four moduli at once, one per 64-bit lane of an AVX2 register, for
// N = k*2^n + 1 with n >= 28. Values are D digits of 28 bits, R = 2^(28D):
//   - a digit product is below 2^56, so a column of up to 60 of them (doubled cross products of a
//     square included) sums in one 64-bit lane without carries, and vpmuludq makes four of them
//     per instruction where the scalar multiplier makes one 64x64 product every two cycles;
//   - N = 1 mod 2^28, so -N^(-1) = -1 mod 2^28: a reduction digit is m = -t mod 2^28 with no
//     product, and m*N = m + m*K*2^(28W) with K = k*2^(n mod 28) of KD digits, W = n / 28.
// Every product leaves its result below 2N when R > 4N ((2N)^2/R + N < 2N), with digits fully
// carried (below 2^28), so chains of products need no subtraction of N; canonical() ends them.
// V > 1 puts V registers side by side in a value (4V moduli) and runs each step on all of them:
// on few digits a product is one dependent chain of about 3D + 10 cycles, and V independent ones
// keep the vector units busy meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config.hpp"
#include "lane_values.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#if defined(DORVIK_SANITIZED)
#define DORVIK_LANES_UNROLL(count)
#else
#define DORVIK_LANES_PRAGMA(text) _Pragma(#text)
#define DORVIK_LANES_UNROLL(count) DORVIK_LANES_PRAGMA(GCC unroll count)
#endif

namespace dorvik {

// Lanes per AVX2 register.
constexpr int LANE_COUNT = 4;

// 4V values of up to LANE_DIGITS_MAX digits, digit[i][lane], register v holding lanes 4v .. 4v+3;
// the 4V moduli, N's digit W + q being K's digit q (n >= 28, so word = n / 28 >= 1).
template <int V>
using AvxLanes = LaneShape<LANE_COUNT * V, LANE_DIGIT_BITS, LANE_DIGITS_MAX, LANE_K_DIGITS_MAX>;
using FourLanes = AvxLanes<1>;
// Four lanes of up to LANE_WIDE_DIGITS_MAX digits, for the rolled products; the modulus holds D.
using WideLanes = LaneShape<LANE_COUNT, LANE_DIGIT_BITS, LANE_WIDE_DIGITS_MAX, LANE_K_DIGITS_MAX>;
using LaneValue = FourLanes::Value;
using LaneModulus = FourLanes::Modulus;
using LaneKernels = FourLanes::Kernels;
constexpr uint64_t LANE_DIGIT_MASK = FourLanes::DIGIT_MASK;

#if defined(__x86_64__)

namespace lanes_detail {

// Register v of digit i of a value (or of a modulus's digit row).
template <class Row>
__attribute__((target("avx2"), always_inline)) inline __m256i load_row(const Row& row, int v) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(row + LANE_COUNT * v));
}
template <class Value>
__attribute__((target("avx2"), always_inline)) inline __m256i load(const Value& a, int i, int v) {
  return load_row(a.digit[i], v);
}
template <class Value>
__attribute__((target("avx2"), always_inline)) inline void store(Value& a, int i, int v, __m256i x) {
  _mm256_store_si256(reinterpret_cast<__m256i*>(a.digit[i] + LANE_COUNT * v), x);
}

// On many digits, fully unrolled, the compiler hoists the operand loads of later columns and
// spills what it loaded; a compiler barrier at each column's end keeps its loads beside its products.
template <int D>
__attribute__((always_inline)) inline void column_done() {
  if constexpr (D > LANE_COLUMN_BARRIER_DIGITS) __asm__ volatile("" ::: "memory");
}

// columns[0 .. 2D) hold t = a*b by digit columns, uncarried; adds m*N digit by digit for
// m = -t mod 2^28 and leaves (t + m*N)/R, carried, in out. E = D - W when fixed at compile time
// (then on few digits every column stays in a register), 0 to take W from the modulus.
// Register v of the values and moduli.
template <int D, int KD, int E, class Modulus, class Value>
__attribute__((target("avx2"), always_inline)) inline void reduce(const Modulus& modulus, __m256i* columns,
                                                                  Value& out, int v) {
  static_assert(E >= 0 && E < D && KD <= LANE_K_DIGITS_MAX && KD <= (E > 0 ? E : D), "N's digits lie below R");
  const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(LANE_DIGIT_MASK));
  const __m256i zero = _mm256_setzero_si256();
  __m256i k[KD];
DORVIK_LANES_UNROLL(4)
  for (int q = 0; q < KD; ++q) k[q] = load_row(modulus.k_digit[q], v);
  // N's digits 0 and W .. W+KD-1 are the only nonzero ones; W >= 1, so m*K lands on columns
  // not yet reduced. W + KD <= D as N < R, inside the 2D columns.
  __m256i* high = columns + (E > 0 ? D - E : modulus.word);
  __m256i carry = zero;
DORVIK_LANES_UNROLL(64)
  for (int j = 0; j < D; ++j) {
    const __m256i t = _mm256_add_epi64(columns[j], carry);
    // t + m = ceil(t / 2^28)*2^28: the carry out is that quotient.
    const __m256i m = _mm256_and_si256(_mm256_sub_epi64(zero, t), mask);
    carry = _mm256_srli_epi64(_mm256_add_epi64(t, mask), LANE_DIGIT_BITS);
DORVIK_LANES_UNROLL(4)
    for (int q = 0; q < KD; ++q) high[j + q] = _mm256_add_epi64(high[j + q], _mm256_mul_epu32(m, k[q]));
  }
  // (t + m*N)/R < 2N < R: the carry out of the last digit is zero.
DORVIK_LANES_UNROLL(64)
  for (int i = 0; i < D; ++i) {
    const __m256i t = _mm256_add_epi64(columns[D + i], carry);
    store(out, i, v, _mm256_and_si256(t, mask));
    carry = _mm256_srli_epi64(t, LANE_DIGIT_BITS);
  }
}

}  // namespace lanes_detail

// out = a*a*R^(-1) mod N in each lane, a and out below 2N. Cross products count twice: they are
// taken against 2a, whose digits stay below 2^29. Registers one after another: each one's loads
// come before its stores, so out may be a.
template <int D, int KD, int E, int V = 1>
__attribute__((target("avx2"), noinline)) void lanes_sqr(const typename AvxLanes<V>::Modulus& modulus,
                                                         typename AvxLanes<V>::Value& out,
                                                         const typename AvxLanes<V>::Value& a) {
  static_assert(D >= 2 && D <= LANE_DIGITS_MAX, "columns fit 64 bits");
  using namespace lanes_detail;
DORVIK_LANES_UNROLL(8)
  for (int v = 0; v < V; ++v) {
    __m256i columns[2 * D];
    __m256i twice[D];
DORVIK_LANES_UNROLL(64)
    for (int i = 0; i < D; ++i) twice[i] = _mm256_add_epi64(load(a, i, v), load(a, i, v));
DORVIK_LANES_UNROLL(128)
    for (int c = 0; c < 2 * D; ++c) {
      // Two sums, so the additions of a column form two chains.
      __m256i even = _mm256_setzero_si256();
      __m256i odd = _mm256_setzero_si256();
      const int first = c - (D - 1) < 0 ? 0 : c - (D - 1);
DORVIK_LANES_UNROLL(64)
      for (int i = first; 2 * i < c; ++i) {
        const __m256i p = _mm256_mul_epu32(load(a, i, v), twice[c - i]);
        if (((i - first) & 1) == 0) {
          even = _mm256_add_epi64(even, p);
        } else {
          odd = _mm256_add_epi64(odd, p);
        }
      }
      if (c % 2 == 0 && c / 2 < D) {
        odd = _mm256_add_epi64(odd, _mm256_mul_epu32(load(a, c / 2, v), load(a, c / 2, v)));
      }
      columns[c] = _mm256_add_epi64(even, odd);
      column_done<D>();
    }
    reduce<D, KD, E>(modulus, columns, out, v);
  }
}

// out = a*b*R^(-1) mod N in each lane, a, b and out below 2N; out may be a or b.
template <int D, int KD, int E, int V = 1>
__attribute__((target("avx2"), noinline)) void lanes_mul(const typename AvxLanes<V>::Modulus& modulus,
                                                         typename AvxLanes<V>::Value& out,
                                                         const typename AvxLanes<V>::Value& a,
                                                         const typename AvxLanes<V>::Value& b) {
  static_assert(D >= 2 && D <= LANE_DIGITS_MAX, "columns fit 64 bits");
  using namespace lanes_detail;
DORVIK_LANES_UNROLL(8)
  for (int v = 0; v < V; ++v) {
    __m256i columns[2 * D];
DORVIK_LANES_UNROLL(128)
    for (int c = 0; c < 2 * D; ++c) {
      __m256i even = _mm256_setzero_si256();
      __m256i odd = _mm256_setzero_si256();
      const int first = c - (D - 1) < 0 ? 0 : c - (D - 1);
      const int last = c < D - 1 ? c : D - 1;
DORVIK_LANES_UNROLL(64)
      for (int i = first; i <= last; ++i) {
        const __m256i p = _mm256_mul_epu32(load(a, i, v), load(b, c - i, v));
        if (((i - first) & 1) == 0) {
          even = _mm256_add_epi64(even, p);
        } else {
          odd = _mm256_add_epi64(odd, p);
        }
      }
      columns[c] = _mm256_add_epi64(even, odd);
      column_done<D>();
    }
    reduce<D, KD, E>(modulus, columns, out, v);
  }
}

// a - N in each lane where that does not borrow, a elsewhere: a < 2N becomes a < N, and then
// equal values have equal digits. n_digit holds N by digits.
template <int D, int V = 1>
__attribute__((target("avx2"), noinline)) void lanes_canonical(const typename AvxLanes<V>::Value& n_digit,
                                                               typename AvxLanes<V>::Value& a) {
  using namespace lanes_detail;
  const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(LANE_DIGIT_MASK));
DORVIK_LANES_UNROLL(8)
  for (int v = 0; v < V; ++v) {
    __m256i difference[D];
    __m256i borrow = _mm256_setzero_si256();
DORVIK_LANES_UNROLL(64)
    for (int i = 0; i < D; ++i) {
      // Digits are below 2^28, so the difference lies in (-2^29, 2^28) and its sign bit is the borrow.
      const __m256i x = _mm256_sub_epi64(_mm256_sub_epi64(load(a, i, v), load(n_digit, i, v)), borrow);
      difference[i] = _mm256_and_si256(x, mask);
      borrow = _mm256_srli_epi64(x, 63);
    }
    const __m256i keep = _mm256_sub_epi64(_mm256_setzero_si256(), borrow);  // all ones: a < N
DORVIK_LANES_UNROLL(64)
    for (int i = 0; i < D; ++i) store(a, i, v, _mm256_blendv_epi8(difference[i], load(a, i, v), keep));
  }
}

// a = a^(2^count)*R^(1 - 2^count) in each lane, a below 2N.
template <int D, int KD, int E, int V = 1>
void lanes_sqr_times(const typename AvxLanes<V>::Modulus& modulus, typename AvxLanes<V>::Value& a, uint32_t count) {
  for (uint32_t step = 0; step < count; ++step) lanes_sqr<D, KD, E, V>(modulus, a, a);
}

// Left-to-right powering over 2-bit windows, each lane by its own k: result = window[k >> shift],
// then for each lower window result^4 * window[bits]. The window is picked per lane by index, not
// by a branch, as the bits of k are random.
template <int D, int KD, int E, int V = 1>
void lanes_window_power(const typename AvxLanes<V>::Modulus& modulus, typename AvxLanes<V>::Value& result,
                        const typename AvxLanes<V>::Value (&window)[4], const uint64_t* k, int shift) {
  using Value = typename AvxLanes<V>::Value;
  const auto pick = [&](Value& out, int at) {
    for (int l = 0; l < AvxLanes<V>::LANES; ++l) {
      const Value& chosen = window[(k[l] >> at) & 3U];
      for (int i = 0; i < D; ++i) out.digit[i][l] = chosen.digit[i][l];
    }
  };
  Value factor;
  pick(result, shift);
  while (shift > 0) {
    shift -= 2;
    lanes_sqr<D, KD, E, V>(modulus, result, result);
    lanes_sqr<D, KD, E, V>(modulus, result, result);
    pick(factor, shift);
    lanes_mul<D, KD, E, V>(modulus, result, result, factor);
  }
}

// The kernels' any_equal: bit l set where some pair (values[a], values[b]) of pairs[0 .. count) has
// equal lowest digits in lane l, four lanes a comparison (lane by lane it took 6% of a run at
// n = 40).
template <class Shape>
__attribute__((target("avx2"))) uint32_t lanes_any_equal(const typename Shape::Value* const* values,
                                                         const BasePair* pairs, int count) {
  using namespace lanes_detail;
  constexpr int V = Shape::LANES / LANE_COUNT;
  uint32_t lanes = 0;
  for (int v = 0; v < V; ++v) {
    __m256i any = _mm256_setzero_si256();
    for (int p = 0; p < count; ++p) {
      const __m256i a = load_row(values[pairs[p].a]->digit[0], v);
      any = _mm256_or_si256(any, _mm256_cmpeq_epi64(a, load_row(values[pairs[p].b]->digit[0], v)));
    }
    lanes |= static_cast<uint32_t>(_mm256_movemask_pd(_mm256_castsi256_pd(any))) << (LANE_COUNT * v);
  }
  return lanes;
}

// ---- Many digits: the same products in loops. ----
// Beyond the fixed-width forms' limbs the alternative is GMP's mpn layer, and unrolled products
// there would be tens of kilobytes of code each: these keep their loops, the columns in memory.
// A column sums at most D products below 2^56 (of a square, D/2 below 2^57 and one below 2^56)
// and KD of the reduction, below 2^64 for every D up to LANE_WIDE_DIGITS_MAX. W is read from the
// modulus.

namespace lanes_detail {

// columns[0 .. 2D) hold t by columns; leaves (t + m*N)/R, carried, in out, as reduce does.
template <int D, int KD>
__attribute__((target("avx2"), always_inline)) inline void reduce_rolled(const WideLanes::Modulus& modulus,
                                                                         __m256i* columns, WideLanes::Value& out) {
  const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(LANE_DIGIT_MASK));
  const __m256i zero = _mm256_setzero_si256();
  __m256i k[KD];
DORVIK_LANES_UNROLL(4)
  for (int q = 0; q < KD; ++q) k[q] = load_row(modulus.k_digit[q], 0);
  __m256i* high = columns + modulus.word;
  __m256i carry = zero;
DORVIK_LANES_UNROLL(2)
  for (int j = 0; j < D; ++j) {
    const __m256i t = _mm256_add_epi64(columns[j], carry);
    const __m256i m = _mm256_and_si256(_mm256_sub_epi64(zero, t), mask);
    carry = _mm256_srli_epi64(_mm256_add_epi64(t, mask), LANE_DIGIT_BITS);
DORVIK_LANES_UNROLL(4)
    for (int q = 0; q < KD; ++q) high[j + q] = _mm256_add_epi64(high[j + q], _mm256_mul_epu32(m, k[q]));
  }
DORVIK_LANES_UNROLL(2)
  for (int i = 0; i < D; ++i) {
    const __m256i t = _mm256_add_epi64(columns[D + i], carry);
    store(out, i, 0, _mm256_and_si256(t, mask));
    carry = _mm256_srli_epi64(t, LANE_DIGIT_BITS);
  }
}

}  // namespace lanes_detail

template <int D, int KD>
__attribute__((target("avx2"), noinline)) void lanes_sqr_rolled(const WideLanes::Modulus& modulus,
                                                                WideLanes::Value& out, const WideLanes::Value& a) {
  static_assert(D <= LANE_WIDE_DIGITS_MAX, "columns fit 64 bits");
  using namespace lanes_detail;
  __m256i columns[2 * D];
  __m256i twice[D];
DORVIK_LANES_UNROLL(2)
  for (int i = 0; i < D; ++i) twice[i] = _mm256_add_epi64(load(a, i, 0), load(a, i, 0));
DORVIK_LANES_UNROLL(1)
  for (int c = 0; c < 2 * D; ++c) {
    __m256i even = _mm256_setzero_si256();
    __m256i odd = _mm256_setzero_si256();
    const int first = c - (D - 1) < 0 ? 0 : c - (D - 1);
    // The cross products a_i * 2a_(c-i), i < c - i, two at a time into two sums.
    const int end = (c + 1) / 2;
    int i = first;
DORVIK_LANES_UNROLL(2)
    for (; i + 1 < end; i += 2) {
      even = _mm256_add_epi64(even, _mm256_mul_epu32(load(a, i, 0), twice[c - i]));
      odd = _mm256_add_epi64(odd, _mm256_mul_epu32(load(a, i + 1, 0), twice[c - i - 1]));
    }
    if (i < end) even = _mm256_add_epi64(even, _mm256_mul_epu32(load(a, i, 0), twice[c - i]));
    if (c % 2 == 0 && c / 2 < D) {
      odd = _mm256_add_epi64(odd, _mm256_mul_epu32(load(a, c / 2, 0), load(a, c / 2, 0)));
    }
    columns[c] = _mm256_add_epi64(even, odd);
  }
  reduce_rolled<D, KD>(modulus, columns, out);
}

template <int D, int KD>
__attribute__((target("avx2"), noinline)) void lanes_mul_rolled(const WideLanes::Modulus& modulus,
                                                                WideLanes::Value& out, const WideLanes::Value& a,
                                                                const WideLanes::Value& b) {
  static_assert(D <= LANE_WIDE_DIGITS_MAX, "columns fit 64 bits");
  using namespace lanes_detail;
  __m256i columns[2 * D];
DORVIK_LANES_UNROLL(1)
  for (int c = 0; c < 2 * D; ++c) {
    __m256i even = _mm256_setzero_si256();
    __m256i odd = _mm256_setzero_si256();
    const int first = c - (D - 1) < 0 ? 0 : c - (D - 1);
    const int last = c < D - 1 ? c : D - 1;
    int i = first;
DORVIK_LANES_UNROLL(2)
    for (; i + 1 <= last; i += 2) {
      even = _mm256_add_epi64(even, _mm256_mul_epu32(load(a, i, 0), load(b, c - i, 0)));
      odd = _mm256_add_epi64(odd, _mm256_mul_epu32(load(a, i + 1, 0), load(b, c - i - 1, 0)));
    }
    if (i <= last) even = _mm256_add_epi64(even, _mm256_mul_epu32(load(a, i, 0), load(b, c - i, 0)));
    columns[c] = _mm256_add_epi64(even, odd);
  }
  reduce_rolled<D, KD>(modulus, columns, out);
}

// a - N where that does not borrow, a elsewhere.
template <int D>
__attribute__((target("avx2"), noinline)) void lanes_canonical_rolled(const WideLanes::Value& n_digit,
                                                                      WideLanes::Value& a) {
  using namespace lanes_detail;
  const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(LANE_DIGIT_MASK));
  __m256i difference[D];
  __m256i borrow = _mm256_setzero_si256();
DORVIK_LANES_UNROLL(2)
  for (int i = 0; i < D; ++i) {
    const __m256i x = _mm256_sub_epi64(_mm256_sub_epi64(load(a, i, 0), load(n_digit, i, 0)), borrow);
    difference[i] = _mm256_and_si256(x, mask);
    borrow = _mm256_srli_epi64(x, 63);
  }
  const __m256i keep = _mm256_sub_epi64(_mm256_setzero_si256(), borrow);
DORVIK_LANES_UNROLL(2)
  for (int i = 0; i < D; ++i) store(a, i, 0, _mm256_blendv_epi8(difference[i], load(a, i, 0), keep));
}

template <int D, int KD>
void lanes_sqr_times_rolled(const WideLanes::Modulus& modulus, WideLanes::Value& a, uint32_t count) {
  for (uint32_t step = 0; step < count; ++step) lanes_sqr_rolled<D, KD>(modulus, a, a);
}

template <int D, int KD>
void lanes_window_power_rolled(const WideLanes::Modulus& modulus, WideLanes::Value& result,
                               const WideLanes::Value (&window)[4], const uint64_t* k, int shift) {
  const auto pick = [&](WideLanes::Value& out, int at) {
    for (int l = 0; l < LANE_COUNT; ++l) {
      const WideLanes::Value& chosen = window[(k[l] >> at) & 3U];
      for (int i = 0; i < D; ++i) out.digit[i][l] = chosen.digit[i][l];
    }
  };
  WideLanes::Value factor;
  pick(result, shift);
  while (shift > 0) {
    shift -= 2;
    lanes_sqr_rolled<D, KD>(modulus, result, result);
    lanes_sqr_rolled<D, KD>(modulus, result, result);
    pick(factor, shift);
    lanes_mul_rolled<D, KD>(modulus, result, result, factor);
  }
}

template <int D, int KD>
constexpr WideLanes::Kernels wide_lane_kernels() {
  return {&lanes_sqr_rolled<D, KD>,       &lanes_mul_rolled<D, KD>,           &lanes_canonical_rolled<D>,
          &lanes_sqr_times_rolled<D, KD>, &lanes_window_power_rolled<D, KD>, &lanes_any_equal<WideLanes>};
}

template <int D, int KD, int E, int V = 1>
constexpr typename AvxLanes<V>::Kernels lane_kernels() {
  return {&lanes_sqr<D, KD, E, V>,       &lanes_mul<D, KD, E, V>,           &lanes_canonical<D, V>,
          &lanes_sqr_times<D, KD, E, V>, &lanes_window_power<D, KD, E, V>, &lanes_any_equal<AvxLanes<V>>};
}

#endif

}  // namespace dorvik
