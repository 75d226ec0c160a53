// The mpn-layer Montgomery products (R = 2^(n + 64), N = k*2^n + 1, n >= 64) against GMP on
// operands chosen to make every carry run: both reduction stages, the first stage's carry at its
// largest (2^64 - 1 for k = 2^64 - 1 at n % 64 = 0, 2^(n%64) otherwise) and results from N up to
// nearly 2N, which the final subtraction takes back below N.
#include <gtest/gtest.h>

#include <gmp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "divisibility.hpp"
#include "edge_operands.hpp"
#include "montgomery_mpn.hpp"

using namespace dorvik;
using namespace dorvik_test;

namespace {

constexpr uint64_t TOP = 18446744073709551615ULL;

struct MpnCase {
  ModulusCase modulus;
  uint64_t k_last;  // the run's largest k, which sets the limb count
};

void PrintTo(const MpnCase& c, std::ostream* os) { *os << c.modulus.name; }

class MpnProducts : public ::testing::TestWithParam<MpnCase> {};

TEST_P(MpnProducts, MatchGmp) {
  const ModulusCase& c = GetParam().modulus;
  BigInt modulus, largest, r_inverse, expected, got;
  mpz_set_candidate(modulus, c.k, c.n);
  mpz_set_candidate(largest, GetParam().k_last, c.n);
  const std::size_t limbs = mpz_size(largest);
  montgomery_inverse(r_inverse, modulus, c.n + 64);
  MontgomeryMpn arith(c.n, limbs);
  arith.set_modulus(c.k);

  std::vector<std::unique_ptr<BigInt>> store;
  const std::vector<BigInt*> operands = edge_operands(modulus, modulus, limbs, store);
  ASSERT_GT(operands.size(), 20U);
  const auto limbs_of = [&](mpz_srcptr z) {
    std::vector<mp_limb_t> v(limbs, 0);
    std::size_t count = 0;
    mpz_export(v.data(), &count, -1, sizeof(mp_limb_t), 0, 0, z);
    return v;
  };
  const auto value_of = [&](const std::vector<mp_limb_t>& v) {
    mpz_import(got, limbs, -1, sizeof(mp_limb_t), 0, 0, v.data());
    return got.get();
  };
  std::vector<mp_limb_t> result(limbs);
  for (BigInt* x : operands) {
    const std::vector<mp_limb_t> a = limbs_of(*x);
    for (BigInt* y : operands) {
      const std::vector<mp_limb_t> b = limbs_of(*y);
      if (x == y) {
        arith.sqr(result.data(), a.data());
      } else {
        arith.mul(result.data(), a.data(), b.data());
      }
      mpz_mul(expected, *x, *y);
      mpz_mul(expected, expected, r_inverse);
      mpz_mod(expected, expected, modulus);
      ASSERT_EQ(mpz_cmp(value_of(result), expected), 0)
          << c.name << (x == y ? " square of " : " product of ") << mpz_get_str(nullptr, 16, *x) << " and "
          << mpz_get_str(nullptr, 16, *y);
    }
    // The conversions: x*R^(-1) and x*R, both fully reduced.
    arith.from_montgomery(result.data(), a.data());
    mpz_mul(expected, *x, r_inverse);
    mpz_mod(expected, expected, modulus);
    ASSERT_EQ(mpz_cmp(value_of(result), expected), 0) << c.name << " plain value of " << mpz_get_str(nullptr, 16, *x);
    arith.to_montgomery(result.data(), a.data());
    mpz_mul_2exp(expected, *x, c.n + 64);
    mpz_mod(expected, expected, modulus);
    ASSERT_EQ(mpz_cmp(value_of(result), expected), 0) << c.name << " Montgomery form of " << mpz_get_str(nullptr, 16, *x);
  }
  arith.one(result.data());
  mpz_set_ui(expected, 1);
  mpz_mul_2exp(expected, expected, c.n + 64);
  mpz_mod(expected, expected, modulus);
  EXPECT_EQ(mpz_cmp(value_of(result), expected), 0) << c.name << " R mod N";
}

INSTANTIATE_TEST_SUITE_P(
    Moduli, MpnProducts,
    ::testing::Values(
        MpnCase{{"SeventeenLimbsSmallK", 1000, 3}, 3},
        // k = 2^64 - 1: results come close to 2N, and the first stage's carry to its largest.
        MpnCase{{"SeventeenLimbsKAtTop", 1000, TOP}, TOP},
        MpnCase{{"KAtTopNMultipleOfSixtyFour", 1024, TOP}, TOP},
        MpnCase{{"KAtTopNSixtyThreeModSixtyFour", 1087, TOP}, TOP},
        MpnCase{{"KNearTopOneBelow", 1100, TOP - 2}, TOP},
        // A small k in a run sized for the largest: N's top limbs are zero.
        MpnCase{{"SmallKInLimbsOfTheLargest", 1000, 5}, TOP},
        MpnCase{{"NSixtyFour", 64, 7}, 7},
        MpnCase{{"FortyEightLimbs", 3000, (1ULL << 30) - 1}, (1ULL << 30) - 1}),
    [](const ::testing::TestParamInfo<MpnCase>& info) { return std::string(info.param.modulus.name); });

}  // namespace
