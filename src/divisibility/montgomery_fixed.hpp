// Montgomery arithmetic on L limbs, L fixed at compile time, for N = k*2^n + 1 of at most 64L
// bits. Written for the machine: loops over L unroll, and nothing is allocated.
//   W < 0: any odd N, R = 2^(64L), word-by-word reduction (n < 64 needs it).
//   W = n / 64 >= 1, the special form: n >= 64 only, R = 2^(n+64). N = 1 (mod 2^n) makes
//   -N^(-1) = -1 modulo 2^n, so a reduction adds m + (m*k)*2^n: one row of products by k in
//   place of L rows by N. With L the limbs of the largest N, W is L - 1 or L - 2, so fixing it
//   at compile time costs two instances per limb count and lets every loop unroll.
#pragma once

#include <gmp.h>

#include <array>
#include <cstdint>
#include <cstring>

// The products sit on the candidate test's critical path: a call per product costs as much as
// the product itself on one limb.
#define DORVIK_HOT inline __attribute__((always_inline))

namespace dorvik {

using u128 = unsigned __int128;

template <int L, int W>
class MontgomeryFixed {
  static constexpr bool SPECIAL = W >= 0;

 public:
  static constexpr int LIMBS = L;

  explicit MontgomeryFixed(uint32_t n) : n_(n), word_(n / 64), bit_(n % 64) {}
  static_assert(W < L, "the word of 2^n lies inside N");

  // N = k*2^n + 1, and R^2 mod N for the conversions, by one division.
  void set_modulus(uint64_t k) {
    k_ = k;
    for (int j = 0; j < L + 1; ++j) modulus_[j] = 0;
    modulus_[word_] = k << bit_;
    if (bit_ != 0 && word_ + 1 < static_cast<uint32_t>(L + 1)) modulus_[word_ + 1] = k >> (64 - bit_);
    modulus_[0] |= 1;
    // -N^(-1) mod 2^64 by Newton's iteration: each step doubles the correct low bits, and
    // N*N = 1 mod 8 gives 3 bits to start from.
    const uint64_t n0 = modulus_[0];
    uint64_t inverse = n0;
    for (int i = 0; i < 5; ++i) inverse *= 2 - n0 * inverse;
    neg_inverse_ = 0 - inverse;

    // R^2 = 2^(2r) with r = 64L or n + 64; the numerator has one bit set.
    const uint32_t r_bits = SPECIAL ? n_ + 64 : 64 * L;
    const uint32_t top = 2 * r_bits / 64;
    mp_limb_t numerator[2 * L + 3] = {};
    numerator[top] = mp_limb_t{1} << (2 * r_bits % 64);
    int size = L;  // N's top limb is zero when k is small
    while (modulus_[size - 1] == 0) --size;
    mp_limb_t quotient[2 * L + 3];
    mpn_tdiv_qr(quotient, r_squared_, 0, numerator, top + 1, modulus_, size);
    for (int j = size; j < L; ++j) r_squared_[j] = 0;
  }

  // r = a*b*R^(-1) mod N, fully reduced, for a, b < N; r may alias a or b.
  DORVIK_HOT void mul(mp_limb_t* r, const mp_limb_t* a, const mp_limb_t* b) const {
    uint64_t t[2 * L + 1];
    for (int j = 0; j < 2 * L + 1; ++j) t[j] = 0;
    for (int i = 0; i < L; ++i) {
      u128 carry = 0;
      for (int j = 0; j < L; ++j) {
        carry = static_cast<u128>(a[j]) * b[i] + t[i + j] + (carry >> 64);
        t[i + j] = static_cast<uint64_t>(carry);
      }
      t[i + L] = static_cast<uint64_t>(carry >> 64);
    }
    reduce(r, t);
  }

  // Squaring: the products a[i]a[j], i < j, once and doubled, then the squares a[i]^2.
  DORVIK_HOT void sqr(mp_limb_t* r, const mp_limb_t* a) const {
    uint64_t t[2 * L + 1];
    for (int j = 0; j < 2 * L + 1; ++j) t[j] = 0;
    for (int i = 0; i < L - 1; ++i) {
      u128 carry = 0;
      for (int j = i + 1; j < L; ++j) {
        carry = static_cast<u128>(a[i]) * a[j] + t[i + j] + (carry >> 64);
        t[i + j] = static_cast<uint64_t>(carry);
      }
      t[i + L] = static_cast<uint64_t>(carry >> 64);
    }
    uint64_t high = 0;
    for (int j = 0; j < 2 * L; ++j) {
      const uint64_t doubled = (t[j] << 1) | high;
      high = t[j] >> 63;
      t[j] = doubled;
    }
    u128 carry = 0;
    for (int i = 0; i < L; ++i) {
      const u128 square = static_cast<u128>(a[i]) * a[i];
      carry = static_cast<u128>(t[2 * i]) + static_cast<uint64_t>(square) + (carry >> 64);
      t[2 * i] = static_cast<uint64_t>(carry);
      carry = static_cast<u128>(t[2 * i + 1]) + static_cast<uint64_t>(square >> 64) + (carry >> 64);
      t[2 * i + 1] = static_cast<uint64_t>(carry);
    }
    reduce(r, t);
  }

  // r = a*R^(-1) mod N: the plain value of a Montgomery residue.
  DORVIK_HOT void from_montgomery(mp_limb_t* r, const mp_limb_t* a) const {
    uint64_t t[2 * L + 1] = {};
    for (int j = 0; j < L; ++j) t[j] = a[j];
    reduce(r, t);
  }

  // r = x*R mod N for x < N.
  DORVIK_HOT void to_montgomery(mp_limb_t* r, const mp_limb_t* x) const { mul(r, x, r_squared_); }

  // r = R mod N, the Montgomery form of 1.
  void one(mp_limb_t* r) const { from_montgomery(r, r_squared_); }

  // The same operations on values, which the compiler can keep in registers when inlined.
  using Value = std::array<mp_limb_t, L>;
  DORVIK_HOT Value mul(const Value& a, const Value& b) const {
    Value r;
    mul(r.data(), a.data(), b.data());
    return r;
  }
  DORVIK_HOT Value sqr(const Value& a) const {
    Value r;
    sqr(r.data(), a.data());
    return r;
  }
  DORVIK_HOT Value to_montgomery(const Value& x) const { return mul(x, value_of(r_squared_)); }
  DORVIK_HOT Value from_montgomery(const Value& a) const {
    Value r;
    from_montgomery(r.data(), a.data());
    return r;
  }
  Value one() const {
    Value r;
    one(r.data());
    return r;
  }
  static bool is_plain_one(const Value& a) {
    uint64_t rest = a[0] ^ 1U;
    for (int j = 1; j < L; ++j) rest |= a[j];
    return rest == 0;
  }
  static Value value_of(const mp_limb_t* limbs) {
    Value v;
    for (int j = 0; j < L; ++j) v[j] = limbs[j];
    return v;
  }

 private:
  // r = t*R^(-1) mod N for t < N*R, t of 2L limbs with t[2L] = 0 (overwritten).
  DORVIK_HOT void reduce(mp_limb_t* r, uint64_t* t) const {
    // The value, at most 2N, stands in L + 1 limbs; subtract N while it is not below N (twice
    // only for the special form with k near 2^64).
    uint64_t* v = nullptr;
    if constexpr (SPECIAL) {
      v = reduce_special(t);
    } else {
      v = reduce_general(t);
    }
    for (int round = 0; round < (SPECIAL ? 2 : 1); ++round) {
      uint64_t difference[L + 1];
      uint64_t borrow = 0;
      for (int j = 0; j < L + 1; ++j) {
        const u128 d = static_cast<u128>(v[j]) - modulus_[j] - borrow;
        difference[j] = static_cast<uint64_t>(d);
        borrow = static_cast<uint64_t>(d >> 64) & 1U;
      }
      if (borrow == 0) {
        for (int j = 0; j < L + 1; ++j) v[j] = difference[j];
      }
    }
    for (int j = 0; j < L; ++j) r[j] = v[j];
  }

  // Word by word: m = t[i]*(-N^(-1)) makes t + m*N*2^(64i) divisible by 2^(64(i+1)).
  DORVIK_HOT uint64_t* reduce_general(uint64_t* t) const {
    for (int i = 0; i < L; ++i) {
      const uint64_t m = t[i] * neg_inverse_;
      u128 carry = 0;
      for (int j = 0; j < L; ++j) {
        carry = static_cast<u128>(m) * modulus_[j] + t[i + j] + (carry >> 64);
        t[i + j] = static_cast<uint64_t>(carry);
      }
      for (int j = i + L; j < 2 * L + 1; ++j) {
        carry = static_cast<u128>(t[j]) + (carry >> 64);
        t[j] = static_cast<uint64_t>(carry);
      }
    }
    return t + L;
  }

  // Two stages. By 2^n: m = -t mod 2^n, and (t + m*N) / 2^n = floor(t / 2^n) + [m != 0] + m*k,
  // below N*(k + 1) for t < N^2. By 2^64: m' = -t1[0], and (t1 + m'*N) / 2^64 =
  // floor(t1 / 2^64) + [m' != 0] + (m'*k)*2^(n-64), at most 2N, returned in place.
  DORVIK_HOT uint64_t* reduce_special(uint64_t* t) const {
    constexpr uint32_t w = W;
    const uint32_t b = bit_;
    const uint64_t low_mask = b != 0 ? (uint64_t{1} << b) - 1 : 0;
    // m = 2^n - (t mod 2^n) when that is nonzero: the two's complement of the low n bits.
    uint64_t m[L + 1];
    uint64_t any = 0;
    for (uint32_t j = 0; j < w; ++j) any |= t[j];
    any |= t[w] & low_mask;
    uint64_t borrow = 1;
    for (uint32_t j = 0; j < w; ++j) {
      m[j] = ~t[j] + borrow;
      borrow = borrow & (m[j] == 0 ? 1 : 0);
    }
    m[w] = (~t[w] + borrow) & low_mask;
    // With b = 0 the top word of m is masked to 0, so the row may always take w + 1 words.
    constexpr uint32_t m_limbs = w + 1;
    const uint64_t unit = any != 0 ? 1 : 0;

    // t1 = floor(t / 2^n) + unit + m*k, at t1[0..2L-w] (placed from t[0] on).
    constexpr uint32_t t1_limbs = 2 * L - w + 1;
    uint64_t* t1 = t;
    for (uint32_t j = 0; j + 1 < t1_limbs; ++j) {
      const uint64_t hi = t[j + w + 1];
      // (hi << 1) << (63 - b) is hi << (64 - b), and 0 when b = 0, without an undefined shift.
      t1[j] = (t[j + w] >> b) | ((hi << 1) << (63 - b));
    }
    t1[t1_limbs - 1] = 0;
    if (unit != 0) {
      uint64_t carry = 1;  // the unit
      for (uint32_t j = 0; j < m_limbs; ++j) {
        const u128 sum = static_cast<u128>(m[j]) * k_ + t1[j] + carry;
        t1[j] = static_cast<uint64_t>(sum);
        carry = static_cast<uint64_t>(sum >> 64);
      }
      for (uint32_t j = m_limbs; j < t1_limbs; ++j) {
        const u128 sum = static_cast<u128>(t1[j]) + carry;
        t1[j] = static_cast<uint64_t>(sum);
        carry = static_cast<uint64_t>(sum >> 64);
      }
    }

    // Stage 2, leaving t2 = t1 / 2^64 + ... at t1 + 1.
    const uint64_t m0 = 0 - t1[0];
    uint64_t* t2 = t1 + 1;
    constexpr uint32_t t2_limbs = t1_limbs - 1;
    if (m0 != 0) {
      const u128 product = static_cast<u128>(m0) * k_;
      uint64_t add[3] = {static_cast<uint64_t>(product), static_cast<uint64_t>(product >> 64), 0};
      if (b != 0) {
        add[2] = add[1] >> (64 - b);
        add[1] = (add[1] << b) | (add[0] >> (64 - b));
        add[0] <<= b;
      }
      // + 1 at limb 0, + add at limb w - 1: one carry chain over t2.
      uint64_t carry = 0;
      for (uint32_t j = 0; j < t2_limbs; ++j) {
        const uint64_t addend = (j == 0 ? 1 : 0);
        const uint64_t shifted = (j + 1 >= w && j + 1 < w + 3) ? add[j + 1 - w] : 0;
        const u128 sum = static_cast<u128>(t2[j]) + addend + shifted + carry;
        t2[j] = static_cast<uint64_t>(sum);
        carry = static_cast<uint64_t>(sum >> 64);
      }
    }
    // w <= L - 1, so t2 has at least L + 1 limbs; only those can be nonzero.
    return t2;
  }

  uint32_t n_;
  uint32_t word_;
  uint32_t bit_;
  uint64_t k_ = 0;
  mp_limb_t modulus_[L + 1] = {};
  uint64_t neg_inverse_ = 0;
  mp_limb_t r_squared_[L] = {};
};

}  // namespace dorvik
