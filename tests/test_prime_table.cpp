// The sieving prime table: its primes and sieve line, the first offsets, and the sieve of
// Eratosthenes with its side-by-side powers against trial division and GMP.
#include <gmp.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <random>
#include <vector>

#include "divisibility.hpp"
#include "process_runner.hpp"
#include "run.hpp"
#include "search_model.hpp"
#include "sieve.hpp"

using namespace dorvik;
using dorvik_test::candidate_mod;
using dorvik_test::name_of;
using dorvik_test::two_power_mod;

namespace {

class PrimeTable : public ::testing::TestWithParam<Algorithms> {};

TEST_P(PrimeTable, HoldsTheFirstOddPrimesAndPrintsNothing) {
  SievePrimeTable table;
  dorvik_test::TempDir dir;
  const std::string printed =
      dorvik_test::capture_stdout(dir.path(), [&] { build_sieve_primes({3, 3, 2}, table, GetParam()); });
  EXPECT_EQ(printed, "");
  const std::vector<uint32_t>& primes = dorvik_test::odd_primes();
  ASSERT_EQ(table.size(), primes.size());
  for (std::size_t i = 0; i < table.size(); ++i) ASSERT_EQ(table[i].prime, primes[i]) << "entry " << i;
  EXPECT_EQ(table.back().prime, SIEVE_PRIME_MAX);
}

INSTANTIATE_TEST_SUITE_P(Arithmetics, PrimeTable, ::testing::Values(Algorithms::fast, Algorithms::reference),
                         [](const ::testing::TestParamInfo<Algorithms>& info) { return name_of(info.param); });

struct OffsetCase {
  uint32_t p;
  uint64_t k_first;
  uint32_t n;
  uint32_t offset;
};

void PrintTo(const OffsetCase& c, std::ostream* os) { *os << "p " << c.p << " k_first " << c.k_first << " n " << c.n; }

class FirstOffset : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(FirstOffset, NamesTheFirstHitOrTheOneAfterASelfHit) {
  const OffsetCase& c = GetParam();
  EXPECT_EQ(first_offset(c.p, c.k_first, c.n), c.offset) << "p " << c.p;
  EXPECT_EQ(candidate_mod(c.k_first + 2 * uint64_t{c.offset}, c.n, c.p), 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, FirstOffset,
    ::testing::Values(OffsetCase{3, 3, 2, 1},      // k = 5: 21 = 3*7
                      OffsetCase{5, 3, 2, 4},      // k = 11: 45
                      OffsetCase{13, 3, 2, 13},    // 13 itself is skipped; k = 29: 117 = 9*13
                      OffsetCase{17, 3, 2, 26},    // k = 21 (85) moved on to k = 55 (221 = 13*17)
                      OffsetCase{641, 5, 7, 641},  // 641 = 5*2^7 + 1 survives
                      OffsetCase{23, 1, 4, 39},    // k = 33 (529 = 23^2) moved on to k = 79
                      OffsetCase{11, 1, 4, 6},     // below 17, never moved: k = 13, 209 = 11*19
                      OffsetCase{3, UINT64_MAX - 4, 64, 0}));

// The sieve of Eratosthenes and the side-by-side powers give the trial-division table, prime for
// prime and offset for offset, on both sides of the self-hit bounds (k_first*2^n against the
// table's primes, n = 31 against 32, k_first*2^n against 2^64) and at the extremes of n and k.
struct TableCase {
  const char* name;
  uint64_t k_first;
  uint32_t n;
};

void PrintTo(const TableCase& c, std::ostream* os) { *os << "k_first " << c.k_first << " n " << c.n; }

class EratosthenesTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(EratosthenesTable, EqualsTheTrialDivisionTable) {
  const TableCase& c = GetParam();
  const SievePrimeTable fast = eratosthenes_table(c.k_first, c.n);
  const SievePrimeTable reference = trial_division_table(c.k_first, c.n);
  ASSERT_EQ(fast.size(), reference.size());
  for (std::size_t i = 0; i < fast.size(); ++i) {
    ASSERT_EQ(fast[i].prime, reference[i].prime) << "entry " << i;
    ASSERT_EQ(fast[i].offset, reference[i].offset) << "p " << fast[i].prime;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, EratosthenesTable,
    ::testing::Values(TableCase{"ThirteenSkipsItself", 3, 2}, TableCase{"SeventeenSkipsItself", 1, 4},
                      TableCase{"F5Factor", 5, 7}, TableCase{"SelfHitsFromTwoToTheTwenty", 1, 20},
                      TableCase{"SelfHitsOfTheLargestPrimesOnly", 1, 21},
                      TableCase{"SelfHitsEndAtTwentyTwo", 1, 22}, TableCase{"LastSelfHitN", 1, 31},
                      TableCase{"NoSelfHitFromThirtyTwo", 1, 32},
                      TableCase{"ProductJustBelowTwoToThe64", (1ULL << 33) - 1, 31},
                      TableCase{"ProductAboveTwoToThe64", 1ULL << 33 | 1, 31},
                      TableCase{"LargestK", UINT64_MAX, 64}, TableCase{"LargeN", 123456789, 1000},
                      TableCase{"LargestN", 3, UINT32_MAX}, TableCase{"LargestNMinusOne", UINT64_MAX - 2, UINT32_MAX - 1}),
    [](const ::testing::TestParamInfo<TableCase>& info) { return std::string(info.param.name); });

// 2^(-n) mod p from GMP: the inverse of 2^n.
uint32_t gmp_inverse_power(uint32_t p, uint32_t n) {
  mpz_t modulus, power;
  mpz_init_set_ui(modulus, p);
  mpz_init_set_ui(power, 2);
  mpz_powm_ui(power, power, n, modulus);
  mpz_invert(power, power, modulus);
  const auto result = static_cast<uint32_t>(mpz_get_ui(power));
  mpz_clear(modulus);
  mpz_clear(power);
  return result;
}

// The quotient estimate of inverse_powers_of_two is exact for p^2 < 2^52: the largest primes below
// 2^26, where its squares come closest to 2^52, the largest table primes and the smallest primes,
// for n at the bit lengths' edges and random n from a printed seed.
TEST(InversePowersOfTwo, MatchGmpUpToTheLargestPrimeBelowTwoToThe26) {
  std::vector<uint32_t> primes = {3, 5, 7, 11, 13, 17, 19, 23, 29, 31};
  mpz_t z;
  mpz_init(z);
  for (uint32_t top : {1U << 26, SIEVE_PRIME_MAX + 1, 1U << 22}) {
    for (uint32_t p = top - 1, found = 0; found < 40; p -= 2) {
      mpz_set_ui(z, p);
      if (mpz_probab_prime_p(z, 30) != 0) {
        primes.push_back(p);
        ++found;
      }
    }
  }
  mpz_clear(z);
  ASSERT_EQ(primes[10], 67108859U);  // the largest prime below 2^26
  const unsigned seed = 20261;
  std::printf("seed %u\n", seed);
  std::mt19937 random(seed);
  std::vector<uint32_t> exponents = {0, 1, 2, 3, 31, 32, 63, 64, 1000, 1U << 31, UINT32_MAX - 1, UINT32_MAX};
  for (int i = 0; i < 20; ++i) exponents.push_back(static_cast<uint32_t>(random()));
  std::vector<uint32_t> powers(primes.size());
  for (uint32_t n : exponents) {
    inverse_powers_of_two(primes.data(), powers.data(), primes.size(), n);
    for (std::size_t i = 0; i < primes.size(); ++i) {
      ASSERT_EQ(powers[i], gmp_inverse_power(primes[i], n)) << "p " << primes[i] << " n " << n;
    }
  }
}

}  // namespace
