// Primes N = k*2^n + 1 through the form the dispatch chooses at their n: the transform squaring
// where the CPU has IFMA (the mpn form elsewhere). A composite N only takes the rejection path,
// where a residue that is wrong by any value still rejects; on a prime the base-2 test must come
// out 1 exactly and the screen's residues must be GMP's, so a wrong squaring shows here.
//
// The primes were found with the program's transform: find-transform-primes (tests/) ran the
// table's survivors from k0 on, eight at a time, through the transform's base-2 test, and each
// probable prime was confirmed by GMP's mpz_probab_prime_p(N, 25) (Baillie-PSW and Miller-Rabin
// rounds), at n = 50000: 18446744050000012797 (800 survivors from k0 = 18446744050000000000)
// and 1003141 (800 from k0 = 1000001), the two here; also 18446744060000003673 (800 from
// 18446744060000000000), left out to keep the suite short. About 1 survivor in 1300 is prime at
// this n; other runs, 6400 survivors from k0 = 10^12, 2*10^12, 3*10^6, 5*10^6, 7*10^6 and
// 18446744071*10^9 to 18446744073*10^9, held none. At the top of the transform's lengths of
// 3*2^m that the dispatch takes (the last n of each, where the coefficients come nearest to
// filling the length, and the digits have the most bits their bound allows), the same way:
// n = 53695 (1536 points, digits of 70 bits): 18446744050000005195 (from k0 =
// 18446744050000000000, the first probable prime of 2400 survivors).
// Each prime is
// checked here against GMP's own test, residue by residue, in one batch with the composite
// k - 2 beside it.
#include <gtest/gtest.h>

#include <gmp.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "arithmetic.hpp"
#include "divisibility.hpp"

using namespace dorvik;

namespace {

// A prime and the odd k below it, a composite, in one batch as a run makes it.
struct TransformPrime {
  const char* name;
  uint32_t n;
  uint64_t k;
};

void PrintTo(const TransformPrime& p, std::ostream* os) { *os << p.name; }

class TransformPrimes : public ::testing::TestWithParam<TransformPrime> {};

TEST_P(TransformPrimes, PassThroughTheFormWithGmpsResidues) {
  const TransformPrime& p = GetParam();
  const uint64_t ks[2] = {p.k - 2, p.k};
  const SearchRange range{ks[0], ks[1], p.n};
  const CpuFeatures cpu = detect_cpu_features();
  const FormChoice choice = choose_form(range, cpu);
  if (cpu.ifma) {
    EXPECT_EQ(static_cast<int>(choice.kind), static_cast<int>(FormKind::ntt)) << form_name(choice);
  }
  auto powers = std::make_unique<BasePowers>();
  prepare_base_powers(range, *powers);
  const std::unique_ptr<MontgomeryForm> form = make_form(choice, range, *powers);
  auto context = std::make_unique<CandidateContext>();
  prepare_candidate_test(*powers, *context);
  auto residues = std::make_unique<std::array<std::array<BigInt, MAX_BASE + 1>, MAX_CANDIDATE_BATCH>>();
  const uint32_t passed = form->compute_residues(ks, 2, residues->data());
  EXPECT_EQ(passed, 2U) << "the prime, and only it, through " << form->name();
  ASSERT_FALSE(compute_candidate_residues(*context, ks[0])) << "GMP: k = " << ks[0] << " is no longer composite";
  ASSERT_TRUE(compute_candidate_residues(*context, ks[1])) << "GMP: k = " << ks[1];
  for (unsigned a = 1; a <= MAX_BASE; ++a) {
    EXPECT_EQ(mpz_cmp((*residues)[1][a].get(), context->residues.a[a]), 0) << "A" << a << " of k = " << p.k;
  }
  std::printf("%s: through %s\n", p.name, form->name());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, TransformPrimes,
                         ::testing::Values(TransformPrime{"KNearTwoToSixtyFour", 50000, 18446744050000012797ULL},
                                           TransformPrime{"KOfTwentyBits", 50000, 1003141},
                                           TransformPrime{"TopOf1536PointsKNearTwoToSixtyFour", 53695,
                                                          18446744050000005195ULL}),
                         [](const ::testing::TestParamInfo<TransformPrime>& info) { return std::string(info.param.name); });

}  // namespace
