// The candidate test on the floating-point transform squaring (fft_square.hpp), one survivor at a
// time, for large n where the CPU has no AVX-512 IFMA: the base-2 test as 2^k mod N made exactly
// and n squarings on the transform, then each probable prime's screen, its five prime bases as
// five chains of squarings; every chain guarded by the Gerbicz-Li check (CheckedChain), the few
// other products (2^k's powering, the composite bases) made exactly on the mpn form's arithmetic.
#include <gmp.h>

#include <algorithm>
#include <array>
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

// Residues in the mpn form's Montgomery form (R = 2^(n+64)), fully reduced, so that equal residues
// have equal limbs; 1 is R mod N.
class FftForm final : public ScreenedForm<FftForm> {
 public:
  static constexpr unsigned BATCH = 1;

  FftForm(uint32_t n, std::size_t limbs, const BasePowers& powers, std::string name)
      : ScreenedForm<FftForm>(n, std::move(name)), n_(n), limbs_(limbs), squarer_(n, limbs), chain_(limbs),
        storage_((MAX_BASE + 1 + PRIME_BASES.size() + 3) * limbs, 0) {
    for (std::size_t i = 0; i < PRIME_BASES.size(); ++i) {
      // X < k_first*2^n + 1, so it fits the run's limb count; Y = 2^squarings.
      mpz_srcptr x = powers.bases[i].x;
      std::memcpy(base(i), mpz_limbs_read(x), mpz_size(x) * sizeof(mp_limb_t));
      squarings_[i] = static_cast<uint32_t>(mpz_sizeinbase(powers.bases[i].y, 2) - 1);
    }
  }

  bool residue_equal(unsigned a, unsigned b) { return squarer_.exact().equal(residue(a), residue(b)); }
  mp_limb_t residue_word(unsigned a) { return residue(a)[0]; }
  void export_residue(unsigned a, mpz_ptr plain) {
    squarer_.exact().from_montgomery(scratch(), residue(a));
    mpz_import(plain, limbs_, -1, sizeof(mp_limb_t), 0, 0, scratch());
  }

 private:
  friend class ScreenedForm<FftForm>;

  mp_limb_t* residue(unsigned a) { return storage_.data() + a * limbs_; }
  mp_limb_t* base(std::size_t i) { return storage_.data() + (MAX_BASE + 1 + i) * limbs_; }
  mp_limb_t* fermat() { return base(PRIME_BASES.size()); }
  mp_limb_t* scratch() { return base(PRIME_BASES.size() + 1); }
  mp_limb_t* modulus() { return base(PRIME_BASES.size() + 2); }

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

  // 2^(k 2^n) = 2^(N-1), compared with 1 (R mod N).
  uint32_t base_two_tests(const uint64_t* ks, unsigned /*count: always 1*/) {
    set_modulus(ks[0]);
    mp_limb_t* x = fermat();
    power_of_two(x, ks[0]);
    chain_.square(squarer_, x, n_, &poll);
    squarer_.exact().one(scratch());
    return squarer_.exact().equal(x, scratch()) ? 1 : 0;
  }

  // A[q] = X^(2^squarings) for the prime bases, each its own checked chain; the composite bases
  // exactly, in COMPOSITE_BASES' order (each finds its operands made).
  void compute_screen_residues(unsigned /*slot: always 0*/) {
    MontgomeryMpn& exact = squarer_.exact();
    for (std::size_t i = 0; i < PRIME_BASES.size(); ++i) {
      mp_limb_t* a = residue(PRIME_BASES[i]);
      exact.to_montgomery(a, base(i));
      chain_.square(squarer_, a, squarings_[i], &poll);
    }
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
  std::array<uint32_t, PRIME_BASES.size()> squarings_{};
  // Residues 0..12 (0 unused), the five X, the base-2 result, one scratch value and N.
  std::vector<mp_limb_t> storage_;
};

}  // namespace

uint64_t fft_form_memory_bytes(uint32_t n) {
  // The most limbs of a run at n (k up to 2^64 - 1) the form takes; none where even k = 1 is past
  // its longest length.
  if (n < SPECIAL_FORM_N_MIN || (uint64_t{n} + 1 + 63) / 64 > FFT_LIMBS_MAX) return 0;
  const std::size_t limbs = std::min<std::size_t>(std::size_t{n / 64} + 2, FFT_LIMBS_MAX);
  // The squarer (with the mpn arithmetic beside it), the chain's check and the form's values.
  const uint64_t values = (CheckedChain::VALUES + MAX_BASE + 1 + PRIME_BASES.size() + 3) * limbs;
  return fft_squarer_bytes(limbs) + 8 * values + sizeof(FftForm);
}

std::unique_ptr<MontgomeryForm> make_fft_form(const FormChoice& choice, const SearchRange& range,
                                              const BasePowers& powers) {
  return std::make_unique<FftForm>(range.n, choice.limbs, powers, form_name(choice));
}

}  // namespace dorvik
