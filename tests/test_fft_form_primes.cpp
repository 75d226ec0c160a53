// Primes N = k*2^n + 1 through the floating-point transform form (which a CPU without AVX-512
// IFMA takes from FFT_N_MIN on; here made directly, as it runs on every CPU). A composite N only
// takes the rejection path, where a residue that is wrong by any value still rejects; on a prime
// the base-2 test must come out 1 exactly and the screen's residues must be GMP's, so a wrong
// squaring that got past the round-off check and the Gerbicz-Li check would show here.
//
// 5*2^23473 + 1 is the published factor of the Fermat number F_23471 (and of 5^2^23471 + 1). The
// others were found with the program's form: find-fft-primes (tests/) ran the table's survivors
// from k0 on, one at a time, through the form's base-2 test, and each probable prime was
// confirmed by GMP's mpz_probab_prime_p(N, 25) (Baillie-PSW and Miller-Rabin rounds), at the top
// of the 3072-point length (527 limbs, the most its 22-bit digits hold, where its round-off is
// largest), n = 33688 for k of 40 bits and 33664 for k near 2^64: 1000300003815 (from k0 =
// 1000300000001) and 18446744030000006235 (from 18446744030000000001); six other searches of 300
// survivors each, from k0 = 10^12, 1000100000001, 18446744000000000001, 18446744010000000001 and
// of 600 from 1000200000001 and 18446744020000000001, held none (about 1 survivor in 890 is
// prime at this n); the second search also gave 18446744030000015541, left out to keep the suite
// short. Each prime is checked here against GMP's test (GmpChains, src/check), residue by residue,
// beside the odd k below it, a composite.
#include <gtest/gtest.h>

#include <gmp.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

#include "arithmetic.hpp"
#include "divisibility.hpp"
#include "fft_square.hpp"
#include "self_test.hpp"

using namespace dorvik;

namespace {

struct FftPrime {
  const char* name;
  uint32_t n;
  uint64_t k;
};

void PrintTo(const FftPrime& p, std::ostream* os) { *os << p.name; }

class FftPrimes : public ::testing::TestWithParam<FftPrime> {};

TEST_P(FftPrimes, PassThroughTheFormWithGmpsResidues) {
  const FftPrime& p = GetParam();
  const uint64_t ks[2] = {p.k - 2, p.k};
  const SearchRange range{ks[0], ks[1], p.n};
  const FormChoice choice{FormKind::fft, modulus_limbs(range)};
  CpuFeatures without_ifma = detect_cpu_features();
  without_ifma.ifma = without_ifma.ifma_vl = false;
  if (p.n >= FFT_N_MIN) {
    EXPECT_EQ(static_cast<int>(choose_form(range, without_ifma).kind), static_cast<int>(FormKind::fft));
  }
  auto powers = std::make_unique<BasePowers>();
  prepare_base_powers(range, *powers);
  const std::unique_ptr<MontgomeryForm> form = make_form(choice, range, *powers);
  GmpChains chains(p.n);
  auto gmp = std::make_unique<std::array<BigInt, MAX_BASE + 1>>();
  auto residues = std::make_unique<std::array<std::array<BigInt, MAX_BASE + 1>, 2>>();
  uint32_t passed = 0;
  for (unsigned i = 0; i < 2; ++i) passed |= form->compute_residues(&ks[i], 1, &(*residues)[i]) << i;
  EXPECT_EQ(passed, 2U) << "the prime, and only it, through " << form->name();
  ASSERT_FALSE(chains.residues(ks[0], *gmp)) << "GMP: k = " << ks[0] << " is no longer composite";
  ASSERT_TRUE(chains.residues(ks[1], *gmp)) << "GMP: k = " << ks[1];
  for (unsigned a = 1; a <= MAX_BASE; ++a) {
    EXPECT_EQ(mpz_cmp((*residues)[1][a].get(), (*gmp)[a].get()), 0) << "A" << a << " of k = " << p.k;
  }
  std::printf("%s: through %s\n", p.name, form->name());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FftPrimes,
                         ::testing::Values(FftPrime{"FactorOfF23471", 23473, 5},
                                           FftPrime{"TopOfALengthKOfFortyBits", 33688, 1000300003815ULL},
                                           FftPrime{"TopOfALengthKNearTwoToSixtyFour", 33664, 18446744030000006235ULL}),
                         [](const ::testing::TestParamInfo<FftPrime>& info) { return std::string(info.param.name); });

}  // namespace
