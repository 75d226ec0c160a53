// Primes N = k*2^n + 1 through the transform squaring's form, made by hand where the CPU has
// IFMA (the dispatch gives it only n from NTT_IFMA_N_MIN on; the form is the same at every n). A
// composite N only takes the rejection path, where a residue that is wrong by any value still
// rejects; on a prime the base-2 test must come out 1 exactly and the screen's residues must be
// GMP's, so a wrong squaring shows here.
//
// The primes were found with the program's transform: find-transform-primes (tests/) ran the
// table's survivors from k0 on, eight at a time, through the transform's base-2 test, and each
// probable prime was confirmed by GMP's mpz_probab_prime_p(N, 25) (Baillie-PSW and Miller-Rabin
// rounds), at n = 50000: 18446744050000012797 (800 survivors from k0 = 18446744050000000000)
// and 1003141 (800 from k0 = 1000001), the two here; also 18446744060000003673 (800 from
// 18446744060000000000), left out to keep the suite short. About 1 survivor in 1300 is prime at
// this n; other runs, 6400 survivors from k0 = 10^12, 2*10^12, 3*10^6, 5*10^6, 7*10^6 and
// 18446744071*10^9 to 18446744073*10^9, held none. At the top of the transform's lengths of
// 3*2^m (the last n of each, where the coefficients come nearest to filling the length, and the
// digits have the most bits their bound allows), the same way: n = 53695 (1536 points, digits of
// 70 bits): 18446744050000005195 (from k0 = 18446744050000000000, the first probable prime of
// 2400 survivors). At the top of 3072 points (n = 105919, the length the transform took from n = 88000
// before the lanes' Karatsuba squares went down to 32 digits), 1000 survivors from each of k0 = 18446744020000000000,
// 18446744030000000000 and 18446744040000000000 held none (about 1 in 2700 is expected prime).
//
// Each batch holds its primes, each beside an odd k just below it whose N a small prime divides
// (a composite shown so without a chain of squarings), the way the form's lanes take a run's
// survivors; the form's base-2 decisions must be the prime's and the composite's, and each
// prime's residues those of its own chains of squarings on GMP (the base-2 test's result,
// A2^k = 2^(N-1), is then one short power).
#include <gtest/gtest.h>

#include <gmp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "arithmetic.hpp"
#include "divisibility.hpp"
#include "ntt_square.hpp"
#include "self_test.hpp"

using namespace dorvik;

namespace {

// A batch of the transform's lanes at n: primes, and composites whose N a small prime divides.
struct TransformBatch {
  const char* name;
  uint32_t n;
  std::vector<uint64_t> primes;
  std::vector<uint64_t> composites;
};

void PrintTo(const TransformBatch& b, std::ostream* os) { *os << b.name; }

// The least odd prime below 50 that divides k*2^n + 1, or 0.
unsigned small_factor(uint64_t k, uint32_t n) {
  BigInt modulus;
  mpz_set_candidate(modulus, k, n);
  for (const unsigned p : {3U, 5U, 7U, 11U, 13U, 17U, 19U, 23U, 29U, 31U, 37U, 41U, 43U, 47U}) {
    if (mpz_divisible_ui_p(modulus, p) != 0) return p;
  }
  return 0;
}

class TransformPrimes : public ::testing::TestWithParam<TransformBatch> {};

TEST_P(TransformPrimes, PassThroughTheFormWithGmpsResidues) {
  const TransformBatch& b = GetParam();
  if (!detect_cpu_features().ifma) GTEST_SKIP() << "the transform's fixtures run on its IFMA kernel";
  std::vector<uint64_t> ks = b.primes;
  ks.insert(ks.end(), b.composites.begin(), b.composites.end());
  std::sort(ks.begin(), ks.end());
  ASSERT_LE(ks.size(), std::size_t{NTT_LANES});
  for (const uint64_t k : b.composites) ASSERT_NE(small_factor(k, b.n), 0U) << "k = " << k << " is not shown composite";

  const SearchRange range{ks.front(), ks.back(), b.n};
  FormChoice choice{FormKind::ntt, modulus_limbs(range)};
  choice.digits = static_cast<int>(ntt_digits(b.n));
  choice.vectors = 1;
  auto powers = std::make_unique<BasePowers>();
  prepare_base_powers(range, *powers);
  const std::unique_ptr<MontgomeryForm> form = make_form(choice, range, *powers);
  ASSERT_EQ(form->batch_size(), NTT_LANES) << form->name();
  auto residues = std::make_unique<std::array<std::array<BigInt, MAX_BASE + 1>, MAX_CANDIDATE_BATCH>>();
  const uint32_t passed = form->compute_residues(ks.data(), static_cast<unsigned>(ks.size()), residues->data());
  auto gmp = std::make_unique<std::array<BigInt, MAX_BASE + 1>>();
  for (std::size_t i = 0; i < ks.size(); ++i) {
    const bool prime = std::find(b.primes.begin(), b.primes.end(), ks[i]) != b.primes.end();
    EXPECT_EQ((passed >> i) & 1U, prime ? 1U : 0U) << "the base-2 test of k = " << ks[i] << " through " << form->name();
    if (!prime) continue;
    GmpChains chains(b.n);
    ASSERT_TRUE(chains.residues(ks[i], *gmp)) << "GMP: k = " << ks[i] << " fails the base-2 test";
    for (unsigned a = 1; a <= MAX_BASE; ++a) {
      EXPECT_EQ(mpz_cmp((*residues)[i][a].get(), (*gmp)[a].get()), 0) << "A" << a << " of k = " << ks[i];
    }
  }
  EXPECT_EQ(passed >> ks.size(), 0U) << "a base-2 decision beyond the batch";
  std::printf("%s: through %s\n", b.name, form->name());
}

// The two primes at n = 50000 share one batch: the lanes cost the same for two candidates or
// eight.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, TransformPrimes,
    ::testing::Values(TransformBatch{"KOfTwentyBitsAndNearTwoToSixtyFour",
                                     50000,
                                     {1003141, 18446744050000012797ULL},
                                     {1003139, 18446744050000012793ULL}},
                      TransformBatch{"TopOf1536PointsKNearTwoToSixtyFour",
                                     53695,
                                     {18446744050000005195ULL},
                                     {18446744050000005193ULL}}),
    [](const ::testing::TestParamInfo<TransformBatch>& info) { return std::string(info.param.name); });

}  // namespace
