// Splitting a range into parts for parallel runs.
#include <gtest/gtest.h>

#include <ostream>

#include "config.hpp"
#include "process_runner.hpp"
#include "split.hpp"

using namespace dorvik;

namespace {

struct SplitCase {
  const char* name;
  uint64_t k_first, k_last, parts;
  std::size_t expected_parts;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitRange : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitRange, CoversEveryOddKOnceInWholeBlocks) {
  const SplitCase& c = GetParam();
  const std::vector<RangePart> pieces = split_range(c.k_first, c.k_last, c.parts);
  ASSERT_EQ(pieces.size(), c.expected_parts);
  uint64_t next = c.k_first;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_EQ(pieces[i].k_first, next) << "part " << i << " leaves a gap or overlaps";
    EXPECT_EQ(pieces[i].k_first % 2, 1U);
    EXPECT_EQ(pieces[i].k_last % 2, 1U);
    EXPECT_LE(pieces[i].k_first, pieces[i].k_last);
    if (i + 1 < pieces.size()) {
      EXPECT_EQ(((pieces[i].k_last - pieces[i].k_first) / 2 + 1) % SIEVE_BITS, 0U) << "part " << i;
    }
    next = pieces[i].k_last + 2;
  }
  EXPECT_EQ(pieces.back().k_last, c.k_last);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, SplitRange,
    ::testing::Values(SplitCase{"OneOddK", 5, 5, 4, 1}, SplitCase{"FourBlocksInFour", 1, 2097151, 4, 4},
                      SplitCase{"FourBlocksInThree", 1, 2097151, 3, 2},
                      SplitCase{"OneValueOverFourBlocks", 1, 2097153, 4, 3},
                      SplitCase{"ManyBlocks", 1, 1000000000001, 60, 60},
                      SplitCase{"EndsAtTheLargestK", 18446744073708978175ULL, 18446744073709551615ULL, 5, 2},
                      SplitCase{"WholeRange", 1, 18446744073709551615ULL, 7, 7}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

TEST(SplitNumber, AcceptsOnlyWholeNumbers) {
  uint64_t value = 0;
  EXPECT_TRUE(read_split_number("18446744073709551615", UINT64_MAX, value));
  EXPECT_EQ(value, UINT64_MAX);
  EXPECT_TRUE(read_split_number("0x1f", UINT64_MAX, value));
  EXPECT_EQ(value, 31U);
  for (const char* bad : {"", " 1", "+1", "-1", "1x", "0x", "0b1", "18446744073709551616", "1.5"}) {
    EXPECT_FALSE(read_split_number(bad, UINT64_MAX, value)) << '"' << bad << '"';
  }
  EXPECT_FALSE(read_split_number("4294967296", UINT32_MAX, value));
}

struct CommandCase {
  std::vector<std::string> args;
  int status;
  const char* out;
  const char* err;
};

void PrintTo(const CommandCase& c, std::ostream* os) {
  for (const std::string& arg : c.args) *os << '"' << arg << "\" ";
}

class SplitCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(SplitCommand, PrintsPartsOrAMessage) {
  const CommandCase& c = GetParam();
  dorvik_test::TempDir dir;
  const dorvik_test::ProcessResult result = dorvik_test::run_process(DORVIK_SPLIT_BINARY, c.args, dir.path());
  EXPECT_EQ(result.exit_status, c.status);
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, SplitCommand,
    ::testing::Values(
        CommandCase{{"1", "2000000", "64", "3"}, 0, "1 1048575 64\n1048577 1999999 64\n", ""},
        CommandCase{{"2", "9", "5", "1"}, 0, "3 9 5\n", ""},
        CommandCase{{"1", "2", "3"}, 2, "",
                    "usage: dorvik-split k0 k1 n PARTS\n"
                    "Prints PARTS lines \"k0 k1 n\" covering the odd k of [k0, k1], for dorvik.\n"},
        CommandCase{{"x", "2", "3", "4"}, 2, "", "dorvik-split: k0 must be a number from 0 to 18446744073709551615.\n"},
        CommandCase{{"1", "-2", "3", "4"}, 2, "", "dorvik-split: k1 must be a number from 0 to 18446744073709551615.\n"},
        CommandCase{{"1", "9", "1", "4"}, 2, "", "dorvik-split: n must be a number from 2 to 4294967295.\n"},
        CommandCase{{"1", "9", "5", "0"}, 2, "", "dorvik-split: PARTS must be a positive number.\n"},
        CommandCase{{"9", "1", "5", "2"}, 2, "", "dorvik-split: k0 must not exceed k1.\n"},
        CommandCase{{"6", "6", "5", "2"}, 2, "", "dorvik-split: the range holds no odd k.\n"},
        CommandCase{{"1", "99", "3", "2"}, 2, "", "dorvik-split: k0,k1,n must satisfy 11 < k0*2^n+1.\n"}));

}  // namespace
