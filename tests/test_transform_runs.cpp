// Whole runs through the transform squaring and through the few candidates' path, against
// dorvik-reference byte for byte (standard output, standard error, factors.txt). The transform's
// bound is lowered by the test overlay (dorvik-chunked with DORVIK_TEST_TRANSFORM_N_MIN), so that
// the reference, which tests every survivor on GMP's mpz layer, takes seconds: the form is the
// same at every n it takes, its length and n read at run time. The few candidates' rows run the
// shipped binary: a partly filled batch, or a range with fewer survivors than lanes, goes to the
// mpn form one survivor at a time where that costs less than the batch's lanes.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "process_runner.hpp"
#include "reference_run.hpp"

using namespace dorvik_test;

namespace {

struct TransformRun {
  const char* name;
  const char* k0;
  const char* k1;
  const char* n;
  const char* transform_from;  // DORVIK_TEST_TRANSFORM_N_MIN, or nullptr for the shipped binary
  const char* threads;
  const char* chunk_size;  // DORVIK_TEST_CHUNK_SIZE, or nullptr
  bool has_factors;        // the reference prints results lines for the range
};

void PrintTo(const TransformRun& row, std::ostream* os) { *os << row.name; }

class TransformRuns : public ::testing::TestWithParam<TransformRun> {};

TEST_P(TransformRuns, PrintWhatTheReferencePrints) {
  const TransformRun& row = GetParam();
  const std::vector<std::string> range = {row.k0, row.k1, row.n};
  std::vector<std::string> args = {"--threads", row.threads};
  args.insert(args.end(), range.begin(), range.end());
  ProcessOptions options;
  if (row.transform_from != nullptr) options.environment.push_back(std::string("DORVIK_TEST_TRANSFORM_N_MIN=") + row.transform_from);
  if (row.chunk_size != nullptr) options.environment.push_back(std::string("DORVIK_TEST_CHUNK_SIZE=") + row.chunk_size);
  expect_reference_run(row.transform_from != nullptr || row.chunk_size != nullptr ? chunked_binary() : dorvik_binary(),
                       args, options, range, row.has_factors);
}

// On a loaded machine the reference took over 15 seconds for FactorOfF3310InChunks and printed a
// progress line where the fast run printed none; the comparison leaves out such lines, and only
// them.
TEST(ReferenceComparison, LeavesOutOnlyWholeProgressLines) {
  const std::string results = "                                        \r5*2^3313+1 | 12^2^3312+7^2^3312\n";
  const std::string summary = "100.00% total candidates (2001).\n";
  EXPECT_EQ(without_progress_lines(results + "\n" + summary), results + "\n" + summary);
  EXPECT_EQ(without_progress_lines(results + "k=3727, 93.15%, 0.00 Mk/s\r\n" + summary), results + "\n" + summary);
  EXPECT_EQ(without_progress_lines("k=1, 0.00%, 12.50 Mk/s\r" + results), results);
  // Anything else stays, and so fails the comparison.
  for (const std::string& kept : {std::string("k=3727, 93.15%, 0.00 Mk/s\n"), std::string("k=3727, 93.15%\r"),
                                  std::string("k=-1, 93.15%, 0.00 Mk/s\r"), results}) {
    EXPECT_EQ(without_progress_lines(kept), kept);
  }
}

// The published factors 5*2^3313 + 1 (of F_3310) and 29*2^4727 + 1 (of F_4724) with the other
// survivors of their ranges: through the transform from its lowered bound, in batches cut by
// chunks of 1000 odd k (partly filled ones of three or more stay in the transform, one or two go
// to the mpn form: two below n = 10^5, which only a lowered bound gives the transform).
// Then the run-sized eight lanes, which hold probable primes back to screen them in full lanes:
// in chunks (a chunk's last batch of one survivor goes alone, after the screens waiting), nine
// survivors from the factor's k on (the last alone, after the factor's waiting screen), the
// factor's k alone (n = 3313, where one survivor goes alone), and a range of two survivors at
// n = 15000 (one survivor goes alone on the lanes at every n, so the two share the lanes'
// batch; two go alone only on the transform's rows above).
INSTANTIATE_TEST_SUITE_P(
    Ranges, TransformRuns,
    ::testing::Values(TransformRun{"FactorOfF3310InChunks", "1", "4001", "3313", "3000", "2", "1000", true},
                      TransformRun{"FactorOfF4724", "1", "2001", "4727", "4000", "1", nullptr, true},
                      TransformRun{"FactorOfF3310OnTheLanesInChunks", "1", "4001", "3313", nullptr, "2", "1000", true},
                      TransformRun{"LastSurvivorAloneAfterTheWaitingScreens", "5", "231", "3313", nullptr, "1", nullptr, true},
                      TransformRun{"FactorsKAloneOnTheLanes", "5", "5", "3313", nullptr, "1", nullptr, true},
                      TransformRun{"FewerSurvivorsThanLanes", "1", "41", "15000", nullptr, "1", nullptr, false}),
    [](const ::testing::TestParamInfo<TransformRun>& info) { return std::string(info.param.name); });

}  // namespace
