// The candidate test's steps shared by every Montgomery form, and the fixed-width form with its
// batches. The fixed-width instances are compiled in two files, by limb count, so a parallel
// build spreads them over two cores.
#pragma once

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <utility>

#include "divisibility.hpp"
#include "montgomery_fixed.hpp"
#include "montgomery_one_word.hpp"
#include "run.hpp"

namespace dorvik {

// An array of count copies of value, for types without a default constructor.
template <class T, std::size_t... I>
std::array<T, sizeof...(I)> copies(const T& value, std::index_sequence<I...> /*count*/) {
  return {{((void)I, value)...}};
}

// Survivors per batch of the fixed-width forms. One word needs four chains in flight to keep the
// multiplier busy; from two limbs on a product has enough independent work that two suffice, and
// more only spill registers.
constexpr unsigned ONE_WORD_BATCH = 4;
constexpr unsigned LIMBS_BATCH = 2;

// The steps every form shares, in test_candidate's order: the base-2 tests of a batch, then for
// each probable prime in increasing k the screen's residues and the pair walk. Derived supplies
// BATCH, base_two_tests, compute_screen_residues, residue_equal and export_residue. Every residue
// compared is fully reduced (canonical), so equal values have equal limbs; 1 is R mod N.
template <class Derived>
class ScreenedCandidateTest : public FastCandidateTest {
 public:
  ScreenedCandidateTest(uint32_t n, std::string name) : n_(n), name_(std::move(name)) {}

  unsigned batch_size() const final { return Derived::BATCH; }

  uint32_t test_batch(const uint64_t* k, unsigned count) final {
    Derived& self = static_cast<Derived&>(*this);
    const uint32_t passed = self.base_two_tests(k, count);
    for (unsigned i = 0; i < count; ++i) {
      if (((passed >> i) & 1U) == 0) continue;
      self.compute_screen_residues(i);
      if (!pair_table_may_match([&](unsigned a) { return self.residue_word(a); })) continue;
      walk_pair_table([&](unsigned a, unsigned b) { return self.residue_equal(a, b); },
                      [&](unsigned a, unsigned b) { confirm_factor(k[i], n_, a, b); });
    }
    return passed;
  }

  uint32_t compute_residues(const uint64_t* k, unsigned count, std::array<BigInt, MAX_BASE + 1>* residues) final {
    Derived& self = static_cast<Derived&>(*this);
    const uint32_t passed = self.base_two_tests(k, count);
    for (unsigned i = 0; i < count; ++i) {
      if (((passed >> i) & 1U) == 0) continue;
      self.compute_screen_residues(i);
      for (unsigned a = 1; a <= MAX_BASE; ++a) self.export_residue(a, residues[i][a]);
    }
    return passed;
  }

  const char* name() const final { return name_.c_str(); }

 private:
  uint32_t n_;
  std::string name_;
};

// The same steps on fixed-width values, B survivors at a time, each with its own modulus. With
// every product inlined the B chains of a step are independent instruction streams, so the
// multiplier works on one while the others wait on their results.
template <class Arith, unsigned B>
class FixedCandidateTest final : public ScreenedCandidateTest<FixedCandidateTest<Arith, B>> {
  using Value = typename Arith::Value;
  static_assert(B >= 1 && B <= MAX_CANDIDATE_BATCH, "a batch fits the search loop's buffer");
  // Chains of the screen squared in step: on one word four hide the multiplier's latency; on
  // more limbs two do, and four would spill their words to memory.
  static constexpr std::size_t CHAINS = Arith::LIMBS <= 2 ? 4 : 2;

 public:
  static constexpr unsigned BATCH = B;

  FixedCandidateTest(const Arith& arith, const CandidateContext& context, std::string name)
      : ScreenedCandidateTest<FixedCandidateTest<Arith, B>>(context.n, std::move(name)),
        arith_(copies(arith, std::make_index_sequence<B>())) {
    for (std::size_t i = 0; i < PRIME_BASES.size(); ++i) {
      // X < k_first*2^n + 1, so it fits the run's limb count; Y = 2^squarings.
      mpz_srcptr x = context.bases[i].x;
      x_[i] = Value{};
      for (std::size_t j = 0; j < mpz_size(x); ++j) x_[i][j] = mpz_getlimbn(x, static_cast<mp_size_t>(j));
      squarings_[i] = static_cast<uint32_t>(mpz_sizeinbase(context.bases[i].y, 2) - 1);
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
  friend class ScreenedCandidateTest<FixedCandidateTest<Arith, B>>;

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
      window[i][2] = arith_[i].sqr(square[i]);
      window[i][3] = arith_[i].mul(window[i][2], square[i]);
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
    constexpr std::array<unsigned, PRIME_BASES.size()> base_of = {2, 3, 5, 7, 11};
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
        for (uint32_t step = common; step < squarings_[first + c]; ++step) power[c] = arith.sqr(power[c]);
        residue_[base_of[first + c]] = arith.canonical(power[c]);
      }
    }
    residue_[2] = a2_[slot];
    // (uv)^(2^n) = u^(2^n) v^(2^n): one product each.
    residue_[4] = arith.canonical(arith.sqr(residue_[2]));
    residue_[6] = arith.canonical(arith.mul(residue_[3], residue_[2]));
    residue_[8] = arith.canonical(arith.mul(residue_[4], residue_[2]));
    residue_[9] = arith.canonical(arith.sqr(residue_[3]));
    residue_[10] = arith.canonical(arith.mul(residue_[5], residue_[2]));
    residue_[12] = arith.canonical(arith.mul(residue_[4], residue_[3]));
    residue_[1] = arith.one();
  }

  std::array<Arith, B> arith_;
  std::array<Value, PRIME_BASES.size()> x_{};
  std::array<uint32_t, PRIME_BASES.size()> squarings_{};
  std::array<Value, B> a2_{};
  // The residues of the survivor being screened, which is slot_ of the batch.
  std::array<Value, MAX_BASE + 1> residue_{};
  unsigned slot_ = 0;
};

template <int L, int W>
std::unique_ptr<FastCandidateTest> make_fixed_form(const SearchRange& range, const CandidateContext& context,
                                                   const std::string& name) {
  return std::make_unique<FixedCandidateTest<MontgomeryFixed<L, W>, (L == 2 ? 4 : LIMBS_BATCH)>>(
      MontgomeryFixed<L, W>(range.n, range.k_last), context, name);
}

template <int L>
std::unique_ptr<FastCandidateTest> make_fixed(const SearchRange& range, const CandidateContext& context) {
  const std::string limbs = std::to_string(L) + " limbs";
  // From n = 64 on, N's low limb is 1 and the special form applies; 2^n lies in word L-1 or L-2.
  // Below n = 64, N has at most two limbs.
  static_assert(L >= 2, "one limb has its own form");
  if (range.n >= 64) {
    if (range.n / 64 == L - 1) return make_fixed_form<L, L - 1>(range, context, "fixed special form " + limbs);
    if constexpr (L >= 3) return make_fixed_form<L, L - 2>(range, context, "fixed special form " + limbs);
  }
  if constexpr (L == 2) return make_fixed_form<2, -1>(range, context, "fixed " + limbs);
  return nullptr;
}

// The fixed-width form for limbs = FIRST + L, L in the sequence; null if limbs is not one of them.
template <int FIRST, int... L>
std::unique_ptr<FastCandidateTest> make_fixed_for(std::size_t limbs, const SearchRange& range,
                                                  const CandidateContext& context,
                                                  std::integer_sequence<int, L...> /*limb counts*/) {
  std::unique_ptr<FastCandidateTest> made;
  ((limbs == static_cast<std::size_t>(FIRST + L) ? (made = make_fixed<FIRST + L>(range, context), 0) : 0), ...);
  return made;
}

// The fixed-width forms of 2 .. NARROW_LIMBS_MAX limbs, and those above up to FIXED_LIMBS_MAX;
// null for a limb count outside the file's share.
constexpr std::size_t NARROW_LIMBS_MAX = 13;
std::unique_ptr<FastCandidateTest> make_narrow_fixed_width_test(std::size_t limbs, const SearchRange& range,
                                                                const CandidateContext& context);
std::unique_ptr<FastCandidateTest> make_wide_fixed_width_test(std::size_t limbs, const SearchRange& range,
                                                              const CandidateContext& context);

// The four-lane form for the run, or null when the CPU lacks AVX2 or the run's N are outside it.
std::unique_ptr<FastCandidateTest> make_lanes_candidate_test(const SearchRange& range, const CandidateContext& context);

}  // namespace dorvik
