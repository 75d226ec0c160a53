// Splitting a range into parts for parallel runs.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>

#include "config.hpp"
#include "process_runner.hpp"
#include "split.hpp"

using namespace dorvik;
using dorvik_test::ProcessOptions;
using dorvik_test::TempDir;

namespace {

struct SplitCase {
  const char* name;
  uint64_t k_first, k_last, parts;
  std::size_t expected_parts;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

std::vector<RangePart> all_parts(const RangeSplit& split) {
  std::vector<RangePart> pieces;
  for (uint64_t i = 0; i < split.count(); ++i) pieces.push_back(split.part(i));
  return pieces;
}

class SplitRange : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitRange, CoversEveryOddKOnceInBalancedWholeBlocks) {
  const SplitCase& c = GetParam();
  const std::vector<RangePart> pieces = all_parts(RangeSplit(c.k_first, c.k_last, c.parts));
  ASSERT_EQ(pieces.size(), c.expected_parts);
  uint64_t next = c.k_first;
  uint64_t smallest = UINT64_MAX, largest = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_EQ(pieces[i].k_first, next) << "part " << i << " leaves a gap or overlaps";
    EXPECT_EQ(pieces[i].k_first % 2, 1U);
    EXPECT_EQ(pieces[i].k_last % 2, 1U);
    EXPECT_LE(pieces[i].k_first, pieces[i].k_last);
    const uint64_t values = (pieces[i].k_last - pieces[i].k_first) / 2 + 1;
    if (i + 1 < pieces.size()) {
      EXPECT_EQ(values % SIEVE_BITS, 0U) << "part " << i;
    }
    smallest = std::min(smallest, values);
    largest = std::max(largest, values);
    next = pieces[i].k_last + 2;
  }
  EXPECT_EQ(pieces.back().k_last, c.k_last);
  // Whole blocks, one more in some parts than in others, the last ending early: within one block.
  EXPECT_LE(largest - smallest, SIEVE_BITS) << "parts of " << smallest << " to " << largest << " values";
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, SplitRange,
    ::testing::Values(SplitCase{"OneOddK", 5, 5, 4, 1}, SplitCase{"FourBlocksInFour", 1, 2097151, 4, 4},
                      SplitCase{"FourBlocksInThree", 1, 2097151, 3, 3},
                      SplitCase{"OneValueOverFourBlocks", 1, 2097153, 4, 4},
                      SplitCase{"OneValueOverFourBlocksInFive", 1, 2097153, 5, 5},
                      SplitCase{"FourBlocksInFive", 1, 2097151, 5, 4},
                      // 1500001 odd k: five whole blocks and a part of a sixth, in four parts
                      SplitCase{"SixBlocksInFour", 1, 3000001, 4, 4},
                      SplitCase{"ManyBlocks", 1, 1000000000001, 60, 60},
                      SplitCase{"ManyBlocksInAPrimeCount", 1, 1000000000001, 61, 61},
                      // ten blocks less one value, in ten parts: the last is one value short
                      SplitCase{"TenBlocksLessOneInTen", 1, 2 * 10 * 262144ULL - 3, 10, 10},
                      SplitCase{"EndsAtTheLargestK", 18446744073708978175ULL, 18446744073709551615ULL, 5, 2},
                      SplitCase{"WholeRange", 1, 18446744073709551615ULL, 7, 7},
                      SplitCase{"ThreeBlocksEndingAtTheLargestK", 18446744073709551615ULL - 2 * 3 * 262144ULL + 2,
                                18446744073709551615ULL, 3, 3}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

// Counts of parts far beyond what could be held, each part worked out from its index: the parts
// around every change of size, and the first and last, meet without a gap and are q or q + 1
// whole blocks (the last ending at the range's end).
struct LargeSplitCase {
  const char* name;
  uint64_t k_first, k_last, parts;
  uint64_t expected_count;
};

void PrintTo(const LargeSplitCase& c, std::ostream* os) { *os << c.name; }

class LargeSplit : public ::testing::TestWithParam<LargeSplitCase> {};

TEST_P(LargeSplit, PartsFromTheirIndexMeetInBalancedWholeBlocks) {
  const LargeSplitCase& c = GetParam();
  const RangeSplit split(c.k_first, c.k_last, c.parts);
  ASSERT_EQ(split.count(), c.expected_count);
  const uint64_t odd_values = (c.k_last - c.k_first) / 2 + 1;
  const uint64_t blocks = (odd_values - 1) / SIEVE_BITS + 1;
  const uint64_t q = blocks / split.count();
  const uint64_t larger = blocks % split.count();
  const uint64_t count = split.count();
  const uint64_t smaller = count - larger;
  EXPECT_EQ(split.part(0).k_first, c.k_first);
  EXPECT_EQ(split.part(count - 1).k_last, c.k_last);
  std::vector<uint64_t> at = {0, 1, count - 2, count - 1};
  if (smaller >= 1) at.insert(at.end(), {smaller - 1, smaller});
  if (smaller >= 2) at.push_back(smaller - 2);
  for (const uint64_t i : at) {
    if (i >= count) continue;
    const RangePart part = split.part(i);
    EXPECT_EQ(part.k_first % 2, 1U) << "part " << i;
    EXPECT_EQ(part.k_last % 2, 1U) << "part " << i;
    ASSERT_LE(part.k_first, part.k_last) << "part " << i;
    const uint64_t values = (part.k_last - part.k_first) / 2 + 1;
    const uint64_t expected = (i < smaller ? q : q + 1) * SIEVE_BITS;
    if (i + 1 < count) {
      EXPECT_EQ(values, expected) << "part " << i;
      EXPECT_EQ(split.part(i + 1).k_first, part.k_last + 2) << "parts " << i << " and " << i + 1 << " do not meet";
    } else {
      EXPECT_LE(values, expected) << "part " << i;
      EXPECT_GT(values + SIEVE_BITS, expected) << "part " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Counts, LargeSplit,
    ::testing::Values(
        // 2^63 odd k, 2^45 whole blocks: as many parts as blocks, one block each.
        LargeSplitCase{"WholeRangeInTheMostParts", 1, 18446744073709551615ULL, 18446744073709551615ULL,
                       uint64_t{1} << 45},
        // 2^45 = 351843 * 10^8 + 72088832: parts of 351843 blocks, the last 72088832 of 351844.
        LargeSplitCase{"WholeRangeInAHundredMillion", 1, 18446744073709551615ULL, 100000000, 100000000},
        // The last block two values short: so is the last part, of its q + 1 blocks.
        LargeSplitCase{"ShortLastBlockInAHundredMillion", 3, 18446744073709551615ULL - 2, 100000000, 100000000},
        LargeSplitCase{"OneBlockLessThanParts", 1, 2 * 262144ULL * 1000000 - 1, 1000001, 1000000}),
    [](const ::testing::TestParamInfo<LargeSplitCase>& info) { return std::string(info.param.name); });

TEST(SplitCommand, PrintsEachPartAsItIsMade) {
  // The whole range holds 2^45 blocks, each a part of its own: days of lines. Held in memory they
  // would not fit under the limit; printed as they are made, the first reach the pipe at once
  // and the command waits on the pipe, in constant memory.
#ifdef DORVIK_SANITIZED
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit under an address space limit";
#endif
  TempDir dir;
  ProcessOptions small;
  small.address_space = 256UL << 20;
  int out = -1;
  const int pid = dorvik_test::start_process_piped(
      DORVIK_SPLIT_BINARY, {"1", "18446744073709551615", "64", "18446744073709551615"}, dir.path(), out, small);
  const std::string expected = "1 524287 64\n524289 1048575 64\n1048577 1572863 64\n";
  const std::string received =
      dorvik_test::read_pipe_until(out, [&](const std::string& text) { return text.size() >= expected.size(); });
  siginfo_t ended{};
  waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT);
  kill(pid, SIGKILL);
  dorvik_test::wait_process(pid);
  close(out);
  EXPECT_EQ(received.substr(0, expected.size()), expected);
  EXPECT_EQ(ended.si_pid, 0) << "dorvik-split ended before the pipe was read";
}

struct CommandCase {
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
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

const char* const USAGE =
    "usage: dorvik-split k0 k1 n PARTS\n"
    "Prints PARTS lines \"k0 k1 n\" covering the odd k of [k0, k1], for dorvik.\n";
const char* const NOT_A_NUMBER =
    "is not a whole number (decimal, 0x hexadecimal or 0 octal digits, with nothing after them)\n";

INSTANTIATE_TEST_SUITE_P(
    Arguments, SplitCommand,
    ::testing::Values(
        // 10^6 odd k, four blocks, the last partial: 1, 1 and 2 blocks.
        CommandCase{{"1", "2000000", "64", "3"}, 0, "1 524287 64\n524289 1048575 64\n1048577 1999999 64\n", ""},
        CommandCase{{"1", "3000001", "12", "4"}, 0,
                    "1 524287 12\n524289 1048575 12\n1048577 2097151 12\n2097153 3000001 12\n", ""},
        CommandCase{{"2", "9", "5", "1"}, 0, "3 9 5\n", ""},
        CommandCase{{"2", "9", "5", "7"}, 0, "3 9 5\n", ""},  // one block: one part
        // Fewer blocks than PARTS, however many: one part per block.
        CommandCase{{"1", "2000000", "64", "18446744073709551615"}, 0,
                    "1 524287 64\n524289 1048575 64\n1048577 1572863 64\n1572865 1999999 64\n", ""},
        // The numbers are read as dorvik reads them: octal 010 is eight.
        CommandCase{{" +0x10", "0x21", "010", "01"}, 0, "17 33 8\n", ""},
        CommandCase{{"1", "2", "3"}, 2, "", USAGE},
        CommandCase{{"1", "2", "3", "4", "5"}, 2, "", USAGE},
        CommandCase{{"x", "2", "3", "4"}, 2, "", std::string("dorvik-split: k0 'x' ") + NOT_A_NUMBER},
        CommandCase{{"1", "dorvik", "3", "4"}, 2, "", std::string("dorvik-split: k1 'dorvik' ") + NOT_A_NUMBER},
        CommandCase{{"1", "9", "08", "4"}, 2, "", std::string("dorvik-split: n '08' ") + NOT_A_NUMBER},
        CommandCase{{"1", "9", "5", "1e3"}, 2, "", std::string("dorvik-split: PARTS '1e3' ") + NOT_A_NUMBER},
        CommandCase{{"1", "-2", "3", "4"}, 2, "",
                    "dorvik-split: k1 '-2' is negative; expected a number from 0 to 18446744073709551615\n"},
        CommandCase{{"1", "9", "4294967296", "4"}, 2, "", "dorvik-split: n '4294967296' is above 4294967295\n"},
        CommandCase{{"1", "9", "1", "4"}, 2, "", "dorvik-split: n = 1 is below 2\n"},
        CommandCase{{"1", "9", "5", "0"}, 2, "", "dorvik-split: PARTS is 0; at least one part is needed\n"},
        CommandCase{{"9", "1", "5", "2"}, 2, "", "dorvik-split: k0 = 9 is above k1 = 1\n"},
        CommandCase{{"6", "6", "5", "2"}, 2, "", "dorvik-split: the range holds no odd k\n"},
        CommandCase{{"1", "99", "3", "2"}, 2, "", "dorvik-split: k0,k1,n must satisfy 11 < k0*2^n+1\n"}));

}  // namespace
