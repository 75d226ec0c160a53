// The candidate test in Montgomery form for any limb count on GMP's mpn layer, and the dispatch
// that chooses the arithmetic once per run.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "divisibility.hpp"
#include "montgomery_mpn.hpp"
#include "screened_candidate_test.hpp"
#include "run.hpp"

namespace dorvik {

namespace {

// The form for a limb count known only at run time, on limb arrays in one buffer. Each product
// is long enough to keep the multiplier busy, so survivors go one at a time.
template <class Arith>
class MontgomeryCandidateTest final : public ScreenedCandidateTest<MontgomeryCandidateTest<Arith>> {
 public:
  static constexpr unsigned BATCH = 1;

  MontgomeryCandidateTest(Arith arith, std::size_t limbs, const CandidateContext& context, std::string name)
      : ScreenedCandidateTest<MontgomeryCandidateTest<Arith>>(context.n, std::move(name)),
        arith_(std::move(arith)), limbs_(limbs),
        storage_((MAX_BASE + 1 + PRIME_BASES.size() + 2) * limbs, 0) {
    for (std::size_t i = 0; i < PRIME_BASES.size(); ++i) {
      // X < k_first*2^n + 1, so it fits the run's limb count; Y = 2^squarings.
      mpz_srcptr x = context.bases[i].x;
      std::memcpy(base(i), mpz_limbs_read(x), mpz_size(x) * sizeof(mp_limb_t));
      squarings_[i] = static_cast<uint32_t>(mpz_sizeinbase(context.bases[i].y, 2) - 1);
    }
  }

  bool residue_equal(unsigned a, unsigned b) { return arith_.equal(residue(a), residue(b)); }
  mp_limb_t residue_word(unsigned a) { return residue(a)[0]; }

  void export_residue(unsigned a, mpz_ptr plain) {
    arith_.from_montgomery(scratch(), residue(a));
    mpz_import(plain, limbs_, -1, sizeof(mp_limb_t), 0, 0, scratch());
  }

 private:
  friend class ScreenedCandidateTest<MontgomeryCandidateTest<Arith>>;

  mp_limb_t* residue(unsigned a) { return storage_.data() + a * limbs_; }
  mp_limb_t* base(std::size_t i) { return storage_.data() + (MAX_BASE + 1 + i) * limbs_; }
  mp_limb_t* fermat() { return base(PRIME_BASES.size()); }
  mp_limb_t* scratch() { return base(PRIME_BASES.size() + 1); }

  // A[a] = X^(2^squarings) = q^(2^n) for the prime bases from index first on, from the Montgomery
  // form of X. The chains are independent, so they are squared in step: a squaring waits on its
  // own multiplier results only, and the others fill the gaps.
  void base_powers(std::size_t first, std::size_t last) {
    constexpr std::array<unsigned, PRIME_BASES.size()> base_of = {2, 3, 5, 7, 11};
    uint32_t common = UINT32_MAX;
    for (std::size_t i = first; i < last; ++i) {
      arith_.to_montgomery(residue(base_of[i]), base(i));
      common = std::min(common, squarings_[i]);
    }
    for (uint32_t step = 0; step < common; ++step) {
      for (std::size_t i = first; i < last; ++i) arith_.sqr(residue(base_of[i]), residue(base_of[i]));
    }
    for (std::size_t i = first; i < last; ++i) {
      for (uint32_t step = common; step < squarings_[i]; ++step) arith_.sqr(residue(base_of[i]), residue(base_of[i]));
    }
  }

  // A2 = 2^(2^n), then A2^k = 2^(N-1). Right-to-left binary powering: the products into the
  // result hang off the chain of squarings without lengthening it.
  uint32_t base_two_tests(const uint64_t* ks, unsigned /*count: always 1*/) {
    const uint64_t k = ks[0];
    arith_.set_modulus(k);
    base_powers(0, 1);
    mp_limb_t* r = fermat();
    mp_limb_t* power = scratch();
    std::memcpy(power, residue(2), limbs_ * sizeof(mp_limb_t));
    bool started = false;
    for (uint64_t e = k;;) {
      if (e & 1U) {
        if (started) {
          arith_.mul(r, r, power);
        } else {
          std::memcpy(r, power, limbs_ * sizeof(mp_limb_t));
          started = true;
        }
      }
      e >>= 1;
      if (e == 0) break;
      arith_.sqr(power, power);
    }
    arith_.from_montgomery(scratch(), r);
    const mp_limb_t* plain = scratch();
    if (plain[0] != 1) return 0;
    for (std::size_t j = 1; j < limbs_; ++j) {
      if (plain[j] != 0) return 0;
    }
    return 1;
  }

  void compute_screen_residues(unsigned /*slot: always 0*/) {
    base_powers(1, PRIME_BASES.size());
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
  std::array<uint32_t, PRIME_BASES.size()> squarings_{};
  // Residues 0..12 (0 unused), the five X, the base-2 result and one scratch value.
  std::vector<mp_limb_t> storage_;
};

}  // namespace

std::size_t modulus_limbs(const SearchRange& range) {
  const uint64_t k_bits = 64 - static_cast<uint64_t>(__builtin_clzll(range.k_last | 1U));
  return static_cast<std::size_t>((range.n + k_bits + 63) / 64);
}

std::unique_ptr<FastCandidateTest> make_fast_candidate_test(const SearchRange& range,
                                                            const CandidateContext& context) {
  const std::size_t limbs = modulus_limbs(range);
  // Two limbs from n = 64 on have written-out products that four lanes do not beat.
  if (limbs >= 3 || (limbs == 2 && range.n < 64)) {
    if (std::unique_ptr<FastCandidateTest> lanes = make_lanes_candidate_test(range, context)) return lanes;
  }
  if (range.n >= 64 && limbs > FIXED_LIMBS_MAX) {
    return std::make_unique<MontgomeryCandidateTest<MontgomeryMpn>>(
        MontgomeryMpn(range.n, limbs), limbs, context, "mpn special form " + std::to_string(limbs) + " limbs");
  }
  if (limbs == 1) {
    // Below 2^62 for every N of the run, products may stay below 2N until a chain ends.
    const bool lazy = range.n + (64 - __builtin_clzll(range.k_last | 1U)) <= 62;
    if (lazy) {
      return std::make_unique<FixedCandidateTest<MontgomeryOneWord<true>, ONE_WORD_BATCH>>(
          MontgomeryOneWord<true>(range.n), context, "one word 1 limbs");
    }
    return std::make_unique<FixedCandidateTest<MontgomeryOneWord<false>, ONE_WORD_BATCH>>(
        MontgomeryOneWord<false>(range.n), context, "one word 1 limbs");
  }
  if (limbs <= NARROW_LIMBS_MAX) return make_narrow_fixed_width_test(limbs, range, context);
  return make_wide_fixed_width_test(limbs, range, context);
}

}  // namespace dorvik
