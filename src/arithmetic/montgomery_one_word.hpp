// Montgomery arithmetic for N < 2^64 on single words, R = 2^64: the value form of the fixed-width
// arithmetic, written out for one limb, where a product is three dependent multiplications and
// any extra instruction on that chain shows.
#pragma once

#include <gmp.h>

#include <array>
#include <cstdint>

#include "odd_inverse.hpp"

namespace dorvik {

// LAZY: every N of the run is below 2^62, and products of values below 2N stay below 2N without
// the final correction (t < 4N^2 keeps hi(t) below N); canonical() brings a value below N.
template <bool LAZY>
class MontgomeryOneWord {
  using u128 = unsigned __int128;

 public:
  static constexpr int LIMBS = 1;
  using Value = std::array<mp_limb_t, 1>;

  explicit MontgomeryOneWord(uint32_t n) : n_(n) {}

  void set_modulus(uint64_t k) {
    modulus_ = (k << n_) | 1U;
    inverse_ = odd_inverse(modulus_);  // N^(-1) mod 2^64
    // 2^64 mod N, the Montgomery form of 1, and R^2 mod N for the conversions.
    one_ = remainder(1, 0);
    r_squared_ = remainder(one_, 0);
  }

  // a*b*2^(-64) mod N, below N, or below 2N with LAZY (for a, b below 2N).
  Value mul(const Value& a, const Value& b) const { return {word_mul(a[0], b[0])}; }
  Value sqr(const Value& a) const { return {word_mul(a[0], a[0])}; }
  Value to_montgomery(const Value& x) const { return {word_mul(x[0], r_squared_)}; }
  Value from_montgomery(const Value& a) const { return canonical({word_mul(a[0], 1)}); }
  Value one() const { return {one_}; }
  Value canonical(const Value& a) const {
    if constexpr (!LAZY) return a;
    const uint64_t below_mask = 0 - static_cast<uint64_t>(a[0] < modulus_);
    return {a[0] - (modulus_ & ~below_mask)};
  }

 private:
  // (high*2^64 + low) mod N for high < N, so the quotient fits a word: one hardware division.
  uint64_t remainder(uint64_t high, uint64_t low) const {
#if defined(__x86_64__)
    uint64_t quotient = 0;
    uint64_t rest = 0;
    __asm__("divq %4" : "=a"(quotient), "=d"(rest) : "a"(low), "d"(high), "rm"(modulus_) : "cc");
    return rest;
#else
    return static_cast<uint64_t>(((static_cast<u128>(high) << 64) | low) % modulus_);
#endif
  }

  // With m = t*N^(-1) mod 2^64 the low words of t and m*N are equal, so t - m*N is exact in its
  // high word: hi(t) - hi(m*N), both below N, lies in (-N, N). Adding N back when it borrows is a
  // mask, not a branch: the borrow is as random as the residues.
  uint64_t word_mul(uint64_t a, uint64_t b) const {
    const u128 t = static_cast<u128>(a) * b;
    const uint64_t m = static_cast<uint64_t>(t) * inverse_;
    const auto mn_high = static_cast<uint64_t>((static_cast<u128>(m) * modulus_) >> 64);
    const auto t_high = static_cast<uint64_t>(t >> 64);
    // LAZY adds N always: the result lands in (0, 2N) either way.
    if constexpr (LAZY) return t_high - mn_high + modulus_;
    const uint64_t borrow_mask = 0 - static_cast<uint64_t>(t_high < mn_high);
    return t_high - mn_high + (modulus_ & borrow_mask);
  }

  uint32_t n_;
  uint64_t modulus_ = 1;
  uint64_t inverse_ = 0;
  uint64_t one_ = 0;
  uint64_t r_squared_ = 0;
};

}  // namespace dorvik
