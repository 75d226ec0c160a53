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
        arith_(std::move(arith)), n_(powers.n), limbs_(limbs),
        storage_((MAX_BASE + 1 + PRIME_BASES.size() + 2) * limbs, 0) {
    for (std::size_t i = 0; i < PRIME_BASES.size(); ++i) {
      // X < k_first*2^n + 1, so it fits the run's limb count; Y = 2^squarings.
      mpz_srcptr x = powers.bases[i].x;
      std::memcpy(base(i), mpz_limbs_read(x), mpz_size(x) * sizeof(mp_limb_t));
      squarings_[i] = static_cast<uint32_t>(mpz_sizeinbase(powers.bases[i].y, 2) - 1);
    }
    most_ = *std::max_element(squarings_.begin(), squarings_.end());
  }

  bool residue_equal(unsigned a, unsigned b) { return arith_.equal(residue(a), residue(b)); }
  mp_limb_t residue_word(unsigned a) { return residue(a)[0]; }

  void export_residue(unsigned a, mpz_ptr plain) {
    arith_.from_montgomery(scratch(), residue(a));
    mpz_import(plain, limbs_, -1, sizeof(mp_limb_t), 0, 0, scratch());
  }

  // Between two squarings of the base-2 chain or of the screen's chains: the survivor's k, the
  // step and the chains' values in Montgomery form (the screen's five, each its residue once its
  // squarings are done).
  bool batch_state(BatchState& into) const override {
    if (stage_ == BatchState::none) return false;
    into.one_survivor(stage_, k_, step_, limbs_);
    if (stage_ == BatchState::base_two) {
      into.lanes.assign(fermat(), fermat() + limbs_);
    } else {
      into.lanes.resize(PRIME_BASES.size() * limbs_);
      for (std::size_t i = 0; i < PRIME_BASES.size(); ++i) {
        std::copy_n(residue(PRIME_BASES[i]), limbs_, into.lanes.begin() + static_cast<std::ptrdiff_t>(i * limbs_));
      }
    }
    return true;
  }
  std::size_t batch_state_limbs() const override { return limbs_; }
  void resume_batch(const BatchState* state) override {
    // The checkpoint's reader has checked the state against the run; what the form's own loops
    // rest on is checked again here (a step past its chain would count its squarings down
    // through 0).
    const bool base_two = state != nullptr && state->stage == BatchState::base_two;
    resume_ = state != nullptr && state->count == 1 && state->limbs == limbs_ && state->bases.empty() &&
                      (base_two ? state->lanes.size() == limbs_ && state->step <= n_
                                : state->stage == BatchState::screen && state->passed == 1 && state->slot == 0 &&
                                      state->lanes.size() == PRIME_BASES.size() * limbs_ && state->step <= most_)
                  ? state
                  : nullptr;
  }

 private:
  friend class ScreenedForm<LimbArrayForm<Arith>>;

  mp_limb_t* residue(unsigned a) { return storage_.data() + a * limbs_; }
  const mp_limb_t* residue(unsigned a) const { return storage_.data() + a * limbs_; }
  mp_limb_t* base(std::size_t i) { return storage_.data() + (MAX_BASE + 1 + i) * limbs_; }
  const mp_limb_t* base(std::size_t i) const { return storage_.data() + (MAX_BASE + 1 + i) * limbs_; }
  mp_limb_t* fermat() { return base(PRIME_BASES.size()); }
  const mp_limb_t* fermat() const { return base(PRIME_BASES.size()); }
  mp_limb_t* scratch() { return base(PRIME_BASES.size() + 1); }

  // 2^e mod N in Montgomery form into r: 2^p for e's top bits p below 2^(bits(n) - 1) <= n
  // (2^p < N), into Montgomery form by one division, then a squaring a bit of e and a doubling
  // (2x or 2x - N, x < N) where the bit is set: at most 64 - bits(n) + 1 squarings. No state: a
  // checkpoint inside it takes the state before the survivor.
  void power_of_two(uint64_t e, mp_limb_t* r) {
    const int top = static_cast<int>(32 - __builtin_clz(n_)) - 1;  // 2^top <= n
    const int e_bits = e == 0 ? 0 : 64 - __builtin_clzll(e);
    const int low = std::max(0, e_bits - top);
    const uint64_t p = e >> low;  // < 2^top <= n
    mp_limb_t* x = scratch();
    std::fill(x, x + limbs_, 0);
    x[p / 64] = mp_limb_t{1} << (p % 64);
    arith_.to_montgomery(r, x);
    for (int bit = low - 1; bit >= 0; --bit) {
      arith_.sqr(r, r);
      if (((e >> bit) & 1U) != 0) arith_.double_residue(r);
      poll_search_request();
    }
  }

  // A2 = 2^(2^n) is made by the screen; the base-2 test is 2^k, then n squarings: 2^(k 2^n) =
  // 2^(N-1), a poll after each squaring (about 1.7 ms at n = 10^6). The chain's step counts them
  // first, so that a poll finds the value and the step agreeing. A survivor resumed from its
  // state goes on at its step, or, whose state is in its screen, is a probable prime.
  uint32_t base_two_tests(const uint64_t* ks, unsigned /*count: always 1*/) {
    k_ = ks[0];
    const BatchState* resumed = resume_;
    resume_ = nullptr;
    screen_resume_ = nullptr;
    if (resumed != nullptr && resumed->k[0] != k_) resumed = nullptr;
    arith_.set_modulus(k_);
    if (resumed != nullptr && resumed->stage == BatchState::screen) {
      screen_resume_ = resumed;
      return 1;
    }
    mp_limb_t* v = fermat();
    if (resumed != nullptr) {
      std::copy(resumed->lanes.begin(), resumed->lanes.end(), v);
      step_ = resumed->step;
    } else {
      stage_ = BatchState::none;
      power_of_two(k_, v);
      step_ = 0;
    }
    stage_ = BatchState::base_two;
    while (step_ < n_) {
      arith_.sqr(v, v);
      ++step_;
      poll_search_request();
    }
    stage_ = BatchState::none;
    arith_.from_montgomery(scratch(), v);
    const mp_limb_t* plain = scratch();
    if (plain[0] != 1) return 0;
    for (std::size_t j = 1; j < limbs_; ++j) {
      if (plain[j] != 0) return 0;
    }
    return 1;
  }

  // A[q] = X^(2^squarings) = q^(2^n) for the five prime bases, from the Montgomery form of X: the
  // chains are independent, so they are squared in step (a squaring waits on its own multiplier
  // results only, and the others fill the gaps), each left as it is once its squarings are done;
  // a poll after each step. Then the composite bases. A survivor resumed inside its screen goes
  // on from its state's step with the chains' values kept.
  void compute_screen_residues(unsigned /*slot: always 0*/) {
    const BatchState* resumed = screen_resume_;
    screen_resume_ = nullptr;
    if (resumed != nullptr) {
      for (std::size_t i = 0; i < PRIME_BASES.size(); ++i) {
        std::copy_n(resumed->lanes.begin() + static_cast<std::ptrdiff_t>(i * limbs_), limbs_, residue(PRIME_BASES[i]));
      }
      step_ = resumed->step;
    } else {
      for (std::size_t i = 0; i < PRIME_BASES.size(); ++i) arith_.to_montgomery(residue(PRIME_BASES[i]), base(i));
      step_ = 0;
    }
    stage_ = BatchState::screen;
    while (step_ < most_) {
      for (std::size_t i = 0; i < PRIME_BASES.size(); ++i) {
        if (squarings_[i] > step_) arith_.sqr(residue(PRIME_BASES[i]), residue(PRIME_BASES[i]));
      }
      ++step_;
      poll_search_request();
    }
    stage_ = BatchState::none;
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
  uint32_t n_;
  std::size_t limbs_;
  std::array<uint32_t, PRIME_BASES.size()> squarings_{};
  uint32_t most_ = 0;  // the longest of the screen's chains
  // Where the survivor stands, for its state: the chain (none outside one), the squarings done
  // in it, and its k.
  uint32_t stage_ = BatchState::none;
  uint32_t step_ = 0;
  uint64_t k_ = 0;
  const BatchState* resume_ = nullptr;         // the survivor to go on from, until the next one
  const BatchState* screen_resume_ = nullptr;  // that survivor, resumed inside its screen
  // Residues 0..12 (0 unused), the five X, the base-2 chain's value and one scratch value.
  std::vector<mp_limb_t> storage_;
};

}  // namespace

std::unique_ptr<MontgomeryForm> make_mpn_form(const FormChoice& choice, const SearchRange& range,
                                              const BasePowers& powers) {
  return std::make_unique<LimbArrayForm<MontgomeryMpn>>(MontgomeryMpn(range.n, choice.limbs), choice.limbs, powers,
                                                        form_name(choice));
}

}  // namespace dorvik
