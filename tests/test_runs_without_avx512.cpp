// dorvik with DORVIK_CPU_MASK hiding AVX-512 (or AVX2 and AVX-512): it picks for every range what
// a CPU with AVX2 alone (or neither) would, while without the mask it keeps this CPU's own pick;
// and its whole runs, in each of the forms such a CPU gets, print what dorvik-reference prints,
// byte for byte. On a machine with AVX-512 these are the only whole runs of those forms.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "arithmetic.hpp"
#include "process_runner.hpp"
#include "reference_run.hpp"

using namespace dorvik;
using namespace dorvik_test;

namespace {

struct MaskedRun {
  const char* name;
  const char* mask;  // DORVIK_CPU_MASK: "avx512" or "avx2"
  uint64_t k_first;  // odd, as are the bounds the run is given
  uint64_t k_last;
  uint32_t n;
  FormKind kind;     // what a CPU with AVX2 and no AVX-512 (or without AVX2) gets
  bool has_factors;  // the reference prints results lines for the range
};

void PrintTo(const MaskedRun& row, std::ostream* os) { *os << row.name; }

std::vector<std::string> arguments(const MaskedRun& row) {
  return {std::to_string(row.k_first), std::to_string(row.k_last), std::to_string(row.n)};
}

// The CPU the mask stands for: this one's features less AVX-512, or less AVX2 too.
CpuFeatures masked_cpu(const MaskedRun& row) {
  CpuFeatures cpu = detect_cpu_features();
  cpu.ifma = false;
  cpu.ifma_vl = false;
  if (std::string(row.mask) == "avx2") cpu.avx2 = false;
  return cpu;
}

ProcessOptions with_mask(const MaskedRun& row) {
  ProcessOptions options;
  options.environment = {std::string("DORVIK_CPU_MASK=") + row.mask};
  return options;
}

class RunWithoutAvx512 : public ::testing::TestWithParam<MaskedRun> {};

TEST_P(RunWithoutAvx512, PicksTheFormOfACpuWithAvx2Alone) {
  const MaskedRun& row = GetParam();
  const SearchRange range{row.k_first, row.k_last, row.n};
  const CpuFeatures cpu = masked_cpu(row);
  if (row.kind == FormKind::lanes && !cpu.avx2) GTEST_SKIP() << "the four-lane form needs AVX2";
  if (std::string(row.mask) == "avx2") {
    ASSERT_FALSE(cpu.avx2);
  }
  const FormChoice choice = choose_form(range, cpu);
  ASSERT_EQ(static_cast<int>(choice.kind), static_cast<int>(row.kind)) << form_name(choice);
  TempDir dir;
  const ProcessResult masked = run_process(form_choice_binary(), arguments(row), dir.path(), with_mask(row));
  EXPECT_EQ(masked.exit_status, 0);
  EXPECT_EQ(masked.out, form_name(choice) + "\n");
  // Without the mask the same binary picks for this CPU.
  const ProcessResult own = run_process(form_choice_binary(), arguments(row), dir.path());
  EXPECT_EQ(own.exit_status, 0);
  EXPECT_EQ(own.out, form_name(choose_form(range, detect_cpu_features())) + "\n");
}

TEST_P(RunWithoutAvx512, PrintsWhatTheReferencePrints) {
  const MaskedRun& row = GetParam();
  expect_reference_run(dorvik_binary(), arguments(row), with_mask(row), arguments(row), row.has_factors);
}

// Each form a CPU with AVX2 and no AVX-512 gets, and those of a CPU without AVX2, on a range short enough for the reference to take
// under a second, chosen to hold a factor where such a range could be found (at large k they are
// rare); the summary prints the survivors and probable primes of each.
INSTANTIATE_TEST_SUITE_P(
    Forms, RunWithoutAvx512,
    ::testing::Values(
        MaskedRun{"OneWord", "avx512", 1, 200001, 20, FormKind::one_word, true},
        MaskedRun{"OneWordBelowTwentyEight", "avx512", 1, 4001, 27, FormKind::one_word, true},
        MaskedRun{"FixedGeneralTwoLimbs", "avx512", 137438953473, 137439053473, 27, FormKind::fixed, false},
        MaskedRun{"FourLanesTwoLimbs", "avx512", 112340001, 112360001, 40, FormKind::lanes, true},
        MaskedRun{"FourLanesTwoLimbsSmallK", "avx512", 1, 40001, 60, FormKind::lanes, true},
        MaskedRun{"FixedSpecialTwoLimbs", "avx512", 1, 20001, 100, FormKind::fixed, true},
        MaskedRun{"FourLanesThreeLimbs", "avx512", 1, 20001, 130, FormKind::lanes, true},
        MaskedRun{"FourLanesNineteenDigits", "avx512", 24001, 25001, 500, FormKind::lanes, true},
        MaskedRun{"FourLanesKInThreeDigits", "avx512", 100000000001, 100000100001, 500, FormKind::lanes, false},
        MaskedRun{"FixedSpecialKPastThreeLaneDigits", "avx512", 18446744073701163007ULL, 18446744073701363007ULL, 161,
                  FormKind::fixed, false},
        MaskedRun{"FourLanesInLoopsSixteenLimbs", "avx512", 1, 4001, 960, FormKind::lanes, false},
        MaskedRun{"FixedSpecialSixteenLimbsKPastThreeLaneDigits", "avx512", 18446744073701163007ULL, 18446744073701183007ULL,
                  945, FormKind::fixed, false},
        MaskedRun{"FourLanesInLoops", "avx512", 1, 1001, 1100, FormKind::lanes, true},
        MaskedRun{"MpnPastTheLanes", "avx512", 1, 401, 3200, FormKind::mpn, false},
        // Without AVX2: the fixed widths take the four lanes' sizes.
        MaskedRun{"NoAvx2FixedGeneralTwoLimbs", "avx2", 112340001, 112360001, 40, FormKind::fixed, true},
        MaskedRun{"NoAvx2FixedSpecialThreeLimbs", "avx2", 1, 20001, 130, FormKind::fixed, true},
        MaskedRun{"NoAvx2FixedSpecialNineLimbs", "avx2", 24001, 25001, 500, FormKind::fixed, true},
        MaskedRun{"NoAvx2MpnSeventeenLimbs", "avx2", 1, 4001, 1060, FormKind::mpn, true}),
    [](const ::testing::TestParamInfo<MaskedRun>& info) { return std::string(info.param.name); });

// A word the mask does not know is refused, before anything is printed on standard output.
TEST(CpuMask, RefusesAFeatureItCannotHide) {
  TempDir dir;
  ProcessOptions options;
  options.environment = {"DORVIK_CPU_MASK=avx512,sse"};
  const ProcessResult run = run_process(dorvik_binary(), {"1", "1001", "100"}, dir.path(), options);
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "dorvik: DORVIK_CPU_MASK: 'sse' is not a feature it can hide (avx512, avx2)\n");
}

}  // namespace
