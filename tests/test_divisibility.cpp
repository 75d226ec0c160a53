// The candidate test's pieces: 64-bit k into GMP, the base-power split, the pair screen, the
// decision for one candidate and the results-line format.
#include <gtest/gtest.h>

#include <ostream>

#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>

#include "divisibility.hpp"
#include "process_runner.hpp"
#include "run.hpp"
#include "search_model.hpp"

using namespace dorvik;

namespace {

struct U64Case {
  uint64_t value;
  const char* decimal;
};

// googletest calls this when a case fails; without it the parameter would be shown as the raw
// bytes of the struct, with the value hard to recognise.
void PrintTo(const U64Case& c, std::ostream* os) { *os << c.decimal; }

class SetU64 : public ::testing::TestWithParam<U64Case> {};

TEST_P(SetU64, GivesTheExactValue) {
  BigInt z;
  mpz_set_u64(z, GetParam().value);
  // With a null buffer GMP allocates the text itself, through its default allocator malloc, so the
  // string belongs to this test and std::free is its matching release.
  char* text = mpz_get_str(nullptr, 10, z);
  EXPECT_STREQ(text, GetParam().decimal);
  std::free(text);
}

// The middle two values straddle 2^32: 4294967295 still fits in 32 bits and 4294967296 needs one
// more. A conversion that went through a 32-bit integer would turn the latter into 0 and the
// largest value into 4294967295.
INSTANTIATE_TEST_SUITE_P(Values, SetU64,
                         ::testing::Values(U64Case{0, "0"}, U64Case{4294967295, "4294967295"},
                                           U64Case{4294967296, "4294967296"},
                                           U64Case{UINT64_MAX, "18446744073709551615"}));

// The split rests on h, the least exponent with q^(2^h) at or above k_first*2^n + 1. For k_first
// 5, n 7 and q 11 the modulus is 641: 11^2 = 121 < 641 <= 11^4, so h = 2, X = 121 and Y =
// 2^(7-2+1) = 2^6.
struct BasePowerCase {
  uint64_t k_first;
  uint32_t n;
  uint32_t q;
  uint64_t x;         // X = q^(2^(h-1))
  uint32_t y_log2;    // Y = 2^y_log2
};

void PrintTo(const BasePowerCase& c, std::ostream* os) { *os << "k_first " << c.k_first << " n " << c.n << " q " << c.q; }

class BasePowerSplit : public ::testing::TestWithParam<BasePowerCase> {};

// X and Y are compared one by one before their power, because many splits give the same X^Y and
// only the expected one passes here. The last check then guards the table's own numbers: 121^64 =
// 11^128 = 11^(2^7).
TEST_P(BasePowerSplit, IsTheLeastSplitBelowTheSmallestModulus) {
  const BasePowerCase& c = GetParam();
  BigInt x, y, expected_y, power, expected_power;
  compute_base_power(c.k_first, c.n, c.q, x, y);
  EXPECT_EQ(mpz_cmp_ui(x.get(), c.x), 0) << "k_first " << c.k_first << " n " << c.n << " q " << c.q;
  mpz_ui_pow_ui(expected_y, 2, c.y_log2);
  EXPECT_EQ(mpz_cmp(y, expected_y), 0);
  // X^Y = q^(2^n), checked with exact powers.
  mpz_pow_ui(power, x, mpz_get_ui(y.get()));
  // The exponent 2^n is itself the size of the power, so this exact check is practical only for
  // small n; the cases stop at 7.
  mpz_ui_pow_ui(expected_power, c.q, 1UL << c.n);
  EXPECT_EQ(mpz_cmp(power, expected_power), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BasePowerSplit,
    ::testing::Values(
        // 641: 2^(2^3) = 256 < 641 <= 2^(2^4), so X = 256 and Y = 2^(7-4+1).
        BasePowerCase{5, 7, 2, 256, 4}, BasePowerCase{5, 7, 11, 121, 6},
        // 13: 3^(2^1) = 9 < 13 <= 3^(2^2), so X = 9 and Y = 2^(2-2+1).
        BasePowerCase{3, 2, 3, 9, 1}, BasePowerCase{3, 2, 2, 4, 1},
        // 261 = 65*4 + 1 exceeds 2^(2^3) = 2^(2^(n+1)): capped at X = 2^(2^2), Y = 1.
        BasePowerCase{65, 2, 2, 16, 0}, BasePowerCase{65, 2, 3, 81, 0}, BasePowerCase{65, 2, 11, 121, 1},
        // k_first*2^3 + 1 = 8.8e12 exceeds 5^(2^4): capped at X = 5^(2^3), Y = 1.
        BasePowerCase{1099511627775, 3, 5, 390625, 0}));

TEST(PairTable, HoldsEveryCoprimePairButSquaresInOrder) {
  // The screen's rows after the first: every coprime b < a <= 12 ordered by a then b, without
  // (8,1) (the first row) and the squares (4,1), (9,1), (9,4) of (2,1), (3,1), (3,2).
  std::vector<std::pair<unsigned, unsigned>> expected;
  for (unsigned a = 3; a <= 12; ++a) {
    for (unsigned b = 1; b < a; ++b) {
      // A square pair repeats the numbers of its root one exponent later: 4^(2^m) + 1 is
      // 2^(2^(m+1)) + 1.
      const bool square_pair = (a == 4 && b == 1) || (a == 9 && (b == 1 || b == 4));
      if (std::gcd(a, b) == 1 && !square_pair && !(a == 8 && b == 1)) expected.emplace_back(a, b);
    }
  }
  std::vector<std::pair<unsigned, unsigned>> table;
  for (const BasePair& pair : PAIR_TABLE) table.emplace_back(pair.a, pair.b);
  // Vectors compare element by element, so a row out of place fails as well as a missing or
  // doubled one. There are 45 coprime pairs up to 12, and 40 are left after (2,1), (8,1) and the
  // three squares.
  EXPECT_EQ(table, expected);
}

TEST(PairTable, FirstRowChoosesTwoOrEight) {
  struct Row {
    bool a8_is_one, a2_is_one;
    std::vector<std::pair<unsigned, unsigned>> confirmed;
  };
  // Real residues give A8 = 1 whenever A2 = 1, since A8 is the cube of A2. The last row breaks
  // that on purpose: with A8 not 1 nothing may be confirmed, which shows that A8 decides whether
  // A2 counts at all.
  for (const Row& row : {Row{true, true, {{2, 1}}}, Row{true, false, {{8, 1}}}, Row{false, true, {}}}) {
    std::vector<std::pair<unsigned, unsigned>> confirmed;
    walk_pair_table(
        [&](unsigned a, unsigned b) {
          if (b == 1 && a == 8) return row.a8_is_one;
          if (b == 1 && a == 2) return row.a2_is_one;
          // The remaining pairs are all answered no, so whatever is confirmed comes from the first
          // row.
          return false;
        },
        [&](unsigned a, unsigned b) { confirmed.emplace_back(a, b); });
    EXPECT_EQ(confirmed, row.confirmed) << "A8 = 1: " << row.a8_is_one << ", A2 = 1: " << row.a2_is_one;
  }
}

// One candidate through test_candidate, with the context prepared for that k.
struct CandidateCase {
  uint64_t k;
  uint32_t n;
  bool passes_base_two;
  bool prime;  // only a prime N is ever reported
};

void PrintTo(const CandidateCase& c, std::ostream* os) { *os << c.k << "*2^" << c.n << "+1"; }

class OneCandidate : public ::testing::TestWithParam<CandidateCase> {};

TEST_P(OneCandidate, DecidesAndReportsOnlyPrimeFactors) {
  const CandidateCase& c = GetParam();
  dorvik_test::TempDir dir;
  auto context = std::make_unique<CandidateContext>();
  prepare_candidate_test(SearchRange{c.k, c.k, c.n}, *context);
  bool passed = false;
  const std::string out = dorvik_test::capture_stdout(dir.path(), [&] { passed = test_candidate(*context, c.k); });
  EXPECT_EQ(passed, c.passes_base_two);
  // A composite N expects no lines even when it passes the base-two test, so the Fermat result and
  // the report are checked apart.
  const std::vector<std::string> factors =
      c.prime ? dorvik_test::direct_factor_lines(c.k, c.n) : std::vector<std::string>{};
  if (c.prime) {
    // Without this, an empty model and a candidate test that reports nothing would agree and the
    // case would prove nothing.
    EXPECT_FALSE(factors.empty());
  }
  const std::string lines = dorvik_test::joined(factors);
  // The console gets each line behind 40 blanks and a carriage return, while the file gets the
  // bare lines.
  EXPECT_EQ(out, dorvik_test::joined(factors, std::string(40, ' ') + "\r"));
  EXPECT_EQ(dorvik_test::read_file(dir.file("factors.txt")), lines);
}

// The last case is N = 85*4 + 1 = 341. As 2^10 = 1024 = 3*341 + 1, also 2^340 = 1 mod 341, so the
// test passes although N is composite.
INSTANTIATE_TEST_SUITE_P(Cases, OneCandidate,
                         ::testing::Values(CandidateCase{5, 7, true, true},    // 641, a factor of F5
                                           CandidateCase{3, 2, true, true},    // 13
                                           CandidateCase{7, 7, false, false},  // 897 = 3*13*23
                                           // 274177 = 1071*2^8 + 1 divides F6 (Landry)
                                           CandidateCase{1071, 8, true, true},
                                           // 341 = 11*31 is a base-2 pseudoprime: it passes the
                                           // Fermat test, and nothing of it is reported
                                           CandidateCase{85, 2, true, false}));

struct LineCase {
  uint64_t k;
  uint32_t n, a, b, m;
  const char* line;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << "k " << c.k << " n " << c.n << " a " << c.a << " b " << c.b; }

class ResultsLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ResultsLine, HasTheFormat) {
  const LineCase& c = GetParam();
  const dorvik::FactorLine line = dorvik::format_factor_line(c.k, c.n, c.a, c.b, c.m);
  // The length counts the newline but not the terminating zero, which is checked separately just
  // past it.
  EXPECT_EQ(std::string(line.text, line.length), c.line);
  EXPECT_EQ(line.text[line.length], '\0');
}

// Two shortened forms are covered: a k of 1 drops the "1*" in front of 2^n, and a b of 1 is
// written as a plain "+1" without its exponent.
INSTANTIATE_TEST_SUITE_P(Lines, ResultsLine,
                         ::testing::Values(LineCase{5, 7, 2, 1, 5, "5*2^7+1 | 2^2^5+1\n"},
                                           LineCase{5, 7, 12, 11, 6, "5*2^7+1 | 12^2^6+11^2^6\n"},
                                           LineCase{1, 4, 2, 1, 2, "2^4+1 | 2^2^2+1\n"},
                                           LineCase{1, 4, 3, 2, 3, "2^4+1 | 3^2^3+2^2^3\n"},
                                           LineCase{UINT64_MAX, 4294967295U, 12, 7, 4294967294U,
                                                    "18446744073709551615*2^4294967295+1 | "
                                                    "12^2^4294967294+7^2^4294967294\n"},
                                           // the longest line of all, 70 characters
                                           LineCase{UINT64_MAX, 4294967295U, 12, 11, 4294967294U,
                                                    "18446744073709551615*2^4294967295+1 | "
                                                    "12^2^4294967294+11^2^4294967294\n"}));

}  // namespace
