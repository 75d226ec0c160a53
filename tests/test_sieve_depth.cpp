// The model that picks a run's depth, on costs given here rather than timed: the tests it expects to
// avoid, the table alone for short runs and cheap tests, deeper for dearer tests, the pick the best
// of the depths it weighs within its share of the tests, and a disturbed timing of the test (one
// sample far too slow, or every sample too slow under a sound ceiling) never taking it deeper.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "deep_sieve.hpp"

using namespace dorvik;

namespace {

// Costs of the order this machine times: a deep prime 2 to 6 ns from 2^24 to 2^42.
DeepCosts costs_with_test(double test_ns) {
  DeepCosts costs;
  costs.test_samples_ns = {test_ns};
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

// The deep costs are timed only for runs whose tests take four seconds or more: n = 200 over
// 5 000 000 k (tests of 1.3 us) is timed for nothing, n = 1000 over 20 000 000 (70 us) is timed.
TEST(DepthModel, TimesTheDeepCostsOnlyForRunsOfSecondsOfTests) {
  const double survivors_per_bit = 2 * 0.5614594835668851 / std::log(2699461.0);
  const auto bits_for_seconds = [&](double seconds, double test_ns) {
    return static_cast<uint64_t>(seconds * 1e9 / (survivors_per_bit * test_ns));
  };
  EXPECT_FALSE(worth_timing_deep_costs(1300, 2500000));
  EXPECT_TRUE(worth_timing_deep_costs(7e4, TEN_MILLION));
  EXPECT_FALSE(worth_timing_deep_costs(1e5, bits_for_seconds(3.99, 1e5)));
  EXPECT_TRUE(worth_timing_deep_costs(1e5, bits_for_seconds(4.01, 1e5)));
  EXPECT_FALSE(worth_timing_deep_costs(0, TEN_MILLION)) << "no test timed";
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

// The deepest depth the model weighs whose estimate is the most saved, with no share of the tests
// as a limit: what the pick would be without DEEP_COST_SHARE_MAX.
uint64_t best_without_the_share(const DeepCosts& costs, uint64_t bits) {
  uint64_t best = 0;
  double best_saved = 0;
  for (double x = 21.5; x <= 50; x += 0.25) {
    const auto depth = static_cast<uint64_t>(std::exp2(x));
    const double saved = estimate_depth(costs, bits, depth).saved_ns;
    if (depth > SIEVE_PRIME_MAX && saved > best_saved) {
      best_saved = saved;
      best = depth;
    }
  }
  return best;
}

TEST(DepthModel, KeepsThePickWithinItsShareOfTheTests) {
  // A Fermat check of a struck survivor three quarters as dear as the test it saves: every depth
  // still saves, more the deeper, and the checks alone soon cost more than the share.
  for (const double test_ns : {1e5, 1e6}) {
    DeepCosts costs = costs_with_test(test_ns);
    costs.fermat_ns = 0.75 * test_ns;
    const uint64_t pick = best_sieve_depth(costs, TEN_MILLION);
    const DepthEstimate at_pick = estimate_depth(costs, TEN_MILLION, pick);
    const uint64_t unlimited = best_without_the_share(costs, TEN_MILLION);
    ASSERT_GT(estimate_depth(costs, TEN_MILLION, unlimited).cost_ns, DEEP_COST_SHARE_MAX * at_pick.tests_ns)
        << "test " << test_ns << " ns: the row must put the best depth past the share";
    EXPECT_GT(pick, SIEVE_PRIME_MAX) << test_ns;
    EXPECT_LE(at_pick.cost_ns, DEEP_COST_SHARE_MAX * at_pick.tests_ns) << "test " << test_ns << " ns, pick " << pick;
    // The pick is the deepest within the share: a quarter bit deeper is past it.
    const auto deeper = static_cast<uint64_t>(std::exp2(std::log2(static_cast<double>(pick)) + 0.25));
    EXPECT_GT(estimate_depth(costs, TEN_MILLION, deeper).cost_ns, DEEP_COST_SHARE_MAX * at_pick.tests_ns)
        << "test " << test_ns << " ns, pick " << pick;
  }
}

TEST(DepthModel, TakesTheLeastOfTheTestSamplesAndTheCeiling) {
  DeepCosts costs = costs_with_test(0);
  struct Row {
    std::vector<double> samples;
    double ceiling;
    double expected;
  };
  const Row rows[] = {
      {{3e4, 2e4, 5e4}, 0, 2e4},        // no ceiling: the least sample
      {{2e8, 2e4, 2.1e4}, 0, 2e4},      // a preempted first sample
      {{2e8, 3e8}, 4e4, 4e4},           // every sample disturbed, the ceiling below them
      {{2e4, 2.5e4}, 1e6, 2e4},         // a ceiling far above the samples changes nothing
      {{}, 4e4, 0},                     // no test timed: no cost, whatever the ceiling
  };
  for (const Row& row : rows) {
    costs.test_samples_ns = row.samples;
    costs.test_ceiling_ns = row.ceiling;
    EXPECT_EQ(test_cost_ns(costs), row.expected)
        << row.samples.size() << " samples from " << (row.samples.empty() ? 0 : row.samples[0]) << " ns, ceiling "
        << row.ceiling;
  }
}

// The misfire of a loaded machine: one sample of the test 10^4 times too slow among normal ones
// (a preemption, or a cold first call) leaves the pick where the undisturbed samples put it. At
// every place among the samples, for short and long runs and cheap and dear tests.
TEST(DepthModel, OneDisturbedTestSampleLeavesThePick) {
  for (const double test_ns : {2e4, 3e5, 7e6}) {
    for (const uint64_t bits : {TEN_MILLION / 100, TEN_MILLION, 100 * TEN_MILLION}) {
      DeepCosts costs = costs_with_test(test_ns);
      costs.test_samples_ns = {1.1 * test_ns, 1.03 * test_ns, test_ns, 1.2 * test_ns, 1.05 * test_ns};
      const uint64_t undisturbed = best_sieve_depth(costs, bits);
      for (std::size_t at = 0; at < costs.test_samples_ns.size(); ++at) {
        DeepCosts disturbed = costs;
        disturbed.test_samples_ns[at] = 1e4 * test_ns;
        EXPECT_EQ(best_sieve_depth(disturbed, bits), undisturbed)
            << "test " << test_ns << " ns, " << bits << " odd k, sample " << at << " 10^4 times too slow";
      }
    }
  }
}

// Every sample too slow (the whole start-up preempted): a ceiling at twice the test keeps the pick
// where a test of twice the cost would put it, not where 10^4 times would; without the ceiling the
// same samples pick deeper.
TEST(DepthModel, TheCeilingBoundsATestEverySampleOverstates) {
  for (const double test_ns : {2e4, 3e5}) {
    DeepCosts at_ceiling = costs_with_test(2 * test_ns);
    DeepCosts disturbed = costs_with_test(test_ns);
    disturbed.test_samples_ns = {1e4 * test_ns, 2e4 * test_ns, 1.5e4 * test_ns};
    const uint64_t unbounded = best_sieve_depth(disturbed, TEN_MILLION);
    disturbed.test_ceiling_ns = 2 * test_ns;
    const uint64_t bounded = best_sieve_depth(disturbed, TEN_MILLION);
    EXPECT_EQ(bounded, best_sieve_depth(at_ceiling, TEN_MILLION)) << test_ns;
    EXPECT_GT(unbounded, bounded) << test_ns;
  }
}

// The run times nothing more once not even its deep costs at their floors could pay: that must
// never leave out a run the model gives a depth at costs no lower than those floors, and the
// table holds runs of both kinds.
TEST(DepthModel, StopsTimingOnlyWhereNoDepthPays) {
  unsigned gated = 0, picked = 0;
  // Tests from 100 ns to 10 ms in steps of 5%, so that the gate's edge lies between close rows.
  for (double test_ns = 100; test_ns <= 1e7; test_ns *= 1.05) {
    for (const uint64_t bits : {uint64_t{1}, uint64_t{1000}, uint64_t{100000}, TEN_MILLION, uint64_t{1} << 36}) {
      DeepCosts costs = costs_with_test(test_ns);
      // Deep primes at their floor, checks and table blocks free: the most generous costs that a
      // machine can time.
      costs.prime_ns = {DEEP_PRIME_NS_FLOOR, DEEP_PRIME_NS_FLOOR, DEEP_PRIME_NS_FLOOR, DEEP_PRIME_NS_FLOOR};
      costs.fermat_ns = 0;
      costs.table_block_ns = 0;
      const uint64_t pick = best_sieve_depth(costs, bits);
      if (no_depth_can_pay(test_ns, bits)) {
        ++gated;
        EXPECT_EQ(pick, 0U) << "test " << test_ns << " ns, " << bits << " odd k";
      } else if (pick > 0) {
        ++picked;
      }
    }
  }
  EXPECT_GT(gated, 0U);
  EXPECT_GT(picked, 0U);
}

// A depth asked for is named far too deep only when it is so at every timing: its least cost
// is no more than the model's cost at any deep costs no lower than their floors, and the most it
// saves no less than what tests at or below the ceiling save. Over short and long runs, cheap and
// dear tests and every depth weighed.
TEST(DepthWaste, BoundsTheModelAtEveryTimingNoLowerThanTheFloors) {
  unsigned far = 0, near = 0;
  for (const double ceiling_ns : {2e3, 1e5, 1e7}) {
    for (const uint64_t bits : {uint64_t{1000}, uint64_t{500000}, TEN_MILLION, uint64_t{1} << 36}) {
      for (double x = 21.5; x <= 50; x += 0.25) {
        const auto depth = static_cast<uint64_t>(std::exp2(x));
        const DepthWaste waste = depth_waste(ceiling_ns, bits, depth);
        (waste.far_too_deep ? far : near) += 1;
        for (const double test_ns : {ceiling_ns, ceiling_ns / 36}) {
          DeepCosts timed = costs_with_test(test_ns);
          timed.test_ceiling_ns = ceiling_ns;
          const DepthEstimate estimate = estimate_depth(timed, bits, depth);
          EXPECT_LE(waste.least_cost_ns, estimate.cost_ns) << ceiling_ns << " ns, " << bits << " odd k, 2^" << x;
          EXPECT_GE(waste.most_saved_ns, estimate.tests_avoided * test_ns)
              << ceiling_ns << " ns, " << bits << " odd k, 2^" << x;
        }
      }
    }
  }
  EXPECT_GT(far, 0U);
  EXPECT_GT(near, 0U);
}

// The verdict: over FAR_TOO_DEEP_FACTOR times the tests it can save, never for the table alone.
TEST(DepthWaste, FarTooDeepPastTenTimesWhatItCanSave) {
  // 2^50 over 5 * 10^5 odd k of tests of at most 5 us: hours of deep primes against 0.1 s.
  const DepthWaste deepest = depth_waste(5e3, 500000, SIEVE_DEPTH_MAX);
  EXPECT_TRUE(deepest.far_too_deep);
  EXPECT_GT(deepest.least_cost_ns, 1e4 * 1e9);
  EXPECT_LT(deepest.most_saved_ns, 0.2e9);
  // 10^7 over 2000 odd k of tests of up to 0.5 ms: less than a millisecond against milliseconds.
  EXPECT_FALSE(depth_waste(5e5, 2000, TEN_MILLION).far_too_deep);
  EXPECT_FALSE(depth_waste(1e9, 1, SIEVE_PRIME_MAX).far_too_deep);
  EXPECT_FALSE(depth_waste(0, 1, SIEVE_PRIME_MAX).far_too_deep) << "the table alone costs nothing more";
  // The edge: the least cost does not depend on the test, the most saved grows with it.
  const uint64_t depth = uint64_t{1} << 32;
  const DepthWaste at_one_ns = depth_waste(1, 100000, depth);
  const double edge_ns = at_one_ns.least_cost_ns / (FAR_TOO_DEEP_FACTOR * at_one_ns.most_saved_ns);
  EXPECT_EQ(FAR_TOO_DEEP_FACTOR, 10);
  EXPECT_TRUE(depth_waste(0.99 * edge_ns, 100000, depth).far_too_deep) << edge_ns;
  EXPECT_FALSE(depth_waste(1.01 * edge_ns, 100000, depth).far_too_deep) << edge_ns;
}

}  // namespace
