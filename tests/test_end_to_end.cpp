// Whole runs of the real binary in a fresh directory: standard output, standard error, exit
// status and factors.txt compared byte for byte.
#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "process_runner.hpp"
#include "search_model.hpp"

using namespace dorvik_test;

namespace {

const std::string BLANK = std::string(40, ' ') + "\r";

struct Expected {
  std::string out;
  std::string factors;  // empty: factors.txt is never created
  int exit_status = 0;
};

// Both dorvik and dorvik-reference, each in a fresh directory: their sieves and arithmetic differ,
// their output must not.
void expect_run(const std::vector<std::string>& args, const Expected& expected) {
  for (const std::string& binary : {dorvik_binary(), reference_binary()}) {
    SCOPED_TRACE(binary);
    TempDir dir;
    const ProcessResult result = run_process(binary, args, dir.path());
    EXPECT_EQ(result.exit_status, expected.exit_status);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, expected.out);
    EXPECT_EQ(file_exists(dir.file("factors.txt")), !expected.factors.empty());
    EXPECT_EQ(read_file(dir.file("factors.txt")), expected.factors);
  }
}

struct UsageCase {
  std::vector<std::string> args;
  bool too_small;
};

void PrintTo(const UsageCase& c, std::ostream* os) {
  for (const std::string& arg : c.args) *os << '"' << arg << "\" ";
}

class UsageRun : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageRun, PrintsUsageAndEndsWithStatusZero) {
  const UsageCase& c = GetParam();
  expect_run(c.args, {usage_text() + (c.too_small ? "k0,k1,n must satisfy 11 < k0*2^n+1.\n" : ""), ""});
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, UsageRun,
    ::testing::Values(UsageCase{{}, false}, UsageCase{{"5", "7"}, false},
                      UsageCase{{"9", "5", "10"}, false},  // k0 > k1
                      UsageCase{{"1", "9", "1"}, false},   // n <= 1
                      UsageCase{{"1", "9", "x"}, false},   // n does not parse: 0
                      UsageCase{{"1", "9", "-4294967295"}, false},  // n negated modulo 2^32: 1
                      UsageCase{{"1", "1", "2"}, true},    // 1*2^2 = 4 <= 10
                      UsageCase{{"1", "21", "2"}, true},
                      UsageCase{{"0", "5", "3"}, true},    // k_first = 1, 1*2^3 = 8
                      UsageCase{{"0b101", "9", "3"}, true}  // "0b101" is 0, not 5
                      ));

// The worked examples, each line written out.
TEST(EndToEnd, FactorOfF5At641) {
  // 641 = 5*2^7 + 1 divides 2^32 + 1 (Euler); the other eight pairs share the same N.
  const std::vector<std::string> lines = {
      "5*2^7+1 | 2^2^5+1\n",      "5*2^7+1 | 5^2^5+1\n",       "5*2^7+1 | 5^2^2+2^2^2\n",
      "5*2^7+1 | 5^2^5+4^2^5\n",  "5*2^7+1 | 8^2^4+5^2^4\n",   "5*2^7+1 | 10^2^4+1\n",
      "5*2^7+1 | 11^2^6+3^2^6\n", "5*2^7+1 | 11^2^6+6^2^6\n", "5*2^7+1 | 12^2^6+11^2^6\n"};
  expect_run({"5", "5", "7"}, {version_line() + sieve_line() + search_line(7, 5, 5) + joined(lines, BLANK) +
                                   "\n100.00% total candidates (1).\n  0.00% removed by sieve (0).\n"
                                   "  0.00% removed by PRP test (0).\n100.00% tested (1).\n",
                               joined(lines)});
}

TEST(EndToEnd, ThirteenTakesTheEightOnePair) {
  // 2^4 = 3 but 8^4 = 1 mod 13, so the first row reports (8,1) and never (2,1).
  const std::vector<std::string> lines = {
      "3*2^2+1 | 8^2^1+1\n",      "3*2^2+1 | 3^2^1+2^2^1\n", "3*2^2+1 | 5^2^1+1\n",
      "3*2^2+1 | 7^2^1+4^2^1\n",  "3*2^2+1 | 9^2^1+7^2^1\n", "3*2^2+1 | 11^2^1+3^2^1\n",
      "3*2^2+1 | 11^2^1+10^2^1\n", "3*2^2+1 | 12^2^1+5^2^1\n"};
  expect_run({"3", "3", "2"}, {version_line() + sieve_line() + search_line(2, 3, 3) + joined(lines, BLANK) +
                                   summary_lines(1, 1, 1),
                               joined(lines)});
}

TEST(EndToEnd, OneToNinetyNineAtTenCountsFifteenPrimes) {
  const ModelRun model = model_search(1, 99, 10);
  ASSERT_EQ(model.probable_primes, 15U);
  EXPECT_NE(summary_lines(model.total, model.survivors, model.probable_primes).find(" 70.00% removed by sieve (35)."),
            std::string::npos);
  expect_run({"1", "99", "10"}, {expected_output(1, 99, 10, model), joined(model.factor_lines)});
}

TEST(EndToEnd, SeventeenWritesTheHeadWithoutK) {
  const ModelRun model = model_search(1, 1, 4);
  ASSERT_EQ(model.factor_lines.size(), 37U);
  EXPECT_EQ(model.factor_lines[0], "2^4+1 | 2^2^2+1\n");  // 17 = F2
  expect_run({"1", "1", "4"}, {expected_output(1, 1, 4, model), joined(model.factor_lines)});
}

// Ranges checked against the independent model: bounds, counters and factors.
struct ModelCase {
  const char* name;
  std::vector<std::string> args;
  uint64_t k_first;
  uint64_t k_last;
  uint32_t n;
};

void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

class ModelRunCase : public ::testing::TestWithParam<ModelCase> {};

TEST_P(ModelRunCase, MatchesTheModel) {
  const ModelCase& c = GetParam();
  const ModelRun model = model_search(c.k_first, c.k_last, c.n);
  expect_run(c.args, {expected_output(c.k_first, c.k_last, c.n, model), joined(model.factor_lines)});
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, ModelRunCase,
    ::testing::Values(
        ModelCase{"SmallestNAccepted", {"2", "21", "2"}, 3, 21, 2},
        ModelCase{"EvenBoundsRoundInward", {"4", "9", "5"}, 5, 9, 5},
        ModelCase{"OddBoundsKept", {"5", "10", "5"}, 5, 9, 5},
        ModelCase{"HexAndOctal", {"0x10", "0x21", "010"}, 17, 33, 8},
        ModelCase{"SignsAndSpaces", {" +3", "\t21", "-4294967294"}, 3, 21, 2},
        ModelCase{"EmptyEvenRange", {"6", "6", "5"}, 7, 5, 5},
        ModelCase{"EmptyAtZero", {"0", "0", "4"}, 1, 0, 4},
        ModelCase{"EmptyAtTwo", {"2", "2", "2"}, 3, 1, 2},
        // N beyond 2^(2^(n+1)): the base powers are capped at q^(2^n) itself.
        ModelCase{"CappedBasePowerAtTwo", {"65", "401", "2"}, 65, 401, 2},
        ModelCase{"CappedBasePowerAtFive", {"1099511627775", "1099511628175", "5"}, 1099511627775, 1099511628175, 5},
        ModelCase{"SelfHitBelowTwentyTwo", {"1", "801", "12"}, 1, 801, 12},
        ModelCase{"BetweenTwentyTwoAndThirtyOne", {"1", "601", "27"}, 1, 601, 27},
        ModelCase{"AboveThirtyTwo", {"3", "401", "100"}, 3, 401, 100},
        ModelCase{"EndsAtTheLargestK", {"18446744073709551557", "18446744073709551615", "64"},
                  18446744073709551557ULL, 18446744073709551615ULL, 64},
        ModelCase{"HugeBoundsClamp", {"99999999999999999999", "-1", "70"}, 18446744073709551615ULL,
                  18446744073709551615ULL, 70}),
    [](const ::testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });

TEST(EndToEnd, ResultsFileIsOnlyAppendedTo) {
  TempDir dir;
  const std::string earlier = "line of an earlier run\n";
  write_file(dir.file("factors.txt"), earlier);
  const ProcessResult first = run_process(dorvik_binary(), {"5", "5", "7"}, dir.path());
  const ProcessResult second = run_process(dorvik_binary(), {"5", "5", "7"}, dir.path());
  ASSERT_EQ(first.exit_status, 0);
  ASSERT_EQ(second.out, first.out);
  const std::string lines = joined(direct_factor_lines(5, 7));
  EXPECT_EQ(read_file(dir.file("factors.txt")), earlier + lines + lines);
}

// The sieve strikes no prime candidate, so leaving the strike pass out changes no results line.
struct SieveCase {
  const char* name;
  std::vector<std::string> args;
  bool has_factors = true;  // near 2^64 a prime N divides none of the numbers: p ~ 1/k per pair
};

void PrintTo(const SieveCase& c, std::ostream* os) { *os << c.name; }

std::string results_lines(const std::string& out) {
  std::string lines;
  for (std::size_t at = out.find(BLANK); at != std::string::npos; at = out.find(BLANK, at)) {
    at += BLANK.size();
    const std::size_t end = out.find('\n', at);
    lines += out.substr(at, end + 1 - at);
  }
  return lines;
}

class SieveLeavesFactors : public ::testing::TestWithParam<SieveCase> {};

TEST_P(SieveLeavesFactors, SameResultsWithoutTheStrikePass) {
  TempDir sieved_dir, plain_dir;
  const ProcessResult sieved = run_process(dorvik_binary(), GetParam().args, sieved_dir.path());
  const ProcessResult plain = run_process(nosieve_binary(), GetParam().args, plain_dir.path());
  ASSERT_EQ(sieved.exit_status, 0);
  ASSERT_EQ(plain.exit_status, 0);
  const std::string lines = results_lines(sieved.out);
  EXPECT_EQ(lines.empty(), !GetParam().has_factors);
  EXPECT_EQ(lines, results_lines(plain.out));
  EXPECT_EQ(read_file(sieved_dir.file("factors.txt")), lines);
  EXPECT_EQ(read_file(plain_dir.file("factors.txt")), lines);
  // Same three header lines; the summary's sieve counts are what the strike pass changes.
  const auto header = [](const std::string& out) {
    return out.substr(0, out.find('\n', out.find('\n', out.find('\n') + 1) + 1) + 1);
  };
  EXPECT_EQ(header(sieved.out), header(plain.out));
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, SieveLeavesFactors,
    ::testing::Values(SieveCase{"TinyN", {"3", "3001", "2"}}, SieveCase{"SelfHitAtFour", {"1", "20001", "4"}},
                      SieveCase{"SelfHitAtTwenty", {"1", "40001", "20"}},
                      SieveCase{"BetweenTwentyTwoAndThirtyOne", {"1", "20001", "25"}},
                      SieveCase{"AtLeastThirtyTwo", {"1", "20001", "40"}},
                      // 262145 odd k: the second block scans one bit.
                      SieveCase{"TwoBlocks", {"1", "524289", "20"}},
                      SieveCase{"ThreeBlocks", {"1", "1572863", "18"}},
                      SieveCase{"TwoBlocksEndingAtTheLargestK", {"18446744073708978175", "18446744073709551615", "64"}, false}),
    [](const ::testing::TestParamInfo<SieveCase>& info) { return std::string(info.param.name); });

}  // namespace
