// The model that picks a run's depth, on costs given here rather than timed: the tests it expects to
// avoid, the table alone for short runs and cheap tests, deeper for dearer tests, and the pick the
// best of the depths it weighs.
#include <gtest/gtest.h>

#include <cmath>

#include "deep_sieve.hpp"

using namespace dorvik;

namespace {

// Costs of the order this machine times: a deep prime 2 to 6 ns from 2^24 to 2^42.
DeepCosts costs_with_test(double test_ns) {
  DeepCosts costs;
  costs.test_ns = test_ns;
  costs.prime_bits = {24, 30, 36, 42};
  costs.prime_ns = {2.0, 2.6, 4.0, 6.0};
  costs.fermat_ns = 250;
  costs.table_block_ns = 300000;
  return costs;
}

constexpr uint64_t TEN_MILLION = 10000000;

TEST(DepthModel, AvoidsMertensShareOfTheSurvivors) {
  // 2 e^(-gamma)/ln(2699461) of the odd k survive the table; 1 - ln(2699461)/ln(P) of those have
  // a prime factor in (2699461, P].
  const double survivors = 2 * 0.5614594835668851 / std::log(2699461.0) * TEN_MILLION;
  for (const int bits : {24, 32, 40}) {
    const DepthEstimate estimate = estimate_depth(costs_with_test(1e5), TEN_MILLION, uint64_t{1} << bits);
    EXPECT_NEAR(estimate.tests_avoided, survivors * (1 - std::log(2699461.0) / (bits * std::log(2.0))), 1) << bits;
    EXPECT_NEAR(estimate.tests_ns, survivors * 1e5, 1e3);
  }
  EXPECT_EQ(estimate_depth(costs_with_test(1e5), TEN_MILLION, SIEVE_PRIME_MAX).tests_avoided, 0);
}

TEST(DepthModel, KeepsTheTableAloneForShortRunsAndCheapTests) {
  EXPECT_EQ(best_sieve_depth(costs_with_test(1e5), 1000), 0U) << "76 tests of 0.1 ms";
  EXPECT_EQ(best_sieve_depth(costs_with_test(300), uint64_t{1} << 36), 0U)
      << "tests as cheap as the Fermat check of a struck survivor";
  EXPECT_EQ(best_sieve_depth(costs_with_test(0), TEN_MILLION), 0U) << "no test timed";
}

TEST(DepthModel, GoesDeeperForDearerTestsAndLongerRuns) {
  const uint64_t at_tenth_ms = best_sieve_depth(costs_with_test(1e5), TEN_MILLION);
  const uint64_t at_ms = best_sieve_depth(costs_with_test(1e6), TEN_MILLION);
  const uint64_t short_run = best_sieve_depth(costs_with_test(1e5), TEN_MILLION / 20);
  EXPECT_GT(at_tenth_ms, SIEVE_PRIME_MAX);
  EXPECT_GT(at_ms, at_tenth_ms);
  EXPECT_LT(short_run, at_tenth_ms);
  EXPECT_LE(at_ms, SIEVE_DEPTH_MAX);
}

TEST(DepthModel, PicksTheBestOfTheDepthsItWeighs) {
  for (const double test_ns : {2e4, 1e5, 1e6, 1e7}) {
    const DeepCosts costs = costs_with_test(test_ns);
    const uint64_t pick = best_sieve_depth(costs, TEN_MILLION);
    ASSERT_GT(pick, 0U) << test_ns;
    const double saved = estimate_depth(costs, TEN_MILLION, pick).saved_ns;
    for (double x = 21.5; x <= 50; x += 0.25) {
      EXPECT_GE(saved, estimate_depth(costs, TEN_MILLION, static_cast<uint64_t>(std::exp2(x))).saved_ns)
          << "test " << test_ns << " ns, depth 2^" << x << " against the pick " << pick;
    }
  }
}

}  // namespace
