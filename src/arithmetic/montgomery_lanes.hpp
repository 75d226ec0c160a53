// Montgomery arithmetic on four moduli at once, one per 64-bit lane of an AVX2 register, for
// N = k*2^n + 1 with n >= 28. Values are D digits of 28 bits, R = 2^(28D):
//   - a digit product is below 2^56, so a column of up to 60 of them (doubled cross products of a
//     square included) sums in one 64-bit lane without carries, and vpmuludq makes four of them
//     per instruction where the scalar multiplier makes one 64x64 product every two cycles;
//   - N = 1 mod 2^28, so -N^(-1) = -1 mod 2^28: a reduction digit is m = -t mod 2^28 with no
//     product, and m*N = m + m*K*2^(28W) with K = k*2^(n mod 28) of KD digits, W = n / 28.
// Every product leaves its result below 2N when R > 4N ((2N)^2/R + N < 2N), so chains of products
// need no subtraction of N; canonical() ends them. A product's digits are carried lazily, up to
// LANE_LAZY_DIGIT_MAX rather than below 2^28 (finish_digits): products take such operands, and
// canonical() carries them fully.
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

// Every build unrolls the same loops, sanitized ones too: they compile these kernels uninstrumented
// (CMakeLists.txt), the code that ships.
#define DORVIK_LANES_PRAGMA(text) _Pragma(#text)
#define DORVIK_LANES_UNROLL(count) DORVIK_LANES_PRAGMA(GCC unroll count)

namespace dorvik {

// Lanes per AVX2 register.
constexpr int LANE_COUNT = 4;

// 4V values of up to LANE_DIGITS_MAX digits, digit[i][lane], register v holding lanes 4v .. 4v+3;
// the 4V moduli, N's digit W + q being K's digit q (n >= 28, so word = n / 28 >= 1).
template <int V>
using AvxLanes = LaneShape<LANE_COUNT * V, LANE_DIGIT_BITS, LANE_DIGITS_MAX, LANE_K_DIGITS_MAX>;
using FourLanes = AvxLanes<1>;
// Four lanes of up to LANE_RUN_SIZED_DIGITS_MAX digits for the run-sized products (the digit count read
// at run time): values of the run's D rows, which the form allocates once.
using RunSizedLanes = LaneShape<LANE_COUNT, LANE_DIGIT_BITS, LANE_RUN_SIZED_DIGITS_MAX, LANE_K_DIGITS_MAX, true>;
using LaneValue = FourLanes::Value;
using LaneModulus = FourLanes::Modulus;
using LaneKernels = FourLanes::Kernels;
constexpr uint64_t LANE_DIGIT_MASK = FourLanes::DIGIT_MASK;
// The largest digit a product leaves (finish_digits): 2^28 - 1 plus what the second pass brings
// up, at most 2^8. Operands of products may have digits up to it: a digit product stays below
// 2^56 (1 + 2^-19)^2, and twice a digit below 2^32, as vpmuludq needs.
constexpr uint64_t LANE_LAZY_DIGIT_MAX = LANE_DIGIT_MASK + (uint64_t{1} << 8);

// The products (not the squares) of the written-out shapes: from LANE_PRODUCT_K_OF_E_DIGITS_MIN
// digits (one register a value) K of KD = E - 1 digits takes the product of KD = E, its top digit
// zero; from LANE_RUN_SIZED_PRODUCT_DIGITS_MIN the run-sized loops on the fixed values.
constexpr int LANE_PRODUCT_K_OF_E_DIGITS_MIN = 10;
constexpr int LANE_RUN_SIZED_PRODUCT_DIGITS_MIN = 28;
static_assert(LANE_PRODUCT_K_OF_E_DIGITS_MIN > LANE_TWO_VECTORS_DIGITS_MAX &&
                  LANE_RUN_SIZED_PRODUCT_DIGITS_MIN >= LANE_PRODUCT_K_OF_E_DIGITS_MIN,
              "both on one register a value");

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

// The reduction digit's step for t = column + carry: u = t + 2^28 - 1, so that t + m, for
// m = -t mod 2^28, is (u >> 28)*2^28, and the carry out is u >> 28. The column's part of u comes
// first, apart from the carry (the barrier keeps the compiler from adding the carry to the
// constant), which leaves two operations a digit on the carry's chain: on a CPU whose vector
// additions take two cycles, that chain is what a reduction waits for.
__attribute__((target("avx2"), always_inline)) inline __m256i reduction_digit(__m256i column, __m256i mask,
                                                                            __m256i& carry) {
  __m256i part = _mm256_add_epi64(column, mask);
  __asm__("" : "+x"(part));
  const __m256i u = _mm256_add_epi64(part, carry);
  carry = _mm256_srli_epi64(u, LANE_DIGIT_BITS);
  return u;
}

// The D columns x of a value below R, each below 2^64, into digits of at most LANE_LAZY_DIGIT_MAX, in
// place, without a chain from digit to digit: twice, each digit keeps its low 28 bits and takes the
// bits above them from the digit below. The first pass leaves digits below 2^28 + 2^36, the second
// at most LANE_LAZY_DIGIT_MAX. Nothing leaves the top digit either time: the digits are
// nonnegative and their value lies below R = 2^(28D), so the top one lies below 2^28.
template <int D>
__attribute__((target("avx2"), always_inline)) inline void finish_digits(__m256i* x) {
  const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(LANE_DIGIT_MASK));
DORVIK_LANES_UNROLL(2)
  for (int pass = 0; pass < 2; ++pass) {
DORVIK_LANES_UNROLL(64)
    for (int i = D - 1; i > 0; --i) {
      x[i] = _mm256_add_epi64(_mm256_and_si256(x[i], mask), _mm256_srli_epi64(x[i - 1], LANE_DIGIT_BITS));
    }
    x[0] = _mm256_and_si256(x[0], mask);
  }
}

// The reduction of t = a*b, taken column by column as the products make them, low to high: it
// adds m*N digit by digit for m = -t mod 2^28 and leaves (t + m*N)/R, its digits lazily carried.
// N's digits 0 and W .. W + KD - 1 are its only nonzero ones; the product m_j*K_q lands on
// column W + j + q, so column c takes those of the digits j = c - W - q already made (W >= 1),
// then gives the reduction digit m_c (c < D) or is a digit of the result (c >= D; W + KD <= D as
// N < R). Made as the columns come, the carries' chain runs beside the products of the next
// columns, where after all of them it was a tail of 4 cycles a digit the products waited on.
// E = D - W is fixed at compile time, so that which products land on a column is too, and on few
// digits every column stays in a register (1.2x faster at 20 digits than with W read from the
// modulus).
template <int D, int KD, int E>
struct ColumnReduction {
  static_assert(E >= 1 && E < D && KD <= LANE_K_DIGITS_MAX && KD <= E, "N's digits lie below R");
  static constexpr int WORD = D - E;
  __m256i k[KD];
  __m256i m[D];
  __m256i high[D];
  __m256i carry;
};

// Register v of the moduli.
template <int D, int KD, int E, class Modulus>
__attribute__((target("avx2"), always_inline)) inline void start_reduction(ColumnReduction<D, KD, E>& r,
                                                                         const Modulus& modulus, int v) {
DORVIK_LANES_UNROLL(4)
  for (int q = 0; q < KD; ++q) r.k[q] = load_row(modulus.k_digit[q], v);
  r.carry = _mm256_setzero_si256();
}

// Column c of t, complete.
template <int D, int KD, int E>
__attribute__((target("avx2"), always_inline)) inline void reduce_column(ColumnReduction<D, KD, E>& r, int c,
                                                                       __m256i column) {
  const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(LANE_DIGIT_MASK));
DORVIK_LANES_UNROLL(4)
  for (int q = 0; q < KD; ++q) {
    const int j = c - ColumnReduction<D, KD, E>::WORD - q;
    if (j >= 0 && j < D) column = _mm256_add_epi64(column, _mm256_mul_epu32(r.m[j], r.k[q]));
  }
  if (c < D) {
    const __m256i u = reduction_digit(column, mask, r.carry);
    // m = -t mod 2^28 = ~u mod 2^28, as ~u = -u - 1 = -t - 2^28.
    r.m[c] = _mm256_andnot_si256(u, mask);
  } else {
    r.high[c - D] = c == D ? _mm256_add_epi64(column, r.carry) : column;
  }
}

// After the last column: the result into register v of out.
template <int D, int KD, int E, class Value>
__attribute__((target("avx2"), always_inline)) inline void finish_reduction(ColumnReduction<D, KD, E>& r, Value& out,
                                                                          int v) {
  finish_digits<D>(r.high);
DORVIK_LANES_UNROLL(64)
  for (int i = 0; i < D; ++i) store(out, i, v, r.high[i]);
}

// Columns of a product made LANE_COLUMN_BLOCK at a time.
constexpr int LANE_COLUMN_BLOCK = 4;

// The sums of the products a_i * b_(c-i) of columns c = c0 .. c0 + B - 1 (with CROSS, a = b and
// only the pairs i < c - i, each once). As i rises, the digits of b that row i meets in the block,
// b_(c0-i) .. b_(c0+B-1-i), slide down by one: they stay in registers, and each row loads a_i and
// one new digit of b for up to B products, where a product by itself loads both its operands.
// Those loads, not the multiplier, bounded the column-by-column form (two a cycle on Zen 5).
template <int D, bool CROSS, class Value>
__attribute__((target("avx2"), always_inline)) inline void column_block(const Value& a, const Value& b, int v,
                                                                      int c0, __m256i (&sum)[LANE_COLUMN_BLOCK]) {
  constexpr int B = LANE_COLUMN_BLOCK;
  // b_d in digit[d mod B]: the B digits a row meets are consecutive, so each has its own slot, and
  // the one a row loads takes the slot of the one no later row meets.
  const auto slot = [](int d) { return (d % B + B) % B; };
  const int first = c0 - (D - 1) < 0 ? 0 : c0 - (D - 1);
  const int last = c0 + B - 1 < D - 1 ? c0 + B - 1 : D - 1;
  __m256i digit[B];
DORVIK_LANES_UNROLL(8)
  for (int j = 0; j < B; ++j) {
    sum[j] = _mm256_setzero_si256();
    const int d = c0 + j - first;
    digit[slot(d)] = d >= 0 && d < D ? load(b, d, v) : _mm256_setzero_si256();
  }
DORVIK_LANES_UNROLL(64)
  for (int i = first; i <= last; ++i) {
    __m256i x = load(a, i, v);
    __asm__("" : "+x"(x));
DORVIK_LANES_UNROLL(8)
    for (int j = 0; j < B; ++j) {
      const int d = c0 + j - i;
      if (CROSS ? i < d && d < D : d >= 0 && d < D) {
        sum[j] = _mm256_add_epi64(sum[j], _mm256_mul_epu32(x, digit[slot(d)]));
        // Left to itself the compiler regroups the sums into trees of products kept on the stack.
        __asm__("" : "+x"(sum[j]));
      }
    }
    const int d = c0 - i - 1;
    if (d >= 0 && d < D) {
      digit[slot(d)] = load(b, d, v);
      // Held in a register, not loaded again by each product that takes it.
      __asm__("" : "+x"(digit[slot(d)]));
    }
    // Nor, on many digits, are the next rows' loads brought forward, where they would push the
    // sums onto the stack (a product of 20 digits 1.07x faster); on few, with V registers side by
    // side, the barrier would keep their rows apart.
    if constexpr (D > LANE_ROW_BARRIER_DIGITS) __asm__ volatile("" ::: "memory");
  }
}

// out = a*b*R^(-1) mod N (SQUARE: a*a, b unread) in register v of each, by blocks of columns,
// each block's columns reduced as it ends. A column of a square is twice its cross products
// a_i*a_j, i < j, and the square of its middle digit.
template <int D, int KD, int E, bool SQUARE, class Modulus, class Value>
__attribute__((target("avx2"), always_inline)) inline void block_product(const Modulus& modulus, Value& out,
                                                                       const Value& a, const Value& b, int v) {
  constexpr int B = LANE_COLUMN_BLOCK;
  ColumnReduction<D, KD, E> reduction;
  start_reduction(reduction, modulus, v);
DORVIK_LANES_UNROLL(64)
  for (int c0 = 0; c0 < 2 * D; c0 += B) {
    __m256i sum[B];
    column_block<D, SQUARE>(a, SQUARE ? a : b, v, c0, sum);
DORVIK_LANES_UNROLL(8)
    for (int j = 0; j < B; ++j) {
      const int c = c0 + j;
      if (c >= 2 * D) break;
      __m256i column = sum[j];
      if constexpr (SQUARE) {
        column = _mm256_add_epi64(column, column);
        if (c % 2 == 0 && c / 2 < D) {
          column = _mm256_add_epi64(column, _mm256_mul_epu32(load(a, c / 2, v), load(a, c / 2, v)));
        }
      }
      reduce_column(reduction, c, column);
    }
    column_done<D>();
  }
  finish_reduction(reduction, out, v);
}

}  // namespace lanes_detail

// out = a*a*R^(-1) mod N in each lane, a and out below 2N. Registers one after another: each
// one's loads come before its stores, so out may be a.
template <int D, int KD, int E, int V = 1>
__attribute__((target("avx2"), noinline)) void lanes_sqr(const typename AvxLanes<V>::Modulus& modulus,
                                                         typename AvxLanes<V>::Value& out,
                                                         const typename AvxLanes<V>::Value& a) {
  static_assert(D >= 2 && D <= LANE_DIGITS_MAX, "columns fit 64 bits");
DORVIK_LANES_UNROLL(8)
  for (int v = 0; v < V; ++v) lanes_detail::block_product<D, KD, E, true>(modulus, out, a, a, v);
}

// out = a*b*R^(-1) mod N in each lane, a, b and out below 2N; out may be a or b.
template <int D, int KD, int E, int V = 1>
__attribute__((target("avx2"), noinline)) void lanes_mul(const typename AvxLanes<V>::Modulus& modulus,
                                                         typename AvxLanes<V>::Value& out,
                                                         const typename AvxLanes<V>::Value& a,
                                                         const typename AvxLanes<V>::Value& b) {
  static_assert(D >= 2 && D <= LANE_DIGITS_MAX, "columns fit 64 bits");
DORVIK_LANES_UNROLL(8)
  for (int v = 0; v < V; ++v) lanes_detail::block_product<D, KD, E, false>(modulus, out, a, b, v);
}

namespace lanes_detail {

// Register v of a: its digits carried fully, then a - N where that does not borrow, a elsewhere.
template <int D, class Value>
__attribute__((target("avx2"), always_inline)) inline void canonical(const Value& n_digit, Value& a, int v) {
  const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(LANE_DIGIT_MASK));
  __m256i digit[D];
  __m256i difference[D];
  __m256i carry = _mm256_setzero_si256();
  __m256i borrow = _mm256_setzero_si256();
DORVIK_LANES_UNROLL(64)
  for (int i = 0; i < D; ++i) {
    // a < 2N < R: nothing is carried out of the top digit.
    const __m256i t = _mm256_add_epi64(load(a, i, v), carry);
    digit[i] = _mm256_and_si256(t, mask);
    carry = _mm256_srli_epi64(t, LANE_DIGIT_BITS);
    // Digits are below 2^28 now, so the difference lies in (-2^29, 2^28) and its sign bit is the borrow.
    const __m256i x = _mm256_sub_epi64(_mm256_sub_epi64(digit[i], load(n_digit, i, v)), borrow);
    difference[i] = _mm256_and_si256(x, mask);
    borrow = _mm256_srli_epi64(x, 63);
  }
  const __m256i keep = _mm256_sub_epi64(_mm256_setzero_si256(), borrow);  // all ones: a < N
DORVIK_LANES_UNROLL(64)
  for (int i = 0; i < D; ++i) store(a, i, v, _mm256_blendv_epi8(difference[i], digit[i], keep));
}

}  // namespace lanes_detail

// a - N in each lane where that does not borrow, a elsewhere, its digits carried fully: a < 2N
// becomes a < N, and then equal values have equal digits. n_digit holds N by digits.
template <int D, int V = 1>
__attribute__((target("avx2"), noinline)) void lanes_canonical(const typename AvxLanes<V>::Value& n_digit,
                                                               typename AvxLanes<V>::Value& a) {
DORVIK_LANES_UNROLL(8)
  for (int v = 0; v < V; ++v) lanes_detail::canonical<D>(n_digit, a, v);
}

// The run-sized product on the fixed values of D digits (below).
template <int D, int KD>
__attribute__((target("avx2"), noinline)) void lanes_run_sized_mul_of_fixed(const FourLanes::Modulus& modulus,
                                                                            FourLanes::Value& out,
                                                                            const FourLanes::Value& a,
                                                                            const FourLanes::Value& b);

// The product the kernels of (D, KD, E, V) take. Products are few beside the squarings (one every
// two in the windowed powering of k, a few in the set-up and the screens), and six instances a
// count were most of the lanes' code: on one register a value the product of K of KD = E - 1
// digits is that of KD = E (a product by a zero digit a reduction digit, 1.05x to 1.06x the
// product at 10 and 16 digits), and from LANE_RUN_SIZED_PRODUCT_DIGITS_MIN digits the run-sized
// loops take it, one instance for each D mod 4 and KD (1.17x to 1.19x the written-out product at
// 28 and 31 digits; 1.22x at 20 and 24, where whole runs with k near 2^64 came out 1.04x).
template <int D, int KD, int E, int V>
constexpr typename AvxLanes<V>::Kernels::Mul lanes_product() {
  if constexpr (V == 1 && D >= LANE_RUN_SIZED_PRODUCT_DIGITS_MIN) {
    return &lanes_run_sized_mul_of_fixed<D, KD>;
  } else if constexpr (V == 1 && D >= LANE_PRODUCT_K_OF_E_DIGITS_MIN && KD < E && E <= LANE_K_DIGITS_MAX) {
    return &lanes_mul<D, E, E, 1>;
  } else {
    return &lanes_mul<D, KD, E, V>;
  }
}

namespace lanes_detail {

// The chains of squarings and the window powering around a shape's square and product, which
// they call: one instance for the registers a value takes, not one per shape (each was another
// copy of the same loop; the squares and products they call are out of line either way).
template <int V>
using Square = void (*)(const typename AvxLanes<V>::Modulus& modulus, typename AvxLanes<V>::Value& out,
                        const typename AvxLanes<V>::Value& a);

template <int V>
__attribute__((noinline)) void sqr_times_by(Square<V> sqr, const typename AvxLanes<V>::Modulus& modulus,
                                            typename AvxLanes<V>::Value& a, uint32_t count) {
  for (uint32_t step = 0; step < count; ++step) sqr(modulus, a, a);
}

// The window is picked per lane by index, not by a branch, as the bits of k are random; digits is
// the shape's count.
template <int V>
__attribute__((noinline)) void window_power_by(Square<V> sqr, typename AvxLanes<V>::Kernels::Mul mul, int digits,
                                               const typename AvxLanes<V>::Modulus& modulus,
                                               typename AvxLanes<V>::Value& result,
                                               const typename AvxLanes<V>::Value (&window)[4], const uint64_t* k,
                                               int shift) {
  using Value = typename AvxLanes<V>::Value;
  const auto pick = [&](Value& out, int at) {
    for (int l = 0; l < AvxLanes<V>::LANES; ++l) {
      const Value& chosen = window[(k[l] >> at) & 3U];
      for (int i = 0; i < digits; ++i) out.digit[i][l] = chosen.digit[i][l];
    }
  };
  Value factor;
  pick(result, shift);
  while (shift > 0) {
    shift -= 2;
    sqr(modulus, result, result);
    sqr(modulus, result, result);
    pick(factor, shift);
    mul(modulus, result, result, factor);
  }
}

}  // namespace lanes_detail

// a = a^(2^count)*R^(1 - 2^count) in each lane, a below 2N.
template <int D, int KD, int E, int V = 1>
void lanes_sqr_times(const typename AvxLanes<V>::Modulus& modulus, typename AvxLanes<V>::Value& a, uint32_t count) {
  lanes_detail::sqr_times_by<V>(&lanes_sqr<D, KD, E, V>, modulus, a, count);
}

// Left-to-right powering over 2-bit windows, each lane by its own k: result = window[k >> shift],
// then for each lower window result^4 * window[bits].
template <int D, int KD, int E, int V = 1>
void lanes_window_power(const typename AvxLanes<V>::Modulus& modulus, typename AvxLanes<V>::Value& result,
                        const typename AvxLanes<V>::Value (&window)[4], const uint64_t* k, int shift) {
  lanes_detail::window_power_by<V>(&lanes_sqr<D, KD, E, V>, lanes_product<D, KD, E, V>(), D, modulus, result, window,
                                   k, shift);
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

// ---- Many digits: the same products in loops, run-sized. ----
// Past LANE_DIGITS_MAX digits, by rows held in registers, the columns in memory; written out whole
// they would be tens of kilobytes of code each. The digit count D is read at run time from the
// values (run-sized, allocated once by the form), W from the modulus; only D mod LANE_TILE_ROWS
// and K's digit count are compile-time parameters, twelve instances for every D from 32 to
// LANE_RUN_SIZED_DIGITS_MAX. A column sums at most D digit products (of a square, D/2 of them against
// twice a digit and one square) and KD of the reduction, each below 2^57 (1 + 2^-19)^2, below
// 2^64 for every D up to LANE_RUN_SIZED_DIGITS_MAX.

namespace lanes_detail {

// As finish_digits, on d digits read at run time.
__attribute__((target("avx2"), always_inline)) inline void finish_run_sized_digits(__m256i* x, int d) {
  const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(LANE_DIGIT_MASK));
DORVIK_LANES_UNROLL(2)
  for (int pass = 0; pass < 2; ++pass) {
DORVIK_LANES_UNROLL(4)
    for (int i = d - 1; i > 0; --i) {
      x[i] = _mm256_add_epi64(_mm256_and_si256(x[i], mask), _mm256_srli_epi64(x[i - 1], LANE_DIGIT_BITS));
    }
    x[0] = _mm256_and_si256(x[0], mask);
  }
}

// columns[0 .. 2D) hold t by columns; leaves (t + m*N)/R in out, as reduce_column does column by
// column (here W is read from the modulus, D from out).
template <int KD, class Modulus>
__attribute__((target("avx2"), always_inline)) inline void reduce_run_sized(const Modulus& modulus,
                                                                            __m256i* columns,
                                                                            RunSizedLanes::Value& out) {
  const int d = out.digits;
  const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(LANE_DIGIT_MASK));
  __m256i k[KD];
DORVIK_LANES_UNROLL(4)
  for (int q = 0; q < KD; ++q) k[q] = load_row(modulus.k_digit[q], 0);
  __m256i* high = columns + modulus.word;
  __m256i carry = _mm256_setzero_si256();
DORVIK_LANES_UNROLL(2)
  for (int j = 0; j < d; ++j) {
    const __m256i u = reduction_digit(columns[j], mask, carry);
    const __m256i m = _mm256_andnot_si256(u, mask);
DORVIK_LANES_UNROLL(4)
    for (int q = 0; q < KD; ++q) high[j + q] = _mm256_add_epi64(high[j + q], _mm256_mul_epu32(m, k[q]));
  }
  columns[d] = _mm256_add_epi64(columns[d], carry);
  finish_run_sized_digits(columns + d, d);
DORVIK_LANES_UNROLL(2)
  for (int i = 0; i < d; ++i) store(out, i, 0, columns[d + i]);
}

// Rows of a product held in registers: ROWS digits of one operand, each multiplied by every digit
// of the other, read once for all of them.
constexpr int LANE_TILE_ROWS = 4;

// Step s of add_row_products: each row's product with b[s] into its sum, then sum s, now complete,
// into column s.
__attribute__((target("avx2"), always_inline)) inline void row_step(__m256i* columns,
                                                                  const __m256i (&row)[LANE_TILE_ROWS],
                                                                  const __m256i* b, __m256i (&sum)[LANE_TILE_ROWS],
                                                                  int s) {
  constexpr int ROWS = LANE_TILE_ROWS;
  const __m256i digit = _mm256_load_si256(b + s);
DORVIK_LANES_UNROLL(8)
  for (int r = 0; r < ROWS; ++r) {
    sum[(r + s) % ROWS] = _mm256_add_epi64(sum[(r + s) % ROWS], _mm256_mul_epu32(row[r], digit));
  }
  columns[s] = _mm256_add_epi64(columns[s], sum[s]);
  sum[s] = _mm256_setzero_si256();
}

// columns[s] += sum over r of row[r] * b[s - r], for the steps s = 0 .. S + ROWS - 2 of
// S = ROWS*groups + REM digits b[0 .. S). Column s is complete once the step that reads b[s] is
// done (row 0's product is its last), so each step adds one finished sum to memory: the ROWS sums
// in flight rotate through registers, sum (r + s) mod ROWS taking row r's product of step s.
// Per step one load of b and one column added, for ROWS products, where a product column by
// column loads both its operands: the loads, not the multiplier, bounded that form.
template <int REM>
__attribute__((target("avx2"), always_inline)) inline void add_row_products(__m256i* columns,
                                                                          const __m256i (&row)[LANE_TILE_ROWS],
                                                                          const __m256i* b, int groups) {
  constexpr int ROWS = LANE_TILE_ROWS;
  __m256i sum[ROWS];
DORVIK_LANES_UNROLL(8)
  for (int r = 0; r < ROWS; ++r) sum[r] = _mm256_setzero_si256();
  for (int g = 0; g < groups; ++g, b += ROWS, columns += ROWS) {
DORVIK_LANES_UNROLL(8)
    for (int s = 0; s < ROWS; ++s) row_step(columns, row, b, sum, s);
  }
DORVIK_LANES_UNROLL(8)
  for (int s = 0; s < REM; ++s) row_step(columns, row, b, sum, s);
  // The ROWS - 1 columns still in flight.
DORVIK_LANES_UNROLL(8)
  for (int t = 0; t + 1 < ROWS; ++t) columns[REM + t] = _mm256_add_epi64(columns[REM + t], sum[(REM + t) % ROWS]);
}

// Digits i .. i + ROWS - 1 of a, into registers.
__attribute__((target("avx2"), always_inline)) inline void load_rows(const RunSizedLanes::Value& a, int i,
                                                                   __m256i (&row)[LANE_TILE_ROWS]) {
DORVIK_LANES_UNROLL(8)
  for (int r = 0; r < LANE_TILE_ROWS; ++r) row[r] = load(a, i + r, 0);
}

}  // namespace lanes_detail

// The cross products a_i * 2a_j, i < j, by blocks of LANE_TILE_ROWS rows i: inside a block one
// by one, against the digits j above it by add_row_products (D - i0 - ROWS of them, a count equal
// to D mod ROWS modulo ROWS, as the blocks start at multiples of ROWS). The squares a_i^2 start
// their columns. D = a.digits, REM = D mod ROWS.
template <int REM, int KD>
__attribute__((target("avx2"), noinline)) void lanes_run_sized_sqr(const RunSizedLanes::Modulus& modulus,
                                                                   RunSizedLanes::Value& out,
                                                                   const RunSizedLanes::Value& a) {
  using namespace lanes_detail;
  constexpr int ROWS = LANE_TILE_ROWS;
  const int d = a.digits;
  __m256i columns[2 * LANE_RUN_SIZED_DIGITS_MAX];
  __m256i twice[LANE_RUN_SIZED_DIGITS_MAX];
DORVIK_LANES_UNROLL(2)
  for (int i = 0; i < d; ++i) {
    const __m256i x = load(a, i, 0);
    twice[i] = _mm256_add_epi64(x, x);
    columns[2 * i] = _mm256_mul_epu32(x, x);
    columns[2 * i + 1] = _mm256_setzero_si256();
  }
  for (int i0 = 0; i0 < d; i0 += ROWS) {
    const int end = i0 + ROWS < d ? i0 + ROWS : d;
    for (int i = i0; i < end; ++i) {
      for (int j = i + 1; j < end; ++j) {
        columns[i + j] = _mm256_add_epi64(columns[i + j], _mm256_mul_epu32(load(a, i, 0), twice[j]));
      }
    }
    if (i0 + ROWS < d) {
      __m256i row[ROWS];
      load_rows(a, i0, row);
      add_row_products<REM>(columns + 2 * i0 + ROWS, row, twice + i0 + ROWS, (d - i0 - ROWS) / ROWS);
    }
  }
  reduce_run_sized<KD>(modulus, columns, out);
}

// The products a_i * b_j by blocks of LANE_TILE_ROWS rows i against all D digits of b; the last
// block, of D mod ROWS rows, one row at a time.
// Modulus: the run-sized shape's, or the fixed shape's (the written-out kernels' products).
template <int REM, int KD, class Modulus = RunSizedLanes::Modulus>
__attribute__((target("avx2"), noinline)) void lanes_run_sized_mul(const Modulus& modulus,
                                                                   RunSizedLanes::Value& out,
                                                                   const RunSizedLanes::Value& a,
                                                                   const RunSizedLanes::Value& b) {
  using namespace lanes_detail;
  constexpr int ROWS = LANE_TILE_ROWS;
  const int d = a.digits;
  __m256i columns[2 * LANE_RUN_SIZED_DIGITS_MAX];
DORVIK_LANES_UNROLL(2)
  for (int c = 0; c < 2 * d; ++c) columns[c] = _mm256_setzero_si256();
  const auto* digits = reinterpret_cast<const __m256i*>(b.digit);
  const int blocked = d - REM;
  for (int i0 = 0; i0 < blocked; i0 += ROWS) {
    __m256i row[ROWS];
    load_rows(a, i0, row);
    add_row_products<REM>(columns + i0, row, digits, d / ROWS);
  }
DORVIK_LANES_UNROLL(4)
  for (int i = blocked; i < blocked + REM; ++i) {
    const __m256i x = load(a, i, 0);
DORVIK_LANES_UNROLL(2)
    for (int j = 0; j < d; ++j) columns[i + j] = _mm256_add_epi64(columns[i + j], _mm256_mul_epu32(x, digits[j]));
  }
  reduce_run_sized<KD>(modulus, columns, out);
}

template <int D, int KD>
__attribute__((target("avx2"), noinline)) void lanes_run_sized_mul_of_fixed(const FourLanes::Modulus& modulus,
                                                                            FourLanes::Value& out,
                                                                            const FourLanes::Value& a,
                                                                            const FourLanes::Value& b) {
  using Rows = uint64_t(*)[LANE_COUNT];
  RunSizedLanes::Value result{out.digit, D};
  // The loops only read a and b.
  const RunSizedLanes::Value x{const_cast<Rows>(a.digit), D};
  const RunSizedLanes::Value y{const_cast<Rows>(b.digit), D};
  lanes_run_sized_mul<D % lanes_detail::LANE_TILE_ROWS, KD, FourLanes::Modulus>(modulus, result, x, y);
}

// As lanes_canonical, on a.digits digits.
__attribute__((target("avx2"), noinline)) inline void lanes_run_sized_canonical(const RunSizedLanes::Value& n_digit,
                                                                               RunSizedLanes::Value& a) {
  using namespace lanes_detail;
  const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(LANE_DIGIT_MASK));
  __m256i digit[LANE_RUN_SIZED_DIGITS_MAX];
  __m256i difference[LANE_RUN_SIZED_DIGITS_MAX];
  __m256i carry = _mm256_setzero_si256();
  __m256i borrow = _mm256_setzero_si256();
  for (int i = 0; i < a.digits; ++i) {
    const __m256i t = _mm256_add_epi64(load(a, i, 0), carry);
    digit[i] = _mm256_and_si256(t, mask);
    carry = _mm256_srli_epi64(t, LANE_DIGIT_BITS);
    const __m256i x = _mm256_sub_epi64(_mm256_sub_epi64(digit[i], load(n_digit, i, 0)), borrow);
    difference[i] = _mm256_and_si256(x, mask);
    borrow = _mm256_srli_epi64(x, 63);
  }
  const __m256i keep = _mm256_sub_epi64(_mm256_setzero_si256(), borrow);  // all ones: a < N
  for (int i = 0; i < a.digits; ++i) store(a, i, 0, _mm256_blendv_epi8(difference[i], digit[i], keep));
}

template <int REM, int KD>
void lanes_run_sized_sqr_times(const RunSizedLanes::Modulus& modulus, RunSizedLanes::Value& a, uint32_t count) {
  for (uint32_t step = 0; step < count; ++step) lanes_run_sized_sqr<REM, KD>(modulus, a, a);
}

template <int REM, int KD>
void lanes_run_sized_window_power(const RunSizedLanes::Modulus& modulus, RunSizedLanes::Value& result,
                                  const RunSizedLanes::Value (&window)[4], const uint64_t* k, int shift) {
  alignas(32) uint64_t factor_digits[LANE_RUN_SIZED_DIGITS_MAX][LANE_COUNT];
  RunSizedLanes::Value factor{factor_digits, result.digits};
  const auto pick = [&](RunSizedLanes::Value& out, int at) {
    for (int l = 0; l < LANE_COUNT; ++l) {
      const RunSizedLanes::Value& chosen = window[(k[l] >> at) & 3U];
      for (int i = 0; i < result.digits; ++i) out.digit[i][l] = chosen.digit[i][l];
    }
  };
  pick(result, shift);
  while (shift > 0) {
    shift -= 2;
    lanes_run_sized_sqr<REM, KD>(modulus, result, result);
    lanes_run_sized_sqr<REM, KD>(modulus, result, result);
    pick(factor, shift);
    lanes_run_sized_mul<REM, KD>(modulus, result, result, factor);
  }
}

// The run-sized products for D = REM mod LANE_TILE_ROWS and K of KD digits.
template <int REM, int KD>
constexpr RunSizedLanes::Kernels run_sized_lane_kernels() {
  return {&lanes_run_sized_sqr<REM, KD>,       &lanes_run_sized_mul<REM, KD>,
          &lanes_run_sized_canonical,          &lanes_run_sized_sqr_times<REM, KD>,
          &lanes_run_sized_window_power<REM, KD>, &lanes_any_equal<RunSizedLanes>};
}

template <int D, int KD, int E, int V = 1>
constexpr typename AvxLanes<V>::Kernels lane_kernels() {
  return {&lanes_sqr<D, KD, E, V>,       lanes_product<D, KD, E, V>(),      &lanes_canonical<D, V>,
          &lanes_sqr_times<D, KD, E, V>, &lanes_window_power<D, KD, E, V>, &lanes_any_equal<AvxLanes<V>>};
}

#endif

}  // namespace dorvik
