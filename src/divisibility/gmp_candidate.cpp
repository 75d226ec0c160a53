// The candidate test on GMP's mpz layer: the run's integers, allocated once, the base-2 Fermat
// test, the residues a^(2^n) mod N and the pair screen.
#include <algorithm>

#include "arithmetic.hpp"
#include "divisibility.hpp"

namespace dorvik {

namespace {

// The slot of CandidateContext::work that holds A[a].
constexpr unsigned slot_of(unsigned a) { return a - 2; }
// K lives in A5's slot until A5 is made, the base-2 result in A3's until A3 is.
constexpr unsigned K_SLOT = slot_of(5);
constexpr unsigned FERMAT_SLOT = slot_of(3);

// Bits of the integers: N and each X hold up to n + 64 bits; a product of two residues before
// reduction up to twice that. One limb more keeps GMP from growing them.
uint64_t modulus_bits(uint32_t n) { return uint64_t{n} + 64 + mp_bits_per_limb; }
uint64_t exponent_bits(uint32_t n) { return uint64_t{n} + mp_bits_per_limb; }
uint64_t product_bits(uint32_t n) { return 2 * uint64_t{n} + 128 + mp_bits_per_limb; }

}  // namespace

uint64_t candidate_test_memory_bytes(uint32_t n) {
  // N, the five X and the exponent of 11 at modulus size; the other four exponents; the residues
  // A2 .. A12.
  const uint64_t run_integers = 7 * modulus_bits(n) + 4 * exponent_bits(n) + (MAX_BASE - 1) * product_bits(n);
  // compute_base_power's least modulus and its square of up to twice its size.
  const uint64_t base_power_temporaries = 3 * modulus_bits(n);
  // mpz_powm's sliding window keeps up to 2^9 powers of the base at modulus size for exponents of
  // over 28161 bits, with a few more residues of scratch: 522 moduli were measured at n = 10^5.
  // The Montgomery forms need far less where the figure matters (13 residues, the five X, a
  // double-length product and a division's numerator and quotient: under 32 moduli; the lane
  // forms 36 values, of their widest size up to 60 digits, 135 KiB on eight lanes, and of the
  // run's D digits beyond, 2.25 KiB a digit where this figure gives over 3 KiB), so the one
  // figure serves both builds.
  const uint64_t workspace = 528 * modulus_bits(n);
  // The transform form, where it can be chosen, under the same figure: its squarer's tables and
  // work (288 bytes per row of its length M, 1.8D <= M < 3D) and its residues come to 23.5 to
  // 28.5 bytes per bit of n, under half of GMP's; the larger of the two is the run's.
  // The floating-point transform form (CPUs without IFMA) takes about 5 bytes per bit of n.
  return std::max({(run_integers + base_power_temporaries + workspace) / 8, transform_form_memory_bytes(n),
                   fft_form_memory_bytes(n)});
}

void prepare_base_powers(const SearchRange& range, BasePowers& powers) {
  const uint32_t n = range.n;
  powers.n = n;
  for (std::size_t i = 0; i < PRIME_BASES.size(); ++i) {
    BasePower& base = powers.bases[i];
    base.x.reserve(modulus_bits(n));
    // Y = 2^(n-h+1) needs at most n + 1 bits; that of 11 is given modulus size like X.
    base.y.reserve(PRIME_BASES[i] == 11 ? modulus_bits(n) : exponent_bits(n));
    compute_base_power(range.k_first, n, PRIME_BASES[i], base.x, base.y);
  }
}

void prepare_candidate_test(const BasePowers& powers, CandidateContext& context) {
  const uint32_t n = powers.n;
  context.powers = &powers;
  context.n = n;
  context.modulus.reserve(modulus_bits(n));
  for (BigInt& slot : context.work) slot.reserve(product_bits(n));

  ResidueTable& table = context.residues;
  table.a[1] = context.one;
  for (unsigned a = 2; a <= MAX_BASE; ++a) table.a[a] = context.work[slot_of(a)];
}

bool compute_candidate_residues(CandidateContext& context, uint64_t k) {
  mpz_ptr big_k = context.work[K_SLOT];
  mpz_ptr modulus = context.modulus;
  mpz_set_u64(big_k, k);
  mpz_mul_2exp(modulus, big_k, context.n);
  mpz_add_ui(modulus, modulus, 1);

  ResidueTable& r = context.residues;
  const auto& bases = context.powers->bases;
  // A2 = 2^(2^n); then A2^k = 2^(k*2^n) = 2^(N-1), Fermat's test to base 2.
  mpz_powm(r.a[2], bases[0].x, bases[0].y, modulus);
  mpz_ptr fermat = context.work[FERMAT_SLOT];
  mpz_powm(fermat, r.a[2], big_k, modulus);
  if (mpz_cmp_ui(fermat, 1) != 0) return false;

  // K and the base-2 result are dead from here on, so their slots take A5 and A3.
  for (std::size_t i = 1; i < PRIME_BASES.size(); ++i) {
    mpz_powm(r.a[PRIME_BASES[i]], bases[i].x, bases[i].y, modulus);
  }
  // The composite bases cost one product each.
  for (const CompositeBase& base : COMPOSITE_BASES) {
    mpz_mul(r.a[base.a], r.a[base.u], r.a[base.v]);
    mpz_mod(r.a[base.a], r.a[base.a], modulus);
  }
  return true;
}

bool test_candidate(CandidateContext& context, uint64_t k) {
  if (!compute_candidate_residues(context, k)) return false;
  const ResidueTable& r = context.residues;
  walk_pair_table([&](unsigned a, unsigned b) { return mpz_cmp(r.a[a], r.a[b]) == 0; },
                  [&](unsigned a, unsigned b) { confirm_factor(k, context.n, a, b); });
  return true;
}

}  // namespace dorvik
