// The eight-lane IFMA kernels that serve every E (IFMA_ANY_E: E read from the modulus, each group
// of columns taking its reduction digits by it) against GMP, on both sides of the digit counts
// where they take over from the kernels compiled for each E: the products from four digits, the
// squares from IFMA_ANY_E_SQR_DIGITS_MIN. In a file of their own, so that no product test file
// takes the compiler much more than 25 s.
#include <gtest/gtest.h>

#include <cstdint>

#include "ifma_products.hpp"

using namespace dorvik;
using namespace dorvik_test;

namespace {

// n with 2^n in digit d - e, r bits up: K = k*2^r.
constexpr uint32_t n_of(int d, int e, uint32_t r) { return static_cast<uint32_t>(IFMA_DIGIT_BITS * (d - e)) + r; }

// The products: on three digits each E has its own, from four every E of 1 to 3 takes the one for
// every E (in test_montgomery_ifma.cpp, AtNFiftyTwoKNearTop and KOfTwoDigits are E = 2 on three
// digits, KOfThreeDigitsTwoVectors E = 3 on four).
TEST_F(IfmaProducts, OneKernelForEveryEMatchesGmp) {
  check_ifma_products<3, 1, 4>(ModulusCase{"LastDigitsOfKernelsByEKOfOneDigit", n_of(3, 1, 0), k_of_bits(50)});
  check_ifma_products<4, 1, 2>(ModulusCase{"FirstDigitsOfOneKernelKOfOneDigit", n_of(4, 1, 0), k_of_bits(40)});
  check_ifma_products<4, 2, 2>(ModulusCase{"FirstDigitsOfOneKernelKOfTwoDigits", n_of(4, 2, 46), k_of_bits(40)});
  check_ifma_products<7, 1, 1>(ModulusCase{"OneRegisterKOfOneDigit", n_of(7, 1, 0), k_of_bits(40)});
  check_ifma_products<7, 2, 1>(ModulusCase{"OneRegisterKOfTwoDigits", n_of(7, 2, 36), k_of_bits(60)});
  check_ifma_products<7, 3, 1>(ModulusCase{"OneRegisterKOfThreeDigits", n_of(7, 3, 45), TOP});
}

// The squares: compiled for each E below IFMA_ANY_E_SQR_DIGITS_MIN digits, from there one for
// every E; K of one to three digits on both sides.
TEST_F(IfmaProducts, SquaresForEveryEMatchGmp) {
  constexpr int D0 = IFMA_ANY_E_SQR_DIGITS_MIN;
  check_ifma_products<D0 - 1, 1, 1>(ModulusCase{"LastSquaresByEKOfOneDigit", n_of(D0 - 1, 1, 5), k_of_bits(37)});
  check_ifma_products<D0 - 1, 2, 1>(ModulusCase{"LastSquaresByEKOfTwoDigits", n_of(D0 - 1, 2, 26), k_of_bits(37)});
  check_ifma_products<D0 - 1, 3, 1>(ModulusCase{"LastSquaresByEKOfThreeDigits", n_of(D0 - 1, 3, 45), TOP});
  check_ifma_products<D0, 1, 1>(ModulusCase{"FirstSquaresForEveryEKOfOneDigit", n_of(D0, 1, 5), k_of_bits(37)});
  check_ifma_products<D0, 2, 1>(ModulusCase{"FirstSquaresForEveryEKOfTwoDigitsKNearTop", n_of(D0, 2, 26), TOP - 2000});
  check_ifma_products<D0, 3, 1>(ModulusCase{"FirstSquaresForEveryEKOfThreeDigits", n_of(D0, 3, 45), TOP});
}

}  // namespace
