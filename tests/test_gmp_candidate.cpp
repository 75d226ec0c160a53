// The candidate test on GMP: the pair table of the screen, and the decision and reports for one
// candidate.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <numeric>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "divisibility.hpp"
#include "self_test.hpp"
#include "process_runner.hpp"
#include "search_model.hpp"

using namespace dorvik;

namespace {

TEST(PairTable, HoldsEveryCoprimePairButSquaresInOrder) {
  // The screen's rows after the first: every coprime b < a <= 12 ordered by a then b, without
  // (8,1) (the first row) and the squares (4,1), (9,1), (9,4) of (2,1), (3,1), (3,2).
  std::vector<std::pair<unsigned, unsigned>> expected;
  for (unsigned a = 3; a <= 12; ++a) {
    for (unsigned b = 1; b < a; ++b) {
      const bool square_pair = (a == 4 && b == 1) || (a == 9 && (b == 1 || b == 4));
      if (std::gcd(a, b) == 1 && !square_pair && !(a == 8 && b == 1)) expected.emplace_back(a, b);
    }
  }
  std::vector<std::pair<unsigned, unsigned>> table;
  for (const BasePair& pair : PAIR_TABLE) table.emplace_back(pair.a, pair.b);
  EXPECT_EQ(table, expected);
}

// One candidate through test_candidate, with the base powers prepared for that k.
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
  auto powers = std::make_unique<BasePowers>();
  prepare_base_powers(SearchRange{c.k, c.k, c.n}, *powers);
  auto context = std::make_unique<CandidateContext>();
  prepare_candidate_test(*powers, *context);
  bool passed = false;
  const std::string out = dorvik_test::capture_stdout(dir.path(), [&] { passed = test_candidate(*context, c.k); });
  EXPECT_EQ(passed, c.passes_base_two);
  const std::vector<std::string> factors =
      c.prime ? dorvik_test::direct_factor_lines(c.k, c.n) : std::vector<std::string>{};
  if (c.prime) {
    EXPECT_FALSE(factors.empty());
  }
  const std::string lines = dorvik_test::joined(factors);
  EXPECT_EQ(out, dorvik_test::joined(factors, std::string(40, ' ') + "\r"));
  EXPECT_EQ(dorvik_test::read_file(dir.file("factors.txt")), lines);
}

INSTANTIATE_TEST_SUITE_P(Cases, OneCandidate,
                         ::testing::Values(CandidateCase{5, 7, true, true},    // 641, a factor of F5
                                           CandidateCase{3, 2, true, true},    // 13
                                           CandidateCase{7, 7, false, false},  // 897 = 3*13*23
                                           // 274177 = 1071*2^8 + 1 divides F6 (Landry)
                                           CandidateCase{1071, 8, true, true},
                                           // 341 = 11*31 is a base-2 pseudoprime: it passes the
                                           // Fermat test, and nothing of it is reported
                                           CandidateCase{85, 2, true, false}));

// The oracle the forms are compared with (GmpChains: squarings on the mpz layer with R = 2^n)
// against the candidate test above (mpz_powm), on every odd k of short runs (N > 12, as the
// program takes them): the base-2 decision
// of each, and A[1..12] of each that passes. From n = 2 (341 = 85*2^2 + 1 is a base-2
// pseudoprime) and n = 8 (257, 274177), k near 2^64 at n = 63 and 64 (k*2^n + 1 of two words),
// and primes at larger n: 13*2^1000 + 1 and 5*2^3313 + 1 (a factor of F3310).
TEST(GmpChains, AgreeWithTheCandidateTest) {
  struct Run {
    uint64_t k0;
    uint32_t n;
    unsigned count;  // odd k from k0
  };
  const Run runs[] = {{3, 2, 64}, {1001, 8, 64}, {1, 8, 64}, {18446744073709551489ULL, 63, 64},
                      {18446744073709551489ULL, 64, 64}, {1, 1000, 16}, {1, 3313, 4}};
  auto a = std::make_unique<std::array<BigInt, MAX_BASE + 1>>();
  for (const Run& run : runs) {
    const uint64_t k_last = run.k0 + 2 * uint64_t{run.count - 1};
    auto powers = std::make_unique<BasePowers>();
    prepare_base_powers(SearchRange{run.k0, k_last, run.n}, *powers);
    auto context = std::make_unique<CandidateContext>();
    prepare_candidate_test(*powers, *context);
    GmpChains chains(run.n);
    unsigned passed = 0;
    for (unsigned i = 0; i < run.count; ++i) {
      const uint64_t k = run.k0 + 2 * uint64_t{i};
      const bool expected = compute_candidate_residues(*context, k);
      ASSERT_EQ(chains.residues(k, *a), expected) << k << "*2^" << run.n << "+1";
      if (!expected) continue;
      ++passed;
      for (unsigned b = 1; b <= MAX_BASE; ++b) {
        EXPECT_EQ(mpz_cmp((*a)[b].get(), context->residues.a[b]), 0) << "A" << b << " of " << k << "*2^" << run.n << "+1";
      }
    }
    EXPECT_GT(passed, 0U) << "no residue compared at n = " << run.n;
  }
}

}  // namespace
