// The deep primes' first hits on both kernels against GMP, for primes just above the table, near
// 2^32 and 2^40 and at the top of the supported range, for n on both sides of every bound of the
// chain of squarings and halvings, and k0 at its extremes; and the chain itself.
#include <gtest/gtest.h>

#include <gmp.h>
#include <primesieve.hpp>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "deep_sieve.hpp"

using namespace dorvik;

namespace {

// Every exponent a chain passes through, from its start: it must end at n.
uint64_t chain_end(const InversePowerChain& chain, unsigned r) {
  uint64_t e = chain.start;
  for (const bool square : chain.squarings) e = square ? 2 * e + r : e + 1;
  return e;
}

// n on both sides of each bound: the start at most 2r (104 and 128), one reduction or two (52,
// 64), no step at all (n <= 2r), and large n.
const std::vector<uint32_t> EXPONENTS = {2,   3,   51,   52,   53,   63,   64,      65,         103,       104,
                                         105, 127, 128,  129,  130,  1000, 3000, 5000, 1048577, 4294967295U};

TEST(InversePowerChain, StartsAtMostTwoRAndEndsAtN) {
  for (const unsigned r : {52U, 64U}) {
    for (const uint32_t n : EXPONENTS) {
      const InversePowerChain chain = make_inverse_power_chain(n, r);
      EXPECT_LE(chain.start, 2 * r) << "n = " << n << ", r = " << r;
      EXPECT_EQ(chain_end(chain, r), n) << "n = " << n << ", r = " << r;
      if (n <= 2 * r) {
        EXPECT_TRUE(chain.squarings.empty()) << "n = " << n;
      }
    }
  }
}

struct Region {
  const char* name;
  uint64_t from;  // the primes counted from the first above this
};

// Just above the table (where k0 mod p's quotient is largest), near 2^32 and 2^40, and the last
// primes up to SIEVE_DEPTH_MAX = 2^50, where 4p <= 2^52 keeps the lanes' residues on 52 bits.
const Region REGIONS[] = {{"AboveTheTable", SIEVE_PRIME_MAX},
                          {"NearTwoToThe32", (uint64_t{1} << 32) - 200},
                          {"NearTwoToThe40", (uint64_t{1} << 40) - 200},
                          {"TopOfTheRange", SIEVE_DEPTH_MAX - 1600}};

std::vector<uint64_t> primes_of(const Region& region) {
  std::vector<uint64_t> primes;
  primesieve::generate_n_primes(40, region.from + 1, &primes);
  if (region.from + 1600 == SIEVE_DEPTH_MAX) {
    while (!primes.empty() && primes.back() > SIEVE_DEPTH_MAX) primes.pop_back();
  }
  return primes;
}

// Whether p | (k0 + 2j)*2^n + 1, with GMP's own arithmetic.
bool divides_candidate(uint64_t p, uint64_t k0, uint64_t j, uint32_t n) {
  mpz_t modulus, k, power, two, exponent;
  mpz_inits(modulus, k, power, two, exponent, nullptr);
  mpz_set_ui(modulus, p);
  mpz_set_ui(k, k0);
  mpz_add_ui(k, k, j);
  mpz_add_ui(k, k, j);
  mpz_set_ui(two, 2);
  mpz_set_ui(exponent, n);
  mpz_powm(power, two, exponent, modulus);
  mpz_mul(power, power, k);
  mpz_add_ui(power, power, 1);
  const bool divides = mpz_divisible_p(power, modulus) != 0;
  mpz_clears(modulus, k, power, two, exponent, nullptr);
  return divides;
}

struct HitCase {
  FirstHitKernel kernel;
  Region region;
};

void PrintTo(const HitCase& c, std::ostream* os) {
  *os << (c.kernel == FirstHitKernel::ifma ? "ifma " : "portable ") << c.region.name;
}

class FirstHits : public ::testing::TestWithParam<HitCase> {};

TEST_P(FirstHits, AreTheLeastKDividedAgainstGmp) {
  const HitCase& c = GetParam();
  if (c.kernel == FirstHitKernel::ifma && best_first_hit_kernel() != FirstHitKernel::ifma) {
    GTEST_SKIP() << "no AVX-512 IFMA on this CPU";
  }
  const std::vector<uint64_t> primes = primes_of(c.region);
  ASSERT_GE(primes.size(), 30U);
  const unsigned seed = 20261226U;
  std::mt19937_64 random(seed);
  for (const uint32_t n : EXPONENTS) {
    const FirstHitPlan plan = make_first_hit_plan(n, c.kernel);
    // k0 = 0 and 2^64 - 1 end the quotient's range; p - 1 and p + 1 sit beside a multiple of p.
    std::vector<uint64_t> starts = {0, 1, UINT64_MAX, primes[0] - 1, primes[0] + 1, primes[0] * 1000003};
    for (int i = 0; i < 4; ++i) starts.push_back(random());
    for (const uint64_t k0 : starts) {
      std::vector<uint64_t> offsets(primes.size());
      first_hits(plan, k0, primes.data(), primes.size(), offsets.data());
      for (std::size_t i = 0; i < primes.size(); ++i) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ": p = " + std::to_string(primes[i]) + ", k0 = " +
                     std::to_string(k0) + ", n = " + std::to_string(n));
        // The hits are one class modulo p, so the one below p is the least.
        EXPECT_LT(offsets[i], primes[i]);
        EXPECT_TRUE(divides_candidate(primes[i], k0, offsets[i], n)) << "offset " << offsets[i];
      }
    }
  }
}

TEST_P(FirstHits, BelowASpanKeepsExactlyThoseHits) {
  const HitCase& c = GetParam();
  if (c.kernel == FirstHitKernel::ifma && best_first_hit_kernel() != FirstHitKernel::ifma) {
    GTEST_SKIP() << "no AVX-512 IFMA on this CPU";
  }
  const std::vector<uint64_t> primes = primes_of(c.region);
  const FirstHitPlan plan = make_first_hit_plan(1000, c.kernel);
  const uint64_t k0 = 100000000001ULL;
  std::vector<uint64_t> offsets(primes.size());
  first_hits(plan, k0, primes.data(), primes.size(), offsets.data());
  // Spans at a hit and one past it, so that the hit is left out and then kept.
  for (const std::size_t at : {std::size_t{0}, primes.size() / 2, primes.size() - 1}) {
    for (const uint64_t span : {offsets[at], offsets[at] + 1}) {
      std::vector<uint64_t> expected_primes, expected_offsets;
      for (std::size_t i = 0; i < primes.size(); ++i) {
        if (offsets[i] < span) {
          expected_primes.push_back(primes[i]);
          expected_offsets.push_back(offsets[i]);
        }
      }
      std::vector<uint64_t> hit_primes(primes.size()), hit_offsets(primes.size());
      const std::size_t hits =
          first_hits_below(plan, k0, span, primes.data(), primes.size(), hit_primes.data(), hit_offsets.data());
      hit_primes.resize(hits);
      hit_offsets.resize(hits);
      EXPECT_EQ(hit_primes, expected_primes) << "span " << span;
      EXPECT_EQ(hit_offsets, expected_offsets) << "span " << span;
    }
  }
}

std::vector<HitCase> hit_cases() {
  std::vector<HitCase> cases;
  for (const FirstHitKernel kernel : {FirstHitKernel::portable, FirstHitKernel::ifma}) {
    for (const Region& region : REGIONS) cases.push_back({kernel, region});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Kernels, FirstHits, ::testing::ValuesIn(hit_cases()),
                         [](const ::testing::TestParamInfo<HitCase>& info) {
                           return std::string(info.param.kernel == FirstHitKernel::ifma ? "Ifma" : "Portable") +
                                  info.param.region.name;
                         });

// Batches whose length is no multiple of the lanes: the last vector's unused lanes keep nothing.
TEST(FirstHits, ShortBatchesAgreeOnBothKernels) {
  if (best_first_hit_kernel() != FirstHitKernel::ifma) GTEST_SKIP() << "no AVX-512 IFMA on this CPU";
  std::vector<uint64_t> primes;
  primesieve::generate_n_primes(70, uint64_t{1} << 36, &primes);
  for (std::size_t count = 0; count <= primes.size(); ++count) {
    std::vector<uint64_t> portable(count + 1, 7), ifma(count + 1, 7);
    first_hits(make_first_hit_plan(3000, FirstHitKernel::portable), 12345, primes.data(), count, portable.data());
    first_hits(make_first_hit_plan(3000, FirstHitKernel::ifma), 12345, primes.data(), count, ifma.data());
    EXPECT_EQ(ifma, portable) << count << " primes";
    std::vector<uint64_t> hit_primes(count + 1, 7), hit_offsets(count + 1, 7);
    const std::size_t hits = first_hits_below(make_first_hit_plan(3000, FirstHitKernel::ifma), 12345, UINT64_MAX,
                                              primes.data(), count, hit_primes.data(), hit_offsets.data());
    EXPECT_EQ(hits, count);
    EXPECT_EQ(hit_offsets.back(), 7U) << "written past the hits of " << count << " primes";
  }
}

}  // namespace
