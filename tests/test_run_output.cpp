// The summary lines, the progress line and the alarm that paces it, compared whole.
#include <gtest/gtest.h>

#include <ostream>

#include <unistd.h>

#include <csignal>

#include "divisibility.hpp"
#include "process_runner.hpp"
#include "run.hpp"

using namespace dorvik;

namespace {

struct SummaryCase {
  SearchRange range;
  SearchCounters counters;
  const char* out;
};

void PrintTo(const SummaryCase& c, std::ostream* os) { *os << c.range.k_first << ".." << c.range.k_last; }

class Summary : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(Summary, PrintsFourLinesAfterANewline) {
  const SummaryCase& c = GetParam();
  dorvik_test::TempDir dir;
  EXPECT_EQ(dorvik_test::capture_stdout(dir.path(), [&] { print_summary(c.range, c.counters); }), c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Summary,
    ::testing::Values(
        SummaryCase{{5, 5, 7}, {1, 1},
                    "\n100.00% total candidates (1).\n  0.00% removed by sieve (0).\n"
                    "  0.00% removed by PRP test (0).\n100.00% tested (1).\n"},
        SummaryCase{{1, 99, 10}, {15, 15},
                    "\n100.00% total candidates (50).\n 70.00% removed by sieve (35).\n"
                    "  0.00% removed by PRP test (0).\n 30.00% tested (15).\n"},
        // Empty ranges: no candidates, every share 0.00.
        SummaryCase{{7, 5, 5}, {0, 0},
                    "\n100.00% total candidates (0).\n  0.00% removed by sieve (0).\n"
                    "  0.00% removed by PRP test (0).\n  0.00% tested (0).\n"},
        SummaryCase{{1, 0, 4}, {0, 0},
                    "\n100.00% total candidates (0).\n  0.00% removed by sieve (0).\n"
                    "  0.00% removed by PRP test (0).\n  0.00% tested (0).\n"},
        // The whole 64-bit range: 2^63 candidates.
        SummaryCase{{1, UINT64_MAX, 64}, {3ULL << 60, 1ULL << 60},
                    "\n100.00% total candidates (9223372036854775808).\n 62.50% removed by sieve (5764607523034234880).\n"
                    " 25.00% removed by PRP test (2305843009213693952).\n 12.50% tested (1152921504606846976).\n"}));

// Samples fed one after another, each with its own time; the state starts empty.
struct Sample {
  uint64_t k_now;
  double t_us;
};

struct ProgressCase {
  const char* name;
  uint64_t k_start, k_end;
  std::vector<Sample> samples;
  const char* out;
};

void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.name; }

class Progress : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(Progress, PrintsEverySampleButTheFirst) {
  const ProgressCase& c = GetParam();
  progress_state = {0, 0.0};
  dorvik_test::TempDir dir;
  const std::string out = dorvik_test::capture_stdout(dir.path(), [&] {
    for (const Sample& s : c.samples) report_progress_at(c.k_start, c.k_end, s.k_now, s.t_us);
  });
  EXPECT_EQ(out, c.out);
  EXPECT_EQ(progress_state.last_k, c.samples.back().k_now);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Progress,
    ::testing::Values(
        ProgressCase{"FirstSampleOnlyRecords", 1, 99, {{1, 5e6}}, ""},
        // 2^19 of k in 15 s, a quarter of the range.
        ProgressCase{"RateCoversTheSpanSinceTheLastSample",
                     1,
                     2097153,
                     {{1, 1e9}, {524289, 1e9 + 15e6}, {1048577, 1e9 + 45e6}},
                     "k=524289, 25.00%, 0.03 Mk/s\rk=1048577, 50.00%, 0.02 Mk/s\r"},
        // After the last block k is k_last + 2: 100 + 200/(k_last - k_first).
        ProgressCase{"PastTheEndOfANarrowRange", 5, 7, {{5, 0.0}, {9, 1e6}}, "k=9, 200.00%, 0.00 Mk/s\r"},
        ProgressCase{"SingleValueRange", 5, 5, {{5, 0.0}, {7, 2e7}}, "k=7, 100.00%, 0.00 Mk/s\r"},
        // k_last = 2^64 - 1: the k after it wraps to 1, still read as 2^64 + 1.
        ProgressCase{"WrapsPastTheLargestK",
                     18446744073709551557ULL,
                     18446744073709551615ULL,
                     {{18446744073709551557ULL, 0.0}, {1, 1.0}},
                     "k=1, 103.45%, 60.00 Mk/s\r"},
        ProgressCase{"WholeRangeWraps",
                     1,
                     18446744073709551615ULL,
                     {{1, 0.0}, {9223372036854775809ULL, 1e6}, {1, 2e6}},
                     "k=9223372036854775809, 50.00%, 9223372036854.78 Mk/s\r"
                     "k=1, 100.00%, 9223372036854.78 Mk/s\r"}),
    [](const ::testing::TestParamInfo<ProgressCase>& info) { return std::string(info.param.name); });

TEST(Alarm, HandlerSetsTheFlagForSigalrmOnly) {
  alarm_fired = 0;
  on_alarm(SIGUSR1);
  EXPECT_EQ(alarm_fired, 0);
  on_alarm(SIGALRM);
  EXPECT_EQ(alarm_fired, 1);
}

TEST(Alarm, ArmingClearsTheFlagInstallsTheHandlerAndStartsTheClock) {
  alarm_fired = 1;
  std::signal(SIGALRM, SIG_DFL);
  arm_progress_alarm();
  EXPECT_EQ(alarm_fired, 0);
  // The clock runs for the full interval.
  const unsigned left = alarm(0);
  EXPECT_GE(left, PROGRESS_INTERVAL_SECONDS - 1);
  EXPECT_LE(left, PROGRESS_INTERVAL_SECONDS);
  // With the handler installed a SIGALRM only sets the flag instead of ending the process.
  std::raise(SIGALRM);
  EXPECT_EQ(alarm_fired, 1);
  std::signal(SIGALRM, SIG_DFL);
}

TEST(MemoryGuard, RefusesTheLargestExponentsAndAcceptsAtTheEdge) {
  constexpr uint64_t machine = 24ULL << 30;  // 24 GiB
  EXPECT_FALSE(fits_in_memory(candidate_test_memory_bytes(4294967295U, Arithmetic::fast), machine));
  EXPECT_FALSE(fits_in_memory(candidate_test_memory_bytes(4000000000U, Arithmetic::fast), machine));
  EXPECT_TRUE(fits_in_memory(candidate_test_memory_bytes(100000, Arithmetic::fast), machine));
  // The need grows with n, so the largest n that fits is one search away; one more does not fit.
  uint32_t low = 2, high = UINT32_MAX;
  while (high - low > 1) {
    const uint32_t mid = low + (high - low) / 2;
    (fits_in_memory(candidate_test_memory_bytes(mid, Arithmetic::fast), machine) ? low : high) = mid;
  }
  EXPECT_TRUE(fits_in_memory(candidate_test_memory_bytes(low, Arithmetic::fast), machine));
  EXPECT_FALSE(fits_in_memory(candidate_test_memory_bytes(low + 1, Arithmetic::fast), machine));
  EXPECT_LE(candidate_test_memory_bytes(low, Arithmetic::fast), machine);
  EXPECT_GT(candidate_test_memory_bytes(low + 1, Arithmetic::fast), machine);
  // Over 33 n bits for the integers alone, and no more than the exponentiation adds on top.
  EXPECT_GT(candidate_test_memory_bytes(low, Arithmetic::fast), uint64_t{low} * 33 / 8);
}

}  // namespace
