// The fixed-width Montgomery form, one word or L limbs fixed at compile time, with its batches.
#pragma once

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <utility>

#include "montgomery_fixed.hpp"
#include "montgomery_one_word.hpp"
#include "screened_form.hpp"

namespace dorvik {

// The same steps on fixed-width values, B survivors at a time, each with its own modulus. With
// every product inlined the B chains of a step are independent instruction streams, so the
// multiplier works on one while the others wait on their results.
template <class Arith, unsigned B>
class FixedWidthForm final : public ScreenedForm<FixedWidthForm<Arith, B>> {
  using Value = typename Arith::Value;
  static_assert(B >= 1 && B <= MAX_CANDIDATE_BATCH, "a batch fits the search loop's buffer");
  static constexpr std::size_t CHAINS = Arith::LIMBS <= 2 ? NARROW_SCREEN_CHAINS : WIDE_SCREEN_CHAINS;

 public:
  static constexpr unsigned BATCH = B;

  FixedWidthForm(const Arith& arith, const BasePowers& powers, std::string name)
      : ScreenedForm<FixedWidthForm<Arith, B>>(powers.n, std::move(name)),
        arith_(copies(arith, std::make_index_sequence<B>())) {
    for (std::size_t i = 0; i < PRIME_BASES.size(); ++i) {
      // X < k_first*2^n + 1, so it fits the run's limb count; Y = 2^squarings.
      mpz_srcptr x = powers.bases[i].x;
      x_[i] = Value{};
      for (std::size_t j = 0; j < mpz_size(x); ++j) x_[i][j] = mpz_getlimbn(x, static_cast<mp_size_t>(j));
      squarings_[i] = static_cast<uint32_t>(mpz_sizeinbase(powers.bases[i].y, 2) - 1);
    }
  }

  bool residue_equal(unsigned a, unsigned b) const {
    mp_limb_t difference = 0;
    for (std::size_t j = 0; j < residue_[a].size(); ++j) difference |= residue_[a][j] ^ residue_[b][j];
    return difference == 0;
  }
  mp_limb_t residue_word(unsigned a) const { return residue_[a][0]; }

  void export_residue(unsigned a, mpz_ptr plain) const {
    const Value value = arith_[slot_].from_montgomery(residue_[a]);
    mpz_import(plain, value.size(), -1, sizeof(mp_limb_t), 0, 0, value.data());
  }

 private:
  friend class ScreenedForm<FixedWidthForm<Arith, B>>;

  // The base-2 test of B survivors at once: A2 = X^(2^squarings) = 2^(2^n), then A2^k = 2^(N-1)
  // by left-to-right powering over 2-bit windows of k. The window's power is picked by index,
  // not by a branch: the bits of k are random, and a mispredicted branch would throw away the
  // work of every chain in flight. A short batch repeats its last k; the repeats are not reported.
  uint32_t base_two_tests(const uint64_t* ks, unsigned count) {
    std::array<uint64_t, B> k{};
    std::array<Value, B> square{};
    std::array<std::array<Value, 4>, B> window{};
    uint64_t all_bits = 0;
DORVIK_UNROLL(4)
    for (unsigned i = 0; i < B; ++i) {
      k[i] = ks[i < count ? i : count - 1];
      all_bits |= k[i];
      arith_[i].set_modulus(k[i]);
      square[i] = arith_[i].to_montgomery(x_[0]);
    }
    for (uint32_t step = 0; step < squarings_[0]; ++step) {
DORVIK_UNROLL(4)
      for (unsigned i = 0; i < B; ++i) square[i] = arith_[i].sqr(square[i]);
    }
DORVIK_UNROLL(4)
    for (unsigned i = 0; i < B; ++i) {
      a2_[i] = arith_[i].canonical(square[i]);
      window[i][0] = arith_[i].one();
      window[i][1] = square[i];
      window[i][2] = sqr_apart(arith_[i], square[i]);
      window[i][3] = mul_apart(arith_[i], window[i][2], square[i]);
    }
    // The top window holds the leading bits of the longest k; a shorter k starts at 1 there.
    const int bits = 64 - __builtin_clzll(all_bits);
    int shift = (bits - 1) & ~1;
    std::array<Value, B> result{};
DORVIK_UNROLL(4)
    for (unsigned i = 0; i < B; ++i) result[i] = window[i][(k[i] >> shift) & 3U];
    while (shift > 0) {
      shift -= 2;
DORVIK_UNROLL(4)
      for (unsigned i = 0; i < B; ++i) result[i] = arith_[i].sqr(result[i]);
DORVIK_UNROLL(4)
      for (unsigned i = 0; i < B; ++i) result[i] = arith_[i].sqr(result[i]);
DORVIK_UNROLL(4)
      for (unsigned i = 0; i < B; ++i) result[i] = arith_[i].mul(result[i], window[i][(k[i] >> shift) & 3U]);
    }
    uint32_t passed = 0;
    for (unsigned i = 0; i < count; ++i) {
      mp_limb_t difference = 0;
      const Value fermat = arith_[i].canonical(result[i]);
      for (std::size_t j = 0; j < fermat.size(); ++j) difference |= fermat[j] ^ window[i][0][j];
      if (difference == 0) passed |= 1U << i;
    }
    return passed;
  }

  // A3, A5, A7, A11 of survivor slot, CHAINS of them squared in step, then the composite bases.
  void compute_screen_residues(unsigned slot) {
    slot_ = slot;
    const Arith& arith = arith_[slot];
    static_assert((PRIME_BASES.size() - 1) % CHAINS == 0, "the odd prime bases split into whole groups");
    for (std::size_t first = 1; first < PRIME_BASES.size(); first += CHAINS) {
      std::array<Value, CHAINS> power{};
      uint32_t common = UINT32_MAX;
DORVIK_UNROLL(4)
      for (std::size_t c = 0; c < CHAINS; ++c) {
        power[c] = arith.to_montgomery(x_[first + c]);
        common = std::min(common, squarings_[first + c]);
      }
      for (uint32_t step = 0; step < common; ++step) {
DORVIK_UNROLL(4)
        for (std::size_t c = 0; c < CHAINS; ++c) power[c] = arith.sqr(power[c]);
      }
DORVIK_UNROLL(4)
      for (std::size_t c = 0; c < CHAINS; ++c) {
        for (uint32_t step = common; step < squarings_[first + c]; ++step) power[c] = sqr_apart(arith, power[c]);
        residue_[PRIME_BASES[first + c]] = arith.canonical(power[c]);
      }
    }
    residue_[2] = a2_[slot];
    for (const CompositeBase& base : COMPOSITE_BASES) {
      const Value& u = residue_[base.u];
      residue_[base.a] = arith.canonical(base.u == base.v ? sqr_apart(arith, u) : mul_apart(arith, u, residue_[base.v]));
    }
    residue_[1] = arith.one();
  }

  // A product out of line, for the steps outside the chains of squarings (a batch's windows, the
  // few squarings where a screen's chains part, the composite bases): there the chains side by
  // side gain nothing, and each product inlined is another copy of its code.
  __attribute__((noinline)) static Value sqr_apart(const Arith& arith, const Value& a) { return arith.sqr(a); }
  __attribute__((noinline)) static Value mul_apart(const Arith& arith, const Value& a, const Value& b) {
    return arith.mul(a, b);
  }

  std::array<Arith, B> arith_;
  std::array<Value, PRIME_BASES.size()> x_{};
  std::array<uint32_t, PRIME_BASES.size()> squarings_{};
  std::array<Value, B> a2_{};
  // The residues of the survivor being screened, which is slot_ of the batch.
  std::array<Value, MAX_BASE + 1> residue_{};
  unsigned slot_ = 0;
};

// The form on L limbs with 2^n in word W (-1: a general modulus, n < 64), as the choice says.
template <int L, int W>
std::unique_ptr<MontgomeryForm> make_fixed_form(const FormChoice& choice, const SearchRange& range,
                                                const BasePowers& powers) {
  constexpr unsigned batch = L == 2 ? TWO_LIMBS_BATCH : LIMBS_BATCH;
  return std::make_unique<FixedWidthForm<MontgomeryFixed<L, W>, batch>>(
      MontgomeryFixed<L, W>(range.n, choice.k_words == 2, choice.lazy), powers, form_name(choice));
}

}  // namespace dorvik
