// Whole runs through the floating-point transform squaring, the form of a CPU without AVX-512
// IFMA at large n (DORVIK_CPU_MASK hides AVX-512, or AVX2 and AVX-512), against dorvik-reference
// byte for byte (standard output, standard error, factors.txt). The published factors' rows lower
// the form's bound by the test overlay (dorvik-chunked with DORVIK_TEST_TRANSFORM_N_MIN), so that
// the reference, which tests every survivor on GMP's mpz layer, takes seconds: the form is the same
// at every n it takes, its length and digits read at run time. The shipped binary's rows sit at
// both sides of its bound (FFT_N_MIN).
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

struct FftRun {
  const char* name;
  const char* mask;            // DORVIK_CPU_MASK
  uint64_t k0;
  uint64_t k1;
  uint32_t n;
  uint32_t transform_from;     // DORVIK_TEST_TRANSFORM_N_MIN, or 0 for the shipped binary
  FormKind kind;               // the form the run takes
  bool has_factors;            // the reference prints results lines for the range
  unsigned threads = 1;        // --threads, each with a form of its own (FFTW's planner shared)
  unsigned chunk_size = 0;     // DORVIK_TEST_CHUNK_SIZE, or 0
};

void PrintTo(const FftRun& row, std::ostream* os) { *os << row.name; }

class FftRuns : public ::testing::TestWithParam<FftRun> {};

TEST_P(FftRuns, PrintWhatTheReferencePrints) {
  const FftRun& row = GetParam();
  const std::vector<std::string> range = {std::to_string(row.k0), std::to_string(row.k1), std::to_string(row.n)};
  std::vector<std::string> args = {"--threads", std::to_string(row.threads)};
  args.insert(args.end(), range.begin(), range.end());
  CpuFeatures cpu = detect_cpu_features();
  cpu.ifma = cpu.ifma_vl = false;
  if (std::string(row.mask) == "avx2") cpu.avx2 = false;
  const SearchRange search{row.k0 | 1, row.k1, row.n};
  const FormChoice choice =
      row.transform_from != 0 ? choose_form(search, cpu, row.transform_from) : choose_form(search, cpu);
  ASSERT_EQ(static_cast<int>(choice.kind), static_cast<int>(row.kind)) << form_name(choice);
  ProcessOptions options;
  options.environment = {std::string("DORVIK_CPU_MASK=") + row.mask};
  if (row.transform_from != 0) {
    options.environment.push_back("DORVIK_TEST_TRANSFORM_N_MIN=" + std::to_string(row.transform_from));
  }
  if (row.chunk_size != 0) options.environment.push_back("DORVIK_TEST_CHUNK_SIZE=" + std::to_string(row.chunk_size));
  expect_reference_run(row.transform_from != 0 || row.chunk_size != 0 ? chunked_binary() : dorvik_binary(), args,
                       options, range, row.has_factors);
}

// The published factors 5*2^3313 + 1 (of F_3310) and 29*2^4727 + 1 (of F_4724), primes, with the
// other survivors of their ranges, through the form from its lowered bound (53 and 75 limbs, the
// transform's first length); without AVX2 as well, and on four threads whose chunks of ten odd k
// cut the range into many batches. Then the shipped binary at the last n of the
// mpn form and the first of the transform, k near 2^40 and near 2^64 (220 limbs).
INSTANTIATE_TEST_SUITE_P(
    Ranges, FftRuns,
    ::testing::Values(FftRun{"PublishedFactorOfF3310", "avx512", 1, 61, 3313, 3000, FormKind::fft, true},
                      FftRun{"PublishedFactorOfF4724", "avx512", 21, 41, 4727, 3000, FormKind::fft, true},
                      FftRun{"NoAvx2PublishedFactorOfF3310", "avx2", 1, 31, 3313, 3000, FormKind::fft, true},
                      FftRun{"FourThreadsInChunksOfTenK", "avx512", 1, 201, 3313, 3000, FormKind::fft, true, 4, 10},
                      FftRun{"MpnAtTheLastNBelow", "avx512", 1099511627777, 1099511627837, FFT_N_MIN - 1, 0,
                             FormKind::mpn, false},
                      FftRun{"FftAtTheFirstN", "avx512", 1099511627777, 1099511627837, FFT_N_MIN, 0, FormKind::fft,
                             false},
                      FftRun{"FftAtTheFirstNKNearTop", "avx512", 18446744073709551555ULL, 18446744073709551615ULL,
                             FFT_N_MIN, 0, FormKind::fft, false}),
    [](const ::testing::TestParamInfo<FftRun>& info) { return std::string(info.param.name); });

}  // namespace
