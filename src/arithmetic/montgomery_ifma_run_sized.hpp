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

#include <array>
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
using SignedVec = int64_t __attribute__((vector_size(64)));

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

// The products of a*b (a*a for a square) on columns c0 .. c0 + 7 into low and high. MIDDLE: the
// group has middle rows (only groups at a product's ends have none).
template <bool SQUARE, bool MIDDLE>
__attribute__((target(DORVIK_IFMA_TARGET), always_inline)) inline void run_sized_group_products(
    int d, int c0, ConstRunSizedRows a, ConstRunSizedRows b, Vec (&low)[RUN_SIZED_GROUP], Vec (&high)[RUN_SIZED_GROUP]) {
  constexpr int G = RUN_SIZED_GROUP;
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
}

// The reduction digits' products m_j*K_q on columns c0 .. c0 + 7: j = c0 + g - W - q <= c0 + 7 - W
// < c0, taken by an earlier group.
template <int E>
__attribute__((target(DORVIK_IFMA_TARGET), always_inline)) inline void run_sized_group_reduction(
    int w, int c0, ConstRunSizedRows m, const Vec (&k)[E], Vec (&low)[RUN_SIZED_GROUP], Vec (&high)[RUN_SIZED_GROUP]) {
  constexpr int G = RUN_SIZED_GROUP;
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

// t / 2^52 rounded down, for t of either sign where SIGNED.
template <bool SIGNED>
__attribute__((target(DORVIK_IFMA_TARGET), always_inline)) inline Vec carry_of(Vec t) {
  if (SIGNED) return reinterpret_cast<Vec>(reinterpret_cast<SignedVec>(t) >> IFMA_DIGIT_BITS);
  return t >> IFMA_DIGIT_BITS;
}

// The group's columns folded (low[g] + high[g - 1]). REDUCE: carried in order, each column below
// D giving its reduction digit m_c, each from D to 2D - 1 a digit c - D of the result; SIGNED:
// the columns are signed (below 2^62 in size), so the carries are too. Otherwise, a plain square
// of D digits, each column c below 2D is split without a chain of carries: out[c] = the column's
// low 52 bits plus the bits of column c - 1 above them (carry holds column c - 1 between groups).
template <bool REDUCE, bool SIGNED = false>
__attribute__((target(DORVIK_IFMA_TARGET), always_inline)) inline void run_sized_group_carry(
    int d, int c0, const Vec (&low)[RUN_SIZED_GROUP], const Vec (&high)[RUN_SIZED_GROUP], RunSizedRows m,
    RunSizedRows out, Vec& carry, Vec& spill) {
  constexpr int G = RUN_SIZED_GROUP;
  constexpr Vec MASK = {IFMA_DIGIT_MASK, IFMA_DIGIT_MASK, IFMA_DIGIT_MASK, IFMA_DIGIT_MASK,
                        IFMA_DIGIT_MASK, IFMA_DIGIT_MASK, IFMA_DIGIT_MASK, IFMA_DIGIT_MASK};
  Vec column[G];
  column[0] = low[0] + spill;
DORVIK_IFMA_RUN_SIZED_UNROLL
  for (int g = 1; g < G; ++g) column[g] = low[g] + high[g - 1];
  spill = high[G - 1];
  if (!REDUCE) {
DORVIK_IFMA_RUN_SIZED_UNROLL
    for (int g = 0; g < G; ++g) {
      if (c0 + G <= 2 * d || c0 + g < 2 * d) {
        store(out[c0 + g], (column[g] & MASK) + (carry >> IFMA_DIGIT_BITS));
        carry = column[g];
      }
    }
    return;
  }
  // s = t + 2^52 - 1 for t = column + carry: ceil(t / 2^52) is s >> 52, and the low 52 bits of
  // ~s are -t mod 2^52, the reduction digit (a multiplicand is read to its low 52 bits only).
  // From column D on, t's low 52 bits are a digit of (t + m*N)/R.
  if (c0 + G <= d) {
DORVIK_IFMA_RUN_SIZED_UNROLL
    for (int g = 0; g < G; ++g) {
      const Vec s = column[g] + MASK + carry;
      store(m[c0 + g], ~s);
      carry = carry_of<SIGNED>(s);
    }
  } else {
DORVIK_IFMA_RUN_SIZED_UNROLL
    for (int g = 0; g < G; ++g) {
      const int c = c0 + g;
      if (c < d) {
        const Vec s = column[g] + MASK + carry;
        store(m[c], ~s);
        carry = carry_of<SIGNED>(s);
      } else if (c < 2 * d) {
        const Vec t = column[g] + carry;
        store(out[c - d], t & MASK);
        carry = carry_of<SIGNED>(t);
      }
    }
  }
}

// One group of columns c0 .. c0 + 7, every sum in registers. MIDDLE: the group has middle rows
// (only groups at a product's ends have none); REDUCE: some column is at or above W, where the
// reduction digits land. Each combination is its own body, so no branch joins a group's sums.
template <int E, bool SQUARE, bool MIDDLE, bool REDUCE>
__attribute__((target(DORVIK_IFMA_TARGET), always_inline)) inline void run_sized_group(
    int d, int w, int c0, ConstRunSizedRows a, ConstRunSizedRows b, RunSizedRows m, const Vec (&k)[E], RunSizedRows out,
    Vec& carry, Vec& spill) {
  constexpr int G = RUN_SIZED_GROUP;
  Vec low[G];
  Vec high[G];
DORVIK_IFMA_RUN_SIZED_UNROLL
  for (int g = 0; g < G; ++g) low[g] = high[g] = splat(0);
  run_sized_group_products<SQUARE, MIDDLE>(d, c0, a, b, low, high);
  if (REDUCE) run_sized_group_reduction<E>(w, c0, m, k, low, high);
  run_sized_group_carry<true>(d, c0, low, high, m, out, carry, spill);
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

// ---- Karatsuba squaring: the square first, on its own, then the same reduction. ----
//
// x = x1*B^h + x0 (B = 2^52, h = ceil(d/2), x1 of l = d - h digits, l = h or h - 1):
//   x^2 = x1^2*B^(2h) + (x0^2 + x1^2 - |x0 - x1|^2)*B^h + x0^2,
// three squares of at most h digits where the schoolbook makes one of d (d^2/2 digit products to
// 3h^2/2), each split again as many times as asked: the dispatch splits until the squares have at
// most IFMA_KARATSUBA_BASE_DIGITS_MAX digits, and those are written out for their digit count
// (every row and column known at compile time: at 13 to 64 digits 1.5x to 4x faster than the
// run-sized loops, whose edge rows and loop tests outweigh their products there). IFMA multiplies
// 52-bit digits only, so |x0 - x1| is carried to h digits below 2^52 before it is squared (its
// sign is lost in the square). The squares themselves stay columns, signed 64-bit lanes summing
// to the square (2d of them for d digits), never carried in a chain: the one chain of carries is
// the reduction's. The bounds:
//   - a square at the bottom (d digits): column c sums its doubled cross products (at most d terms
//     below 2^52 after the doubling), its diagonal and the high halves of column c - 1 (at most
//     d + 1), under (2d + 2)*2^52 < 2^63 while d <= 2046 (the halves hold at most
//     ceil(IFMA_RUN_SIZED_DIGITS_MAX / 2)); each is split into its low 52 bits plus the bits of
//     column c - 1 above them: in [0, A), A = 2^52 + 2^11. The top column, 2d - 1, is the high
//     half of the top digit's square alone, below 2^52, so nothing passes column 2d - 1;
//   - a split square, in blocks of h columns: x0^2 = a0 + a1*B^h, x1^2 = b0 + b1*B^h (b1 of
//     2l - h columns), |x0 - x1|^2 = m0 + m1*B^h, and x^2 = [a0, a1 + b0 + a0 - m0,
//     a1 + b0 + b1 - m1, b1]. A middle column sums three columns of the squares below and
//     subtracts one: for columns of those in [-L, P], it lies in [-(3L + P), 3P + L], and the
//     outer blocks keep theirs. From squares at the bottom, H levels up the columns lie in
//     [-(4^H - 2^H)/2*A, (4^H + 2^H)/2*A]: 528A < 2^62 at H = 5;
//   - so every KARATSUBA_SPLIT_HEIGHT-th level (counted from the bottom) splits its middle columns
//     v as the bottom squares split theirs, into [-2^9, 2^52 + 2^10) (v >> 52 arithmetic), the
//     high part of each middle block's last column going to the next block's first, which is not
//     split again. karatsuba_columns_fit follows these bounds level by level and asserts that the
//     columns stay below 2^62 in size up to IFMA_KARATSUBA_LEVELS_MAX levels, the reduction's
//     2E + 1 terms below 2^52 and its carry included;
//   - the reduction's carry is signed: ceil(t / 2^52) for t of either sign is an arithmetic shift.
// The columns of every square sum to it exactly (a split moves a high part one column up, and none
// passes the square's top column), and m = -S*N^(-1) mod R is one number whatever the form of S's
// columns, so the result, (S + m*N)/R below 2N, is the schoolbook's to the bit.

constexpr Vec RUN_SIZED_MASK = {IFMA_DIGIT_MASK, IFMA_DIGIT_MASK, IFMA_DIGIT_MASK, IFMA_DIGIT_MASK,
                                IFMA_DIGIT_MASK, IFMA_DIGIT_MASK, IFMA_DIGIT_MASK, IFMA_DIGIT_MASK};
static_assert(2 * ((IFMA_RUN_SIZED_DIGITS_MAX + 1) / 2) + 2 <= 2048, "a column of the largest half's square fits 63 bits");
constexpr int KARATSUBA_SPLIT_HEIGHT = 5;
// The bounds above, level by level: columns in [-below, above] (as 128-bit integers, so that a
// bound past 2^64 shows rather than wraps).
constexpr bool karatsuba_columns_fit(int levels) {
  using Wide = unsigned __int128;
  constexpr Wide B = Wide{1} << 52;
  constexpr Wide LIMIT = Wide{1} << 62;
  Wide below = 0;
  Wide above = B + (Wide{1} << 11);
  for (int height = 1; height <= levels; ++height) {
    const Wide v_below = 3 * below + above;
    const Wide v_above = 3 * above + below;
    if (v_below >= LIMIT || v_above >= LIMIT) return false;
    if (height % KARATSUBA_SPLIT_HEIGHT == 0) {
      // Split: high parts in [-ceil(v_below / B), floor(v_above / B)], a split column in
      // [-high_below, B - 1 + high_above]; block 2's first takes a second high part, block 3's
      // first (an outer column) one.
      const Wide high_below = (v_below + B - 1) / B;
      const Wide high_above = v_above / B;
      const Wide split_below = 2 * high_below;
      const Wide split_above = B - 1 + 2 * high_above;
      below = below + high_below > split_below ? below + high_below : split_below;
      above = above + high_above > split_above ? above + high_above : split_above;
    } else {
      below = v_below;
      above = v_above;
    }
  }
  const Wide reduction = (2 * IFMA_K_DIGITS_MAX + 2) * B;
  return below + reduction < LIMIT && above + reduction < LIMIT;
}
static_assert(karatsuba_columns_fit(IFMA_KARATSUBA_LEVELS_MAX),
              "the split square's columns and the reduction's stay below 2^62 in size at every level count the dispatch takes");
// A split square of d digits has halves of h = ceil(d/2) >= 3 digits, so that x1^2 reaches past
// the middle blocks (2l - h >= 1 columns) and takes the carry out of the last.
constexpr int KARATSUBA_SPLIT_DIGITS_MIN = 5;

// Rows of scratch a square of d digits split levels times needs: |x0 - x1| (h rows), its square
// (2h), and the three squares' own, which are of at most h digits.
constexpr int karatsuba_scratch_rows(int d, int levels) {
  return levels == 0 ? 0 : 3 * ((d + 1) / 2) + karatsuba_scratch_rows((d + 1) / 2, levels - 1);
}

// out[0 .. 2d) = a^2 on d digits as columns (a column is below 2^52 + 2^11): the product's column
// groups without reduction digits. out is not a.
__attribute__((target(DORVIK_IFMA_TARGET), always_inline)) inline void run_sized_plain_square(int d, ConstRunSizedRows a,
                                                                                             RunSizedRows out) {
  constexpr int G = RUN_SIZED_GROUP;
  Vec previous = splat(0);
  Vec spill = splat(0);
  for (int c0 = 0; c0 < 2 * d - 1; c0 += G) {
    Vec low[G];
    Vec high[G];
DORVIK_IFMA_RUN_SIZED_UNROLL
    for (int g = 0; g < G; ++g) low[g] = high[g] = splat(0);
    if (RunSizedGroupRows::of<true>(d, c0).middle()) {
      run_sized_group_products<true, true>(d, c0, a, a, low, high);
    } else {
      run_sized_group_products<true, false>(d, c0, a, a, low, high);
    }
    run_sized_group_carry<false>(d, c0, low, high, nullptr, out, previous, spill);
  }
}

// The same square on D digits known at compile time: row I of the group from column C0, the
// digits of a at j = C0 + g - I > I only.
template <int D, int C0, int I, int... G>
__attribute__((target(DORVIK_IFMA_TARGET), always_inline)) inline void fixed_square_row(ConstRunSizedRows a,
                                                                                       Vec (&low)[RUN_SIZED_GROUP],
                                                                                       Vec (&high)[RUN_SIZED_GROUP],
                                                                                       std::integer_sequence<int, G...>) {
  const Vec x = load(a[I]);
  ((C0 + G - I > I && C0 + G - I < D
        ? (void)(low[G] = lo(low[G], x, load(a[C0 + G - I])), high[G] = hi(high[G], x, load(a[C0 + G - I])))
        : void()),
   ...);
}

template <int D, int C0, int FIRST, int... I>
__attribute__((target(DORVIK_IFMA_TARGET), always_inline)) inline void fixed_square_rows(ConstRunSizedRows a,
                                                                                        Vec (&low)[RUN_SIZED_GROUP],
                                                                                        Vec (&high)[RUN_SIZED_GROUP],
                                                                                        std::integer_sequence<int, I...>) {
  (fixed_square_row<D, C0, FIRST + I>(a, low, high, std::make_integer_sequence<int, RUN_SIZED_GROUP>()), ...);
}

// Columns C0 .. C0 + 7 of the square: rows max(0, C0 - D + 1) .. min(D - 1, (C0 + 6) / 2), folded
// (low[g] + high[g - 1], the group's last high half spilling to the next group), doubled, the
// diagonal's halves added to their columns (a few additions fewer than doubling both halves), and
// split as run_sized_plain_square's: the same columns.
template <int D, int C0>
__attribute__((target(DORVIK_IFMA_TARGET), always_inline)) inline void fixed_square_group(ConstRunSizedRows a,
                                                                                         RunSizedRows out, Vec& previous,
                                                                                         Vec& spill) {
  constexpr int G = RUN_SIZED_GROUP;
  constexpr int FIRST = C0 - (D - 1) < 0 ? 0 : C0 - (D - 1);
  constexpr int REACH = (C0 + G - 2) / 2;
  constexpr int LAST = REACH < D - 1 ? REACH : D - 1;
  Vec low[G];
  Vec high[G];
DORVIK_IFMA_RUN_SIZED_UNROLL
  for (int g = 0; g < G; ++g) low[g] = high[g] = splat(0);
  if constexpr (LAST >= FIRST) {
    fixed_square_rows<D, C0, FIRST>(a, low, high, std::make_integer_sequence<int, LAST - FIRST + 1>());
  }
  Vec column[G];
  column[0] = low[0] + low[0] + spill;
DORVIK_IFMA_RUN_SIZED_UNROLL
  for (int g = 1; g < G; ++g) {
    column[g] = low[g] + high[g - 1];
    column[g] += column[g];
  }
  spill = high[G - 1] + high[G - 1];
  // Column C0 + g, g even, holds the diagonal a_(c/2)^2: its low half there, its high half one up
  // (inside the group, as G is even).
DORVIK_IFMA_RUN_SIZED_UNROLL
  for (int g = 0; g < G; g += 2) {
    if (C0 + g < 2 * D - 1) {
      const Vec x = load(a[(C0 + g) / 2]);
      column[g] = lo(column[g], x, x);
      column[g + 1] = hi(column[g + 1], x, x);
    }
  }
DORVIK_IFMA_RUN_SIZED_UNROLL
  for (int g = 0; g < G; ++g) {
    if (C0 + g < 2 * D) {
      store(out[C0 + g], (column[g] & RUN_SIZED_MASK) + (previous >> IFMA_DIGIT_BITS));
      previous = column[g];
    }
  }
}

template <int D, int... GROUP>
__attribute__((target(DORVIK_IFMA_TARGET), always_inline)) inline void fixed_square_groups(ConstRunSizedRows a,
                                                                                          RunSizedRows out,
                                                                                          std::integer_sequence<int, GROUP...>) {
  Vec previous = splat(0);
  Vec spill = splat(0);
  (fixed_square_group<D, GROUP * RUN_SIZED_GROUP>(a, out, previous, spill), ...);
}

// out[0 .. 2D) = a^2 on D digits as columns, as run_sized_plain_square(D, a, out).
template <int D>
__attribute__((target(DORVIK_IFMA_TARGET), noinline)) void fixed_plain_square(ConstRunSizedRows a, RunSizedRows out) {
  fixed_square_groups<D>(a, out, std::make_integer_sequence<int, (2 * D - 1 + RUN_SIZED_GROUP - 1) / RUN_SIZED_GROUP>());
}

// The squares the dispatch's splits end on: a square of more than IFMA_KARATSUBA_BASE_DIGITS_MAX
// digits is split into halves of at least floor(d/2) digits, so none has fewer than
// KARATSUBA_BASE_DIGITS_MIN.
constexpr int KARATSUBA_BASE_DIGITS_MIN = IFMA_KARATSUBA_BASE_DIGITS_MAX / 2;
static_assert(KARATSUBA_BASE_DIGITS_MIN >= KARATSUBA_SPLIT_DIGITS_MIN, "the bottom squares are of digits a split takes");
using FixedPlainSquare = void (*)(ConstRunSizedRows, RunSizedRows);
template <int... D>
constexpr std::array<FixedPlainSquare, sizeof...(D)> fixed_plain_squares(std::integer_sequence<int, D...>) {
  return {&fixed_plain_square<KARATSUBA_BASE_DIGITS_MIN + D>...};
}

// Every square the dispatch's splits end on is written out: a square of D digits split L times
// ends on squares of floor(D / 2^L) to ceil(D / 2^L) digits.
constexpr bool dispatch_ends_on_written_out_squares() {
  for (int d = IFMA_KARATSUBA_DIGITS_MIN; d <= IFMA_RUN_SIZED_DIGITS_MAX; ++d) {
    const int levels = ifma_karatsuba_levels_of(d);
    if ((d >> levels) < KARATSUBA_BASE_DIGITS_MIN || ((d + (1 << levels) - 1) >> levels) > IFMA_KARATSUBA_BASE_DIGITS_MAX) {
      return false;
    }
  }
  return true;
}
static_assert(dispatch_ends_on_written_out_squares(), "the dispatch's splits end on squares written out for their digits");

// difference = |x0 - x1| on h digits below 2^52, x0 of h digits, x1 of l <= h.
__attribute__((target(DORVIK_IFMA_TARGET), always_inline)) inline void run_sized_abs_difference(int h, int l,
                                                                                               ConstRunSizedRows x0,
                                                                                               ConstRunSizedRows x1,
                                                                                               RunSizedRows difference) {
  // The lanes where x0 < x1, from the highest digit where they differ: almost always the top one.
  __mmask8 undecided = 0xff;
  __mmask8 negative = 0;
  for (int i = h - 1; i >= 0 && undecided != 0; --i) {
    const __m512i y0 = reinterpret_cast<__m512i>(load(x0[i]));
    const __m512i y1 = reinterpret_cast<__m512i>(i < l ? load(x1[i]) : splat(0));
    negative |= _mm512_mask_cmplt_epu64_mask(undecided, y0, y1);
    undecided &= _mm512_cmpeq_epu64_mask(y0, y1);
  }
  // The larger less the smaller: delta_i = x0_i - x1_i, negated where x0 < x1, lies in
  // (-2^52, 2^52), and digit i of the difference is delta_i less the borrow into it, with its sign
  // the borrow out. The borrow out is delta_i < 0 whatever the borrow in, unless delta_i = 0 and a
  // borrow comes in: so the borrows are taken from the deltas alone, no chain of them from digit to
  // digit, and the digits are done again with the chain in the (rare) calls where a borrow met a
  // zero delta.
  const __m512i zero = _mm512_setzero_si512();
  Vec borrow = splat(0);
  // Bit 63 of missed: some digit's difference t went below zero (a borrow out) where delta did not.
  Vec missed = splat(0);
  for (int i = 0; i < h; ++i) {
    const __m512i u = reinterpret_cast<__m512i>(load(x0[i]) - (i < l ? load(x1[i]) : splat(0)));
    const Vec delta = reinterpret_cast<Vec>(_mm512_mask_sub_epi64(u, negative, zero, u));
    const Vec t = delta - borrow;
    store(difference[i], t & RUN_SIZED_MASK);
    missed |= t & ~delta;
    borrow = delta >> 63;
  }
  const __mmask8 chained = _mm512_cmplt_epi64_mask(reinterpret_cast<__m512i>(missed), zero);
  if (chained == 0) return;
  Vec carried = splat(0);
  for (int i = 0; i < h; ++i) {
    const __m512i u = reinterpret_cast<__m512i>(load(x0[i]) - (i < l ? load(x1[i]) : splat(0)));
    const Vec t = reinterpret_cast<Vec>(_mm512_mask_sub_epi64(u, negative, zero, u)) - carried;
    store(difference[i], t & RUN_SIZED_MASK);
    carried = t >> 63;
  }
}

// Column c of the two middle blocks. SPLIT: each split into its low 52 bits and the high part of
// the column before in its block (carry[0], carry[1] in, theirs out).
template <bool SPLIT>
__attribute__((target(DORVIK_IFMA_TARGET), always_inline)) inline void karatsuba_middle_column(
    int c, RunSizedRows a0, RunSizedRows a1, RunSizedRows b0, Vec b1, ConstRunSizedRows m0, ConstRunSizedRows m1,
    Vec (&carry)[2]) {
  const Vec t = load(a1[c]) + load(b0[c]);
  const Vec v1 = t + load(a0[c]) - load(m0[c]);
  const Vec v2 = t + b1 - load(m1[c]);
  if (SPLIT) {
    store(a1[c], (v1 & RUN_SIZED_MASK) + carry[0]);
    store(b0[c], (v2 & RUN_SIZED_MASK) + carry[1]);
    carry[0] = carry_of<true>(v1);
    carry[1] = carry_of<true>(v2);
  } else {
    store(a1[c], v1);
    store(b0[c], v2);
  }
}

// out[0 .. 2d) = x^2 from x0^2 on out[0 .. 2h), x1^2 on out[2h .. 2d) and |x0 - x1|^2 on
// middle[0 .. 2h): the blocks [a0, a1 + b0 + a0 - m0, a1 + b0 + b1 - m1, b1] in place, the middle
// ones split where SPLIT (see above). Each column c of the middle blocks reads and writes only
// index c of a1 and b0, and reads a0 and b1, which no column writes.
template <bool SPLIT>
__attribute__((target(DORVIK_IFMA_TARGET), always_inline)) inline void run_sized_recombine(int h, int l, RunSizedRows out,
                                                                                          ConstRunSizedRows middle) {
  const RunSizedRows a1 = out + h;
  const RunSizedRows b0 = out + 2 * h;
  const RunSizedRows b1 = out + 3 * h;
  const int top = 2 * l - h;
  Vec carry[2] = {splat(0), splat(0)};
  int c = 0;
  for (; c < top; ++c) karatsuba_middle_column<SPLIT>(c, out, a1, b0, load(b1[c]), middle, middle + h, carry);
  for (; c < h; ++c) karatsuba_middle_column<SPLIT>(c, out, a1, b0, splat(0), middle, middle + h, carry);
  if (SPLIT) {
    store(b0[0], load(b0[0]) + carry[0]);
    store(b1[0], load(b1[0]) + carry[1]);
  }
}

// out[0 .. 2d) = a^2 on d digits as columns, split levels times, the squares at the bottom written
// out for their digit count where they have one; scratch holds karatsuba_scratch_rows(d, levels)
// rows. out is neither a nor scratch; each square split has at least KARATSUBA_SPLIT_DIGITS_MIN
// digits.
template <int BASE_DIGITS_MAX>
__attribute__((target(DORVIK_IFMA_TARGET), noinline)) void run_sized_square_columns(int d, int levels,
                                                                                          ConstRunSizedRows a,
                                                                                          RunSizedRows out,
                                                                                          RunSizedRows scratch) {
  static constexpr std::array<FixedPlainSquare, BASE_DIGITS_MAX - KARATSUBA_BASE_DIGITS_MIN + 1> FIXED_PLAIN_SQUARES =
      fixed_plain_squares(std::make_integer_sequence<int, BASE_DIGITS_MAX - KARATSUBA_BASE_DIGITS_MIN + 1>());
  if (levels == 0) {
    if (d >= KARATSUBA_BASE_DIGITS_MIN && d <= BASE_DIGITS_MAX) {
      FIXED_PLAIN_SQUARES[d - KARATSUBA_BASE_DIGITS_MIN](a, out);
    } else {
      run_sized_plain_square(d, a, out);
    }
    return;
  }
  const int h = (d + 1) / 2;
  const int l = d - h;
  const RunSizedRows difference = scratch;
  const RunSizedRows middle = scratch + h;
  const RunSizedRows rest = middle + 2 * h;
  run_sized_abs_difference(h, l, a, a + h, difference);
  // x0^2 on columns 0 .. 2h - 1, x1^2 on 2h .. 2d - 1.
  run_sized_square_columns<BASE_DIGITS_MAX>(h, levels - 1, a, out, rest);
  run_sized_square_columns<BASE_DIGITS_MAX>(l, levels - 1, a + h, out + 2 * h, rest);
  run_sized_square_columns<BASE_DIGITS_MAX>(h, levels - 1, difference, middle, rest);
  if (levels % KARATSUBA_SPLIT_HEIGHT == 0) {
    run_sized_recombine<true>(h, l, out, middle);
  } else {
    run_sized_recombine<false>(h, l, out, middle);
  }
}

// out = S*R^(-1) mod N (below 2N) in each lane from the square S on 2D signed columns (S < 4N^2),
// each below 2^62 in size, with G - 2 zero rows past them: the reduction of run_sized_product, its columns
// starting from S's. reduction_rows holds D + 2*PAD rows, PAD = G + E - 2.
template <int E, class Modulus>
__attribute__((target(DORVIK_IFMA_TARGET), always_inline)) inline void run_sized_reduce_square(const Modulus& modulus,
                                                                                              RunSizedRows out,
                                                                                              ConstRunSizedRows square,
                                                                                              RunSizedRows reduction_rows) {
  constexpr int G = RUN_SIZED_GROUP;
  constexpr int PAD = G + E - 2;
  const int w = modulus.word;
  const int d = w + E;
  Vec k[E];
DORVIK_IFMA_RUN_SIZED_UNROLL
  for (int q = 0; q < E; ++q) k[q] = load(modulus.k_digit[q]);
  const RunSizedRows m = reduction_rows + PAD;
DORVIK_IFMA_RUN_SIZED_UNROLL
  for (int j = 0; j < PAD; ++j) {
    store(m[j - PAD], splat(0));
    store(m[d + j], splat(0));
  }
  Vec carry = splat(0);
  Vec spill = splat(0);
  for (int c0 = 0; c0 < 2 * d - 1; c0 += G) {
    Vec low[G];
    Vec high[G];
DORVIK_IFMA_RUN_SIZED_UNROLL
    for (int g = 0; g < G; ++g) {
      low[g] = load(square[c0 + g]);
      high[g] = splat(0);
    }
    if (c0 + G - 1 >= w) run_sized_group_reduction<E>(w, c0, m, k, low, high);
    run_sized_group_carry<true, true>(d, c0, low, high, m, out, carry, spill);
  }
}

// out = a*a*R^(-1) mod N on D = W + E digits by the square split levels >= 1 times, then reduced.
// out may be a.
template <int E, int DIGITS_MAX, class Modulus>
__attribute__((target(DORVIK_IFMA_TARGET), always_inline)) inline void run_sized_karatsuba_square(const Modulus& modulus,
                                                                                                 RunSizedRows out,
                                                                                                 ConstRunSizedRows a,
                                                                                                 int levels) {
  constexpr int G = RUN_SIZED_GROUP;
  constexpr int PAD_MAX = G + IFMA_K_DIGITS_MAX - 2;
  constexpr int SCRATCH = karatsuba_scratch_rows(DIGITS_MAX, IFMA_KARATSUBA_LEVELS_MAX);
  constexpr int WORK = SCRATCH > DIGITS_MAX + 2 * PAD_MAX ? SCRATCH : DIGITS_MAX + 2 * PAD_MAX;
  const int d = modulus.word + E;
  alignas(64) uint64_t square[2 * DIGITS_MAX + G][IFMA_VECTOR_LANES];
  // The squares' scratch, then the reduction digits.
  alignas(64) uint64_t work[WORK][IFMA_VECTOR_LANES];
  run_sized_square_columns<IFMA_KARATSUBA_BASE_DIGITS_MAX>(d, levels, a, square, work);
  // The last group reads up to column 2D + 5; those from 2D on are never used.
DORVIK_IFMA_RUN_SIZED_UNROLL
  for (int g = 0; g < G - 2; ++g) store(square[2 * d + g], splat(0));
  run_sized_reduce_square<E>(modulus, out, square, work);
}

}  // namespace ifma_detail

// How many times the eight lanes' square of this many digits is split (config.hpp).
constexpr int ifma_karatsuba_levels(int digits) { return ifma_karatsuba_levels_of(digits); }

// out = a*a*R^(-1) mod N in each lane, a and out below 2N: the schoolbook's product with its
// reduction (levels 0), or the square split levels times (1 to IFMA_KARATSUBA_LEVELS_MAX, each
// square split of at least KARATSUBA_SPLIT_DIGITS_MIN digits), then reduced. The same result
// either way.
template <int E>
__attribute__((target(DORVIK_IFMA_TARGET), noinline)) void ifma_run_sized_sqr_levels(const IfmaRunSizedShape::Modulus& modulus,
                                                                                IfmaRunSizedShape::Value& out,
                                                                                const IfmaRunSizedShape::Value& a,
                                                                                int levels) {
  if (levels == 0) {
    ifma_detail::run_sized_product<E, true, IFMA_RUN_SIZED_DIGITS_MAX>(modulus, out.digit, a.digit, a.digit);
  } else {
    ifma_detail::run_sized_karatsuba_square<E, IFMA_RUN_SIZED_DIGITS_MAX>(modulus, out.digit, a.digit, levels);
  }
}

// out = a*a*R^(-1) mod N in each lane, a and out below 2N, split as ifma_karatsuba_levels says.
template <int E>
__attribute__((target(DORVIK_IFMA_TARGET), noinline)) void ifma_run_sized_sqr(const IfmaRunSizedShape::Modulus& modulus,
                                                                         IfmaRunSizedShape::Value& out,
                                                                         const IfmaRunSizedShape::Value& a) {
  ifma_run_sized_sqr_levels<E>(modulus, out, a, ifma_karatsuba_levels(modulus.word + E));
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

// The run-sized kernels of each E are compiled once, in ifma_run_sized_instances.cpp (the kernel
// library), with the written-out squares their Karatsuba squares end on: the fixed-count kernels'
// files that take the run-sized product, the benchmarks and the product tests name those objects
// instead of compiling the same bodies again.
#define DORVIK_IFMA_RUN_SIZED_INSTANCES_OF(PREFIX, E)                                                             \
  PREFIX template void ifma_run_sized_sqr_levels<E>(const IfmaRunSizedShape::Modulus&, IfmaRunSizedShape::Value&, \
                                                    const IfmaRunSizedShape::Value&, int);                         \
  PREFIX template void ifma_run_sized_sqr<E>(const IfmaRunSizedShape::Modulus&, IfmaRunSizedShape::Value&,        \
                                             const IfmaRunSizedShape::Value&);                                     \
  PREFIX template void ifma_run_sized_mul<E>(const IfmaRunSizedShape::Modulus&, IfmaRunSizedShape::Value&,        \
                                             const IfmaRunSizedShape::Value&, const IfmaRunSizedShape::Value&);    \
  PREFIX template void ifma_run_sized_mul_of_fixed<E>(const IfmaShape<1>::Modulus&, IfmaShape<1>::Value&,         \
                                                      const IfmaShape<1>::Value&, const IfmaShape<1>::Value&);     \
  PREFIX template void ifma_run_sized_sqr_times<E>(const IfmaRunSizedShape::Modulus&, IfmaRunSizedShape::Value&,  \
                                                   uint32_t);                                                      \
  PREFIX template void ifma_run_sized_window_power<E>(const IfmaRunSizedShape::Modulus&, IfmaRunSizedShape::Value&, \
                                                      const IfmaRunSizedShape::Value (&)[4], const uint64_t*, int);
#ifndef DORVIK_IFMA_RUN_SIZED_INSTANCES
DORVIK_IFMA_RUN_SIZED_INSTANCES_OF(extern, 1)
DORVIK_IFMA_RUN_SIZED_INSTANCES_OF(extern, 2)
DORVIK_IFMA_RUN_SIZED_INSTANCES_OF(extern, 3)
#endif

template <int E>
constexpr IfmaRunSizedShape::Kernels ifma_run_sized_kernels() {
  return {&ifma_run_sized_sqr<E>,       &ifma_run_sized_mul<E>,          &ifma_run_sized_canonical,
          &ifma_run_sized_sqr_times<E>, &ifma_run_sized_window_power<E>, &ifma_any_equal<1, IfmaRunSizedShape::Value>};
}

#endif

}  // namespace dorvik
