// 2^(k*2^n) mod p, the check of a struck survivor, against GMP's mpz_powm with the exponent k*2^n
// written out: n on both sides of s = v2(p - 1), where 2^n stops being below p - 1; p - 1 a power
// of two (a Fermat prime); p from the table's size to 2^62.
#include <gtest/gtest.h>

#include <gmp.h>

#include <random>
#include <string>

#include "deep_sieve.hpp"

using namespace dorvik;

namespace {

uint64_t gmp_residue(uint64_t k, uint32_t n, uint64_t p) {
  mpz_t exponent, modulus, result, two;
  mpz_inits(exponent, modulus, result, two, nullptr);
  mpz_import(exponent, 1, 1, sizeof k, 0, 0, &k);
  mpz_mul_2exp(exponent, exponent, n);
  mpz_import(modulus, 1, 1, sizeof p, 0, 0, &p);
  mpz_set_ui(two, 2);
  mpz_powm(result, two, exponent, modulus);
  uint64_t value = 0;
  mpz_export(&value, nullptr, 1, sizeof value, 0, 0, result);
  mpz_clears(exponent, modulus, result, two, nullptr);
  return value;
}

void expect_gmp_residue(uint64_t k, uint32_t n, uint64_t p) {
  EXPECT_EQ(fermat_residue_mod_prime(k, n, p), gmp_residue(k, n, p)) << "k = " << k << ", n = " << n << ", p = " << p;
}

TEST(FermatResidue, MatchesGmpAroundTheTwoAdicValuation) {
  // p - 1 = 119*2^23, 29*2^27, 9*2^43, where ord_p(2) has the odd parts 119, 29 and 9, so the
  // residue depends on the exponent's odd part; and 13*2^20 (13631489 | F18, ord_p(2) = 2^19).
  // n from s - 2 to s + 2.
  for (const uint64_t p : {uint64_t{998244353}, uint64_t{3892314113}, uint64_t{79164837199873}, uint64_t{13631489}}) {
    const auto s = static_cast<uint32_t>(__builtin_ctzll(p - 1));
    for (uint32_t n = s - 2; n <= s + 2; ++n) {
      for (const uint64_t k : {uint64_t{1}, uint64_t{3}, uint64_t{12345}, p - 1, p, p + 2, UINT64_MAX}) {
        expect_gmp_residue(k, n, p);
      }
    }
  }
}

TEST(FermatResidue, MatchesGmpForFermatPrimes) {
  // p - 1 = 2^s: the odd part is 1, and 2^n mod p - 1 is 0 from n = s on.
  for (const uint64_t p : {uint64_t{257}, uint64_t{65537}}) {
    for (uint32_t n = 2; n <= 20; ++n) {
      for (const uint64_t k : {uint64_t{1}, uint64_t{5}, uint64_t{12345}}) expect_gmp_residue(k, n, p);
    }
  }
}

TEST(FermatResidue, MatchesGmpForRandomPrimesAndExponents) {
  const unsigned seed = 20261227U;
  std::mt19937_64 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  for (int round = 0; round < 400; ++round) {
    // p from about 2^22 to 2^62.
    const int bits = 22 + round % 40;
    mpz_t prime;
    mpz_init(prime);
    const uint64_t from = (random() >> (64 - bits)) | (uint64_t{1} << (bits - 1));
    mpz_import(prime, 1, 1, sizeof from, 0, 0, &from);
    mpz_nextprime(prime, prime);
    uint64_t p = 0;
    mpz_export(&p, nullptr, 1, sizeof p, 0, 0, prime);
    mpz_clear(prime);
    const auto n = static_cast<uint32_t>(2 + random() % (round % 10 == 0 ? 20000 : 5000));
    expect_gmp_residue(random(), n, p);
  }
}

// N = p itself, prime: 2^(N-1) = 1 (mod p), so the deep sieve never removes a prime candidate.
TEST(FermatResidue, IsOneForThePrimeCandidateItself) {
  // 119*2^23 + 1, 7*2^26 + 1 and 15*2^27 + 1 are prime (checked here by GMP).
  for (const auto& [k, n] : {std::pair<uint64_t, uint32_t>{119, 23}, {7, 26}, {15, 27}}) {
    const uint64_t p = (k << n) + 1;
    mpz_t z;
    mpz_init_set_ui(z, p);
    ASSERT_GT(mpz_probab_prime_p(z, 25), 0) << p;
    mpz_clear(z);
    EXPECT_EQ(fermat_residue_mod_prime(k, n, p), 1U) << p;
  }
}

}  // namespace
