// The inverse of an odd number modulo a power of two by Newton's iteration, against GMP at the
// ends of the words and against a search of every residue modulo 2^8.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "divisibility.hpp"
#include "odd_inverse.hpp"

using namespace dorvik;

namespace {

static_assert(odd_inverse(3) * 3 == 1, "usable where a constant is needed");

// x^(-1) mod 2^bits by GMP.
uint64_t gmp_inverse(uint64_t x, unsigned bits) {
  BigInt value;
  BigInt modulus;
  BigInt inverse;
  mpz_set_u64(value, x);
  mpz_setbit(modulus, bits);
  EXPECT_NE(mpz_invert(inverse, value, modulus), 0) << x;
  uint64_t result = 0;
  for (unsigned bit = 0; bit < bits; ++bit) result |= static_cast<uint64_t>(mpz_tstbit(inverse, bit)) << bit;
  return result;
}

uint64_t low_bits(uint64_t value, unsigned bits) { return bits == 64 ? value : value & ((uint64_t{1} << bits) - 1); }

TEST(OddInverse, MatchesGmpAtTheWordsEdgesAndOnRandomOddWords) {
  std::vector<uint64_t> odd = {1,
                               3,
                               5,
                               7,
                               (uint64_t{1} << 32) - 1,
                               (uint64_t{1} << 32) + 1,
                               (uint64_t{1} << 63) - 1,
                               (uint64_t{1} << 63) + 1,
                               UINT64_MAX - 2,
                               UINT64_MAX};
  std::mt19937_64 random(20261226);
  for (int i = 0; i < 1000; ++i) odd.push_back(random() | 1U);
  for (const uint64_t x : odd) {
    const uint64_t inverse = gmp_inverse(x, 64);
    EXPECT_EQ(odd_inverse(x), inverse) << x;
    EXPECT_EQ(negated_odd_inverse(x), 0 - inverse) << x;
  }
}

// Every start y right to `correct` bits, for every odd x below 2^8, reaches the one inverse mod
// 2^8: the steps are enough from the fewest correct bits, and none is taken once they are all right.
TEST(OddInverse, RefinesEveryCorrectStartModuloTwoToTheEight) {
  constexpr unsigned BITS = 8;
  constexpr uint64_t MOD = uint64_t{1} << BITS;
  for (uint64_t x = 1; x < MOD; x += 2) {
    uint64_t inverse = 0;
    while ((x * inverse) % MOD != 1) ++inverse;
    for (unsigned correct = 1; correct <= BITS; ++correct) {
      const uint64_t mask = (uint64_t{1} << correct) - 1;
      for (uint64_t y = 0; y < MOD; ++y) {
        if (((x * y) & mask) != 1) continue;
        EXPECT_EQ(refine_odd_inverse(x, y, correct, BITS) % MOD, inverse)
            << "x " << x << " y " << y << " right to " << correct << " bits";
      }
    }
  }
}

// The lane forms' use: N = 1 mod 2^n starts from 1, right to n bits, towards a digit of 28 or 52
// bits, on both sides of the n from which one step does it and of the digit's width.
TEST(OddInverse, RefinesFromOneForModuliOneModuloTwoToTheN) {
  std::mt19937_64 random(52);
  for (const unsigned bits : {28U, 52U, 64U}) {
    for (unsigned n = 1; n <= bits + 1; ++n) {
      for (int i = 0; i < 20; ++i) {
        const uint64_t x = (n < 64 ? random() << n : 0) | 1U;
        EXPECT_EQ(low_bits(refine_odd_inverse(x, 1, n, bits), bits), gmp_inverse(x, bits))
            << "x " << x << " n " << n << " bits " << bits;
      }
    }
  }
}

}  // namespace
