// 2^t mod N by the word divisions of power_of_two_residue against GMP's mpz_powm.
#include <gtest/gtest.h>

#include <gmp.h>

#include <array>
#include <cstdint>

#include "divisibility.hpp"
#include "power_of_two_residue.hpp"

using namespace dorvik;

namespace {

constexpr uint64_t TOP = 18446744073709551615ULL;

TEST(PowerOfTwoResidue, MatchesGmp) {
  // k at 1, small and near 2^64; n with 2^n at a word's bottom and top bit, N of one limb (the
  // quotient q then exceeds N and is reduced), two limbs and many; t - n at 1, the word edges
  // 63, 64, 65, and 127.
  // k = 2^43 - 1 and 2^44 - 1 at n = 20 put N just below 2^63 and 2^64, the last N of one limb.
  const std::array<uint64_t, 8> ks = {1, 3, 641, (uint64_t{1} << 40) + 1, (uint64_t{1} << 43) - 1,
                                      (uint64_t{1} << 44) - 1, TOP - 2, TOP};
  const std::array<uint32_t, 10> ns = {1, 2, 20, 63, 64, 65, 127, 128, 1000, 3000};
  const std::array<uint32_t, 7> steps = {1, 2, 63, 64, 65, 100, 127};
  BigInt modulus, power, two(2), expected, got;
  for (const uint64_t k : ks) {
    for (const uint32_t n : ns) {
      mpz_set_candidate(modulus, k, n);
      const std::size_t limbs = mpz_size(modulus);
      if (limbs > POWER_OF_TWO_RESIDUE_LIMBS_MAX) continue;
      for (const uint32_t step : steps) {
        const uint32_t t = n + step;
        mpz_set_ui(power, t);
        mpz_powm(expected, two, power, modulus);
        std::array<mp_limb_t, POWER_OF_TWO_RESIDUE_LIMBS_MAX> out{};
        const std::size_t size = power_of_two_residue(k, n, t, out.data());
        ASSERT_EQ(size, limbs) << "k " << k << " n " << n;
        mpz_import(got, size, -1, sizeof(mp_limb_t), 0, 0, out.data());
        EXPECT_EQ(mpz_cmp(got, expected), 0) << "2^" << t << " mod " << k << "*2^" << n << "+1";
      }
    }
  }
}

}  // namespace
