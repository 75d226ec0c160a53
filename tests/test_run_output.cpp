// The summary lines and the progress line, compared whole, and the memory guard's estimate.
#include <gtest/gtest.h>

#include <ostream>

#include <gmp.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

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
        // After the last block k is k_last + 2; the line shows k_last and 100.00%, never past them,
        // with the rate over the span searched.
        ProgressCase{"PastTheEndOfANarrowRange", 5, 7, {{5, 0.0}, {9, 1e6}}, "k=7, 100.00%, 0.00 Mk/s\r"},
        // Two blocks and one value: the line inside the range is as before, the one after it ends.
        ProgressCase{"InsideTheRangeThenPastItsEnd",
                     1,
                     1048577,
                     {{1, 0.0}, {524289, 1e6}, {1048579, 2e6}},
                     "k=524289, 50.00%, 0.52 Mk/s\rk=1048577, 100.00%, 0.52 Mk/s\r"},
        ProgressCase{"SingleValueRange", 5, 5, {{5, 0.0}, {7, 2e7}}, "k=5, 100.00%, 0.00 Mk/s\r"},
        // k_last = 2^64 - 1: the k after it wraps to 1, read as the end of the range.
        ProgressCase{"WrapsPastTheLargestK",
                     18446744073709551557ULL,
                     18446744073709551615ULL,
                     {{18446744073709551557ULL, 0.0}, {1, 1.0}},
                     "k=18446744073709551615, 100.00%, 60.00 Mk/s\r"},
        ProgressCase{"WholeRangeWraps",
                     1,
                     18446744073709551615ULL,
                     {{1, 0.0}, {9223372036854775809ULL, 1e6}, {1, 2e6}},
                     "k=9223372036854775809, 50.00%, 9223372036854.78 Mk/s\r"
                     "k=18446744073709551615, 100.00%, 9223372036854.78 Mk/s\r"}),
    [](const ::testing::TestParamInfo<ProgressCase>& info) { return std::string(info.param.name); });

// GMP's allocations counted as they happen: the independent figure the memory guard's estimate
// must cover.
struct AllocationCount {
  static inline std::size_t current = 0;
  static inline std::size_t peak = 0;
  static void* allocate(std::size_t bytes) {
    current += bytes;
    peak = std::max(peak, current);
    return std::malloc(bytes);
  }
  static void* reallocate(void* block, std::size_t old_bytes, std::size_t new_bytes) {
    current += new_bytes - old_bytes;
    peak = std::max(peak, current);
    return std::realloc(block, new_bytes);
  }
  static void release(void* block, std::size_t bytes) {
    current -= bytes;
    std::free(block);
  }
};

// Every integer a run holds at once, with mpz_powm's sliding-window workspace at an exponent
// long enough for its widest window, stays within the figure the guard compares with the
// machine's memory, for both arithmetics; and the figure is not so loose that it would refuse
// runs that fit by far.
TEST(MemoryGuard, EstimateCoversWhatARunAllocates) {
  // From 28161 exponent bits on mpz_powm keeps its widest window of powers; Y = 2^(n - h + 1)
  // has about n bits. Every exponentiation of a candidate allocates the same workspace and frees
  // it, so the base-2 test of one composite reaches the run's peak.
  constexpr uint32_t n = 30000;
  const SearchRange range{3, 3, n};
  void* (*saved_allocate)(std::size_t);
  void* (*saved_reallocate)(void*, std::size_t, std::size_t);
  void (*saved_release)(void*, std::size_t);
  mp_get_memory_functions(&saved_allocate, &saved_reallocate, &saved_release);
  std::size_t peak[2] = {};
  for (const Algorithms algorithms : {Algorithms::reference, Algorithms::fast}) {
    AllocationCount::current = AllocationCount::peak = 0;
    mp_set_memory_functions(AllocationCount::allocate, AllocationCount::reallocate, AllocationCount::release);
    {
      auto powers = std::make_unique<BasePowers>();
      prepare_base_powers(range, *powers);
      const auto tester = make_candidate_tester(range, *powers, algorithms);
      dorvik_test::TempDir dir;
      dorvik_test::capture_stdout(dir.path(), [&] {
        tester->test(range.k_first);
        tester->flush();
      });
    }
    mp_set_memory_functions(saved_allocate, saved_reallocate, saved_release);
    peak[algorithms == Algorithms::fast] = AllocationCount::peak;
  }
  const uint64_t estimate = candidate_test_memory_bytes(n);
  EXPECT_LE(peak[0], estimate) << "the GMP run allocates more than the guard allows for";
  EXPECT_LE(peak[1], estimate) << "the Montgomery run allocates more than the guard allows for";
  EXPECT_LE(estimate, 4 * std::max(peak[0], peak[1])) << "the estimate is far above what a run needs";
}

}  // namespace
