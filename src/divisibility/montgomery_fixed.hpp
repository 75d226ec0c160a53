// Montgomery arithmetic modulo any odd N of at most 64*L bits, L fixed at compile time, with
// R = 2^(64L). Written for the machine: every loop has a constant trip count and unrolls.
#pragma once

#include <gmp.h>

#include <cstdint>
#include <cstring>

namespace dorvik {

using u128 = unsigned __int128;

template <int L>
class MontgomeryFixed {
 public:
  static constexpr int LIMBS = L;

  explicit MontgomeryFixed(uint32_t n) : n_(n) {}

  // N = k*2^n + 1, which fits in L limbs for every k of the run.
  void set_modulus(uint64_t k) {
    std::memset(modulus_, 0, sizeof modulus_);
    const uint32_t word = n_ / 64, bit = n_ % 64;
    modulus_[word] = k << bit;
    if (bit != 0 && word + 1 < static_cast<uint32_t>(L)) modulus_[word + 1] = k >> (64 - bit);
    modulus_[0] |= 1;
    // -N^(-1) mod 2^64 by Newton's iteration: each step doubles the correct low bits of the
    // inverse, and N*N = 1 mod 8 gives 3 bits to start from.
    const uint64_t n0 = modulus_[0];
    uint64_t inverse = n0;
    for (int i = 0; i < 5; ++i) inverse *= 2 - n0 * inverse;
    neg_inverse_ = 0 - inverse;
  }

  const mp_limb_t* modulus() const { return modulus_; }

  // r = a*b*R^(-1) mod N, fully reduced, for a, b < N; r may alias a or b.
  void mul(mp_limb_t* r, const mp_limb_t* a, const mp_limb_t* b) const {
    // Coarsely integrated operand scanning: after row i, t = (a*b[0..i]) R_i^(-1) + ... < 2N.
    uint64_t t[L + 2] = {};
    for (int i = 0; i < L; ++i) {
      u128 carry = 0;
      for (int j = 0; j < L; ++j) {
        carry = static_cast<u128>(a[j]) * b[i] + t[j] + (carry >> 64);
        t[j] = static_cast<uint64_t>(carry);
      }
      carry = static_cast<u128>(t[L]) + (carry >> 64);
      t[L] = static_cast<uint64_t>(carry);
      t[L + 1] = static_cast<uint64_t>(carry >> 64);

      const uint64_t m = t[0] * neg_inverse_;
      carry = static_cast<u128>(m) * modulus_[0] + t[0];  // low word becomes 0
      for (int j = 1; j < L; ++j) {
        carry = static_cast<u128>(m) * modulus_[j] + t[j] + (carry >> 64);
        t[j - 1] = static_cast<uint64_t>(carry);
      }
      carry = static_cast<u128>(t[L]) + (carry >> 64);
      t[L - 1] = static_cast<uint64_t>(carry);
      t[L] = t[L + 1] + static_cast<uint64_t>(carry >> 64);
    }
    reduce_once(r, t);
  }

  void sqr(mp_limb_t* r, const mp_limb_t* a) const { mul(r, a, a); }

  // r = a*R^(-1) mod N: the plain value of a Montgomery residue.
  void from_montgomery(mp_limb_t* r, const mp_limb_t* a) const {
    mp_limb_t one[L] = {1};
    mul(r, a, one);
  }

  // r = x*R mod N for x < N (x of L limbs), by one division.
  void to_montgomery(mp_limb_t* r, const mp_limb_t* x) {
    std::memset(numerator_, 0, L * sizeof(mp_limb_t));
    std::memcpy(numerator_ + L, x, L * sizeof(mp_limb_t));
    int size = L;  // N's top limb is zero when k is small
    while (modulus_[size - 1] == 0) --size;
    mpn_tdiv_qr(quotient_, r, 0, numerator_, 2 * L, modulus_, size);
    for (int j = size; j < L; ++j) r[j] = 0;
  }

  // r = R mod N, the Montgomery form of 1.
  void one(mp_limb_t* r) {
    const mp_limb_t x[L] = {1};
    to_montgomery(r, x);
  }

 private:
  // t < 2N, with t[L] the carry word: subtract N once if t >= N.
  void reduce_once(mp_limb_t* r, const uint64_t* t) const {
    mp_limb_t difference[L];
    uint64_t borrow = 0;
    for (int j = 0; j < L; ++j) {
      const u128 d = static_cast<u128>(t[j]) - modulus_[j] - borrow;
      difference[j] = static_cast<uint64_t>(d);
      borrow = static_cast<uint64_t>(d >> 64) & 1U;
    }
    const bool below = t[L] == 0 && borrow != 0;
    for (int j = 0; j < L; ++j) r[j] = below ? t[j] : difference[j];
  }

  uint32_t n_;
  mp_limb_t modulus_[L] = {};
  uint64_t neg_inverse_ = 0;
  mp_limb_t numerator_[2 * L] = {};
  mp_limb_t quotient_[2 * L + 1] = {};
};

}  // namespace dorvik
