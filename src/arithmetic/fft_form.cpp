// The candidate test on the floating-point transform squaring (fft_square.hpp), one survivor at a
// time, for large n where the CPU has no AVX-512 IFMA: the base-2 test as 2^k mod N made exactly
// and n squarings on the transform, then each probable prime's screen, its five prime bases as
// five chains of squarings; every chain guarded by the Gerbicz-Li check (CheckedChain), the few
// other products (2^k's powering, the composite bases) made exactly on the mpn form's arithmetic.
//
// A chain's batch state is taken at its verified points (after its first squaring, made exactly,
// and at the end of each of CheckedChain's blocks, whose check has then passed) and inside a
// block, between two of its squarings: there the chain's value, the block's start (its last
// verified point) and the block's checksum so far, so that a resume loses no more than the
// squarings since the checkpoint. A value taken inside a block is trusted only through that
// block's check: a resume goes on from it, and a wrong value (a damaged file, a fault before the
// stop) fails the check at the block's end, which squares the block again exactly from its start,
// as for any mismatch. In the chain's last squarings after its blocks (made exactly), and while a
// block is squared again, a poll finds the last verified point.
#include <gmp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fft_square.hpp"
#include "kernel_family_fft.hpp"
#include "screened_form.hpp"

namespace dorvik {

namespace {

void poll() { poll_search_request(); }

// The checked blocks of a chain of count squarings, CheckedChain's own spread (its spacings over
// the fewest blocks of at most FFT_GERBICZ_SPACING, each of at least two), as the squarings each
// block takes: block(squarings) for each in turn, then the tail's squarings returned (which
// CheckedChain squares exactly). Called for every block, so the form's verified points are those
// of one call of CheckedChain::square on the whole chain.
template <class Block>
uint32_t checked_blocks(uint32_t count, Block&& block) {
  const uint32_t g = FFT_GERBICZ_SPACING;
  const uint32_t spacings = count / g;
  uint32_t left = spacings >= 2 ? spacings : 0;
  const uint32_t blocks = (left + g - 1) / g;
  for (uint32_t b = 0; b < blocks; ++b) {
    const uint32_t t = left / (blocks - b);
    left -= t;
    block(t * g);
  }
  return count - (spacings >= 2 ? spacings * g : 0);
}

// Residues in the mpn form's Montgomery form (R = 2^(n+64)), fully reduced, so that equal residues
// have equal limbs; 1 is R mod N.
class FftForm final : public ScreenedForm<FftForm> {
 public:
  static constexpr unsigned BATCH = 1;

  FftForm(uint32_t n, std::size_t limbs, const BasePowers& powers, std::string name)
      : ScreenedForm<FftForm>(n, std::move(name)), n_(n), limbs_(limbs), squarer_(n, limbs), chain_(limbs),
        storage_((MAX_BASE + 1 + PRIME_BASES.size() + 3) * limbs, 0), kept_(PRIME_BASES.size() * limbs, 0) {
    // The screen's chains all take the most squarings of any base, so that they reach their
    // verified points together: X' = q^(2^(n - most)) <= X, below every N of the run, squared
    // most times is q^(2^n) as X squared its own count is.
    for (std::size_t i = 0; i < PRIME_BASES.size(); ++i) {
      most_ = std::max(most_, static_cast<uint32_t>(mpz_sizeinbase(powers.bases[i].y, 2) - 1));
    }
    mpz_t x;
    mpz_init(x);
    for (std::size_t i = 0; i < PRIME_BASES.size(); ++i) {
      mpz_ui_pow_ui(x, PRIME_BASES[i], 1);
      for (uint32_t j = most_; j < n; ++j) mpz_mul(x, x, x);
      std::memcpy(base(i), mpz_limbs_read(x), mpz_size(x) * sizeof(mp_limb_t));
    }
    mpz_clear(x);
  }

  bool residue_equal(unsigned a, unsigned b) { return squarer_.exact().equal(residue(a), residue(b)); }
  mp_limb_t residue_word(unsigned a) { return residue(a)[0]; }
  void export_residue(unsigned a, mpz_ptr plain) {
    squarer_.exact().from_montgomery(scratch(), residue(a));
    mpz_import(plain, limbs_, -1, sizeof(mp_limb_t), 0, 0, scratch());
  }

  // Inside a checked block: the survivor's k, the chain, the step of the chain in the block, the
  // stage's chains' values in Montgomery form (in a screen those before it at the block's end,
  // those after at its start) and the block's start and checksum. Elsewhere the survivor's last
  // verified point: the values there (the base-2 chain's one; in a screen the five prime bases',
  // all at the step); none after a resume inside a block until that block's end.
  bool batch_state(BatchState& into) const override {
    if (stage_ == BatchState::none) return false;
    uint32_t done = 0;
    const mp_limb_t* start = nullptr;
    const mp_limb_t* product = nullptr;
    if (block_chain_ < chains() && chain_.in_block(done, start, product)) {
      into.one_survivor(stage_, k_, block_from_ + done, limbs_);
      into.lanes.resize(chains() * limbs_);
      for (std::size_t c = 0; c < chains(); ++c) {
        std::copy_n(live_[c], limbs_, into.lanes.begin() + static_cast<std::ptrdiff_t>(c * limbs_));
      }
      into.block_chain = block_chain_;
      into.block.assign(start, start + limbs_);
      into.block.insert(into.block.end(), product, product + limbs_);
      return true;
    }
    if (kept_step_ == 0) return false;
    into.one_survivor(stage_, k_, kept_step_, limbs_);
    into.lanes.assign(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(chains() * limbs_));
    return true;
  }
  std::size_t batch_state_limbs() const override { return limbs_; }
  // Taken at a verified point of its chain, or with a block in flight at a step inside one of
  // the chain's blocks (past its start, up to its end: a state this form writes; any other is
  // not, and the survivor is tested from its start); the reader has checked it against the run.
  void resume_batch(const BatchState* state) override {
    const bool base_two = state != nullptr && state->stage == BatchState::base_two;
    const std::size_t chains = base_two ? 1 : PRIME_BASES.size();
    const bool shape = state != nullptr && state->count == 1 && state->limbs == limbs_ && state->bases.empty() &&
                       (base_two ? state->lanes.size() == limbs_
                                 : state->stage == BatchState::screen && state->passed == 1 && state->slot == 0 &&
                                       state->lanes.size() == PRIME_BASES.size() * limbs_) &&
                       (state->block.empty() ||
                        (state->block.size() == BATCH_STATE_BLOCK * limbs_ && state->block_chain < chains));
    const uint32_t count = base_two ? n_ : most_;
    resume_ = shape && (state->block.empty() ? verified_point(count, state->step) : inside_block(count, state->step))
                  ? state
                  : nullptr;
  }

 private:
  friend class ScreenedForm<FftForm>;

  std::size_t chains() const { return stage_ == BatchState::screen ? PRIME_BASES.size() : 1; }
  mp_limb_t* residue(unsigned a) { return storage_.data() + a * limbs_; }
  mp_limb_t* base(std::size_t i) { return storage_.data() + (MAX_BASE + 1 + i) * limbs_; }
  mp_limb_t* fermat() { return base(PRIME_BASES.size()); }
  mp_limb_t* scratch() { return base(PRIME_BASES.size() + 1); }
  mp_limb_t* modulus() { return base(PRIME_BASES.size() + 2); }

  // Whether step is a verified point of a chain of count squarings: its first squaring, or the
  // end of one of the checked blocks of the count - 1 after it.
  static bool verified_point(uint32_t count, uint32_t step) {
    if (count == 0) return false;
    if (step == 1) return true;
    uint32_t at = 1;
    bool found = false;
    checked_blocks(count - 1, [&](uint32_t squarings) { found = found || (at += squarings) == step; });
    return found;
  }

  // Whether step lies inside one of the checked blocks of a chain of count squarings: past the
  // block's start, at most at its end.
  static bool inside_block(uint32_t count, uint32_t step) {
    if (count == 0) return false;
    uint32_t at = 1;
    bool found = false;
    checked_blocks(count - 1, [&](uint32_t squarings) {
      found = found || (at < step && step <= at + squarings);
      at += squarings;
    });
    return found;
  }

  // The values of the stage's chains at a verified point, kept for a poll.
  void keep(uint32_t stage, uint32_t step, mp_limb_t* const* values, std::size_t count) {
    for (std::size_t c = 0; c < count; ++c) {
      std::memcpy(kept_.data() + c * limbs_, values[c], limbs_ * sizeof(mp_limb_t));
    }
    kept_step_ = step;
    stage_ = stage;
  }

  // The chains' values from step to count squarings, side by side: each block of each chain in
  // turn, the point kept when all have passed it; then the tails. From a verified point, or with
  // inside a state of a block in flight at step: its chain goes on inside that block, those before
  // it are at the block's end and those after at its start. A chain begun (step 0) takes its
  // first squaring exactly, a point with nothing of the check in flight.
  void checked_chains(uint32_t stage, mp_limb_t* const* values, std::size_t count, uint32_t squarings,
                      uint32_t step, const BatchState* inside = nullptr) {
    if (squarings == 0) return;
    std::copy(values, values + count, live_.begin());
    if (step == 0) {
      for (std::size_t c = 0; c < count; ++c) squarer_.exact().sqr(values[c], values[c]);
      step = 1;
      keep(stage, step, values, count);
      poll();
    }
    uint32_t at = 1;
    const uint32_t tail = checked_blocks(squarings - 1, [&](uint32_t block) {
      const uint32_t from = at;
      at += block;
      const bool here = inside != nullptr && from < step && step <= at;
      if (!here && at <= step) return;
      block_from_ = from;
      for (block_chain_ = here ? inside->block_chain : 0; block_chain_ < count; ++block_chain_) {
        if (here && block_chain_ == inside->block_chain) {
          chain_.go_on_inside(inside->block.data(), inside->block.data() + limbs_, step - from);
        }
        chain_.square(squarer_, values[block_chain_], block, &poll);
      }
      block_chain_ = NO_CHAIN;
      keep(stage, at, values, count);
    });
    for (std::size_t c = 0; c < count; ++c) chain_.square(squarer_, values[c], tail, &poll);
  }

  // A resumed state's stage: its values kept when they are a verified point; inside a block none
  // is held until that block's end (the chains before the block's own are past its start).
  void go_on(uint32_t stage, uint32_t step, mp_limb_t* const* values, std::size_t count, const BatchState& resumed) {
    if (resumed.block.empty()) {
      keep(stage, step, values, count);
      return;
    }
    stage_ = stage;
    kept_step_ = 0;
  }

  // N's limbs, for the doublings of 2^k's powering.
  void set_modulus(uint64_t k) {
    squarer_.set_modulus(k);
    std::fill(modulus(), modulus() + limbs_, 0);
    const uint32_t word = n_ / 64, bit = n_ % 64;
    modulus()[word] = k << bit;
    if (bit != 0 && word + 1 < limbs_) modulus()[word + 1] = k >> (64 - bit);
    modulus()[0] |= 1;
  }

  // r = 2^k R mod N exactly: the leading bits of k whose value e stays below n give 2^e < N at
  // once, then a squaring a bit and a doubling where the bit is set (at most 64 - log2(n) of each).
  void power_of_two(mp_limb_t* r, uint64_t k) {
    MontgomeryMpn& exact = squarer_.exact();
    int bit = 63 - __builtin_clzll(k);
    uint64_t e = 0;
    while (bit >= 0 && ((e << 1) | ((k >> bit) & 1U)) < n_) {
      e = (e << 1) | ((k >> bit) & 1U);
      --bit;
    }
    mp_limb_t* plain = scratch();
    std::fill(plain, plain + limbs_, 0);
    plain[e / 64] = mp_limb_t{1} << (e % 64);
    exact.to_montgomery(r, plain);
    const auto size = static_cast<mp_size_t>(limbs_);
    for (; bit >= 0; --bit) {
      exact.sqr(r, r);
      if (((k >> bit) & 1U) != 0) {
        // 2x < 2N: one subtraction of N at most.
        const mp_limb_t out = mpn_lshift(r, r, size, 1);
        if (out != 0 || mpn_cmp(r, modulus(), size) >= 0) mpn_sub_n(r, r, modulus(), size);
      }
      poll();
    }
  }

  // 2^(k 2^n) = 2^(N-1), compared with 1 (R mod N). A survivor resumed from its state goes on from
  // its verified point, or, whose state is in its screen, is a probable prime.
  uint32_t base_two_tests(const uint64_t* ks, unsigned /*count: always 1*/) {
    k_ = ks[0];
    const BatchState* resumed = resume_;
    resume_ = nullptr;
    screen_resume_ = nullptr;
    stage_ = BatchState::none;
    block_chain_ = NO_CHAIN;
    if (resumed != nullptr && resumed->k[0] != k_) resumed = nullptr;
    set_modulus(k_);
    if (resumed != nullptr && resumed->stage == BatchState::screen) {
      screen_resume_ = resumed;
      return 1;
    }
    mp_limb_t* x = fermat();
    uint32_t step = 0;
    if (resumed != nullptr) {
      std::copy(resumed->lanes.begin(), resumed->lanes.end(), x);
      step = resumed->step;
      go_on(BatchState::base_two, step, &x, 1, *resumed);
    } else {
      power_of_two(x, ks[0]);
    }
    checked_chains(BatchState::base_two, &x, 1, n_, step, resumed != nullptr && !resumed->block.empty() ? resumed : nullptr);
    stage_ = BatchState::none;
    squarer_.exact().one(scratch());
    return squarer_.exact().equal(x, scratch()) ? 1 : 0;
  }

  // A[q] = X'^(2^most) for the prime bases, five checked chains side by side; the composite bases
  // exactly, in COMPOSITE_BASES' order (each finds its operands made). A survivor resumed inside
  // its screen goes on from its state's verified point.
  void compute_screen_residues(unsigned /*slot: always 0*/) {
    MontgomeryMpn& exact = squarer_.exact();
    const BatchState* resumed = screen_resume_;
    screen_resume_ = nullptr;
    std::array<mp_limb_t*, PRIME_BASES.size()> values{};
    for (std::size_t i = 0; i < PRIME_BASES.size(); ++i) values[i] = residue(PRIME_BASES[i]);
    uint32_t step = 0;
    if (resumed != nullptr) {
      for (std::size_t i = 0; i < PRIME_BASES.size(); ++i) {
        std::copy_n(resumed->lanes.begin() + static_cast<std::ptrdiff_t>(i * limbs_), limbs_, values[i]);
      }
      step = resumed->step;
      go_on(BatchState::screen, step, values.data(), values.size(), *resumed);
    } else {
      for (std::size_t i = 0; i < PRIME_BASES.size(); ++i) exact.to_montgomery(values[i], base(i));
    }
    checked_chains(BatchState::screen, values.data(), values.size(), most_, step,
                   resumed != nullptr && !resumed->block.empty() ? resumed : nullptr);
    stage_ = BatchState::none;
    for (const CompositeBase& composite : COMPOSITE_BASES) {
      if (composite.u == composite.v) {
        exact.sqr(residue(composite.a), residue(composite.u));
      } else {
        exact.mul(residue(composite.a), residue(composite.u), residue(composite.v));
      }
    }
    exact.one(residue(1));
  }

  uint32_t n_;
  std::size_t limbs_;
  FftSquarer squarer_;
  CheckedChain chain_;
  uint32_t most_ = 0;  // the screen's chains' squarings
  // Residues 0..12 (0 unused), the five X', the base-2 result, one scratch value and N.
  std::vector<mp_limb_t> storage_;
  // The survivor's last verified point, for its state: the chain (none outside one or before its
  // first point), the step, its k and the chains' values there.
  uint32_t stage_ = BatchState::none;
  uint32_t kept_step_ = 0;
  uint64_t k_ = 0;
  std::vector<mp_limb_t> kept_;
  // The block in flight: the chain squaring it (NO_CHAIN outside blocks), the step of its start,
  // and where the stage's chains' values are.
  static constexpr std::size_t NO_CHAIN = SIZE_MAX;
  std::size_t block_chain_ = NO_CHAIN;
  uint32_t block_from_ = 0;
  std::array<mp_limb_t*, PRIME_BASES.size()> live_{};
  const BatchState* resume_ = nullptr;         // the survivor to go on from, until the next one
  const BatchState* screen_resume_ = nullptr;  // that survivor, resumed inside its screen
};

}  // namespace

uint64_t fft_form_memory_bytes(uint32_t n) {
  // The most limbs of a run at n (k up to 2^64 - 1) the form takes; none where even k = 1 is past
  // its longest length.
  if (n < SPECIAL_FORM_N_MIN || (uint64_t{n} + 1 + 63) / 64 > FFT_LIMBS_MAX) return 0;
  const std::size_t limbs = std::min<std::size_t>(std::size_t{n / 64} + 2, FFT_LIMBS_MAX);
  // The squarer (with the mpn arithmetic beside it), the chain's check, the form's values, the
  // five kept at the last verified point, and the thread's two batch states for a checkpoint (its
  // slot's and a stop's look), each of five chains' values and a block's start and checksum.
  const uint64_t states = 2 * (PRIME_BASES.size() + BATCH_STATE_BLOCK);
  const uint64_t values = (CheckedChain::VALUES + MAX_BASE + 1 + 2 * PRIME_BASES.size() + 3 + states) * limbs;
  return fft_squarer_bytes(limbs) + 8 * values + sizeof(FftForm);
}

std::unique_ptr<MontgomeryForm> make_fft_form(const FormChoice& choice, const SearchRange& range,
                                              const BasePowers& powers) {
  return std::make_unique<FftForm>(range.n, choice.limbs, powers, form_name(choice));
}

}  // namespace dorvik
