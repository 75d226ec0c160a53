// The candidate test in Montgomery form: the base-2 test, the residues and the pair screen on
// fixed-width limbs, with the arithmetic chosen once per run.
#include <cstring>
#include <string>
#include <vector>

#include "divisibility.hpp"
#include "montgomery_fixed.hpp"
#include "montgomery_special.hpp"
#include "run.hpp"

namespace dorvik {

namespace {

// Runs the same steps as test_candidate on Arith's residues. Every residue is fully reduced, so
// equal values have equal limbs; 1 is R mod N.
template <class Arith>
class MontgomeryCandidateTest final : public FastCandidateTest {
 public:
  MontgomeryCandidateTest(Arith arith, std::size_t limbs, const CandidateContext& context, std::string name)
      : arith_(std::move(arith)), limbs_(limbs), n_(context.n), name_(std::move(name)),
        storage_((MAX_BASE + 1 + PRIME_BASES.size() + 2) * limbs, 0) {
    for (std::size_t i = 0; i < PRIME_BASES.size(); ++i) {
      // X < k_first*2^n + 1, so it fits the run's limb count; Y = 2^squarings.
      mpz_srcptr x = context.bases[i].x;
      std::memcpy(base(i), mpz_limbs_read(x), mpz_size(x) * sizeof(mp_limb_t));
      squarings_[i] = static_cast<uint32_t>(mpz_sizeinbase(context.bases[i].y, 2) - 1);
    }
  }

  bool test(uint64_t k) override {
    if (!base_two_test(k)) return false;
    compute_screen_residues();
    walk_pair_table([&](unsigned a, unsigned b) { return equal(residue(a), residue(b)); },
                    [&](unsigned a, unsigned b) { confirm_factor(k, n_, a, b); });
    return true;
  }

  bool compute_residues(uint64_t k, std::array<BigInt, MAX_BASE + 1>& residues) override {
    if (!base_two_test(k)) return false;
    compute_screen_residues();
    for (unsigned a = 1; a <= MAX_BASE; ++a) {
      arith_.from_montgomery(scratch(), residue(a));
      mpz_import(residues[a], limbs_, -1, sizeof(mp_limb_t), 0, 0, scratch());
    }
    return true;
  }

  const char* name() const override { return name_.c_str(); }

 private:
  mp_limb_t* residue(unsigned a) { return storage_.data() + a * limbs_; }
  mp_limb_t* base(std::size_t i) { return storage_.data() + (MAX_BASE + 1 + i) * limbs_; }
  mp_limb_t* fermat() { return base(PRIME_BASES.size()); }
  mp_limb_t* scratch() { return base(PRIME_BASES.size() + 1); }

  bool equal(const mp_limb_t* a, const mp_limb_t* b) const {
    return std::memcmp(a, b, limbs_ * sizeof(mp_limb_t)) == 0;
  }

  // A = X^(2^squarings) = q^(2^n), from X's Montgomery form.
  void base_power(unsigned a, std::size_t i) {
    mp_limb_t* r = residue(a);
    arith_.to_montgomery(r, base(i));
    for (uint32_t s = 0; s < squarings_[i]; ++s) arith_.sqr(r, r);
  }

  // A2 = 2^(2^n), then A2^k = 2^(N-1) by left-to-right binary powering over the bits of k.
  bool base_two_test(uint64_t k) {
    arith_.set_modulus(k);
    base_power(2, 0);
    const mp_limb_t* a2 = residue(2);
    mp_limb_t* r = fermat();
    std::memcpy(r, a2, limbs_ * sizeof(mp_limb_t));
    for (int bit = 62 - __builtin_clzll(k); bit >= 0; --bit) {
      arith_.sqr(r, r);
      if ((k >> bit) & 1U) arith_.mul(r, r, a2);
    }
    arith_.from_montgomery(scratch(), r);
    const mp_limb_t* plain = scratch();
    if (plain[0] != 1) return false;
    for (std::size_t j = 1; j < limbs_; ++j) {
      if (plain[j] != 0) return false;
    }
    return true;
  }

  void compute_screen_residues() {
    base_power(3, 1);
    base_power(5, 2);
    base_power(7, 3);
    base_power(11, 4);
    // (uv)^(2^n) = u^(2^n) v^(2^n): one product each.
    arith_.sqr(residue(4), residue(2));
    arith_.mul(residue(6), residue(3), residue(2));
    arith_.mul(residue(8), residue(4), residue(2));
    arith_.sqr(residue(9), residue(3));
    arith_.mul(residue(10), residue(5), residue(2));
    arith_.mul(residue(12), residue(4), residue(3));
    arith_.one(residue(1));
  }

  Arith arith_;
  std::size_t limbs_;
  uint32_t n_;
  std::string name_;
  std::array<uint32_t, PRIME_BASES.size()> squarings_{};
  // Residues 0..12 (0 unused), the five X, the base-2 result and one scratch value.
  std::vector<mp_limb_t> storage_;
};

template <int L>
std::unique_ptr<FastCandidateTest> make_fixed(const CandidateContext& context) {
  return std::make_unique<MontgomeryCandidateTest<MontgomeryFixed<L>>>(
      MontgomeryFixed<L>(context.n), L, context, "fixed " + std::to_string(L) + " limbs");
}

}  // namespace

std::size_t modulus_limbs(const SearchRange& range) {
  const uint64_t k_bits = 64 - static_cast<uint64_t>(__builtin_clzll(range.k_last | 1U));
  return static_cast<std::size_t>((range.n + k_bits + 63) / 64);
}

std::unique_ptr<FastCandidateTest> make_fast_candidate_test(const SearchRange& range,
                                                            const CandidateContext& context) {
  const std::size_t limbs = modulus_limbs(range);
  if (range.n >= 64 && limbs > FIXED_LIMBS_MAX) {
    return std::make_unique<MontgomeryCandidateTest<MontgomerySpecial>>(
        MontgomerySpecial(range.n, limbs), limbs, context, "special form " + std::to_string(limbs) + " limbs");
  }
  switch (limbs) {
    case 1: return make_fixed<1>(context);
    case 2: return make_fixed<2>(context);
    case 3: return make_fixed<3>(context);
    case 4: return make_fixed<4>(context);
    case 5: return make_fixed<5>(context);
    case 6: return make_fixed<6>(context);
    case 7: return make_fixed<7>(context);
    default: return make_fixed<8>(context);
  }
}

}  // namespace dorvik
