// The fixed-width Montgomery products against GMP on operands chosen to make every carry run.
#include <gtest/gtest.h>

#include <gmp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "divisibility.hpp"
#include "edge_operands.hpp"
#include "montgomery_fixed.hpp"

using namespace dorvik;
using namespace dorvik_test;

namespace {

constexpr uint64_t TOP = 18446744073709551615ULL;

template <int L, int W>
void check_products(const ModulusCase& c) {
  using Arith = MontgomeryFixed<L, W>;
  using Value = typename Arith::Value;
  BigInt modulus, bound, r_inverse, expected, got, product;
  mpz_set_candidate(modulus, c.k, c.n);
  // Products may be left below 2N exactly when N < R/4; N's word W + 1 is nonzero exactly when
  // k*2^(n mod 64) spans two words.
  BigInt quarter_r(1);
  mpz_mul_2exp(quarter_r, quarter_r, 64 * L - 2);
  const bool lazy = mpz_cmp(modulus, quarter_r) < 0;
  const bool two_word_k = W >= 0 && mpz_getlimbn(modulus, W + 1) != 0;
  Arith arith(c.n, two_word_k, lazy);
  arith.set_modulus(c.k);
  mpz_mul_ui(bound, modulus, lazy ? 2 : 1);
  BigInt r(1);
  mpz_mul_2exp(r, r, 64 * L);
  ASSERT_NE(mpz_invert(r_inverse, r, modulus), 0);

  std::vector<std::unique_ptr<BigInt>> store;
  const std::vector<BigInt*> operands = edge_operands(modulus, bound, L, store);
  ASSERT_GT(operands.size(), 20U);
  for (BigInt* x : operands) {
    for (BigInt* y : operands) {
      const Value a = from_mpz<L>(*x);
      const Value b = from_mpz<L>(*y);
      const Value raw = x == y ? arith.sqr(a) : arith.mul(a, b);
      to_mpz(got, raw);
      ASSERT_LT(mpz_cmp(got, bound), 0) << c.name << ": a result beyond its bound";
      to_mpz(got, arith.canonical(raw));
      mpz_mul(product, *x, *y);
      mpz_mul(product, product, r_inverse);
      mpz_mod(expected, product, modulus);
      ASSERT_EQ(mpz_cmp(got, expected), 0) << c.name << (x == y ? " square of " : " product of ")
                                           << mpz_get_str(nullptr, 16, *x) << " and " << mpz_get_str(nullptr, 16, *y);
    }
    // The plain value of a residue, always fully reduced.
    to_mpz(got, arith.from_montgomery(from_mpz<L>(*x)));
    mpz_mul(product, *x, r_inverse);
    mpz_mod(expected, product, modulus);
    ASSERT_EQ(mpz_cmp(got, expected), 0) << c.name << " plain value of " << mpz_get_str(nullptr, 16, *x);
  }
}

class TwoLimbProducts : public ::testing::TestWithParam<ModulusCase> {};

TEST_P(TwoLimbProducts, MatchGmp) {
  const ModulusCase& c = GetParam();
  if (c.n < 64) {
    check_products<2, -1>(c);
  } else {
    check_products<2, 1>(c);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Moduli, TwoLimbProducts,
    ::testing::Values(ModulusCase{"GeneralSmallK", 40, (1ULL << 24) + 1},          // results below 2N
                      ModulusCase{"GeneralLazyAtItsBound", 63, (1ULL << 63) - 1},  // N just below R/4
                      ModulusCase{"GeneralNearTwoTo127", 63, TOP},                 // N near 2^127: fully reduced
                      ModulusCase{"GeneralTwoWordK", 20, (1ULL << 60) + 3},        // n < 64, N over 2^64
                      ModulusCase{"SpecialSmallK", 100, 3},
                      ModulusCase{"SpecialLazyAtItsBound", 100, (1ULL << 26) - 1},  // N just below R/4
                      ModulusCase{"SpecialNearTwoTo128", 64, TOP},                 // N near 2^128
                      ModulusCase{"SpecialAtQuarterR", 126, 1}),                   // N = 2^126 + 1, just R/4
    [](const ::testing::TestParamInfo<ModulusCase>& info) { return std::string(info.param.name); });

TEST(WiderProducts, MatchGmp) {
  check_products<3, 2>(ModulusCase{"ThreeLimbsLazyAtItsBound", 150, (1ULL << 40) - 1});  // N just below R/4
  check_products<3, 2>(ModulusCase{"ThreeLimbsSmallK", 150, (1ULL << 40) + 1});         // just above: fully reduced
  check_products<4, 3>(ModulusCase{"FourLimbsSmallK", 200, 5});
  check_products<4, 2>(ModulusCase{"FourLimbsKOverTwoWords", 191, TOP});
  check_products<9, 8>(ModulusCase{"NineLimbs", 540, 7});
  check_products<16, 15>(ModulusCase{"SixteenLimbsKNearTop", 960, TOP});
}

}  // namespace
