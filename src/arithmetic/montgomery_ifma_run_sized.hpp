// The eight-lane IFMA products with the digit count read at run time, one register a value:
// D = W + E, W = n / 52 from the modulus and E (the digits of K = k*2^(n mod 52), 1 to 3) the one
// compile-time parameter, so three instances serve every D. The squares and products past
// IFMA_DIGITS_MAX digits on run-sized values, and the products (not the squares) on the fixed
// values from IFMA_RUN_SIZED_PRODUCT_DIGITS_MIN digits on. The arithmetic is the fixed-count
// products' (montgomery_ifma.hpp): product scanning eight columns a group, each reduction digit
// m = -t mod 2^52 and 2E products by K at digit W + q, results below 2N as R > 4N. A column
// holds at most 2D + 7 terms below 2^52, below 2^64 while D <= IFMA_RUN_SIZED_DIGITS_MAX. A
// group's middle rows, which reach all its columns, are one loop without tests, and the rows at
// either side of them take their columns fixed at compile time; only groups without middle rows,
// at the product's ends, test each column. A group's sums never leave the registers (the columns
// of the products before these, kept in memory and updated there by each reduction digit, made
// them 1.3x to 2x slower than now).
#pragma once

#include <cstdint>
#include <utility>

#include "montgomery_ifma.hpp"

// The loops over a group's eight columns and over K's digits unroll in every build, sanitized
// ones too: their few instances compile in seconds, and rolled, a group's sums leave the
// registers (a product twice as slow).
#define DORVIK_IFMA_RUN_SIZED_UNROLL _Pragma("GCC unroll 8")

namespace dorvik {

#if defined(__x86_64__)

namespace ifma_detail {

using RunSizedRows = uint64_t (*)[IFMA_VECTOR_LANES];
using ConstRunSizedRows = const uint64_t (*)[IFMA_VECTOR_LANES];
constexpr int RUN_SIZED_GROUP = column_group<1>();

// Row i of the group from column c0: a_i times the digits of b on columns c0 .. c0 + 7. CHECKED
// leaves out the digits beyond b and, in a square, those at or below i.
template <bool SQUARE, bool CHECKED>
__attribute__((target(DORVIK_IFMA_TARGET), always_inline)) inline void run_sized_row(int digits, int c0, int i,
                                                                               ConstRunSizedRows a, ConstRunSizedRows b,
                                                                               Vec (&low)[RUN_SIZED_GROUP],
                                                                               Vec (&high)[RUN_SIZED_GROUP]) {
  const Vec x = load(a[i]);
DORVIK_IFMA_RUN_SIZED_UNROLL
  for (int g = 0; g < RUN_SIZED_GROUP; ++g) {
    const int j = c0 + g - i;
    if (CHECKED && (j < 0 || j >= digits || (SQUARE && j <= i))) continue;
    const Vec y = load(b[j]);
    low[g] = lo(low[g], x, y);
    high[g] = hi(high[g], x, y);
  }
}

// Row i on columns c0 + LO .. c0 + HI only: a row at an edge of the group, whose digits of b
// beyond those columns lie outside b or, in a square, at or below i.
template <int LO, int HI>
__attribute__((target(DORVIK_IFMA_TARGET), always_inline)) inline void run_sized_row_part(int c0, int i, ConstRunSizedRows a,
                                                                                    ConstRunSizedRows b,
                                                                                    Vec (&low)[RUN_SIZED_GROUP],
                                                                                    Vec (&high)[RUN_SIZED_GROUP]) {
  const Vec x = load(a[i]);
DORVIK_IFMA_RUN_SIZED_UNROLL
  for (int g = LO; g <= HI; ++g) {
    const Vec y = load(b[c0 + g - i]);
    low[g] = lo(low[g], x, y);
    high[g] = hi(high[g], x, y);
  }
}

// The rows of a group at either side of its middle rows (inner_first .. inner_last, which reach
// all its columns), where those are far enough from b's ends that each edge row's columns are
// known at compile time. Before the middle, row inner_first - t (t = 1 .. 7) reaches
// j = D - 8 + g + t, so columns g <= 7 - t. After it, row inner_last + t reaches j = g - t in a
// product (inner_last = c0), so g >= t; in a square, with c0 even and inner_last = c0/2 - 1,
// j > i takes g >= 2t - 1.
template <bool SQUARE, int... T>
__attribute__((target(DORVIK_IFMA_TARGET), always_inline)) inline void run_sized_edge_rows(
    int first, int inner_first, int inner_last, int last, int c0, ConstRunSizedRows a, ConstRunSizedRows b,
    Vec (&low)[RUN_SIZED_GROUP], Vec (&high)[RUN_SIZED_GROUP], std::integer_sequence<int, T...> /*rows*/) {
  constexpr int G = RUN_SIZED_GROUP;
  ((inner_first - (T + 1) >= first ? run_sized_row_part<0, G - 2 - T>(c0, inner_first - (T + 1), a, b, low, high)
                                   : void()),
   ...);
  ((inner_last + T + 1 <= last ? run_sized_row_part<SQUARE ? 2 * T + 1 : T + 1, G - 1>(c0, inner_last + T + 1, a, b, low,
                                                                                   high)
                               : void()),
   ...);
}

// The bounds of a group's rows: inner_first .. inner_last reach every column of the group,
// first .. last some.
struct RunSizedGroupRows {
  int first, last, inner_first, inner_last;
  template <bool SQUARE>
  __attribute__((always_inline)) static RunSizedGroupRows of(int d, int c0) {
    constexpr int G = RUN_SIZED_GROUP;
    const int first = c0 - (d - 1) < 0 ? 0 : c0 - (d - 1);
    const int reach = SQUARE ? (c0 + G - 2) / 2 : c0 + G - 1;
    const int last = reach < d - 1 ? reach : d - 1;
    const int inner_first = c0 + G - d < first ? first : c0 + G - d;
    const int inner_last = SQUARE ? (c0 - 1 < 0 ? -1 : (c0 - 1) / 2) : (c0 < d - 1 ? c0 : d - 1);
    return {first, last, inner_first, inner_last};
  }
  bool middle() const { return inner_first <= inner_last; }
};

// One group of columns c0 .. c0 + 7, every sum in registers. MIDDLE: the group has middle rows
// (only groups at a product's ends have none); REDUCE: some column is at or above W, where the
// reduction digits land. Each combination is its own body, so no branch joins a group's sums.
template <int E, bool SQUARE, bool MIDDLE, bool REDUCE>
__attribute__((target(DORVIK_IFMA_TARGET), always_inline)) inline void run_sized_group(
    int d, int w, int c0, ConstRunSizedRows a, ConstRunSizedRows b, RunSizedRows m, const Vec (&k)[E], RunSizedRows out,
    Vec& carry, Vec& spill) {
  constexpr int G = RUN_SIZED_GROUP;
  constexpr Vec MASK = {IFMA_DIGIT_MASK, IFMA_DIGIT_MASK, IFMA_DIGIT_MASK, IFMA_DIGIT_MASK,
                        IFMA_DIGIT_MASK, IFMA_DIGIT_MASK, IFMA_DIGIT_MASK, IFMA_DIGIT_MASK};
  Vec low[G];
  Vec high[G];
DORVIK_IFMA_RUN_SIZED_UNROLL
  for (int g = 0; g < G; ++g) low[g] = high[g] = splat(0);
  const RunSizedGroupRows rows = RunSizedGroupRows::of<SQUARE>(d, c0);
  if (MIDDLE) {
    // The edge rows' columns are known at compile time: the rows before the middle start at
    // c0 + 8 - D, those after at c0 + 1 in a product, c0/2 in a square. A square's rows after the
    // middle reach j = c0 + g - i <= c0/2 + 7, within b as the middle is not empty:
    // c0 + 8 - D <= c0/2 - 1.
    run_sized_edge_rows<SQUARE>(rows.first, rows.inner_first, rows.inner_last, rows.last, c0, a, b, low, high,
                                std::make_integer_sequence<int, G - 1>());
#pragma GCC unroll 1
    for (int i = rows.inner_first; i <= rows.inner_last; ++i) run_sized_row<SQUARE, false>(d, c0, i, a, b, low, high);
  } else {
#pragma GCC unroll 1
    for (int i = rows.first; i <= rows.last; ++i) run_sized_row<SQUARE, true>(d, c0, i, a, b, low, high);
  }
  if (SQUARE) {
DORVIK_IFMA_RUN_SIZED_UNROLL
    for (int g = 0; g < G; ++g) {
      low[g] += low[g];
      high[g] += high[g];
      const int c = c0 + g;
      if (c % 2 == 0 && c < 2 * d - 1) {
        const Vec x = load(a[c / 2]);
        low[g] = lo(low[g], x, x);
        high[g] = hi(high[g], x, x);
      }
    }
  }
  // m_j*K: j = c0 + g - W - q <= c0 + 7 - W < c0, taken by an earlier group.
  if (REDUCE) {
    const ConstRunSizedRows reduced = m + (c0 - w);
DORVIK_IFMA_RUN_SIZED_UNROLL
    for (int q = 0; q < E; ++q) {
DORVIK_IFMA_RUN_SIZED_UNROLL
      for (int g = 0; g < G; ++g) {
        const Vec digit = load(reduced[g - q]);
        low[g] = lo(low[g], digit, k[q]);
        high[g] = hi(high[g], digit, k[q]);
      }
    }
  }
  Vec column[G];
  column[0] = low[0] + spill;
DORVIK_IFMA_RUN_SIZED_UNROLL
  for (int g = 1; g < G; ++g) column[g] = low[g] + high[g - 1];
  spill = high[G - 1];
  // s = t + 2^52 - 1 for t = column + carry: ceil(t / 2^52) is s >> 52, and the low 52 bits of
  // ~s are -t mod 2^52, the reduction digit (a multiplicand is read to its low 52 bits only).
  // From column D on, t's low 52 bits are a digit of (t + m*N)/R.
  if (c0 + G <= d) {
DORVIK_IFMA_RUN_SIZED_UNROLL
    for (int g = 0; g < G; ++g) {
      const Vec s = column[g] + MASK + carry;
      store(m[c0 + g], ~s);
      carry = s >> IFMA_DIGIT_BITS;
    }
  } else {
DORVIK_IFMA_RUN_SIZED_UNROLL
    for (int g = 0; g < G; ++g) {
      const int c = c0 + g;
      if (c < d) {
        const Vec s = column[g] + MASK + carry;
        store(m[c], ~s);
        carry = s >> IFMA_DIGIT_BITS;
      } else if (c < 2 * d) {
        const Vec t = column[g] + carry;
        store(out[c - d], t & MASK);
        carry = t >> IFMA_DIGIT_BITS;
      }
    }
  }
}

// out = a*b*R^(-1) mod N (a*a*R^(-1) for a square) in each lane, on D = W + E digits, W =
// modulus.word >= G. Product scanning with every sum of a group in registers: low[g] sums column
// c0 + g, high[g] column c0 + g + 1, from the group's rows of a*b and from the reduction digits
// m_j = -t_j mod 2^52 already taken (m_j*K_q lands at column j + W + q, its high half one up: both
// halves at m index c0 + g - W - q). As W >= G, every reduction digit a group needs comes from an
// earlier group, kept in m (zero rows around it for indices outside 0 .. D - 1), and no column is
// ever written to memory: the group's columns are folded (low[g] + high[g - 1]) and carried in
// order, each below D giving its m_j, each from D on a digit of the result. A result digit
// c - D is stored once every later group reads only digits of a and b above c - D, so out may be
// a or b. DIGITS_MAX: the most digits of the values' shape.
template <int E, bool SQUARE, int DIGITS_MAX, class Modulus>
__attribute__((target(DORVIK_IFMA_TARGET), always_inline)) inline void run_sized_product(const Modulus& modulus,
                                                                                        RunSizedRows out,
                                                                                        ConstRunSizedRows a,
                                                                                        ConstRunSizedRows b) {
  static_assert(E >= 1 && E <= IFMA_K_DIGITS_MAX, "K's digits");
  constexpr int G = RUN_SIZED_GROUP;
  // Zero reduction digits around m: a group reaching column W starts at c0 >= W - 7 and reads
  // down to m[c0 - W - (E - 1)] >= m[-(E + 6)]; the last group starts at c0 <= 2D - 2 and reads
  // up to m[c0 + 7 - W] <= m[D + E + 5]. E + 6 rows each side.
  constexpr int PAD = G + E - 2;
  const int w = modulus.word;
  const int d = w + E;
  Vec k[E];
DORVIK_IFMA_RUN_SIZED_UNROLL
  for (int q = 0; q < E; ++q) k[q] = load(modulus.k_digit[q]);
  alignas(64) uint64_t reduction_rows[DIGITS_MAX + 2 * PAD][IFMA_VECTOR_LANES];
  const RunSizedRows m = reduction_rows + PAD;
DORVIK_IFMA_RUN_SIZED_UNROLL
  for (int j = 0; j < PAD; ++j) {
    store(m[j - PAD], splat(0));
    store(m[d + j], splat(0));
  }
  Vec carry = splat(0);
  Vec spill = splat(0);
  for (int c0 = 0; c0 < 2 * d - 1; c0 += G) {
    const bool middle = RunSizedGroupRows::of<SQUARE>(d, c0).middle();
    if (c0 + G - 1 >= w) {
      if (middle) {
        run_sized_group<E, SQUARE, true, true>(d, w, c0, a, b, m, k, out, carry, spill);
      } else {
        run_sized_group<E, SQUARE, false, true>(d, w, c0, a, b, m, k, out, carry, spill);
      }
    } else if (middle) {
      run_sized_group<E, SQUARE, true, false>(d, w, c0, a, b, m, k, out, carry, spill);
    } else {
      run_sized_group<E, SQUARE, false, false>(d, w, c0, a, b, m, k, out, carry, spill);
    }
  }
  // (t + m*N)/R < 2N < R: the carry out of the last digit is zero.
}

}  // namespace ifma_detail

// out = a*a*R^(-1) mod N in each lane, a and out below 2N.
template <int E>
__attribute__((target(DORVIK_IFMA_TARGET), noinline)) void ifma_run_sized_sqr(const IfmaRunSizedShape::Modulus& modulus,
                                                                         IfmaRunSizedShape::Value& out,
                                                                         const IfmaRunSizedShape::Value& a) {
  ifma_detail::run_sized_product<E, true, IFMA_RUN_SIZED_DIGITS_MAX>(modulus, out.digit, a.digit, a.digit);
}

// out = a*b*R^(-1) mod N in each lane, a, b and out below 2N.
template <int E>
__attribute__((target(DORVIK_IFMA_TARGET), noinline)) void ifma_run_sized_mul(const IfmaRunSizedShape::Modulus& modulus,
                                                                         IfmaRunSizedShape::Value& out,
                                                                         const IfmaRunSizedShape::Value& a,
                                                                         const IfmaRunSizedShape::Value& b) {
  ifma_detail::run_sized_product<E, false, IFMA_RUN_SIZED_DIGITS_MAX>(modulus, out.digit, a.digit, b.digit);
}

// out = a*b*R^(-1) mod N in each lane on values of the fixed shape, D = W + E read from the
// modulus, D >= IFMA_RUN_SIZED_PRODUCT_DIGITS_MIN.
template <int E>
__attribute__((target(DORVIK_IFMA_TARGET), noinline)) void ifma_run_sized_mul_of_fixed(const IfmaShape<1>::Modulus& modulus,
                                                                                  IfmaShape<1>::Value& out,
                                                                                  const IfmaShape<1>::Value& a,
                                                                                  const IfmaShape<1>::Value& b) {
  ifma_detail::run_sized_product<E, false, IFMA_DIGITS_MAX>(modulus, out.digit, a.digit, b.digit);
}

// a = a^(2^count) in each lane, a below 2N. Each squaring a call (as in the windowed powering):
// beside a product on more than 60 digits a call costs nothing, and one body of the product
// serves all three.
template <int E>
__attribute__((target(DORVIK_IFMA_TARGET), noinline)) void ifma_run_sized_sqr_times(
    const IfmaRunSizedShape::Modulus& modulus, IfmaRunSizedShape::Value& a, uint32_t count) {
  for (uint32_t step = 0; step < count; ++step) ifma_run_sized_sqr<E>(modulus, a, a);
}

// The digits of window[w] into out, w the 2-bit window of each lane's k at shift.
__attribute__((target(DORVIK_IFMA_TARGET), always_inline)) inline void run_sized_select_windows(
    ifma_detail::RunSizedRows out, int digits, const IfmaRunSizedShape::Value (&window)[4], const uint64_t* k, int shift) {
  using namespace ifma_detail;
  const Vec bits = load(k) >> shift;
  const __mmask8 odd = nonzero(bits & 1);
  const __mmask8 upper = nonzero(bits & 2);
  for (int i = 0; i < digits; ++i) {
    const Vec low = blend(odd, load(window[0].digit[i]), load(window[1].digit[i]));
    const Vec high = blend(odd, load(window[2].digit[i]), load(window[3].digit[i]));
    store(out[i], blend(upper, low, high));
  }
}

// Left-to-right powering over 2-bit windows, each lane by its own k, as ifma_window_power: result =
// window[k >> shift], then result^4 * window[bits] for each lower window down to shift 0.
template <int E>
__attribute__((target(DORVIK_IFMA_TARGET), noinline)) void ifma_run_sized_window_power(
    const IfmaRunSizedShape::Modulus& modulus, IfmaRunSizedShape::Value& result, const IfmaRunSizedShape::Value (&window)[4],
    const uint64_t* k, int shift) {
  using namespace ifma_detail;
  const int digits = modulus.word + E;
  alignas(64) uint64_t factor[IFMA_RUN_SIZED_DIGITS_MAX][IFMA_VECTOR_LANES];
  alignas(64) uint64_t exponent[IFMA_VECTOR_LANES];
  __builtin_memcpy(exponent, k, sizeof exponent);
  run_sized_select_windows(result.digit, digits, window, exponent, shift);
  const IfmaRunSizedShape::Value factor_value{factor, digits};
  while (shift > 0) {
    shift -= 2;
    ifma_run_sized_sqr<E>(modulus, result, result);
    ifma_run_sized_sqr<E>(modulus, result, result);
    run_sized_select_windows(factor, digits, window, exponent, shift);
    ifma_run_sized_mul<E>(modulus, result, result, factor_value);
  }
}

// a - N in each lane where that does not borrow, a elsewhere: a < 2N becomes a < N. n_digit
// holds N on the value's digits.
__attribute__((target(DORVIK_IFMA_TARGET), noinline)) inline void ifma_run_sized_canonical(
    const IfmaRunSizedShape::Value& n_digit, IfmaRunSizedShape::Value& a) {
  using namespace ifma_detail;
  // Digits are below 2^52, so each difference lies in (-2^53, 2^52) and its sign bit is the borrow:
  // one pass finds the lanes where a >= N, the next subtracts there.
  Vec borrow = splat(0);
  for (int i = 0; i < a.digits; ++i) {
    const Vec x = load(a.digit[i]) - load(n_digit.digit[i]) - borrow;
    borrow = x >> 63;
  }
  const __mmask8 below = nonzero(borrow);
  borrow = splat(0);
  for (int i = 0; i < a.digits; ++i) {
    const Vec x = load(a.digit[i]);
    const Vec difference = x - load(n_digit.digit[i]) - borrow;
    borrow = difference >> 63;
    store(a.digit[i], blend(below, difference & IFMA_DIGIT_MASK, x));
  }
}

template <int E>
constexpr IfmaRunSizedShape::Kernels ifma_run_sized_kernels() {
  return {&ifma_run_sized_sqr<E>,       &ifma_run_sized_mul<E>,          &ifma_run_sized_canonical,
          &ifma_run_sized_sqr_times<E>, &ifma_run_sized_window_power<E>, &ifma_any_equal<1, IfmaRunSizedShape::Value>};
}

#endif

}  // namespace dorvik
