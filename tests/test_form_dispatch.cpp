// The dispatch table's forms against the GMP reference, decision by decision and residue by
// residue, on the rows dorvik --self-test checks (src/check/form_windows.cpp: both sides of every
// bound a form's correctness rests on), with each row's whole survivor count here; and the CPUs
// a form needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>

#include "arithmetic.hpp"
#include "self_test.hpp"

namespace dorvik {
// A row is named in a failure by its name, not its bytes.
void PrintTo(const FormWindowRow& row, std::ostream* os) { *os << row.name; }
}  // namespace dorvik

using namespace dorvik;

namespace {

// Sanitized builds run about five times slower; they compare a tenth of the survivors.
#ifdef DORVIK_SANITIZED
constexpr uint64_t SURVIVOR_SHARE_DIVISOR = 10;
#else
constexpr uint64_t SURVIVOR_SHARE_DIVISOR = 1;
#endif

constexpr uint64_t TOP = 18446744073709551615ULL;

class FormAgainstGmp : public ::testing::TestWithParam<FormWindowRow> {};

TEST_P(FormAgainstGmp, BothEndsOfTheRange) {
  const FormWindowRow& row = GetParam();
  CpuFeatures cpu;
  if (!row_cpu(row, detect_cpu_features(), cpu)) GTEST_SKIP() << "this CPU cannot run the row's form";
  // At least enough survivors that the windows hold probable primes (one survivor in about
  // 1.25 n / 16 is one), so their residues are compared too.
  const uint64_t count = std::max<uint64_t>(row.survivors / SURVIVOR_SHARE_DIVISOR, std::min<uint64_t>(row.survivors, 256));
  const WindowOutcome outcome = check_form_windows(row, cpu, count);
  EXPECT_EQ(outcome.difference, "") << outcome.form;
  if (!row.top_window_only) {
    EXPECT_GT(outcome.probable_primes, 0U) << "no residue was compared";
  }
  std::printf("%s: %s, %llu probable primes\n", row.name, outcome.form.c_str(),
              static_cast<unsigned long long>(outcome.probable_primes));
}

INSTANTIATE_TEST_SUITE_P(Bounds, FormAgainstGmp, ::testing::ValuesIn(FORM_WINDOW_ROWS),
                         [](const ::testing::TestParamInfo<FormWindowRow>& info) { return std::string(info.param.name); });

// b bits of ones, the largest k of b bits.
constexpr uint64_t bits(unsigned b) { return b == 64 ? TOP : (uint64_t{1} << b) - 1; }

// A form the CPU lacks is never chosen: without IFMA no range gets the eight lanes, without AVX2
// none the four lanes.
TEST(FormChoice, NoEightLanesWithoutIfma) {
  CpuFeatures cpu;
  cpu.avx2 = true;
  for (const uint32_t n : {1U, 20U, 40U, 52U, 100U, 500U, 1000U, 3000U}) {
    for (const unsigned b : {1U, 20U, 30U, 44U, 64U}) {
      const FormChoice choice = choose_form(SearchRange{1, bits(b), n}, cpu);
      EXPECT_NE(static_cast<int>(choice.kind), static_cast<int>(FormKind::ifma)) << "n " << n << " bits(k) " << b;
    }
  }
}

TEST(FormChoice, NoLanesWithoutAvx2) {
  CpuFeatures cpu;
  cpu.avx2 = false;
  for (const uint32_t n : {28U, 40U, 100U, 200U, 500U, 930U}) {
    for (const unsigned b : {1U, 20U, 30U, 44U}) {
      const FormChoice choice = choose_form(SearchRange{1, bits(b), n}, cpu);
      EXPECT_NE(static_cast<int>(choice.kind), static_cast<int>(FormKind::lanes)) << "n " << n << " bits(k) " << b;
    }
  }
}

}  // namespace
