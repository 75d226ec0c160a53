// dorvik --self-test as a user runs it, and its checks' power to fail: a published factor passes,
// a composite N and a prime N that divides no Fermat number below it are each named as what they
// are.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "arithmetic.hpp"
#include "process_runner.hpp"
#include "self_test.hpp"

using namespace dorvik;
using namespace dorvik_test;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// On this CPU, and masked as a CPU without AVX-512 and as one without AVX2 either: every check
// passes, each kind of check is there, and no file is written.
class SelfTestRun : public ::testing::TestWithParam<const char*> {};

TEST_P(SelfTestRun, EveryCheckPassesAndNothingIsWritten) {
  TempDir dir;
  ProcessOptions options;
  const std::string mask = GetParam();
  if (!mask.empty()) options.environment.push_back("DORVIK_CPU_MASK=" + mask);
  const ProcessResult result = run_process(dorvik_binary(), {"--self-test"}, dir.path(), options);
  EXPECT_EQ(result.exit_status, 0) << result.out;
  EXPECT_EQ(result.err, "");
  const std::vector<std::string> lines = lines_of(result.out);
  ASSERT_GE(lines.size(), 4U) << result.out;
  EXPECT_EQ(lines[0].rfind("Version ", 0), 0U);
  CpuFeatures cpu = detect_cpu_features();
  if (mask.find("avx512") != std::string::npos) cpu.ifma = false;
  if (mask.find("avx2") != std::string::npos) cpu.avx2 = false;
  EXPECT_EQ(lines[1], std::string("Self-test against GMP on this CPU (AVX2 ") + (cpu.avx2 ? "yes" : "no") +
                          ", AVX-512 IFMA " + (cpu.ifma ? "yes" : "no") + ").");
  unsigned checks = 0;
  bool form_rows = false, factors = false, first_hits = false;
  for (std::size_t i = 2; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(lines[i].size() > 4 ? lines[i].substr(lines[i].size() - 4) : lines[i], ": ok") << lines[i];
    // A row of the one-word form runs on every CPU.
    form_rows |= lines[i].rfind("OneWordLazyAtItsBound (one word ", 0) == 0;
    factors |= lines[i].rfind("published factors of Fermat numbers (", 0) == 0;
    first_hits |= lines[i].rfind("deep sieve first hits, portable kernel, ", 0) == 0;
    ++checks;
  }
  EXPECT_TRUE(form_rows && factors && first_hits) << result.out;
  EXPECT_EQ(lines.back(), "Self-test passed: " + std::to_string(checks) + " checks agree with GMP.");
  EXPECT_FALSE(file_exists(dir.file("factors.txt")));
}

INSTANTIATE_TEST_SUITE_P(Cpus, SelfTestRun, ::testing::Values("", "avx512", "avx512,avx2"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           const std::string mask = info.param;
                           return mask.empty() ? std::string("ThisCpu")
                                  : mask == "avx512" ? std::string("WithoutAvx512")
                                                     : std::string("WithoutAvx2");
                         });

TEST(SelfTest, TakesNoNumbers) {
  TempDir dir;
  const ProcessResult result = run_process(dorvik_binary(), {"--self-test", "5", "5", "7"}, dir.path());
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.err, "dorvik: --self-test takes no numbers, got 3\n");
}

struct FactorCase {
  const char* name;
  PublishedFactor factor;
  const char* difference;  // empty for a true factor
};

void PrintTo(const FactorCase& c, std::ostream* os) { *os << c.name; }

class PublishedFactorCheck : public ::testing::TestWithParam<FactorCase> {};

// On every CPU level this one can stand for, the same verdict.
TEST_P(PublishedFactorCheck, NamesWhatDiffers) {
  const FactorCase& c = GetParam();
  CpuFeatures cpu = detect_cpu_features();
  for (int level = 0; level < 3; ++level) {
    if (level == 1) cpu.ifma = cpu.ifma_vl = false;
    if (level == 2) cpu.avx2 = false;
    std::string form;
    EXPECT_EQ(published_factor_difference(c.factor, cpu, form), c.difference) << form;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PublishedFactorCheck,
    ::testing::Values(
        // 641 | F5 (Euler), and a factor of F1945 at n = 1947.
        FactorCase{"Euler", {5, 7, 5}, ""}, FactorCase{"AtNearlyTwoThousand", {5, 1947, 1945}, ""},
        // 3*2^7 + 1 = 385 = 5*7*11; 3*2^2 + 1 = 13 is prime, and 2^(2^2) = 3 (mod 13).
        FactorCase{"Composite", {3, 7, 5}, "3*2^7+1 | F5: the form's base-2 test calls it composite"},
        FactorCase{"PrimeOfNoFermatNumber", {3, 2, 0}, "3*2^2+1 | F0: the form's 2^(2^n) mod N is not 1"},
        // 3*2^12 + 1 = 12289 is prime, and 2^(2^12) = 6240 (mod 12289): it divides no F_m, m < 12.
        FactorCase{"PrimeNearAFactor", {3, 12, 10}, "3*2^12+1 | F10: the form's 2^(2^n) mod N is not 1"}),
    [](const ::testing::TestParamInfo<FactorCase>& info) { return std::string(info.param.name); });

}  // namespace
