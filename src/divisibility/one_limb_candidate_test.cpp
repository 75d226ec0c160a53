// The candidate test for N < 2^64: Montgomery form with R = 2^64 on single words. A squaring is
// three dependent multiplications, so the five base powers are squared side by side: their
// chains overlap in the multiplier, and a probable prime needs no chain of its own.
#include "one_limb_candidate_test.hpp"

#include <algorithm>
#include <array>

namespace dorvik {

namespace {

using u128 = unsigned __int128;

class OneLimbCandidateTest final : public FastCandidateTest {
 public:
  explicit OneLimbCandidateTest(const CandidateContext& context) : n_(context.n) {
    for (std::size_t i = 0; i < PRIME_BASES.size(); ++i) {
      // Every X is below the least N of the run, so below 2^64.
      x_[i] = mpz_getlimbn(context.bases[i].x, 0);
      squarings_[i] = static_cast<uint32_t>(mpz_sizeinbase(context.bases[i].y, 2) - 1);
    }
  }

  bool test(uint64_t k) override {
    if (!base_two_test(k)) return false;
    compute_products();
    walk_pair_table([&](unsigned a, unsigned b) { return residue_[a] == residue_[b]; },
                    [&](unsigned a, unsigned b) { confirm_factor(k, n_, a, b); });
    return true;
  }

  bool compute_residues(uint64_t k, std::array<BigInt, MAX_BASE + 1>& residues) override {
    if (!base_two_test(k)) return false;
    compute_products();
    for (unsigned a = 1; a <= MAX_BASE; ++a) {
      const mp_limb_t plain = mul(residue_[a], 1);
      mpz_import(residues[a], 1, -1, sizeof plain, 0, 0, &plain);
    }
    return true;
  }

  const char* name() const override { return "one word 1 limbs"; }

 private:
  // a*b*2^(-64) mod N for a, b < N. The low words of a*b and m*N add to 0 mod 2^64, with a carry
  // unless the low word of a*b is 0; the sum stays below 2N.
  uint64_t mul(uint64_t a, uint64_t b) const {
    const u128 t = static_cast<u128>(a) * b;
    const uint64_t m = static_cast<uint64_t>(t) * neg_inverse_;
    const u128 mn = static_cast<u128>(m) * modulus_;
    const u128 sum = (t >> 64) + (mn >> 64) + (static_cast<uint64_t>(t) != 0 ? 1 : 0);
    return static_cast<uint64_t>(sum >= modulus_ ? sum - modulus_ : sum);
  }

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

  // All five base powers q^(2^n), then A2^k = 2^(N-1) by right-to-left powering, whose
  // products into the result hang off the chain of squarings.
  bool base_two_test(uint64_t k) {
    set_modulus(k);
    std::array<uint64_t, PRIME_BASES.size()> power{};
    uint32_t common = UINT32_MAX;
    for (std::size_t i = 0; i < power.size(); ++i) {
      power[i] = mul(x_[i], r_squared_);
      common = std::min(common, squarings_[i]);
    }
    for (uint32_t step = 0; step < common; ++step) {
      for (uint64_t& p : power) p = mul(p, p);
    }
    for (std::size_t i = 0; i < power.size(); ++i) {
      for (uint32_t step = common; step < squarings_[i]; ++step) power[i] = mul(power[i], power[i]);
    }
    residue_[2] = power[0];
    residue_[3] = power[1];
    residue_[5] = power[2];
    residue_[7] = power[3];
    residue_[11] = power[4];

    uint64_t square = power[0], result = one_;
    for (uint64_t e = k;;) {
      if (e & 1U) result = mul(result, square);
      e >>= 1;
      if (e == 0) break;
      square = mul(square, square);
    }
    return mul(result, 1) == 1;
  }

  // (uv)^(2^n) = u^(2^n) v^(2^n): one product each.
  void compute_products() {
    residue_[1] = one_;
    residue_[4] = mul(residue_[2], residue_[2]);
    residue_[6] = mul(residue_[3], residue_[2]);
    residue_[8] = mul(residue_[4], residue_[2]);
    residue_[9] = mul(residue_[3], residue_[3]);
    residue_[10] = mul(residue_[5], residue_[2]);
    residue_[12] = mul(residue_[4], residue_[3]);
  }

  uint32_t n_;
  std::array<uint64_t, PRIME_BASES.size()> x_{};
  std::array<uint32_t, PRIME_BASES.size()> squarings_{};
  uint64_t modulus_ = 1;
  uint64_t neg_inverse_ = 0;
  uint64_t one_ = 0;
  uint64_t r_squared_ = 0;
  std::array<uint64_t, MAX_BASE + 1> residue_{};
};

}  // namespace

std::unique_ptr<FastCandidateTest> make_one_limb_candidate_test(const CandidateContext& context) {
  return std::make_unique<OneLimbCandidateTest>(context);
}

}  // namespace dorvik
