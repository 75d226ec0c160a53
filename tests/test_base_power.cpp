// The split X^Y of q^(2^n), X below every N of the run.
#include <gtest/gtest.h>

#include <ostream>

#include "divisibility.hpp"

using namespace dorvik;

namespace {

struct BasePowerCase {
  uint64_t k_first;
  uint32_t n;
  uint32_t q;
  uint64_t x;         // X = q^(2^(h-1))
  uint32_t y_log2;    // Y = 2^y_log2
};

void PrintTo(const BasePowerCase& c, std::ostream* os) { *os << "k_first " << c.k_first << " n " << c.n << " q " << c.q; }

class BasePowerSplit : public ::testing::TestWithParam<BasePowerCase> {};

TEST_P(BasePowerSplit, IsTheLeastSplitBelowTheSmallestModulus) {
  const BasePowerCase& c = GetParam();
  BigInt x, y, expected_y, power, expected_power;
  compute_base_power(c.k_first, c.n, c.q, x, y);
  EXPECT_EQ(mpz_cmp_ui(x.get(), c.x), 0) << "k_first " << c.k_first << " n " << c.n << " q " << c.q;
  mpz_ui_pow_ui(expected_y, 2, c.y_log2);
  EXPECT_EQ(mpz_cmp(y, expected_y), 0);
  // X^Y = q^(2^n), checked with exact powers.
  mpz_pow_ui(power, x, mpz_get_ui(y.get()));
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

}  // namespace
