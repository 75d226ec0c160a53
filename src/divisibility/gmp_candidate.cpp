// The candidate test on GMP's mpz layer: the run's integers, allocated once, the base-2 Fermat
// test, the residues a^(2^n) mod N and the pair screen.
#include <algorithm>

#include "arithmetic.hpp"
#include "divisibility.hpp"

namespace dorvik {

namespace {

// Slots of CandidateContext::work.
enum WorkSlot : unsigned { K_AND_A5, A2, R_AND_A3, A4, A6, A7, A8, A9, A10, A11, A12 };

// Bits of the integers: N and each X hold up to n + 64 bits; a product of two residues before
// reduction up to twice that. One limb more keeps GMP from growing them.
uint64_t modulus_bits(uint32_t n) { return uint64_t{n} + 64 + mp_bits_per_limb; }
uint64_t exponent_bits(uint32_t n) { return uint64_t{n} + mp_bits_per_limb; }
uint64_t product_bits(uint32_t n) { return 2 * uint64_t{n} + 128 + mp_bits_per_limb; }

}  // namespace

uint64_t candidate_test_memory_bytes(uint32_t n) {
  // N, the five X and the exponent of 11 at modulus size; the other four exponents; eleven residues.
  const uint64_t run_integers = 7 * modulus_bits(n) + 4 * exponent_bits(n) + 11 * product_bits(n);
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
  // work (288 bytes per row of its length M, 2D <= M < 4D) and its residues come to 21 to 27
  // bytes per bit of n, under half of GMP's; the larger of the two is the run's.
  return std::max<uint64_t>((run_integers + base_power_temporaries + workspace) / 8, transform_form_memory_bytes(n));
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
  table.a[2] = context.work[A2];
  table.a[3] = context.work[R_AND_A3];
  table.a[4] = context.work[A4];
  table.a[5] = context.work[K_AND_A5];
  table.a[6] = context.work[A6];
  table.a[7] = context.work[A7];
  table.a[8] = context.work[A8];
  table.a[9] = context.work[A9];
  table.a[10] = context.work[A10];
  table.a[11] = context.work[A11];
  table.a[12] = context.work[A12];
}

bool compute_candidate_residues(CandidateContext& context, uint64_t k) {
  mpz_ptr big_k = context.work[K_AND_A5];
  mpz_ptr modulus = context.modulus;
  mpz_set_u64(big_k, k);
  mpz_mul_2exp(modulus, big_k, context.n);
  mpz_add_ui(modulus, modulus, 1);

  ResidueTable& r = context.residues;
  const auto& bases = context.powers->bases;
  // A2 = 2^(2^n); then A2^k = 2^(k*2^n) = 2^(N-1), Fermat's test to base 2.
  mpz_powm(r.a[2], bases[0].x, bases[0].y, modulus);
  mpz_ptr fermat = context.work[R_AND_A3];
  mpz_powm(fermat, r.a[2], big_k, modulus);
  if (mpz_cmp_ui(fermat, 1) != 0) return false;

  // K is dead from here on, so its slot takes A5.
  mpz_powm(r.a[3], bases[1].x, bases[1].y, modulus);
  mpz_powm(r.a[5], bases[2].x, bases[2].y, modulus);
  mpz_powm(r.a[7], bases[3].x, bases[3].y, modulus);
  mpz_powm(r.a[11], bases[4].x, bases[4].y, modulus);
  // (uv)^(2^n) = u^(2^n) v^(2^n): the composite bases cost one product each.
  const auto product = [&](unsigned to, unsigned u, unsigned v) {
    mpz_mul(r.a[to], r.a[u], r.a[v]);
    mpz_mod(r.a[to], r.a[to], modulus);
  };
  product(4, 2, 2);
  product(6, 3, 2);
  product(8, 4, 2);
  product(9, 3, 3);
  product(10, 5, 2);
  product(12, 4, 3);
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
