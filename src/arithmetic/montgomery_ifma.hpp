// Montgomery arithmetic on 8V moduli at once, eight per zmm register, one per 64-bit lane, with
// AVX-512 IFMA. Values are D digits of 52 bits, R = 2^(52D):
//   - vpmadd52luq/vpmadd52huq add the low or the high 52 bits of a 52x52-bit product to a 64-bit
//     lane, so a column sums up to 2^12 of them without a carry; columns here take at most
//     2D + 2*3 + 1 terms below 2^52, which fits for every D up to IFMA_DIGITS_MAX;
//   - for n >= 52 (E >= 1), N = 1 mod 2^52, so -N^(-1) = -1 mod 2^52: a reduction digit is
//     m = -t mod 2^52, and m*N = m + m*K*2^(52W) with K = k*2^(n mod 52) of E digits and
//     W = n / 52 = D - E: 2E products per digit instead of 2D;
//   - below n = 52 (E = 0), N has up to three digits and m = t*(-N^(-1)) mod 2^52 costs one
//     more product.
// In both, t + (m*N mod 2^52) = ceil(t / 2^52)*2^52, so the product that would cancel the low
// digit is never made: its carry is that quotient. With R > 4N every product leaves its result
// below 2N ((2N)^2/R + N < 2N), digits carried below 2^52, so chains need no subtraction of N;
// canonical() ends them. V > 1 runs V independent registers through each step, which hides the
// four cycles of a dependent IFMA where a product on few digits is one chain.
#pragma once

#include <cstdint>
#include <utility>

#include "config.hpp"
#include "lane_values.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// Every build unrolls the same loops, sanitized ones too: they compile these kernels uninstrumented
// (CMakeLists.txt), the code that ships.
#define DORVIK_IFMA_UNROLL _Pragma("GCC unroll 128")

namespace dorvik {

constexpr int IFMA_VECTOR_LANES = 8;
// The E of kernels that serve every E of 1 to 3 (the special form), reading it from the modulus.
constexpr int IFMA_ANY_E = -1;
constexpr int IFMA_ANY_E_SQR_DIGITS_MIN = 48;
// The window powering keeps its value in registers (its squares and products inlined, a copy of
// each) up to this many digits, where values take two registers or four; from memory on one
// register, calling the shape's square and product (whole runs 1.00x to 1.015x at 7 to 12 digits,
// for half of those digits' code).
constexpr int IFMA_WINDOW_REGISTER_DIGITS = 6;
constexpr uint64_t IFMA_DIGIT_MASK = (uint64_t{1} << IFMA_DIGIT_BITS) - 1;

// V registers a value hold as many digits as the dispatch gives that many registers: four and two
// only on few digits, so their values stay small.
template <int V>
constexpr int ifma_digits_max() {
  return V >= 4 ? IFMA_FOUR_VECTORS_DIGITS_MAX : V >= 2 ? IFMA_TWO_VECTORS_DIGITS_MAX : IFMA_DIGITS_MAX;
}
template <int V>
using IfmaShape = LaneShape<IFMA_VECTOR_LANES * V, IFMA_DIGIT_BITS, ifma_digits_max<V>(), IFMA_K_DIGITS_MAX>;
// Past IFMA_DIGITS_MAX, one register a value and run-sized values: 36 values of D rows of 64
// bytes, where values sized for IFMA_RUN_SIZED_DIGITS_MAX would take 4 MiB a form.
using IfmaRunSizedShape = LaneShape<IFMA_VECTOR_LANES, IFMA_DIGIT_BITS, IFMA_RUN_SIZED_DIGITS_MAX, IFMA_K_DIGITS_MAX, true>;

#if defined(__x86_64__)

#define DORVIK_IFMA_TARGET "avx512f,avx512ifma"

namespace ifma_detail {

// Eight 64-bit lanes. The plain arithmetic is written with the compiler's vector operators:
// GCC 12's AVX-512 intrinsics for it pass an undefined register that -Wuninitialized reports.
using Vec = uint64_t __attribute__((vector_size(64)));

__attribute__((target(DORVIK_IFMA_TARGET), always_inline)) inline Vec load(const uint64_t* lanes) {
  return *reinterpret_cast<const Vec*>(lanes);
}
__attribute__((target(DORVIK_IFMA_TARGET), always_inline)) inline void store(uint64_t* lanes, Vec x) {
  *reinterpret_cast<Vec*>(lanes) = x;
}
__attribute__((target(DORVIK_IFMA_TARGET), always_inline)) inline Vec lo(Vec sum, Vec a, Vec b) {
  return reinterpret_cast<Vec>(_mm512_madd52lo_epu64(reinterpret_cast<__m512i>(sum), reinterpret_cast<__m512i>(a),
                                                     reinterpret_cast<__m512i>(b)));
}
__attribute__((target(DORVIK_IFMA_TARGET), always_inline)) inline Vec hi(Vec sum, Vec a, Vec b) {
  return reinterpret_cast<Vec>(_mm512_madd52hi_epu64(reinterpret_cast<__m512i>(sum), reinterpret_cast<__m512i>(a),
                                                     reinterpret_cast<__m512i>(b)));
}
// b in the lanes whose bit of choose is set, a elsewhere.
__attribute__((target(DORVIK_IFMA_TARGET), always_inline)) inline Vec blend(__mmask8 choose, Vec a, Vec b) {
  return reinterpret_cast<Vec>(
      _mm512_mask_blend_epi64(choose, reinterpret_cast<__m512i>(a), reinterpret_cast<__m512i>(b)));
}
__attribute__((target(DORVIK_IFMA_TARGET), always_inline)) inline __mmask8 nonzero(Vec a) {
  return _mm512_test_epi64_mask(reinterpret_cast<__m512i>(a), reinterpret_cast<__m512i>(a));
}
__attribute__((target(DORVIK_IFMA_TARGET), always_inline)) inline Vec splat(uint64_t x) {
  return Vec{x, x, x, x, x, x, x, x};
}

// The 64-bit lanes of vector v of one digit row.
template <int V>
__attribute__((target(DORVIK_IFMA_TARGET), always_inline)) inline const uint64_t* row(
    const uint64_t (&digit)[IFMA_VECTOR_LANES * V], int v) {
  return digit + IFMA_VECTOR_LANES * v;
}
template <int V>
__attribute__((target(DORVIK_IFMA_TARGET), always_inline)) inline uint64_t* row(uint64_t (&digit)[IFMA_VECTOR_LANES * V],
                                                                                int v) {
  return digit + IFMA_VECTOR_LANES * v;
}

// Columns summed side by side: each gets a chain of low halves and one of high halves, so a
// group keeps 2G chains in flight against the four cycles of a dependent IFMA, and two IFMA
// start each cycle.
template <int V>
constexpr int column_group() {
  return V >= 8 ? 1 : 8 / V;
}

// On many digits, fully unrolled, the compiler keeps digits of the operands in registers across
// groups and spills the group's sums instead; ending each group at a compiler barrier keeps a
// group's loads beside its products (1.9x faster at 58 digits).
template <int D>
__attribute__((always_inline)) inline void group_done() {
  if constexpr (D > IFMA_BARRIER_DIGITS) __asm__ volatile("" ::: "memory");
}

// Operand digits read from rows in memory (a value's digit array), or from registers.
template <int V>
using Rows = uint64_t (*)[IFMA_VECTOR_LANES * V];
template <int V>
using ConstRows = const uint64_t (*)[IFMA_VECTOR_LANES * V];

template <int V>
struct DigitsInMemory {
  ConstRows<V> digit;
  __attribute__((target(DORVIK_IFMA_TARGET), always_inline)) Vec operator()(int i, int v) const {
    return load(row<V>(digit[i], v));
  }
};
template <int D, int V>
struct DigitsInRegisters {
  const Vec (&digit)[V][D];
  __attribute__((target(DORVIK_IFMA_TARGET), always_inline)) Vec operator()(int i, int v) const {
    return digit[v][i];
  }
};

// What the reduction reads of the moduli, in registers for a whole chain of products. The digits
// of N beyond the lowest sit at W = D - E .. D - 1; below n = 52 (E = 0), N's lowest digit is
// among them, from W = 0. With E = IFMA_ANY_E (the special form, E of 1 to 3 read from the
// modulus as D - word) K's three digit rows are loaded, those above E zero, and each group of a
// product takes its reduction digits by E (Product::reduce_group).
template <int D, int E, int V>
struct Reduction {
  static constexpr bool ANY_E = E == IFMA_ANY_E;
  static constexpr bool GENERAL = E == 0;
  static constexpr int KD = GENERAL ? (D < IFMA_K_DIGITS_MAX ? D : IFMA_K_DIGITS_MAX) : ANY_E ? IFMA_K_DIGITS_MAX : E;
  static_assert((E >= 0 && E <= IFMA_K_DIGITS_MAX && (GENERAL || E < D)) || (ANY_E && D > IFMA_K_DIGITS_MAX),
                "N's digits lie below R");
  Vec k[V][KD];
  Vec inverse[V];
  int e;

  __attribute__((target(DORVIK_IFMA_TARGET), always_inline)) explicit Reduction(
      const typename IfmaShape<V>::Modulus& modulus)
      : e(ANY_E ? D - modulus.word : E) {
DORVIK_IFMA_UNROLL
    for (int v = 0; v < V; ++v) {
DORVIK_IFMA_UNROLL
      for (int q = 0; q < KD; ++q) k[v][q] = load(row<V>(modulus.k_digit[q], v));
      inverse[v] = GENERAL ? load(row<V>(modulus.inverse, v)) : splat(0);
    }
  }
};

// Row i of a group: a_i times the digits of b that fall on columns c0 .. c0 + G - 1. CHECKED
// leaves out the digits beyond b and, in a square, those at or below i: each cross product is
// taken once, and the columns doubled.
template <int D, int V, int G, bool SQUARE, bool CHECKED, class A, class B>
__attribute__((target(DORVIK_IFMA_TARGET), always_inline)) inline void add_row(int c0, int i, const A& a, const B& b,
                                                                              Vec (&low)[V][G],
                                                                              Vec (&high)[V][G]) {
  Vec x[V];
DORVIK_IFMA_UNROLL
  for (int v = 0; v < V; ++v) x[v] = a(i, v);
DORVIK_IFMA_UNROLL
  for (int g = 0; g < G; ++g) {
    const int j = c0 + g - i;
    if (CHECKED && (j < 0 || j >= D || (SQUARE && j <= i))) continue;
DORVIK_IFMA_UNROLL
    for (int v = 0; v < V; ++v) {
      const Vec y = b(j, v);
      low[v][g] = lo(low[v][g], x[v], y);
      high[v][g] = hi(high[v][g], x[v], y);
    }
  }
}

// One Montgomery product or square, product scanning with the reduction interleaved: a group of
// columns is summed, then the reduction digits it completes are taken while the next group's
// products are independent work beside their serial carries.
template <int D, int E, int V, bool SQUARE, class A, class B>
class Product {
  static_assert(D >= 1 && D <= ifma_digits_max<V>(), "columns fit 64 bits, and the digits a value");
  static constexpr int KD = Reduction<D, E, V>::KD;
  static constexpr int G = column_group<V>();
  static constexpr int GROUPS = (2 * D - 1 + G - 1) / G;
  static constexpr Vec MASK = {IFMA_DIGIT_MASK, IFMA_DIGIT_MASK, IFMA_DIGIT_MASK, IFMA_DIGIT_MASK,
                               IFMA_DIGIT_MASK, IFMA_DIGIT_MASK, IFMA_DIGIT_MASK, IFMA_DIGIT_MASK};

 public:
  __attribute__((target(DORVIK_IFMA_TARGET), always_inline)) Product(const Reduction<D, E, V>& reduction, const A& a,
                                                                      const B& b)
      : reduction_(reduction), a_(a), b_(b) {}

  __attribute__((target(DORVIK_IFMA_TARGET), always_inline)) void run(Vec (&result)[V][D]) {
DORVIK_IFMA_UNROLL
    for (int v = 0; v < V; ++v) {
DORVIK_IFMA_UNROLL
      for (int c = 0; c < 2 * D; ++c) columns_[v][c] = splat(0);
      carry_[v] = splat(0);
    }
    groups(std::make_integer_sequence<int, GROUPS>());
    // (t + m*N)/R < 2N < R: the carry out of the last digit is zero.
DORVIK_IFMA_UNROLL
    for (int i = 0; i < D; ++i) {
DORVIK_IFMA_UNROLL
      for (int v = 0; v < V; ++v) {
        const Vec t = columns_[v][D + i] + carry_[v];
        result[v][i] = t & MASK;
        carry_[v] = t >> IFMA_DIGIT_BITS;
      }
    }
  }

 private:
  // Each group with its first column known at compile time, where every loop unrolls and the
  // rows' bounds fold.
  template <int... I>
  __attribute__((target(DORVIK_IFMA_TARGET), always_inline)) void groups(std::integer_sequence<int, I...> /*groups*/) {
    (group(std::integral_constant<int, I * G>()), ...);
  }

  // C0 is the group's first column: a compile-time constant or an int.
  template <class C0>
  __attribute__((target(DORVIK_IFMA_TARGET), always_inline)) void group(C0 first_column) {
    const int c0 = first_column;
    // low[g] goes to column c0 + g, high[g] to the column after it.
    Vec low[V][G];
    Vec high[V][G];
DORVIK_IFMA_UNROLL
    for (int v = 0; v < V; ++v) {
DORVIK_IFMA_UNROLL
      for (int g = 0; g < G; ++g) low[v][g] = high[v][g] = splat(0);
    }
    // Rows i whose products reach every column of the group (inner_first .. inner_last) need no
    // test; the few at either end reach some.
    const int first = c0 - (D - 1) < 0 ? 0 : c0 - (D - 1);
    const int reach = SQUARE ? (c0 + G - 2) / 2 : c0 + G - 1;
    const int last = reach < D - 1 ? reach : D - 1;
    const int inner_first = c0 + G - D < first ? first : c0 + G - D;
    const int inner_last = SQUARE ? (c0 - 1 < 0 ? -1 : (c0 - 1) / 2) : (c0 < D - 1 ? c0 : D - 1);
    if (inner_first <= inner_last) {
DORVIK_IFMA_UNROLL
      for (int i = first; i < inner_first; ++i) add_row<D, V, G, SQUARE, true>(c0, i, a_, b_, low, high);
      if constexpr (D > IFMA_ROLLED_DIGITS) {
#pragma GCC unroll 1
        for (int i = inner_first; i <= inner_last; ++i) add_row<D, V, G, SQUARE, false>(c0, i, a_, b_, low, high);
      } else {
DORVIK_IFMA_UNROLL
        for (int i = inner_first; i <= inner_last; ++i) add_row<D, V, G, SQUARE, false>(c0, i, a_, b_, low, high);
      }
DORVIK_IFMA_UNROLL
      for (int i = inner_last + 1; i <= last; ++i) add_row<D, V, G, SQUARE, true>(c0, i, a_, b_, low, high);
    } else {
DORVIK_IFMA_UNROLL
      for (int i = first; i <= last; ++i) add_row<D, V, G, SQUARE, true>(c0, i, a_, b_, low, high);
    }
DORVIK_IFMA_UNROLL
    for (int v = 0; v < V; ++v) {
DORVIK_IFMA_UNROLL
      for (int g = 0; g < G; ++g) {
        const int c = c0 + g;
        if (c >= 2 * D - 1) continue;
        if (SQUARE) {
          low[v][g] += low[v][g];
          high[v][g] += high[v][g];
          if (c % 2 == 0) {
            const Vec x = a_(c / 2, v);
            low[v][g] = lo(low[v][g], x, x);
            high[v][g] = hi(high[v][g], x, x);
          }
        }
        columns_[v][c] += low[v][g];
        columns_[v][c + 1] += high[v][g];
      }
    }
    group_done<D>();
    // The reduction digits whose columns are complete: column j has all its products, and the
    // reduction digits below j have added theirs to it.
    if constexpr (Reduction<D, E, V>::ANY_E) {
      // One test a group: its products are the same for every E, its reduction digits E's own.
      switch (reduction_.e) {
        case 1:
          reduce_group<1>(c0);
          break;
        case 2:
          reduce_group<2>(c0);
          break;
        default:
          reduce_group<3>(c0);
          break;
      }
    } else {
      reduce_group<E>(c0);
    }
  }

  // The reduction digits whose columns are complete, for N's digits at W = D - RE (RE = 0: the
  // general modulus, W = 0).
  template <int RE>
  __attribute__((target(DORVIK_IFMA_TARGET), always_inline)) void reduce_group(int c0) {
    constexpr bool RGENERAL = RE == 0;
    constexpr int RW = RGENERAL ? 0 : D - RE;
    constexpr int RKD = RGENERAL ? KD : RE;
    const int reduced_end = c0 + G < D ? c0 + G : D;
DORVIK_IFMA_UNROLL
    for (int j = c0; j < reduced_end; ++j) {
DORVIK_IFMA_UNROLL
      for (int v = 0; v < V; ++v) {
        // s = t + 2^52 - 1 for t = column + carry: ceil(t / 2^52) is s >> 52, and the low 52 bits
        // of ~s are -t mod 2^52. A multiplicand is read to its low 52 bits only.
        const Vec s = columns_[v][j] + MASK + carry_[v];
        const Vec m = RGENERAL ? lo(reduction_.inverse[v], s, reduction_.inverse[v]) : ~s;
        carry_[v] = s >> IFMA_DIGIT_BITS;
DORVIK_IFMA_UNROLL
        for (int q = 0; q < RKD; ++q) {
          if (!RGENERAL || q > 0) columns_[v][j + RW + q] = lo(columns_[v][j + RW + q], m, reduction_.k[v][q]);
          columns_[v][j + RW + q + 1] = hi(columns_[v][j + RW + q + 1], m, reduction_.k[v][q]);
        }
      }
    }
  }

  const Reduction<D, E, V>& reduction_;
  const A& a_;
  const B& b_;
  Vec columns_[V][2 * D];
  Vec carry_[V];
};

template <int D, int E, int V, bool SQUARE, class A, class B>
__attribute__((target(DORVIK_IFMA_TARGET), always_inline)) inline void product(const Reduction<D, E, V>& reduction,
                                                                              Vec (&result)[V][D], const A& a,
                                                                              const B& b) {
  Product<D, E, V, SQUARE, A, B>(reduction, a, b).run(result);
}

template <int D, int V>
__attribute__((target(DORVIK_IFMA_TARGET), always_inline)) inline void store_all(Rows<V> out, const Vec (&digit)[V][D]) {
DORVIK_IFMA_UNROLL
  for (int i = 0; i < D; ++i) {
DORVIK_IFMA_UNROLL
    for (int v = 0; v < V; ++v) store(row<V>(out[i], v), digit[v][i]);
  }
}
template <int D, int V>
__attribute__((target(DORVIK_IFMA_TARGET), always_inline)) inline void load_all(Vec (&digit)[V][D], ConstRows<V> in) {
DORVIK_IFMA_UNROLL
  for (int i = 0; i < D; ++i) {
DORVIK_IFMA_UNROLL
    for (int v = 0; v < V; ++v) digit[v][i] = load(row<V>(in[i], v));
  }
}

// The 2-bit window of each lane's k at shift picks that lane's digits among window[0..3].
template <int D, int V>
__attribute__((target(DORVIK_IFMA_TARGET), always_inline)) inline void select_windows(
    Vec (&out)[V][D], const typename IfmaShape<V>::Value (&window)[4], const Vec (&k)[V], int shift) {
DORVIK_IFMA_UNROLL
  for (int v = 0; v < V; ++v) {
    const Vec bits = k[v] >> shift;
    const __mmask8 odd = nonzero(bits & 1);
    const __mmask8 upper = nonzero(bits & 2);
DORVIK_IFMA_UNROLL
    for (int i = 0; i < D; ++i) {
      const Vec low = blend(odd, load(row<V>(window[0].digit[i], v)), load(row<V>(window[1].digit[i], v)));
      const Vec high = blend(odd, load(row<V>(window[2].digit[i], v)), load(row<V>(window[3].digit[i], v)));
      out[v][i] = blend(upper, low, high);
    }
  }
}

// As select_windows, the digits in a loop, into memory: beside the products of many digits the
// loop costs nothing, and written out it was most of the window powering's code.
template <int V>
__attribute__((target(DORVIK_IFMA_TARGET), always_inline)) inline void select_windows_rolled(
    typename IfmaShape<V>::Value& out, const typename IfmaShape<V>::Value (&window)[4], const Vec (&k)[V], int shift,
    int digits) {
DORVIK_IFMA_UNROLL
  for (int v = 0; v < V; ++v) {
    const Vec bits = k[v] >> shift;
    const __mmask8 odd = nonzero(bits & 1);
    const __mmask8 upper = nonzero(bits & 2);
#pragma GCC unroll 1
    for (int i = 0; i < digits; ++i) {
      const Vec low = blend(odd, load(row<V>(window[0].digit[i], v)), load(row<V>(window[1].digit[i], v)));
      const Vec high = blend(odd, load(row<V>(window[2].digit[i], v)), load(row<V>(window[3].digit[i], v)));
      store(row<V>(out.digit[i], v), blend(upper, low, high));
    }
  }
}

// out = a*b*R^(-1) mod N (a*a*R^(-1) for a square) from values in memory into memory.
template <int D, int E, int V, bool SQUARE>
__attribute__((target(DORVIK_IFMA_TARGET), always_inline)) inline void product_of_values(
    const typename IfmaShape<V>::Modulus& modulus, typename IfmaShape<V>::Value& out,
    const typename IfmaShape<V>::Value& a, const typename IfmaShape<V>::Value& b) {
  Vec result[V][D];
  product<D, E, V, SQUARE>(Reduction<D, E, V>(modulus), result, DigitsInMemory<V>{a.digit}, DigitsInMemory<V>{b.digit});
  store_all<D, V>(out.digit, result);
}

// From memory (the chains past IFMA_REGISTER_CHAIN_DIGITS, the window powering past
// IFMA_WINDOW_REGISTER_DIGITS): the chains of squarings and the window powering around a shape's
// square and product, which they call. One instance for the registers a value
// takes, not one per shape: each was another copy of the same loop around out-of-line calls.
template <int V>
using Square = void (*)(const typename IfmaShape<V>::Modulus& modulus, typename IfmaShape<V>::Value& out,
                        const typename IfmaShape<V>::Value& a);

template <int V>
__attribute__((target(DORVIK_IFMA_TARGET), noinline)) void sqr_times_by(Square<V> sqr,
                                                                        const typename IfmaShape<V>::Modulus& modulus,
                                                                        typename IfmaShape<V>::Value& a,
                                                                        uint32_t count) {
  for (uint32_t step = 0; step < count; ++step) sqr(modulus, a, a);
}

// digits: the shape's count; exponent: each lane's k.
template <int V>
__attribute__((target(DORVIK_IFMA_TARGET), noinline)) void window_power_by(
    Square<V> sqr, typename IfmaShape<V>::Kernels::Mul mul, int digits, const typename IfmaShape<V>::Modulus& modulus,
    typename IfmaShape<V>::Value& result, const typename IfmaShape<V>::Value (&window)[4], const Vec (&exponent)[V],
    int shift) {
  select_windows_rolled<V>(result, window, exponent, shift, digits);
  typename IfmaShape<V>::Value factor;
  while (shift > 0) {
    shift -= 2;
    sqr(modulus, result, result);
    sqr(modulus, result, result);
    select_windows_rolled<V>(factor, window, exponent, shift, digits);
    mul(modulus, result, result, factor);
  }
}

}  // namespace ifma_detail

// out = a*a*R^(-1) mod N in each lane, a and out below 2N. Each cross product is made once and
// doubled before the squares of the digits go in: D^2 + D IFMA against 2D^2.
template <int D, int E, int V>
__attribute__((target(DORVIK_IFMA_TARGET), noinline)) void ifma_sqr(const typename IfmaShape<V>::Modulus& modulus,
                                                                    typename IfmaShape<V>::Value& out,
                                                                    const typename IfmaShape<V>::Value& a) {
  ifma_detail::product_of_values<D, E, V, true>(modulus, out, a, a);
}

// out = a*b*R^(-1) mod N in each lane, a, b and out below 2N.
template <int D, int E, int V>
__attribute__((target(DORVIK_IFMA_TARGET), noinline)) void ifma_mul(const typename IfmaShape<V>::Modulus& modulus,
                                                                    typename IfmaShape<V>::Value& out,
                                                                    const typename IfmaShape<V>::Value& a,
                                                                    const typename IfmaShape<V>::Value& b) {
  ifma_detail::product_of_values<D, E, V, false>(modulus, out, a, b);
}

// The product on one register from IFMA_RUN_SIZED_PRODUCT_DIGITS_MIN digits on: run-sized (the
// digit count read from the modulus), on values of the fixed shape, one instance per E for every
// count (montgomery_ifma_run_sized.hpp). Products are few beside the squarings: the windowed
// powering of k makes one every two squarings, the set-up and the screens a few.
template <int E>
__attribute__((target(DORVIK_IFMA_TARGET), noinline)) void ifma_run_sized_mul_of_fixed(const IfmaShape<1>::Modulus& modulus, IfmaShape<1>::Value& out,
                                 const IfmaShape<1>::Value& a, const IfmaShape<1>::Value& b);

// As ifma_run_sized_mul_of_fixed, for the E the modulus gives (D - word, D fixed).
template <int D>
__attribute__((target(DORVIK_IFMA_TARGET), noinline)) void ifma_run_sized_mul_of_fixed_any_e(
    const IfmaShape<1>::Modulus& modulus, IfmaShape<1>::Value& out, const IfmaShape<1>::Value& a,
    const IfmaShape<1>::Value& b) {
  switch (D - modulus.word) {
    case 1:
      ifma_run_sized_mul_of_fixed<1>(modulus, out, a, b);
      return;
    case 2:
      ifma_run_sized_mul_of_fixed<2>(modulus, out, a, b);
      return;
    default:
      ifma_run_sized_mul_of_fixed<3>(modulus, out, a, b);
      return;
  }
}

// The product the kernels of (D, E, V) take: for the special form on more than
// IFMA_K_DIGITS_MAX digits one for every E (IFMA_ANY_E), run-sized from
// IFMA_RUN_SIZED_PRODUCT_DIGITS_MIN digits.
template <int D, int E, int V>
constexpr typename IfmaShape<V>::Kernels::Mul ifma_product() {
  if constexpr (V == 1 && E == IFMA_ANY_E && D >= IFMA_RUN_SIZED_PRODUCT_DIGITS_MIN) {
    return &ifma_run_sized_mul_of_fixed_any_e<D>;
  } else if constexpr (V == 1 && E >= 1 && D >= IFMA_RUN_SIZED_PRODUCT_DIGITS_MIN) {
    return &ifma_run_sized_mul_of_fixed<E>;
  } else if constexpr (E != 0 && D > IFMA_K_DIGITS_MAX) {
    return &ifma_mul<D, IFMA_ANY_E, V>;
  } else {
    return &ifma_mul<D, E, V>;
  }
}

// a = a^(2^count) in each lane, a below 2N. On few digits the chain keeps its value in registers:
// a squaring there is one dependent chain, which a store and a load between two squarings would
// lengthen by the store's forwarding. On many, each squaring is a call that reads its operand
// from memory, and the call costs nothing beside it.
template <int D, int E, int V>
__attribute__((target(DORVIK_IFMA_TARGET), noinline)) void ifma_sqr_times(const typename IfmaShape<V>::Modulus& modulus,
                                                                          typename IfmaShape<V>::Value& a,
                                                                          uint32_t count) {
  using namespace ifma_detail;
  if constexpr (D <= IFMA_REGISTER_CHAIN_DIGITS) {
    const Reduction<D, E, V> reduction(modulus);
    Vec x[V][D];
    load_all<D, V>(x, a.digit);
    for (uint32_t step = 0; step < count; ++step) {
      Vec y[V][D];
      product<D, E, V, true>(reduction, y, DigitsInRegisters<D, V>{x}, DigitsInRegisters<D, V>{x});
DORVIK_IFMA_UNROLL
      for (int v = 0; v < V; ++v) {
DORVIK_IFMA_UNROLL
        for (int i = 0; i < D; ++i) x[v][i] = y[v][i];
      }
    }
    store_all<D, V>(a.digit, x);
  } else {
    ifma_detail::sqr_times_by<V>(&ifma_sqr<D, E, V>, modulus, a, count);
  }
}

// Left-to-right powering over 2-bit windows, each lane by its own k: result = window[k >> shift],
// then for each lower window result^4 * window[bits], until shift reaches 0 (shift even).
// window[w] holds the lane's base to the power w; the window is picked per lane by mask, not by
// a branch, as the bits of k are random.
template <int D, int E, int V>
__attribute__((target(DORVIK_IFMA_TARGET), noinline)) void ifma_window_power(
    const typename IfmaShape<V>::Modulus& modulus, typename IfmaShape<V>::Value& result,
    const typename IfmaShape<V>::Value (&window)[4], const uint64_t* k, int shift) {
  using namespace ifma_detail;
  Vec exponent[V];
DORVIK_IFMA_UNROLL
  for (int v = 0; v < V; ++v) __builtin_memcpy(&exponent[v], k + IFMA_VECTOR_LANES * v, sizeof(Vec));
  if constexpr (D <= IFMA_WINDOW_REGISTER_DIGITS) {
    Vec x[V][D];
    select_windows<D, V>(x, window, exponent, shift);
    const Reduction<D, E, V> reduction(modulus);
    while (shift > 0) {
      shift -= 2;
      Vec y[V][D];
      product<D, E, V, true>(reduction, y, DigitsInRegisters<D, V>{x}, DigitsInRegisters<D, V>{x});
      product<D, E, V, true>(reduction, x, DigitsInRegisters<D, V>{y}, DigitsInRegisters<D, V>{y});
      select_windows<D, V>(y, window, exponent, shift);
      product<D, E, V, false>(reduction, x, DigitsInRegisters<D, V>{x}, DigitsInRegisters<D, V>{y});
    }
    store_all<D, V>(result.digit, x);
  } else {
    window_power_by<V>(&ifma_sqr<D, E, V>, ifma_product<D, E, V>(), D, modulus, result, window, exponent, shift);
  }
}

// a - N in each lane where that does not borrow, a elsewhere: a < 2N becomes a < N, and then
// equal values have equal digits. n_digit holds N by digits.
template <int D, int V>
__attribute__((target(DORVIK_IFMA_TARGET), noinline)) void ifma_canonical(const typename IfmaShape<V>::Value& n_digit,
                                                                          typename IfmaShape<V>::Value& a) {
  using namespace ifma_detail;
DORVIK_IFMA_UNROLL
  for (int v = 0; v < V; ++v) {
    Vec difference[D];
    Vec borrow = splat(0);
DORVIK_IFMA_UNROLL
    for (int i = 0; i < D; ++i) {
      // Digits are below 2^52, so the difference lies in (-2^53, 2^52) and its sign bit is the borrow.
      const Vec x = load(row<V>(a.digit[i], v)) - load(row<V>(n_digit.digit[i], v)) - borrow;
      difference[i] = x & IFMA_DIGIT_MASK;
      borrow = x >> 63;
    }
    const __mmask8 below = nonzero(borrow);
DORVIK_IFMA_UNROLL
    for (int i = 0; i < D; ++i) store(row<V>(a.digit[i], v), blend(below, difference[i], load(row<V>(a.digit[i], v))));
  }
}

// Bit l set where some pair (values[a], values[b]) of pairs[0 .. count) has equal lowest digits in
// lane l, eight lanes a comparison; the pairs index values[1 .. MAX_BASE], each loaded once.
template <int V, class Value = typename IfmaShape<V>::Value>
__attribute__((target(DORVIK_IFMA_TARGET), noinline)) uint32_t ifma_any_equal(const Value* const* values,
                                                                              const BasePair* pairs, int count) {
  using namespace ifma_detail;
  uint32_t lanes = 0;
DORVIK_IFMA_UNROLL
  for (int v = 0; v < V; ++v) {
    Vec lowest[MAX_BASE + 1];
DORVIK_IFMA_UNROLL
    for (unsigned a = 1; a <= MAX_BASE; ++a) lowest[a] = load(row<V>(values[a]->digit[0], v));
    __mmask8 any = 0;
    for (int p = 0; p < count; ++p) {
      any |= _mm512_cmpeq_epi64_mask(reinterpret_cast<__m512i>(lowest[pairs[p].a]),
                                     reinterpret_cast<__m512i>(lowest[pairs[p].b]));
    }
    lanes |= static_cast<uint32_t>(any) << (IFMA_VECTOR_LANES * v);
  }
  return lanes;
}

// The kernels of D digits with 2^n in digit D - E (E = 0: the general modulus). For the special
// form from IFMA_ANY_E_SQR_DIGITS_MIN digits one set serves every E (IFMA_ANY_E), the
// reduction's D*2E of the D^2 + D products of a square reading E from the modulus.
template <int D, int E, int V>
constexpr int ifma_kernel_e() {
  return E >= 1 && D > IFMA_K_DIGITS_MAX && D >= IFMA_ANY_E_SQR_DIGITS_MIN ? IFMA_ANY_E : E;
}

template <int D, int E, int V>
constexpr typename IfmaShape<V>::Kernels ifma_kernels() {
  constexpr int KE = ifma_kernel_e<D, E, V>();
  return {&ifma_sqr<D, KE, V>,        ifma_product<D, KE, V>(),     &ifma_canonical<D, V>,
          &ifma_sqr_times<D, KE, V>,  &ifma_window_power<D, KE, V>, &ifma_any_equal<V>};
}

#endif

}  // namespace dorvik

// The run-sized product the kernels above name from IFMA_RUN_SIZED_PRODUCT_DIGITS_MIN digits on,
// defined wherever they are instantiated.
#include "montgomery_ifma_run_sized.hpp"
