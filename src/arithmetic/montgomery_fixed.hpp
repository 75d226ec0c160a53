// Montgomery arithmetic on L limbs, L fixed at compile time, for N = k*2^n + 1 of at most 64L
// bits, R = 2^(64L). Product and reduction are interleaved column by column (product scanning):
// the running column sum lives in three words, so with every loop unrolled the whole product
// stays in registers and nothing is allocated.
//   W < 0: any odd N; each reduction word costs m = t*(-N^(-1)) and a row of products by N.
//   W = n / 64 >= 1, the special form (n >= 64): N's low word is 1, so -N^(-1) = -1 mod 2^64,
//   m is the negated column word, and N's only other nonzero words are W and W + 1 (k*2^(n%64)):
//   a reduction word costs two products instead of L. W is fixed at compile time (it is L - 1 or
//   L - 2 for the run's largest N) so the positions of those products are known to the compiler.
#pragma once

#include <gmp.h>

#include <array>
#include <cstdint>

#include "odd_inverse.hpp"

#if defined(__x86_64__)
// _addcarry_u64 alone: the general-purpose intrinsics, without the vector headers (a third of a
// second of the compiler a file).
#if __has_include(<x86gprintrin.h>)
#include <x86gprintrin.h>
#else
#include <immintrin.h>
#endif
#endif

// The products sit on the candidate test's critical path: a call per product costs as much as
// the product itself on few limbs, and unrolled loops let the compiler place every word in a
// register. Every build compiles the same code, sanitized ones too: instrumented and fully
// unrolled it would take the compiler many minutes, so they compile these kernels
// uninstrumented (CMakeLists.txt), the code that ships.
#define DORVIK_HOT inline __attribute__((always_inline))
#define DORVIK_PRAGMA(text) _Pragma(#text)
#define DORVIK_UNROLL(count) DORVIK_PRAGMA(GCC unroll count)

namespace dorvik {

using u128 = unsigned __int128;

template <int L, int W>
class MontgomeryFixed {
  static constexpr bool SPECIAL = W >= 0;
  static_assert(W < L, "the word of 2^n lies inside N");
  static_assert(!SPECIAL || W >= 1, "the special form needs n >= 64");

 public:
  static constexpr int LIMBS = L;
  using Value = std::array<mp_limb_t, L>;

  // two_word_k: k*2^(n%64) spans two words for some k of the run, so N's word W + 1 may be
  // nonzero; when it fits one word for every k, that word's products are left out.
  // lazy: every N of the run is below R/4, so products may leave their results below 2N.
  MontgomeryFixed(uint32_t n, bool two_word_k, bool lazy)
      : word_(n / 64), bit_(n % 64), two_word_k_(two_word_k), lazy_(lazy) {
    set_modulus(1);
  }

  // N = k*2^n + 1, and R^2 mod N for the conversions, by one division.
  void set_modulus(uint64_t k) {
    for (int j = 0; j < L + 1; ++j) modulus_[j] = 0;
    modulus_[word_] = k << bit_;
    if (bit_ != 0 && word_ + 1 < static_cast<uint32_t>(L + 1)) modulus_[word_ + 1] = k >> (64 - bit_);
    modulus_[0] |= 1;
    // -N^(-1) mod 2^64, from N's low word.
    neg_inverse_ = negated_odd_inverse(modulus_[0]);

    // R^2 = 2^(128L): the numerator has one bit set.
    mp_limb_t numerator[2 * L + 1] = {};
    numerator[2 * L] = 1;
    int size = L;  // N's top limb is zero when k is small
    while (modulus_[size - 1] == 0) --size;
    mp_limb_t quotient[2 * L + 2];
    mp_limb_t remainder[L] = {};
    mpn_tdiv_qr(quotient, remainder, 0, numerator, 2 * L + 1, modulus_, size);
    for (int j = 0; j < L; ++j) r_squared_[j] = remainder[j];
    one_ = from_montgomery(r_squared_);
  }

  // a*b*R^(-1) mod N for a, b below 2N when the run's N are below R/4, below N otherwise, and the
  // result the same way: with N < R/4, (2N)^2/R + N < 2N, so a chain of products needs no
  // subtraction of N until canonical() at its end.
  DORVIK_HOT Value mul(const Value& a, const Value& b) const {
    if (lazy_) return product<false, false>(a, b);
    return product<false, true>(a, b);
  }
  DORVIK_HOT Value sqr(const Value& a) const {
    if (lazy_) return product<true, false>(a, a);
    return product<true, true>(a, a);
  }

  // The fully reduced value of a product's result, below N.
  DORVIK_HOT Value canonical(const Value& a) const {
    if (!lazy_) return a;
    return subtract_modulus_unless_below(a, 0);
  }

  // a*R^(-1) mod N: the plain value of a Montgomery residue.
  Value from_montgomery(const Value& a) const {
    return columns(true, [&](int i, Column& sum) {
      if (i < L) sum.add_word(a[i]);
    });
  }

  // x*R mod N for x < N.
  DORVIK_HOT Value to_montgomery(const Value& x) const { return mul(x, r_squared_); }

  // R mod N, the Montgomery form of 1.
  Value one() const { return one_; }

 private:
  // Up to four limbs a product is short enough that a call would show and the callers' chains
  // interleave; beyond, one product keeps the multiplier busy, and one copy of its unrolled code
  // keeps the program (and its build) small.
  static constexpr bool INLINE_PRODUCTS = L <= 4;
  // One copy of each called product: whether it subtracts N is read from the run at its end.
  template <bool SQUARE>
  __attribute__((noinline)) Value product_call(const Value& a, const Value& b) const {
    return product_body<SQUARE>(a, b, !lazy_);
  }
  template <bool SQUARE, bool FULL>
  DORVIK_HOT Value product(const Value& a, const Value& b) const {
#if defined(__x86_64__)
    if constexpr (L == 2) return product_two_limbs<SQUARE, FULL>(a, b);
#endif
    if constexpr (INLINE_PRODUCTS) return product_body<SQUARE>(a, b, FULL);
    return product_call<SQUARE>(a, b);
  }
  template <bool SQUARE>
  DORVIK_HOT Value product_body(const Value& a, const Value& b, bool full) const {
    if constexpr (SQUARE) return sqr_body(a, full);
    return mul_body(a, b, full);
  }

#if defined(__x86_64__)
  // Products on two limbs, which most runs of n up to about 120 spend their time in, written out:
  // t = a*b in four words, two reduction words, then one subtraction of N kept or dropped by
  // cmov (FULL), or left below 2N. About half the instructions of the general code. SQUARE
  // selects a*a, the cross product added twice.
  template <bool SQUARE, bool FULL>
  DORVIK_HOT Value product_two_limbs(const Value& a, const Value& b) const {
    uint64_t a0 = a[0];
    uint64_t a1 = a[1];
    const uint64_t b0 = b[0];
    const uint64_t b1 = b[1];
    uint64_t t0 = 0;
    uint64_t t1 = 0;
    uint64_t t2 = 0;
    uint64_t t3 = 0;
    uint64_t t4 = 0;
#define DORVIK_OUTER_PRODUCTS  \
  "movq %[a0], %%rax\n\t"      \
  "mulq %[b0]\n\t"             \
  "movq %%rax, %[t0]\n\t"      \
  "movq %%rdx, %[t1]\n\t"      \
  "movq %[a1], %%rax\n\t"      \
  "mulq %[b1]\n\t"             \
  "movq %%rax, %[t2]\n\t"      \
  "movq %%rdx, %[t3]\n\t"      \
  "movq %[a0], %%rax\n\t"      \
  "mulq %[b1]\n\t"             \
  "xorl %k[t4], %k[t4]\n\t"    \
  "addq %%rax, %[t1]\n\t"      \
  "adcq %%rdx, %[t2]\n\t"      \
  "adcq $0, %[t3]\n\t"
#define DORVIK_CROSS_AGAIN     \
  "addq %%rax, %[t1]\n\t"      \
  "adcq %%rdx, %[t2]\n\t"      \
  "adcq $0, %[t3]\n\t"
#define DORVIK_CROSS_OTHER     \
  "movq %[a1], %%rax\n\t"      \
  "mulq %[b0]\n\t"             \
  "addq %%rax, %[t1]\n\t"      \
  "adcq %%rdx, %[t2]\n\t"      \
  "adcq $0, %[t3]\n\t"
// N = 1 + c*2^64: m = -t[i] clears word i with the carry neg leaves (t[i] != 0), and m*c
// lands on words i + 1 and i + 2.
#define DORVIK_REDUCE_SPECIAL  \
  "movq %[t0], %%rax\n\t"      \
  "negq %%rax\n\t"             \
  "mulq %[n1]\n\t"             \
  "negq %[t0]\n\t"             \
  "adcq %%rax, %[t1]\n\t"      \
  "adcq %%rdx, %[t2]\n\t"      \
  "adcq $0, %[t3]\n\t"         \
  "adcq $0, %[t4]\n\t"         \
  "movq %[t1], %%rax\n\t"      \
  "negq %%rax\n\t"             \
  "mulq %[n1]\n\t"             \
  "negq %[t1]\n\t"             \
  "adcq %%rax, %[t2]\n\t"      \
  "adcq %%rdx, %[t3]\n\t"      \
  "adcq $0, %[t4]\n\t"
// (t2, t3, t4) < 2N: subtract N unless that borrows.
#define DORVIK_SUBTRACT_SPECIAL \
  "movq %[t2], %[t0]\n\t"      \
  "movq %[t3], %[t1]\n\t"      \
  "subq $1, %[t0]\n\t"         \
  "sbbq %[n1], %[t1]\n\t"      \
  "sbbq $0, %[t4]\n\t"         \
  "cmovcq %[t2], %[t0]\n\t"    \
  "cmovcq %[t3], %[t1]\n\t"
// m = t[i]*(-N^(-1)) mod 2^64 clears word i; m*N lands on words i .. i + 2. a0 and a1 are
// dead after the product and hold the two m.
#define DORVIK_REDUCE_GENERAL  \
  "movq %[t0], %[a0]\n\t"      \
  "imulq %[inverse], %[a0]\n\t" \
  "movq %[a0], %%rax\n\t"      \
  "mulq %[n0]\n\t"             \
  "addq %%rax, %[t0]\n\t"      \
  "adcq %%rdx, %[t1]\n\t"      \
  "adcq $0, %[t2]\n\t"         \
  "adcq $0, %[t3]\n\t"         \
  "adcq $0, %[t4]\n\t"         \
  "movq %[a0], %%rax\n\t"      \
  "mulq %[n1]\n\t"             \
  "addq %%rax, %[t1]\n\t"      \
  "adcq %%rdx, %[t2]\n\t"      \
  "adcq $0, %[t3]\n\t"         \
  "adcq $0, %[t4]\n\t"         \
  "movq %[t1], %[a1]\n\t"      \
  "imulq %[inverse], %[a1]\n\t" \
  "movq %[a1], %%rax\n\t"      \
  "mulq %[n0]\n\t"             \
  "addq %%rax, %[t1]\n\t"      \
  "adcq %%rdx, %[t2]\n\t"      \
  "adcq $0, %[t3]\n\t"         \
  "adcq $0, %[t4]\n\t"         \
  "movq %[a1], %%rax\n\t"      \
  "mulq %[n1]\n\t"             \
  "addq %%rax, %[t2]\n\t"      \
  "adcq %%rdx, %[t3]\n\t"      \
  "adcq $0, %[t4]\n\t"
#define DORVIK_SUBTRACT_GENERAL \
  "movq %[t2], %[t0]\n\t"      \
  "movq %[t3], %[t1]\n\t"      \
  "subq %[n0], %[t0]\n\t"      \
  "sbbq %[n1], %[t1]\n\t"      \
  "sbbq $0, %[t4]\n\t"         \
  "cmovcq %[t2], %[t0]\n\t"    \
  "cmovcq %[t3], %[t1]\n\t"
#define DORVIK_WORDS [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4)
#define DORVIK_SPECIAL_INPUTS \
  [a0] "r"(a0), [a1] "r"(a1), [b0] "r"(b0), [b1] "r"(b1), [n1] "r"(modulus_[1])
#define DORVIK_GENERAL_INPUTS                                                                     \
  [b0] "r"(b0), [b1] "r"(b1), [n0] "rm"(modulus_[0]), [n1] "rm"(modulus_[1]), [inverse] "rm"(neg_inverse_)
    if constexpr (SPECIAL && SQUARE && FULL) {
      __asm__(DORVIK_OUTER_PRODUCTS DORVIK_CROSS_AGAIN DORVIK_REDUCE_SPECIAL DORVIK_SUBTRACT_SPECIAL
              : DORVIK_WORDS : DORVIK_SPECIAL_INPUTS : "rax", "rdx", "cc");
    } else if constexpr (SPECIAL && SQUARE) {
      __asm__(DORVIK_OUTER_PRODUCTS DORVIK_CROSS_AGAIN DORVIK_REDUCE_SPECIAL
              : DORVIK_WORDS : DORVIK_SPECIAL_INPUTS : "rax", "rdx", "cc");
    } else if constexpr (SPECIAL && FULL) {
      __asm__(DORVIK_OUTER_PRODUCTS DORVIK_CROSS_OTHER DORVIK_REDUCE_SPECIAL DORVIK_SUBTRACT_SPECIAL
              : DORVIK_WORDS : DORVIK_SPECIAL_INPUTS : "rax", "rdx", "cc");
    } else if constexpr (SPECIAL) {
      __asm__(DORVIK_OUTER_PRODUCTS DORVIK_CROSS_OTHER DORVIK_REDUCE_SPECIAL
              : DORVIK_WORDS : DORVIK_SPECIAL_INPUTS : "rax", "rdx", "cc");
    } else if constexpr (SQUARE && FULL) {
      __asm__(DORVIK_OUTER_PRODUCTS DORVIK_CROSS_AGAIN DORVIK_REDUCE_GENERAL DORVIK_SUBTRACT_GENERAL
              : DORVIK_WORDS, [a0] "+r"(a0), [a1] "+r"(a1) : DORVIK_GENERAL_INPUTS : "rax", "rdx", "cc");
    } else if constexpr (SQUARE) {
      __asm__(DORVIK_OUTER_PRODUCTS DORVIK_CROSS_AGAIN DORVIK_REDUCE_GENERAL
              : DORVIK_WORDS, [a0] "+r"(a0), [a1] "+r"(a1) : DORVIK_GENERAL_INPUTS : "rax", "rdx", "cc");
    } else if constexpr (FULL) {
      __asm__(DORVIK_OUTER_PRODUCTS DORVIK_CROSS_OTHER DORVIK_REDUCE_GENERAL DORVIK_SUBTRACT_GENERAL
              : DORVIK_WORDS, [a0] "+r"(a0), [a1] "+r"(a1) : DORVIK_GENERAL_INPUTS : "rax", "rdx", "cc");
    } else {
      __asm__(DORVIK_OUTER_PRODUCTS DORVIK_CROSS_OTHER DORVIK_REDUCE_GENERAL
              : DORVIK_WORDS, [a0] "+r"(a0), [a1] "+r"(a1) : DORVIK_GENERAL_INPUTS : "rax", "rdx", "cc");
    }
#undef DORVIK_GENERAL_INPUTS
#undef DORVIK_SPECIAL_INPUTS
#undef DORVIK_WORDS
#undef DORVIK_SUBTRACT_GENERAL
#undef DORVIK_SUBTRACT_SPECIAL
#undef DORVIK_REDUCE_GENERAL
#undef DORVIK_REDUCE_SPECIAL
#undef DORVIK_CROSS_OTHER
#undef DORVIK_CROSS_AGAIN
#undef DORVIK_OUTER_PRODUCTS
    if constexpr (FULL) return {t0, t1};
    return {t2, t3};
  }
#endif

  DORVIK_HOT Value mul_body(const Value& a, const Value& b, bool full) const {
    return columns(full, [&](int i, Column& sum) {
DORVIK_UNROLL(16)
      for (int j = 0; j < L; ++j) {
        if (i - j >= 0 && i - j < L) sum.add_product(a[j], b[i - j]);
      }
    });
  }

  // The products a[j]a[i-j], j < i - j, count twice, then the square a[i/2]^2. A column with
  // few of them adds each twice; longer ones sum them apart and double the sum.
  DORVIK_HOT Value sqr_body(const Value& a, bool full) const {
    return columns(full, [&](int i, Column& sum) {
      int cross_count = 0;
DORVIK_UNROLL(16)
      for (int j = 0; j < L; ++j) cross_count += (j < i - j && i - j < L) ? 1 : 0;
      if (cross_count <= 2) {
DORVIK_UNROLL(16)
        for (int j = 0; j < L; ++j) {
          if (j < i - j && i - j < L) sum.add_product_twice(a[j], a[i - j]);
        }
        if (i % 2 == 0 && i / 2 < L) sum.add_product(a[i / 2], a[i / 2]);
        return;
      }
      Column cross;
DORVIK_UNROLL(16)
      for (int j = 0; j < L; ++j) {
        if (j < i - j && i - j < L) cross.add_product(a[j], a[i - j]);
      }
      cross.double_it();
      if (i % 2 == 0 && i / 2 < L) cross.add_product(a[i / 2], a[i / 2]);
      sum.add(cross);
    });
  }

  // r = x + y + carry_in, returning the carry out.
  DORVIK_HOT static unsigned char add_carry(unsigned char carry_in, uint64_t x, uint64_t y, uint64_t& r) {
#if defined(__x86_64__)
    unsigned long long out = 0;
    const unsigned char carry = _addcarry_u64(carry_in, x, y, &out);
    r = out;
    return carry;
#else
    const u128 total = static_cast<u128>(x) + y + carry_in;
    r = static_cast<uint64_t>(total);
    return static_cast<unsigned char>(total >> 64);
#endif
  }
  DORVIK_HOT static unsigned char sub_borrow(unsigned char borrow_in, uint64_t x, uint64_t y, uint64_t& r) {
#if defined(__x86_64__)
    unsigned long long out = 0;
    const unsigned char borrow = _subborrow_u64(borrow_in, x, y, &out);
    r = out;
    return borrow;
#else
    const u128 total = static_cast<u128>(x) - y - borrow_in;
    r = static_cast<uint64_t>(total);
    return static_cast<unsigned char>((total >> 64) & 1U);
#endif
  }

  // A column sum in three words: low + high*2^64 + top*2^128.
  // Every loop over columns unrolls, so empty is known to the compiler at each step: the first
  // term of a column is stored, not added to zeros.
  struct Column {
    uint64_t low = 0;
    uint64_t high = 0;
    uint64_t top = 0;
    bool empty = true;
    DORVIK_HOT void add_product(uint64_t x, uint64_t y) {
      if (empty) {
        const u128 p = static_cast<u128>(x) * y;
        low = static_cast<uint64_t>(p);
        high = static_cast<uint64_t>(p >> 64);
        top = 0;
        empty = false;
        return;
      }
#if defined(__x86_64__)
      // The compiler turns each carry of a chain of intrinsics into a flag saved and restored;
      // written out, the product's four instructions keep the carry in the flags.
      uint64_t product_low = x;
      uint64_t product_high = 0;
      __asm__("mulq %[y]\n\t"
              "addq %%rax, %[low]\n\t"
              "adcq %%rdx, %[high]\n\t"
              "adcq $0, %[top]"
              : "+a"(product_low), "=d"(product_high), [low] "+r"(low), [high] "+r"(high), [top] "+r"(top)
              : [y] "rm"(y)
              : "cc");
#else
      const u128 p = static_cast<u128>(x) * y;
      unsigned char c = add_carry(0, low, static_cast<uint64_t>(p), low);
      c = add_carry(c, high, static_cast<uint64_t>(p >> 64), high);
      top += c;
#endif
    }
    // += 2*x*y, from one product.
    DORVIK_HOT void add_product_twice(uint64_t x, uint64_t y) {
#if defined(__x86_64__)
      if (!empty) {
        uint64_t product_low = x;
        uint64_t product_high = 0;
        __asm__("mulq %[y]\n\t"
                "addq %%rax, %[low]\n\t"
                "adcq %%rdx, %[high]\n\t"
                "adcq $0, %[top]\n\t"
                "addq %%rax, %[low]\n\t"
                "adcq %%rdx, %[high]\n\t"
                "adcq $0, %[top]"
                : "+a"(product_low), "=d"(product_high), [low] "+r"(low), [high] "+r"(high), [top] "+r"(top)
                : [y] "rm"(y)
                : "cc");
        return;
      }
#endif
      add_product(x, y);
      add_product(x, y);
    }
    DORVIK_HOT void add_word(uint64_t x) {
      if (empty) {
        low = x;
        high = 0;
        top = 0;
        empty = false;
        return;
      }
#if defined(__x86_64__)
      __asm__("addq %[x], %[low]\n\t"
              "adcq $0, %[high]\n\t"
              "adcq $0, %[top]"
              : [low] "+r"(low), [high] "+r"(high), [top] "+r"(top)
              : [x] "rm"(x)
              : "cc");
#else
      unsigned char c = add_carry(0, low, x, low);
      c = add_carry(c, high, 0, high);
      top += c;
#endif
    }
    DORVIK_HOT void add(const Column& other) {
      if (empty) {
        *this = other;
        return;
      }
#if defined(__x86_64__)
      __asm__("addq %[x0], %[low]\n\t"
              "adcq %[x1], %[high]\n\t"
              "adcq %[x2], %[top]"
              : [low] "+r"(low), [high] "+r"(high), [top] "+r"(top)
              : [x0] "rm"(other.low), [x1] "rm"(other.high), [x2] "rm"(other.top)
              : "cc");
#else
      unsigned char c = add_carry(0, low, other.low, low);
      c = add_carry(c, high, other.high, high);
      top += other.top + c;
#endif
    }
    DORVIK_HOT void double_it() {
      top = (top << 1) | (high >> 63);
      high = (high << 1) | (low >> 63);
      low <<= 1;
    }
    // With N[0] = 1, m = -low is the reduction word: adding it clears the low word, carrying 1
    // unless the word was 0 already, which is the carry x86's neg leaves. Returns m.
    DORVIK_HOT uint64_t negate_low() {
#if defined(__x86_64__)
      if (!empty) {
        __asm__("negq %[low]\n\t"
                "adcq $0, %[high]\n\t"
                "adcq $0, %[top]"
                : [low] "+r"(low), [high] "+r"(high), [top] "+r"(top)
                :
                : "cc");
        return low;
      }
#endif
      const uint64_t m = 0 - low;
      add_word(m);
      return m;
    }
    // Drops the low word, which the caller has taken or cleared.
    DORVIK_HOT void shift() {
      low = high;
      high = top;
      top = 0;
      empty = false;
    }
  };

  // t*R^(-1) mod N, with column(i, sum) adding column i of t (t < N*R). Column i also takes
  // m[j]*N[i-j] for the reduction words m[j], j < i; for i < L, m[i] then clears the column's low
  // word. The column sum stays below (2L + 1)*2^128, inside three words; the result below 2N,
  // inside L + 1 words, from which one subtraction of N leaves it fully reduced.
  template <class AddColumn>
  DORVIK_HOT Value columns(bool full, AddColumn&& add_column) const {
    Column sum;
    uint64_t m[L];
    Value out;
DORVIK_UNROLL(32)
    for (int i = 0; i < 2 * L; ++i) {
      add_column(i, sum);
DORVIK_UNROLL(16)
      for (int j = 0; j < L; ++j) {
        const int d = i - j;
        if (j >= i || d >= L) continue;
        if (SPECIAL && d != W && !(d == W + 1 && two_word_k_)) continue;
        sum.add_product(m[j], modulus_[d]);
      }
      if (i < L) {
        if constexpr (SPECIAL) {
          m[i] = sum.negate_low();
        } else {
          m[i] = sum.low * neg_inverse_;
          sum.add_product(m[i], modulus_[0]);
        }
      } else {
        out[i - L] = sum.low;
      }
      sum.shift();
    }
    // out + carry*2^(64L) < 2N: subtract N unless that borrows. Without full, N < R/4 keeps the
    // carry 0 and the result below 2N as it stands.
    if (!full) return out;
    return subtract_modulus_unless_below(out, sum.low);
  }

  // a + carry*2^(64L) - N, or a when that borrows (a + carry*2^(64L) < N).
  DORVIK_HOT Value subtract_modulus_unless_below(const Value& a, uint64_t carry) const {
    Value difference;
    unsigned char borrow = 0;
DORVIK_UNROLL(16)
    for (int j = 0; j < L; ++j) borrow = sub_borrow(borrow, a[j], modulus_[j], difference[j]);
    // A mask, not a branch: which way it goes is as random as the residues.
    uint64_t ignored = 0;
    const uint64_t keep = 0 - static_cast<uint64_t>(sub_borrow(borrow, carry, 0, ignored));  // all ones: a < N
    Value out;
DORVIK_UNROLL(16)
    for (int j = 0; j < L; ++j) out[j] = (a[j] & keep) | (difference[j] & ~keep);
    return out;
  }

  uint32_t word_;
  uint32_t bit_;
  bool two_word_k_;
  bool lazy_;
  mp_limb_t modulus_[L + 1] = {};
  uint64_t neg_inverse_ = 0;
  Value r_squared_{};
  Value one_{};
};

}  // namespace dorvik
