// Montgomery arithmetic for N < 2^64 on single words, R = 2^64: the value form of the fixed-width
// arithmetic, written out for one limb, where a product is three dependent multiplications and
// any extra instruction on that chain shows.
#pragma once

#include <gmp.h>

#include <array>
#include <cstdint>

namespace dorvik {

class MontgomeryOneWord {
  using u128 = unsigned __int128;

 public:
  using Value = std::array<mp_limb_t, 1>;
  // The multiplier's latency bounds a chain: independent chains run nearly free beside it.
  static constexpr bool SPECULATIVE_CHAINS = true;

  explicit MontgomeryOneWord(uint32_t n) : n_(n) {}

  void set_modulus(uint64_t k) {
    modulus_ = (k << n_) | 1U;
    // -N^(-1) mod 2^64 by Newton's iteration from 3 correct bits (N*N = 1 mod 8).
    uint64_t inverse = modulus_;
    for (int i = 0; i < 5; ++i) inverse *= 2 - modulus_ * inverse;
    neg_inverse_ = 0 - inverse;
    // 2^64 mod N, the Montgomery form of 1, and R^2 mod N for the conversions.
    one_ = (0 - modulus_) % modulus_;
    r_squared_ = static_cast<uint64_t>(static_cast<u128>(one_) * one_ % modulus_);
  }

  // a*b*2^(-64) mod N for a, b < N. The low words of a*b and m*N add to 0 mod 2^64, with a carry
  // unless the low word of a*b is 0; the sum stays below 2N.
  Value mul(const Value& a, const Value& b) const { return {word_mul(a[0], b[0])}; }
  Value sqr(const Value& a) const { return {word_mul(a[0], a[0])}; }
  Value to_montgomery(const Value& x) const { return {word_mul(x[0], r_squared_)}; }
  Value from_montgomery(const Value& a) const { return {word_mul(a[0], 1)}; }
  Value one() const { return {one_}; }
  static bool is_plain_one(const Value& a) { return a[0] == 1; }

 private:
  uint64_t word_mul(uint64_t a, uint64_t b) const {
    const u128 t = static_cast<u128>(a) * b;
    const uint64_t m = static_cast<uint64_t>(t) * neg_inverse_;
    const u128 mn = static_cast<u128>(m) * modulus_;
    const u128 sum = (t >> 64) + (mn >> 64) + (static_cast<uint64_t>(t) != 0 ? 1 : 0);
    return static_cast<uint64_t>(sum >= modulus_ ? sum - modulus_ : sum);
  }

  uint32_t n_;
  uint64_t modulus_ = 1;
  uint64_t neg_inverse_ = 0;
  uint64_t one_ = 0;
  uint64_t r_squared_ = 0;
};

}  // namespace dorvik
