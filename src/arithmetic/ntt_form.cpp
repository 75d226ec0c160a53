// The candidate test on the transform squaring (ntt_square.hpp), eight survivors side by side for
// the largest n: the base-2 tests of a batch in the eight lanes of one NttSquarer, then each
// probable prime's screen in the same lanes, its five prime bases as five chains of squarings
// with one modulus, and the composite bases from those, four products a squaring of all lanes.
#include <gmp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kernel_family_ntt.hpp"
#include "ntt_square.hpp"
#include "screened_form.hpp"

namespace dorvik {

namespace {

constexpr uint64_t ONES[NTT_LANES] = {1, 1, 1, 1, 1, 1, 1, 1};
// The prime bases' chains, lane i for PRIME_BASES[i].
constexpr std::array<unsigned, PRIME_BASES.size()> BASE_OF = {2, 3, 5, 7, 11};
static_assert(NTT_LANES == BatchState::LANES && PRIME_BASES.size() == BATCH_STATE_BASES,
              "a batch state holds the transform's lanes and the prime bases' residues");

// Residues are plain values below N (no Montgomery form: the squaring reduces by the special form
// alone), on D = n/64 + 2 limbs, so 1 is 1 and equal residues have equal limbs.
class NttForm final : public ScreenedForm<NttForm> {
 public:
  static constexpr unsigned BATCH = NTT_LANES;

  NttForm(const BasePowers& powers, std::string name)
      : ScreenedForm<NttForm>(powers.n, std::move(name)), n_(powers.n), squarer_(powers.n, ONES),
        d_(squarer_.digits()), lanes_(NTT_LANES * d_, 0), residues_((MAX_BASE + 1) * d_, 0),
        bases_(PRIME_BASES.size() * d_, 0) {
    for (std::size_t i = 0; i < PRIME_BASES.size(); ++i) {
      // X < k_first*2^n + 1 <= every N of the run (< 2^(64 D)); Y = 2^squarings.
      mpz_srcptr x = powers.bases[i].x;
      std::memcpy(base(i), mpz_limbs_read(x), mpz_size(x) * sizeof(mp_limb_t));
      squarings_[i] = static_cast<uint32_t>(mpz_sizeinbase(powers.bases[i].y, 2) - 1);
    }
    residue(1)[0] = 1;
  }

  bool residue_equal(unsigned a, unsigned b) const {
    return mpn_cmp(residue(a), residue(b), static_cast<mp_size_t>(d_)) == 0;
  }
  mp_limb_t residue_word(unsigned a) const { return residue(a)[0]; }
  void export_residue(unsigned a, mpz_ptr plain) const { mpz_import(plain, d_, -1, sizeof(mp_limb_t), 0, 0, residue(a)); }

  // Between two squarings of the base-2 chain or of a screen's chains: the batch's k, the step,
  // the lanes and, in a screen, the residues its chains have made (those not yet made are
  // whatever the lanes left, and are made again on a resume).
  bool batch_state(BatchState& into) const override {
    if (stage_ == BatchState::none) return false;
    into.stage = stage_;
    into.count = count_;
    std::copy(k_, k_ + NTT_LANES, into.k);
    into.passed = stage_ == BatchState::screen ? passed_ : 0;
    into.slot = stage_ == BatchState::screen ? slot_ : 0;
    into.step = step_;
    into.limbs = d_;
    into.lanes.assign(lanes_.begin(), lanes_.end());
    into.block.clear();
    into.bases.resize(stage_ == BatchState::screen ? BASE_OF.size() * d_ : 0);
    if (stage_ == BatchState::screen) {
      for (std::size_t i = 0; i < BASE_OF.size(); ++i) {
        std::copy_n(residue(BASE_OF[i]), d_, into.bases.begin() + static_cast<std::ptrdiff_t>(i * d_));
      }
    }
    return true;
  }
  std::size_t batch_state_limbs() const override { return d_; }
  void resume_batch(const BatchState* state) override {
    // The checkpoint's reader has checked the state against the run; what the form's own loops
    // rest on is checked again here (a step past n would count its squarings down through 0).
    resume_ = state != nullptr && state->limbs == d_ && state->lanes.size() == NTT_LANES * d_ && state->step <= n_ &&
                      state->bases.size() == (state->stage == BatchState::screen ? BASE_OF.size() * d_ : 0)
                  ? state
                  : nullptr;
  }

 private:
  friend class ScreenedForm<NttForm>;

  mp_limb_t* residue(unsigned a) { return residues_.data() + a * d_; }
  const mp_limb_t* residue(unsigned a) const { return residues_.data() + a * d_; }
  const mp_limb_t* base(std::size_t i) const { return bases_.data() + i * d_; }
  mp_limb_t* base(std::size_t i) { return bases_.data() + i * d_; }
  uint64_t* lane(unsigned l) { return lanes_.data() + l * d_; }

  // count squarings of every lane, a poll after each: at n = 10^6 one takes about 2.6 ms. The
  // chain's step counts them first, so that a poll finds the lanes and the step agreeing.
  void squarings(uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      squarer_.square(lanes_.data());
      ++step_;
      poll_search_request();
    }
  }

  // 2^k mod N in each lane, then n squarings: 2^(k 2^n) = 2^(N-1). A short batch repeats its last
  // k; the repeats are not reported. A batch resumed from its state goes on at its step, or,
  // whose state is in its screens, takes its base-2 result from it.
  uint32_t base_two_tests(const uint64_t* ks, unsigned count) {
    for (unsigned l = 0; l < NTT_LANES; ++l) k_[l] = ks[l < count ? l : count - 1];
    count_ = count;
    const BatchState* resumed = resume_;
    resume_ = nullptr;
    screen_resume_ = nullptr;
    if (resumed != nullptr && (resumed->count != count || !std::equal(ks, ks + count, resumed->k))) resumed = nullptr;
    squarer_.set_moduli(k_);
    if (resumed != nullptr && resumed->stage == BatchState::screen) {
      screen_resume_ = resumed;
      return resumed->passed;
    }
    if (resumed != nullptr) {
      std::copy(resumed->lanes.begin(), resumed->lanes.end(), lanes_.begin());
      step_ = resumed->step;
    } else {
      stage_ = BatchState::none;
      squarer_.power_of_two(k_, lanes_.data(), [] { poll_search_request(); });
      step_ = 0;
    }
    stage_ = BatchState::base_two;
    squarings(n_ - step_);
    stage_ = BatchState::none;
    uint32_t passed = 0;
    for (unsigned l = 0; l < count; ++l) {
      const uint64_t* v = lane(l);
      uint64_t others = v[0] ^ 1;
      for (std::size_t i = 1; i < d_; ++i) others |= v[i];
      passed |= static_cast<uint32_t>(others == 0) << l;
    }
    passed_ = passed;
    return passed;
  }

  // The screens in increasing k, as every form's; a batch resumed inside its screens starts at
  // the slot of its state, the slots below it whole (their lines reported) before the stop.
  void screen_batch(const uint64_t* k, unsigned count, uint32_t passed) {
    const BatchState* resumed = screen_resume_;
    screen_resume_ = nullptr;
    passed_ = passed;
    for (unsigned i = resumed != nullptr ? resumed->slot : 0; i < count; ++i) {
      if (((passed >> i) & 1U) == 0) continue;
      compute_screen_residues(i, resumed != nullptr && i == resumed->slot ? resumed : nullptr);
      if (!may_match(i)) continue;
      walk_pair_table([&](unsigned a, unsigned b) { return residue_equal(a, b); },
                      [&](unsigned a, unsigned b) { confirm_factor(k[i], n_, a, b); });
    }
  }

  // A2, A3, A5, A7, A11 of the probable prime in the batch's slot: X_i^(2^squarings_i) in lane i,
  // all lanes with its modulus (lanes 5 to 7 repeat lane 0's chain). A chain shorter than the
  // longest is taken out when its squarings are done. Then the composite bases.
  void compute_screen_residues(unsigned slot, const BatchState* resumed = nullptr) {
    uint64_t k[NTT_LANES];
    std::fill(k, k + NTT_LANES, k_[slot]);
    squarer_.set_moduli(k);
    const uint32_t most = *std::max_element(squarings_.begin(), squarings_.end());
    uint32_t done = 0;
    if (resumed != nullptr && resumed->step <= most) {
      // The chains' values at the state's step, and the residues of those already done.
      std::copy(resumed->lanes.begin(), resumed->lanes.end(), lanes_.begin());
      for (std::size_t i = 0; i < BASE_OF.size(); ++i) {
        std::copy_n(resumed->bases.begin() + static_cast<std::ptrdiff_t>(i * d_), d_, residue(BASE_OF[i]));
      }
      done = resumed->step;
    } else {
      for (unsigned l = 0; l < NTT_LANES; ++l) std::memcpy(lane(l), base(l < BASE_OF.size() ? l : 0), d_ * sizeof(uint64_t));
    }
    stage_ = BatchState::screen;
    slot_ = slot;
    step_ = done;
    for (;;) {
      uint32_t next = most;
      for (std::size_t i = 0; i < BASE_OF.size(); ++i) {
        if (squarings_[i] == done) std::memcpy(residue(BASE_OF[i]), lane(static_cast<unsigned>(i)), d_ * sizeof(uint64_t));
        if (squarings_[i] > done) next = std::min(next, squarings_[i]);
      }
      if (done == most) break;
      squarings(next - done);
      done = next;
    }
    stage_ = BatchState::none;
    composite_bases();
  }

  // (uv)^(2^n) = u^(2^n) v^(2^n) for each composite base, each product a difference of two
  // squares, uv = s^2 - t^2 with s = (u + v)/2 and t = (u - v)/2 mod N (N is odd, so halves
  // exist; a square has t = 0): four products a round in the eight lanes, s in lane 2q and t in
  // lane 2q + 1, then one squaring of all lanes.
  void composite_bases() {
    constexpr unsigned PRODUCTS = NTT_LANES / 2;
    static constexpr CompositeRounds<PRODUCTS> rounds = composite_rounds<PRODUCTS>();
    const uint64_t* modulus = squarer_.modulus(0);
    for (std::size_t r = 0; r < rounds.count; ++r) {
      const auto& round = rounds.round[r];
      for (unsigned q = 0; q < PRODUCTS; ++q) {
        half_sum_and_difference(modulus, residue(round.product[q].u), residue(round.product[q].v), lane(2 * q),
                                lane(2 * q + 1));
      }
      squarer_.square(lanes_.data());
      for (unsigned q = 0; q < PRODUCTS; ++q) difference(modulus, lane(2 * q), lane(2 * q + 1), residue(round.base[q]));
    }
  }

  // r = a - b mod N for a, b < N.
  void difference(const uint64_t* modulus, const uint64_t* a, const uint64_t* b, uint64_t* r) const {
    const auto d = static_cast<mp_size_t>(d_);
    if (mpn_sub_n(r, a, b, d) != 0) mpn_add_n(r, r, modulus, d);
  }
  // x / 2 mod N for x < N: x or x + N, whichever is even, halved (x + N < 2N < 2^(64 D)).
  void halve(const uint64_t* modulus, uint64_t* x) const {
    const auto d = static_cast<mp_size_t>(d_);
    if ((x[0] & 1U) != 0) mpn_add_n(x, x, modulus, d);
    mpn_rshift(x, x, d, 1);
  }
  // s = (a + b)/2 and t = (a - b)/2 mod N for a, b < N.
  void half_sum_and_difference(const uint64_t* modulus, const uint64_t* a, const uint64_t* b, uint64_t* s,
                               uint64_t* t) const {
    const auto d = static_cast<mp_size_t>(d_);
    mpn_add_n(s, a, b, d);  // < 2N: no carry out
    if (mpn_cmp(s, modulus, d) >= 0) mpn_sub_n(s, s, modulus, d);
    halve(modulus, s);
    difference(modulus, a, b, t);
    halve(modulus, t);
  }

  uint32_t n_;
  NttSquarer squarer_;
  std::size_t d_;
  uint64_t k_[NTT_LANES] = {};
  // Where the batch stands, for its state: the chain (none outside one), the screen's slot, the
  // squarings done in the chain, and the batch's survivors and base-2 result.
  uint32_t stage_ = BatchState::none;
  unsigned slot_ = 0;
  uint32_t step_ = 0;
  unsigned count_ = 0;
  uint32_t passed_ = 0;
  const BatchState* resume_ = nullptr;         // the batch to go on from, until the next batch
  const BatchState* screen_resume_ = nullptr;  // that batch, resumed inside its screens
  std::array<uint32_t, PRIME_BASES.size()> squarings_{};
  std::vector<uint64_t> lanes_;     // the eight lanes' residues, D limbs each
  std::vector<uint64_t> residues_;  // A0 (unused) .. A12
  std::vector<uint64_t> bases_;     // the five X
};

}  // namespace

std::size_t transform_residue_limbs(uint32_t n) { return ntt_digits(n); }

uint64_t transform_form_memory_bytes(uint32_t n) {
  if (n < 1 || n > NTT_N_MAX) return 0;
  const uint64_t d = ntt_digits(n);
  // The form's lanes, A0 .. A12 and the five X; the mpn form's 20 values and its arithmetic's
  // seven of one limb more (ceil((n + 64) / 64) <= D limbs), with a few limbs each to spare.
  // The batch states a search keeps (the thread's published one, and the one a stop looks at).
  const uint64_t form = (NTT_LANES + MAX_BASE + 1 + PRIME_BASES.size()) * d + sizeof(NttForm) / 8 +
                        2 * (BatchState::LANES + BATCH_STATE_BASES) * d;
  const uint64_t alone = 27 * (d + 1) + 16;
  return ntt_squarer_bytes(n) + 8 * (form + alone);
}

std::unique_ptr<MontgomeryForm> make_ntt_form(const FormChoice& choice, const SearchRange& /*range*/,
                                              const BasePowers& powers) {
  return std::make_unique<NttForm>(powers, form_name(choice));
}

}  // namespace dorvik
