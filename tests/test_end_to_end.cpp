// Whole runs of the real binaries in a fresh directory: standard output, standard error, exit
// status and factors.txt compared byte for byte.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>

#include <string>
#include <vector>

#include "process_runner.hpp"
#include "search_model.hpp"

using namespace dorvik_test;

namespace {

// Printed on the console before each results line: the blanks overwrite what stands on the current
// line, and the carriage return puts the results line back at its first column. It never goes into
// factors.txt, so the tests also use it to find results lines in captured output.
const std::string BLANK = std::string(40, ' ') + "\r";

struct Expected {
  std::string out;
  std::string factors;  // empty: factors.txt is never created
  int exit_status = 0;
};

// Both programs: dorvik, and dorvik-reference, whose prime table, block sieve and candidate test
// are the plain ones. Each must give the expected output, so the two agree byte for byte.
void expect_run(const std::vector<std::string>& args, const Expected& expected) {
  for (const std::string& binary : {dorvik_binary(), reference_binary()}) {
    SCOPED_TRACE(binary);
    // A new directory for each binary, as results are appended to factors.txt: in a shared one the
    // second program's file would also hold the first one's lines.
    TempDir dir;
    const ProcessResult result = run_process(binary, args, dir.path());
    EXPECT_EQ(result.exit_status, expected.exit_status);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, expected.out);
    // Existence is checked on its own because the comparison below cannot tell an absent file from
    // an empty one, and a run without factors must not leave an empty file behind.
    EXPECT_EQ(file_exists(dir.file("factors.txt")), !expected.factors.empty());
    EXPECT_EQ(read_file(dir.file("factors.txt")), expected.factors);
  }
}

// What a command line prints on standard output when it searches nothing.
enum class Printed { usage, usage_too_small, help, version };

std::string printed_text(Printed printed) {
  switch (printed) {
    case Printed::usage: return usage_text();
    case Printed::usage_too_small: return usage_text() + "k0,k1,n must satisfy 11 < k0*2^n+1.\n";
    case Printed::help:
      return usage_text() +
             "  -t, --threads N        search with N threads, 0 for one per core (default 1)\n"
             "      --checkpoint FILE  keep the search's state in FILE, and resume from it\n"
             "      --sieve-depth P    sieve with the primes up to P, 0 for the table alone (default: auto, the run's own pick)\n"
             "  -h, --help             print this help and exit\n"
             "      --version          print the version line and exit\n"
             "      --self-test        check this CPU's arithmetic against GMP, print one line a check, and exit\n";
    case Printed::version: return version_line();
  }
  // Each enumerator has returned by now; this covers only a value outside the enumeration, for
  // which the switch has no case.
  return "";
}

// An err_prefix that ends in a newline fixes the whole message, since the test also requires the
// first newline to be the last character. One without it leaves the rest of the line open, as for
// "dorvik: k0 '7.0' is not a whole number", where the tail is spelled out in another case.
struct ArgumentCase {
  std::vector<std::string> args;
  Printed printed;
  int status;
  const char* err_prefix;  // the start of the one line on standard error; "" for none at all
};

// The quotes keep empty arguments and trailing spaces visible in a failure message, such as "" or
// "5 ".
void PrintTo(const ArgumentCase& c, std::ostream* os) {
  for (const std::string& arg : c.args) *os << '"' << arg << "\" ";
}

class ArgumentRun : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(ArgumentRun, PrintsTheTextTheLineAndTheStatus) {
  const ArgumentCase& c = GetParam();
  TempDir dir;
  const ProcessResult result = run_process(dorvik_binary(), c.args, dir.path());
  EXPECT_EQ(result.exit_status, c.status);
  EXPECT_EQ(result.out, printed_text(c.printed));
  if (*c.err_prefix == '\0') {
    EXPECT_EQ(result.err, "");
  } else {
    EXPECT_EQ(result.err.compare(0, std::string(c.err_prefix).size(), c.err_prefix), 0) << result.err;
    // The first newline must be the last character, so a second line or a missing line end fails.
    // For empty text both sides are npos and this holds, so it is the prefix check above that
    // rejects it.
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "not one line: " << result.err;
  }
  // Refused arguments, help and the version must all end before the results file is opened for
  // writing.
  EXPECT_FALSE(file_exists(dir.file("factors.txt")));
}

// Several cases fix which complaint wins when more than one applies. 3 1 0 reports the reversed
// bounds and not the small n, and 99999999999999999999 -1 70 reports k0 and not the negative k1.
// Options are read only before the numbers: after "--" the text --help counts as one number, and a
// trailing -t makes four. For 0 5 3 the lower bound is first raised to the odd 1, and 1*2^3 + 1 =
// 9 is then too small.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ArgumentRun,
    ::testing::Values(
        ArgumentCase{{}, Printed::usage, 2, "dorvik: expected three numbers k0 k1 n, got 0"},
        ArgumentCase{{"5", "7"}, Printed::usage, 2, "dorvik: expected three numbers k0 k1 n, got 2"},
        ArgumentCase{{"5", "5", "7", "8"}, Printed::usage, 2, "dorvik: expected three numbers k0 k1 n, got 4\n"},
        ArgumentCase{{"5", "5", "7", "--help"}, Printed::usage, 2,
                     "dorvik: expected three numbers k0 k1 n, got 4 ('--help' is an option, and options come "
                     "before the numbers)\n"},
        ArgumentCase{{"9", "5", "10"}, Printed::usage, 2, "dorvik: k0 = 9 is above k1 = 5\n"},
        ArgumentCase{{"7", "5", "7"}, Printed::usage, 2, "dorvik: k0 = 7 is above k1 = 5\n"},
        ArgumentCase{{"8", "7", "5"}, Printed::usage, 2, "dorvik: k0 = 8 is above k1 = 7\n"},  // by one
        ArgumentCase{{"3", "1", "0"}, Printed::usage, 2, "dorvik: k0 = 3 is above k1 = 1\n"},  // before n
        ArgumentCase{{"1", "9", "1"}, Printed::usage, 2, "dorvik: n = 1 is below 2\n"},
        ArgumentCase{{"1", "9", "0x0"}, Printed::usage, 2, "dorvik: n = 0 is below 2\n"},
        // Texts that strtoull would have read in part, or negated, or clamped.
        ArgumentCase{{"1", "1e12", "64"}, Printed::usage, 2, 
                     "dorvik: k1 '1e12' is not a whole number (decimal, 0x hexadecimal or 0 octal digits, with "
                     "nothing after them)\n"},
        ArgumentCase{{"7.0", "9", "5"}, Printed::usage, 2, "dorvik: k0 '7.0' is not a whole number"},
        ArgumentCase{{"5abc", "9", "5"}, Printed::usage, 2, "dorvik: k0 '5abc' is not a whole number"},
        ArgumentCase{{"1", "08", "5"}, Printed::usage, 2, "dorvik: k1 '08' is not a whole number"},
        ArgumentCase{{"1", "9", "0x"}, Printed::usage, 2, "dorvik: n '0x' is not a whole number"},
        ArgumentCase{{"0b101", "9", "3"}, Printed::usage, 2, "dorvik: k0 '0b101' is not a whole number"},
        ArgumentCase{{"1", "9", "x"}, Printed::usage, 2, "dorvik: n 'x' is not a whole number"},
        ArgumentCase{{"1", "9", "5 "}, Printed::usage, 2, "dorvik: n '5 ' is not a whole number"},
        ArgumentCase{{"1", "9\n", "5"}, Printed::usage, 2, "dorvik: k1 '9\\x0a' is not a whole number"},
        ArgumentCase{{"", "9", "5"}, Printed::usage, 2, "dorvik: k0 '' is empty; expected a whole number\n"},
        ArgumentCase{{"5", "-5", "7"}, Printed::usage, 2,
                     "dorvik: k1 '-5' is negative; expected a number from 0 to 18446744073709551615\n"},
        ArgumentCase{{"-1", "-1", "-1"}, Printed::usage, 2, "dorvik: k0 '-1' is negative"},
        ArgumentCase{{"1", "9", "-4294967295"}, Printed::usage, 2, "dorvik: n '-4294967295' is negative"},
        ArgumentCase{{"99999999999999999999", "-1", "70"}, Printed::usage, 2,
                     "dorvik: k0 '99999999999999999999' is above 18446744073709551615\n"},
        ArgumentCase{{"1", "0x10000000000000000", "70"}, Printed::usage, 2,
                     "dorvik: k1 '0x10000000000000000' is above 18446744073709551615\n"},
        ArgumentCase{{"1", "9", "4294967296"}, Printed::usage, 2, "dorvik: n '4294967296' is above 4294967295\n"},
        // 11 < k_first*2^n + 1, taken on the odd k_first.
        ArgumentCase{{"1", "1", "2"}, Printed::usage_too_small, 2,
                     "dorvik: the first candidate 1*2^2+1 = 5 is not above 11\n"},
        ArgumentCase{{"1", "21", "2"}, Printed::usage_too_small, 2, "dorvik: the first candidate 1*2^2+1 = 5"},
        ArgumentCase{{"0", "5", "3"}, Printed::usage_too_small, 2,
                     "dorvik: the first candidate 1*2^3+1 = 9 is not above 11\n"},
        // Options.
        ArgumentCase{{"--bogus", "5", "5", "7"}, Printed::usage, 2, "dorvik: unknown option '--bogus'\n"},
        ArgumentCase{{"-v"}, Printed::usage, 2, "dorvik: unknown option '-v'\n"},
        ArgumentCase{{"--help=1"}, Printed::usage, 2, "dorvik: option '--help' takes no value\n"},
        ArgumentCase{{"--", "--help"}, Printed::usage, 2, "dorvik: expected three numbers k0 k1 n, got 1\n"},
        ArgumentCase{{"--threads", "1025", "5", "5", "7"}, Printed::usage, 2,
                     "dorvik: option '--threads' value '1025' is above 1024\n"},
        ArgumentCase{{"-t", "-1", "5", "5", "7"}, Printed::usage, 2, "dorvik: option '-t' value '-1' is negative"},
        ArgumentCase{{"-t2x", "5", "5", "7"}, Printed::usage, 2, "dorvik: option '-t' value '2x' is not a whole number"},
        ArgumentCase{{"5", "5", "7", "-t"}, Printed::usage, 2, "dorvik: expected three numbers k0 k1 n, got 4"},
        ArgumentCase{{"--threads"}, Printed::usage, 2, "dorvik: option '--threads' needs a value N\n"},
        ArgumentCase{{"--checkpoint=", "5", "5", "7"}, Printed::usage, 2,
                     "dorvik: option '--checkpoint' value '' is empty; expected a file name\n"},
        ArgumentCase{{"--help"}, Printed::help, 0, ""}, ArgumentCase{{"-h", "5", "5", "7"}, Printed::help, 0, ""},
        ArgumentCase{{"--version"}, Printed::version, 0, ""},
        ArgumentCase{{"--version", "x"}, Printed::version, 0, ""}));

// The worked examples, each line written out.
TEST(EndToEnd, FactorOfF5At641) {
  // 641 = 5*2^7 + 1 divides 2^32 + 1 (Euler); the other eight pairs share the same N.
  const std::vector<std::string> lines = {
      "5*2^7+1 | 2^2^5+1\n",      "5*2^7+1 | 5^2^5+1\n",       "5*2^7+1 | 5^2^2+2^2^2\n",
      "5*2^7+1 | 5^2^5+4^2^5\n",  "5*2^7+1 | 8^2^4+5^2^4\n",   "5*2^7+1 | 10^2^4+1\n",
      "5*2^7+1 | 11^2^6+3^2^6\n", "5*2^7+1 | 11^2^6+6^2^6\n", "5*2^7+1 | 12^2^6+11^2^6\n"};
  // The summary is written out here instead of being built by summary_lines, so the wording and
  // the column widths are held to a literal text at least once. The third pair is N itself: 5^4 +
  // 2^4 = 625 + 16 = 641, and a number equal to N counts as divided by it.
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
  // The pair (8,1) holds because 8^2 + 1 = 65 = 5*13. The summary's three counts are one
  // candidate, one survivor of the sieve and one probable prime.
  expect_run({"3", "3", "2"}, {version_line() + sieve_line() + search_line(2, 3, 3) + joined(lines, BLANK) +
                                   summary_lines(1, 1, 1),
                               joined(lines)});
}

TEST(EndToEnd, OneToNinetyNineAtTenCountsFifteenPrimes) {
  const ModelRun model = model_search(1, 99, 10);
  // The model is checked against known figures before it serves as the expected output. The range
  // has 50 odd k, of which the sieve removes 35, or 70.00%, and the 15 left are all probable
  // primes.
  ASSERT_EQ(model.probable_primes, 15U);
  EXPECT_NE(summary_lines(model.total, model.survivors, model.probable_primes).find(" 70.00% removed by sieve (35)."),
            std::string::npos);
  expect_run({"1", "99", "10"}, {expected_output(1, 99, 10, model), joined(model.factor_lines)});
}

TEST(EndToEnd, SeventeenWritesTheHeadWithoutK) {
  const ModelRun model = model_search(1, 1, 4);
  ASSERT_EQ(model.factor_lines.size(), 37U);
  // With k = 1 and n = 4, N is 17 and the first number it divides is 17 itself. The line begins
  // with 2^4 and not 1*2^4.
  EXPECT_EQ(model.factor_lines[0], "2^4+1 | 2^2^2+1\n");  // 17 = F2
  expect_run({"1", "1", "4"}, {expected_output(1, 1, 4, model), joined(model.factor_lines)});
}

// Ranges checked against the independent model: bounds, counters and factors.
struct ModelCase {
  // The bounds k_first and k_last are what the program should make of args, written by hand so
  // that its parsing and rounding are tested too. A k_last below k_first stands for a range with
  // no odd k.
  const char* name;
  std::vector<std::string> args;
  uint64_t k_first;
  uint64_t k_last;
  uint32_t n;
};

void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

class ModelRunCase : public ::testing::TestWithParam<ModelCase> {};

// The model works from the numeric bounds and never sees the arguments. Cases that differ only in
// how the thread option is spelled therefore share one expected output, including the order of the
// results lines.
TEST_P(ModelRunCase, MatchesTheModel) {
  const ModelCase& c = GetParam();
  const ModelRun model = model_search(c.k_first, c.k_last, c.n);
  expect_run(c.args, {expected_output(c.k_first, c.k_last, c.n, model), joined(model.factor_lines)});
}

// Bounds move inward to odd numbers: 4 to 9 becomes 5 to 9, and 5 to 10 also ends at 9. A range of
// 6 to 6 becomes 7 to 5, which is empty. An upper bound of 0 stays 0, as one less would wrap to
// the largest k. A leading 0 means octal, so 010 is 8 and 0106 is 70. In the cases ending at
// 18446744073709551615, a loop that steps k by 2 past the end would wrap to 1 and never stop.
INSTANTIATE_TEST_SUITE_P(
    Ranges, ModelRunCase,
    ::testing::Values(
        ModelCase{"SmallestNAccepted", {"2", "21", "2"}, 3, 21, 2},
        ModelCase{"EvenBoundsRoundInward", {"4", "9", "5"}, 5, 9, 5},
        ModelCase{"OddBoundsKept", {"5", "10", "5"}, 5, 9, 5},
        ModelCase{"HexAndOctal", {"0x10", "0x21", "010"}, 17, 33, 8},
        ModelCase{"SignsAndSpaces", {" +3", "\t21", "\n\v\f\r +02"}, 3, 21, 2},
        ModelCase{"OptionsEnd", {"--", "3", "21", "2"}, 3, 21, 2},
        // Every form of a value-taking option; the threads change nothing of the output.
        ModelCase{"ThreadsApart", {"-t", "3", "1", "801", "12"}, 1, 801, 12},
        ModelCase{"ThreadsJoined", {"-t3", "1", "801", "12"}, 1, 801, 12},
        ModelCase{"ThreadsLongWithEquals", {"--threads=3", "--", "1", "801", "12"}, 1, 801, 12},
        ModelCase{"ThreadsLongApart", {"--threads", "0x3", "1", "801", "12"}, 1, 801, 12},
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
        ModelCase{"LargestBoundsInHexAndOctal", {"0xFFFFFFFFFFFFFFFF", "01777777777777777777777", "0106"},
                  18446744073709551615ULL, 18446744073709551615ULL, 70}),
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
  // The second run finds the same factors and writes them again: earlier text stays in front, and
  // lines already in the file are not dropped as duplicates.
  EXPECT_EQ(read_file(dir.file("factors.txt")), earlier + lines + lines);
}

TEST(EndToEnd, PipedConsoleGetsEachResultsLineAsItIsSaved) {
  // The first factor, at k = 25, comes at once, and the next ones ever more slowly, for hours:
  // far less than a pipe's buffer. A results line that reaches the pipe while the run goes on,
  // before the first progress line, was flushed; the file had it first.
  TempDir dir;
  int out = -1;
  // The range is far too long to finish, so the child is still searching when its first line is
  // examined and must be ended by the test.
  const int pid = start_process_piped(dorvik_binary(), {"1", "100000000000", "64"}, dir.path(), out);
  const std::string line = "25*2^64+1 | 6^2^63+5^2^63\n";
  // Waiting for the blank prefix together with the complete line, newline included, keeps a
  // half-received line from ending the read.
  const std::string received =
      read_pipe_until(out, [&](const std::string& text) { return text.find(BLANK + line) != std::string::npos; });
  // Zeroed first, because si_pid is read below as the answer: with WNOHANG it stays 0 while the
  // child is still running.
  siginfo_t ended{};
  // WNOWAIT leaves an ended child waitable, so that wait_process can still collect it. The call
  // has to come before the kill, or the test's own signal would look like the end of the run.
  waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT);
  // Read while the child lives, so the text was already in the file and was not written out by an
  // orderly exit.
  const std::string saved = read_file(dir.file("factors.txt"));
  // SIGKILL cannot be caught, so the child gets no chance to flush its buffers. The wait that
  // follows reaps it and leaves no zombie behind.
  kill(pid, SIGKILL);
  wait_process(pid);
  close(out);
  const std::string expected = version_line() + sieve_line() + search_line(64, 1, 99999999999) + BLANK + line;
  // Only the beginning is compared, since the same read may have brought more text after the line.
  // The upper bound 100000000000 is even, so the header shows 99999999999.
  EXPECT_EQ(received.substr(0, expected.size()), expected);
  EXPECT_EQ(ended.si_pid, 0) << "the line came only with the end of the run";
  // The progress line, 15 seconds in, flushes the console too; the line must come before it.
  EXPECT_EQ(received.find(" Mk/s"), std::string::npos) << "the line came only with a progress line";
  EXPECT_EQ(saved.substr(0, line.size()), line) << "factors.txt lags behind the console";
}

// The sieve strikes no prime candidate, so leaving the strike pass out changes no results line.
struct SieveCase {
  const char* name;
  std::vector<std::string> args;
  bool has_factors = true;  // near 2^64 a prime N divides none of the numbers: p ~ 1/k per pair
};

void PrintTo(const SieveCase& c, std::ostream* os) { *os << c.name; }

// Keeps only the text from behind each BLANK up to and including the next newline, which leaves
// out the header and the summary. The next search starts at the line just taken, not behind it,
// which is harmless because a results line holds no run of 40 blanks.
std::string results_lines(const std::string& out) {
  std::string lines;
  for (std::size_t at = out.find(BLANK); at != std::string::npos; at = out.find(BLANK, at)) {
    at += BLANK.size();
    const std::size_t end = out.find('\n', at);
    // If the output broke off in mid-line, end would be npos and end + 1 would wrap to 0. The
    // count then becomes huge, and substr takes everything that is left.
    lines += out.substr(at, end + 1 - at);
  }
  return lines;
}

class SieveLeavesFactors : public ::testing::TestWithParam<SieveCase> {};

TEST_P(SieveLeavesFactors, SameResultsWithoutTheStrikePass) {
  // Separate directories, so that each factors.txt holds the lines of one program only.
  TempDir sieved_dir, plain_dir;
  const ProcessResult sieved = run_process(dorvik_binary(), GetParam().args, sieved_dir.path());
  const ProcessResult plain = run_process(nosieve_binary(), GetParam().args, plain_dir.path());
  ASSERT_EQ(sieved.exit_status, 0);
  ASSERT_EQ(plain.exit_status, 0);
  const std::string lines = results_lines(sieved.out);
  // Two empty results would compare equal below, so a case must say whether factors are expected;
  // otherwise a range without any could pass unnoticed.
  EXPECT_EQ(lines.empty(), !GetParam().has_factors);
  EXPECT_EQ(lines, results_lines(plain.out));
  EXPECT_EQ(read_file(sieved_dir.file("factors.txt")), lines);
  EXPECT_EQ(read_file(plain_dir.file("factors.txt")), lines);
  // Same three header lines; the summary's sieve counts are what the strike pass changes.
  const auto header = [](const std::string& out) {
    // Works from the inside out: each find starts one past the newline before it, and the final +
    // 1 keeps the third newline in the text.
    return out.substr(0, out.find('\n', out.find('\n', out.find('\n') + 1) + 1) + 1);
  };
  EXPECT_EQ(header(sieved.out), header(plain.out));
}

// The self-hit cases have candidates that are small primes themselves: at n = 4, k = 1 gives 17,
// which a sieve striking every multiple of 17 would lose. A block covers 2^18 odd k, so k up to
// 1572863 gives 786432 of them and fills exactly three blocks. The last range has 286721, one full
// block and part of a second, and ends where adding 2 to k would overflow.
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
