// The candidate test in Montgomery form for any limb count on GMP's mpn layer, for N beyond the
// fixed-width forms.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "montgomery_mpn.hpp"
#include "screened_form.hpp"

namespace dorvik {

namespace {

// The form for a limb count known only at run time, on limb arrays in one buffer. Each product
// is long enough to keep the multiplier busy, so survivors go one at a time.
template <class Arith>
class LimbArrayForm final : public ScreenedForm<LimbArrayForm<Arith>> {
 public:
  static constexpr unsigned BATCH = 1;

  LimbArrayForm(Arith arith, std::size_t limbs, const BasePowers& powers, std::string name)
      : ScreenedForm<LimbArrayForm<Arith>>(powers.n, std::move(name)),
        arith_(std::move(arith)), limbs_(limbs),
        storage_((MAX_BASE + 1 + PRIME_BASES.size() + 2) * limbs, 0) {
    for (std::size_t i = 0; i < PRIME_BASES.size(); ++i) {
      // X < k_first*2^n + 1, so it fits the run's limb count; Y = 2^squarings.
      mpz_srcptr x = powers.bases[i].x;
      std::memcpy(base(i), mpz_limbs_read(x), mpz_size(x) * sizeof(mp_limb_t));
      squarings_[i] = static_cast<uint32_t>(mpz_sizeinbase(powers.bases[i].y, 2) - 1);
    }
  }

  bool residue_equal(unsigned a, unsigned b) { return arith_.equal(residue(a), residue(b)); }
  mp_limb_t residue_word(unsigned a) { return residue(a)[0]; }

  void export_residue(unsigned a, mpz_ptr plain) {
    arith_.from_montgomery(scratch(), residue(a));
    mpz_import(plain, limbs_, -1, sizeof(mp_limb_t), 0, 0, scratch());
  }

 private:
  friend class ScreenedForm<LimbArrayForm<Arith>>;

  mp_limb_t* residue(unsigned a) { return storage_.data() + a * limbs_; }
  mp_limb_t* base(std::size_t i) { return storage_.data() + (MAX_BASE + 1 + i) * limbs_; }
  mp_limb_t* fermat() { return base(PRIME_BASES.size()); }
  mp_limb_t* scratch() { return base(PRIME_BASES.size() + 1); }

  // A[a] = X^(2^squarings) = q^(2^n) for the prime bases from index first on, from the Montgomery
  // form of X. The chains are independent, so they are squared in step: a squaring waits on its
  // own multiplier results only, and the others fill the gaps.
  void base_powers(std::size_t first, std::size_t last) {
    uint32_t common = UINT32_MAX;
    for (std::size_t i = first; i < last; ++i) {
      arith_.to_montgomery(residue(PRIME_BASES[i]), base(i));
      common = std::min(common, squarings_[i]);
    }
    // Each squaring here is long enough that a poll after each costs nothing.
    for (uint32_t step = 0; step < common; ++step) {
      for (std::size_t i = first; i < last; ++i) arith_.sqr(residue(PRIME_BASES[i]), residue(PRIME_BASES[i]));
      poll_search_request();
    }
    for (std::size_t i = first; i < last; ++i) {
      for (uint32_t step = common; step < squarings_[i]; ++step) {
        arith_.sqr(residue(PRIME_BASES[i]), residue(PRIME_BASES[i]));
        poll_search_request();
      }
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
    for (const CompositeBase& base : COMPOSITE_BASES) {
      if (base.u == base.v) {
        arith_.sqr(residue(base.a), residue(base.u));
      } else {
        arith_.mul(residue(base.a), residue(base.u), residue(base.v));
      }
    }
    arith_.one(residue(1));
  }

  Arith arith_;
  std::size_t limbs_;
  std::array<uint32_t, PRIME_BASES.size()> squarings_{};
  // Residues 0..12 (0 unused), the five X, the base-2 result and one scratch value.
  std::vector<mp_limb_t> storage_;
};

}  // namespace

std::unique_ptr<MontgomeryForm> make_mpn_form(const FormChoice& choice, const SearchRange& range,
                                              const BasePowers& powers) {
  return std::make_unique<LimbArrayForm<MontgomeryMpn>>(MontgomeryMpn(range.n, choice.limbs), choice.limbs, powers,
                                                        form_name(choice));
}

}  // namespace dorvik
