// Whole runs at every depth of the deep sieve print what the table alone prints: byte for byte with
// one thread (the header, the results lines, factors.txt, the four summary lines), and with several
// the same lines in the order the threads find them and the same summary; on
// ranges holding base-2 pseudoprimes whose smallest factor lies above the table, which deep primes
// strike and must leave to their full test. Bad depths are usage errors.
#include <gtest/gtest.h>

#include <gmp.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "config.hpp"
#include "process_runner.hpp"
#include "reference_run.hpp"
#include "search_model.hpp"

using namespace dorvik_test;

namespace {

const std::string TABLE_ALONE = "0";
const std::string AUTO = "auto";  // the run's own pick

// What the table alone prints for a range: dorvik-reference's run, which tests every survivor on
// GMP's mpz layer and always sieves with the table alone, without the progress lines a loaded
// machine may give either run. Kept per range for the rows that use it.
struct Printed {
  std::string out;
  std::string factors;
};

const Printed& table_alone(const std::vector<std::string>& range) {
  static std::map<std::vector<std::string>, Printed> runs;
  auto it = runs.find(range);
  if (it == runs.end()) {
    TempDir dir;
    const ProcessResult result = run_process(reference_binary(), range, dir.path());
    EXPECT_EQ(result.exit_status, 0);
    it = runs.emplace(range, Printed{without_progress_lines(result.out), read_file(dir.file("factors.txt"))}).first;
  }
  return it->second;
}

// Runs dorvik over [k_first, k_last] at n with the depth and threads given, and compares the whole
// of standard output, standard error, the status and factors.txt with the table alone's.
void expect_table_alone_run(uint64_t k_first, uint64_t k_last, uint32_t n, const std::string& depth,
                            const std::string& threads) {
  const std::vector<std::string> range = {std::to_string(k_first), std::to_string(k_last), std::to_string(n)};
  SCOPED_TRACE("dorvik --sieve-depth " + (depth.empty() ? "(left out)" : depth) + " --threads " + threads + " " +
               range[0] + " " + range[1] + " " + range[2]);
  const Printed& expected = table_alone(range);
  std::vector<std::string> args = {"--threads", threads};
  if (!depth.empty()) args.insert(args.end(), {"--sieve-depth", depth});
  args.insert(args.end(), range.begin(), range.end());
  TempDir dir;
  const ProcessResult result = run_process(dorvik_binary(), args, dir.path());
  EXPECT_EQ(result.exit_status, 0);
  // A deep depth on these short ranges may cost far more than it saves: one line says so.
  const bool deep = !depth.empty() && depth != AUTO && depth != TABLE_ALONE && depth != std::to_string(dorvik::SIEVE_PRIME_MAX);
  EXPECT_EQ(deep ? without_far_too_deep_line(result.err, depth) : result.err, "");
  if (threads == "1") {
    EXPECT_EQ(without_progress_lines(result.out), expected.out);
    EXPECT_EQ(read_file(dir.file("factors.txt")), expected.factors);
  } else {
    // Threads report their lines as they find them: the same lines, in any order.
    EXPECT_EQ(sorted_lines(without_progress_lines(result.out)), sorted_lines(expected.out));
    EXPECT_EQ(sorted_lines(read_file(dir.file("factors.txt"))), sorted_lines(expected.factors));
    EXPECT_EQ(summary_of(without_progress_lines(result.out)), summary_of(expected.out));
  }
}

struct DepthCase {
  const char* name;
  uint64_t k_first;
  uint64_t k_last;
  uint32_t n;
};

void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.name; }

class DepthRuns : public ::testing::TestWithParam<DepthCase> {};

// The table alone twice (0 and its largest prime), 10^7, 2^32, the depth the run picks, and the
// option left out.
TEST_P(DepthRuns, PrintWhatTheTableAlonePrints) {
  const DepthCase& c = GetParam();
  // The reference agrees with the independent model where the model is quick.
  if (c.n <= 22) {
    const ModelRun model = model_search(c.k_first, c.k_last, c.n);
    const Printed& expected = table_alone({std::to_string(c.k_first), std::to_string(c.k_last), std::to_string(c.n)});
    EXPECT_EQ(expected.out, expected_output(c.k_first, c.k_last, c.n, model));
    EXPECT_EQ(expected.factors, joined(model.factor_lines));
  }
  for (const char* threads : {"1", "3"}) {
    for (const std::string& depth : {TABLE_ALONE, std::to_string(dorvik::SIEVE_PRIME_MAX), std::string("10000000"),
                                     std::string("4294967296"), AUTO, std::string()}) {
      expect_table_alone_run(c.k_first, c.k_last, c.n, depth, threads);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, DepthRuns,
    ::testing::Values(
        // Every N below the table's largest prime, table primes skipping their self-hits.
        DepthCase{"SelfHitsAtFour", 1, 20001, 4},
        // N up to 3.3e7: deep primes up to 10^7 that are candidates themselves, reported as factors.
        DepthCase{"CandidatesAmongTheDeepPrimesAtTwelve", 1, 8001, 12},
        DepthCase{"AtTwentyTwo", 1, 40001, 22},
        DepthCase{"AtOneHundred", 100000000001ULL, 100000040001ULL, 100},
        DepthCase{"AtOneThousand", 100000000001ULL, 100000004001ULL, 1000}),
    [](const ::testing::TestParamInfo<DepthCase>& info) { return std::string(info.param.name); });

// Base-2 pseudoprimes N = K*2^n + 1 with no prime factor up to SIEVE_PRIME_MAX, found by
// tests/find_deep_pseudoprimes.cpp (run with bits 34): products of primes p_i | 2^(2^m_i) + 1 with
// each p_i - 1 divisible by the others' orders 2^(m_j + 1), whose factors dorvik's own search
// found, and F10, all checked there with GMP (2^(N-1) = 1 mod N, mpz_probab_prime_p(N) = 0, the
// factors prime, trial division below the smallest).
struct Pseudoprime {
  uint64_t k;
  uint32_t n;
  uint64_t smallest_factor;
  uint64_t largest_factor;  // of those known below 2^34
};

const Pseudoprime PSEUDOPRIMES[] = {
    {72207152649727ULL, 12, 45592577, 6487031809ULL},  // 45592577 (F10) * 6487031809 (F10)
    {10301406908629ULL, 14, 26017793, 6487031809ULL},  // 6487031809 (F10) * 26017793 (F12)
    {12657656493ULL, 17, 26017793, 63766529},          // 26017793 (F12) * 63766529 (F12)
    {21469595201ULL, 19, 13631489, 825753601},         // 825753601 (F16) * 13631489 (F18)
    {15785264275ULL, 20, 13631489, 1214251009},        // 13631489 (F18) * 1214251009 (F15)
    {1, 1024, 45592577, 6487031809ULL},                // F10 = 2^1024 + 1
};

void PrintTo(const Pseudoprime& c, std::ostream* os) { *os << c.k << "*2^" << c.n << "+1"; }

class PseudoprimeRanges : public ::testing::TestWithParam<Pseudoprime> {};

TEST_P(PseudoprimeRanges, CountThePseudoprimeAsTestedAtEveryDepth) {
  const Pseudoprime& c = GetParam();
  // The fixture itself: N a base-2 probable prime, composite, divided by its smallest factor.
  mpz_t n_value, exponent, residue, two;
  mpz_inits(n_value, exponent, residue, two, nullptr);
  mpz_set_ui(n_value, c.k);
  mpz_mul_2exp(n_value, n_value, c.n);
  mpz_sub_ui(exponent, n_value, 0);
  mpz_add_ui(n_value, n_value, 1);
  mpz_set_ui(two, 2);
  mpz_powm(residue, two, exponent, n_value);
  EXPECT_EQ(mpz_cmp_ui(residue, 1), 0);
  EXPECT_EQ(mpz_probab_prime_p(n_value, 25), 0);
  EXPECT_TRUE(mpz_divisible_ui_p(n_value, c.smallest_factor));
  mpz_clears(n_value, exponent, residue, two, nullptr);
  // The range around it, K odd; the model counts the pseudoprime as tested.
  const uint64_t k_first = c.k > 200 ? c.k - 200 : 1;
  const uint64_t k_last = c.k + 200;
  const ModelRun alone = model_search(c.k, c.k, c.n);
  EXPECT_EQ(alone.probable_primes, 1U);
  EXPECT_TRUE(alone.factor_lines.empty());
  // Below its smallest factor nothing strikes it; at it one factor does, at the largest both.
  for (const char* threads : {"1", "4"}) {
    for (const uint64_t depth : {uint64_t{0}, c.smallest_factor - 1, c.smallest_factor, c.largest_factor}) {
      expect_table_alone_run(k_first, k_last, c.n, std::to_string(depth), threads);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PseudoprimeRanges, ::testing::ValuesIn(PSEUDOPRIMES));

// A bad depth: the usage text on standard output, one line naming the option on standard error,
// status 2; by both programs.
class BadSieveDepth : public ::testing::TestWithParam<const char*> {};

TEST_P(BadSieveDepth, IsAUsageErrorOfStatusTwo) {
  for (const std::string& binary : {dorvik_binary(), reference_binary()}) {
    SCOPED_TRACE(binary + " --sieve-depth '" + GetParam() + "'");
    TempDir dir;
    const ProcessResult result = run_process(binary, {"--sieve-depth", GetParam(), "1", "99", "10"}, dir.path());
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.out, usage_text());
    EXPECT_EQ(result.err.rfind(std::string("dorvik: option '--sieve-depth' value '") + GetParam() + "' ", 0), 0U)
        << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    EXPECT_FALSE(file_exists(dir.file("factors.txt")));
  }
}

INSTANTIATE_TEST_SUITE_P(Values, BadSieveDepth,
                         ::testing::Values("1", "2699460",          // below the table's largest prime, not 0
                                           "1125899906842625",      // one past 2^50
                                           "18446744073709551616",  // past 2^64
                                           // 010000000 would be octal among the range's numbers
                                           "99999999999999999999999", "0x1000000", "010000000", "1e9", "-5",
                                           "+10000000", "", " 10000000", "10000000 ", "ten"));

// A depth that costs far more than the tests it can save: 2^50 on 10^6 k at n = 64, whose deep
// primes take hours against a fraction of a second of tests. One line on standard error says so
// before the deep sieve's first window, and the run goes on at that depth.
TEST(SieveDepth, FarTooDeepIsNamedAndTheRunGoesOn) {
  TempDir dir;
  const std::string depth = "1125899906842624";
  const int pid = start_process(dorvik_binary(), {"--sieve-depth", depth, "1", "1000000", "64"}, dir.path(),
                                dir.file("out"), dir.file("err"));
  std::string err;
  const auto start = std::chrono::steady_clock::now();
  while (err.find('\n') == std::string::npos && std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    err = read_file(dir.file("err"));
  }
  siginfo_t ended{};
  waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT);
  kill(pid, SIGKILL);
  wait_process(pid);
  EXPECT_TRUE(is_far_too_deep_line(err, depth)) << err;
  EXPECT_EQ(ended.si_pid, 0) << "the run ended instead of going on";
  EXPECT_EQ(read_file(dir.file("out")), version_line() + sieve_line() + search_line(64, 1, 999999));
}

// Depths that pay, or come near, say nothing: 10^7 and 2^32 at n = 1000, where the tests they
// avoid take about as long as their deep primes, or longer.
TEST(SieveDepth, DepthThatCanPayIsNotNamed) {
  for (const char* depth : {"10000000", "4294967296"}) {
    SCOPED_TRACE(depth);
    TempDir dir;
    const ProcessResult result =
        run_process(dorvik_binary(), {"--sieve-depth", depth, "100000000001", "100000040001", "1000"}, dir.path());
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
  }
}

// The ends of the accepted depths: the table's largest prime and 2^50, on an empty range (nothing is
// sieved), and 0: the same output as the option left out.
TEST(SieveDepth, EndsOfTheAcceptedRangeRun) {
  for (const char* depth : {"0", "2699461", "1125899906842624"}) {
    SCOPED_TRACE(depth);
    TempDir dir;
    const ProcessResult result = run_process(dorvik_binary(), {"--sieve-depth", depth, "6", "6", "5"}, dir.path());
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, expected_output(7, 5, 5, model_search(7, 5, 5)));
  }
}

}  // namespace
