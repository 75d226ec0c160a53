// The deep primes' first hits on both kernels against GMP, on the windows dorvik --self-test
// checks: primes just above the table, near 2^32 and 2^40 and at the top of the supported range,
// n on both sides of every bound of the chain of squarings and halvings, and k0 at its extremes;
// and the chain itself.
#include <gtest/gtest.h>

#include <primesieve.hpp>

#include <ostream>
#include <string>
#include <vector>

#include "deep_sieve.hpp"
#include "self_test.hpp"

using namespace dorvik;

namespace {

// Every exponent a chain passes through, from its start: it must end at n.
uint64_t chain_end(const InversePowerChain& chain, unsigned r) {
  uint64_t e = chain.start;
  for (const bool square : chain.squarings) e = square ? 2 * e + r : e + 1;
  return e;
}

const std::vector<uint32_t>& EXPONENTS = FIRST_HIT_EXPONENTS;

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

struct HitCase {
  FirstHitKernel kernel;
  FirstHitRegion region;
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
  // The windows dorvik --self-test checks.
  const uint64_t seed = 20261226U;
  EXPECT_EQ(first_hit_difference(c.kernel, c.region, seed), "") << "seed " << seed;
}

TEST_P(FirstHits, BelowASpanKeepsExactlyThoseHits) {
  const HitCase& c = GetParam();
  if (c.kernel == FirstHitKernel::ifma && best_first_hit_kernel() != FirstHitKernel::ifma) {
    GTEST_SKIP() << "no AVX-512 IFMA on this CPU";
  }
  const std::vector<uint64_t> primes = first_hit_primes(c.region);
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
    for (const FirstHitRegion& region : FIRST_HIT_REGIONS) cases.push_back({kernel, region});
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
