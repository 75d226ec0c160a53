// The candidate test in Montgomery form: the base-2 test, the residues and the pair screen on
// fixed-width limbs, with the arithmetic chosen once per run.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "divisibility.hpp"
#include "montgomery_fixed.hpp"
#include "montgomery_mpn.hpp"
#include "montgomery_one_word.hpp"
#include "run.hpp"

namespace dorvik {

namespace {

// The steps every form shares, in test_candidate's order: the base-2 test, the screen's residues
// and the pair walk. Derived supplies base_two_test, compute_screen_residues, residue_equal and
// export_residue. Every residue is fully reduced, so equal values have equal limbs; 1 is R mod N.
template <class Derived>
class ScreenedCandidateTest : public FastCandidateTest {
 public:
  ScreenedCandidateTest(uint32_t n, std::string name) : n_(n), name_(std::move(name)) {}

  bool test(uint64_t k) final {
    Derived& self = static_cast<Derived&>(*this);
    if (!self.base_two_test(k)) return false;
    self.compute_screen_residues();
    walk_pair_table([&](unsigned a, unsigned b) { return self.residue_equal(a, b); },
                    [&](unsigned a, unsigned b) { confirm_factor(k, n_, a, b); });
    return true;
  }

  bool compute_residues(uint64_t k, std::array<BigInt, MAX_BASE + 1>& residues) final {
    Derived& self = static_cast<Derived&>(*this);
    if (!self.base_two_test(k)) return false;
    self.compute_screen_residues();
    for (unsigned a = 1; a <= MAX_BASE; ++a) self.export_residue(a, residues[a]);
    return true;
  }

  const char* name() const final { return name_.c_str(); }

 private:
  uint32_t n_;
  std::string name_;
};

// The form for a limb count known only at run time, on limb arrays in one buffer.
template <class Arith>
class MontgomeryCandidateTest final : public ScreenedCandidateTest<MontgomeryCandidateTest<Arith>> {
 public:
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
  bool base_two_test(uint64_t k) {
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
    if (plain[0] != 1) return false;
    for (std::size_t j = 1; j < limbs_; ++j) {
      if (plain[j] != 0) return false;
    }
    return true;
  }

  void compute_screen_residues() {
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

// The same steps on fixed-width values: with every product inlined, the five chains and the
// powering keep their words in registers.
template <class Arith>
class FixedCandidateTest final : public ScreenedCandidateTest<FixedCandidateTest<Arith>> {
  using Value = typename Arith::Value;

 public:
  FixedCandidateTest(Arith arith, const CandidateContext& context, std::string name)
      : ScreenedCandidateTest<FixedCandidateTest<Arith>>(context.n, std::move(name)), arith_(std::move(arith)) {
    for (std::size_t i = 0; i < PRIME_BASES.size(); ++i) {
      // X < k_first*2^n + 1, so it fits the run's limb count; Y = 2^squarings.
      mpz_srcptr x = context.bases[i].x;
      x_[i] = Value{};
      for (std::size_t j = 0; j < mpz_size(x); ++j) x_[i][j] = mpz_getlimbn(x, static_cast<mp_size_t>(j));
      squarings_[i] = static_cast<uint32_t>(mpz_sizeinbase(context.bases[i].y, 2) - 1);
    }
  }

  bool residue_equal(unsigned a, unsigned b) const { return residue_[a] == residue_[b]; }

  void export_residue(unsigned a, mpz_ptr plain) const {
    const Value value = arith_.from_montgomery(residue_[a]);
    mpz_import(plain, value.size(), -1, sizeof(mp_limb_t), 0, 0, value.data());
  }

 private:
  friend class ScreenedCandidateTest<FixedCandidateTest<Arith>>;

  // A[a] = X^(2^squarings) = q^(2^n) for the bases first .. last - 1, squared in step.
  void base_powers(std::size_t first, std::size_t last) {
    constexpr std::array<unsigned, PRIME_BASES.size()> base_of = {2, 3, 5, 7, 11};
    std::array<Value, PRIME_BASES.size()> power{};
    uint32_t common = UINT32_MAX;
    for (std::size_t i = first; i < last; ++i) {
      power[i] = arith_.to_montgomery(x_[i]);
      common = std::min(common, squarings_[i]);
    }
    for (uint32_t step = 0; step < common; ++step) {
      for (std::size_t i = first; i < last; ++i) power[i] = arith_.sqr(power[i]);
    }
    for (std::size_t i = first; i < last; ++i) {
      for (uint32_t step = common; step < squarings_[i]; ++step) power[i] = arith_.sqr(power[i]);
      residue_[base_of[i]] = power[i];
    }
  }

  // On one limb a squaring is bound by the multiplier's latency, so all five chains cost little
  // more than the one for base 2: they run before the base-2 test.
  static constexpr bool ALL_CHAINS_TOGETHER = Arith::SPECULATIVE_CHAINS;

  // A2 = 2^(2^n), then A2^k = 2^(N-1) by right-to-left powering: the products into the result
  // hang off the chain of squarings without lengthening it.
  bool base_two_test(uint64_t k) {
    arith_.set_modulus(k);
    base_powers(0, ALL_CHAINS_TOGETHER ? PRIME_BASES.size() : 1);
    Value square = residue_[2];
    Value result = arith_.one();
    for (uint64_t e = k;;) {
      if (e & 1U) result = arith_.mul(result, square);
      e >>= 1;
      if (e == 0) break;
      square = arith_.sqr(square);
    }
    return Arith::is_plain_one(arith_.from_montgomery(result));
  }

  void compute_screen_residues() {
    if (!ALL_CHAINS_TOGETHER) base_powers(1, PRIME_BASES.size());
    // (uv)^(2^n) = u^(2^n) v^(2^n): one product each.
    residue_[4] = arith_.sqr(residue_[2]);
    residue_[6] = arith_.mul(residue_[3], residue_[2]);
    residue_[8] = arith_.mul(residue_[4], residue_[2]);
    residue_[9] = arith_.sqr(residue_[3]);
    residue_[10] = arith_.mul(residue_[5], residue_[2]);
    residue_[12] = arith_.mul(residue_[4], residue_[3]);
    residue_[1] = arith_.one();
  }

  Arith arith_;
  std::array<Value, PRIME_BASES.size()> x_{};
  std::array<uint32_t, PRIME_BASES.size()> squarings_{};
  std::array<Value, MAX_BASE + 1> residue_{};
};

template <int L, int W>
std::unique_ptr<FastCandidateTest> make_fixed_form(const CandidateContext& context, const std::string& name) {
  return std::make_unique<FixedCandidateTest<MontgomeryFixed<L, W>>>(MontgomeryFixed<L, W>(context.n), context, name);
}

template <int L>
std::unique_ptr<FastCandidateTest> make_fixed(const CandidateContext& context) {
  const std::string limbs = std::to_string(L) + " limbs";
  // From n = 64 on, N's low limb is 1 and the special form applies; 2^n lies in word L-1 or L-2.
  static_assert(L >= 2, "one limb has its own form");
  if (context.n >= 64) {
    if (context.n / 64 == L - 1) return make_fixed_form<L, L - 1>(context, "fixed special form " + limbs);
    if constexpr (L >= 3) return make_fixed_form<L, L - 2>(context, "fixed special form " + limbs);
  }
  return make_fixed_form<L, -1>(context, "fixed " + limbs);
}

}  // namespace

std::size_t modulus_limbs(const SearchRange& range) {
  const uint64_t k_bits = 64 - static_cast<uint64_t>(__builtin_clzll(range.k_last | 1U));
  return static_cast<std::size_t>((range.n + k_bits + 63) / 64);
}

bool reference_is_faster(const SearchRange& range) {
  const std::size_t limbs = modulus_limbs(range);
  return limbs >= REFERENCE_FASTER_LIMBS_MIN && limbs <= REFERENCE_FASTER_LIMBS_MAX;
}

std::unique_ptr<FastCandidateTest> make_fast_candidate_test(const SearchRange& range,
                                                            const CandidateContext& context) {
  const std::size_t limbs = modulus_limbs(range);
  if (range.n >= 64 && limbs > FIXED_LIMBS_MAX) {
    return std::make_unique<MontgomeryCandidateTest<MontgomeryMpn>>(
        MontgomeryMpn(range.n, limbs), limbs, context, "mpn special form " + std::to_string(limbs) + " limbs");
  }
  switch (limbs) {
    case 1: return std::make_unique<FixedCandidateTest<MontgomeryOneWord>>(MontgomeryOneWord(context.n), context,
                                                                          "one word 1 limbs");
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
