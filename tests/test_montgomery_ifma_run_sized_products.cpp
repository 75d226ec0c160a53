// The eight-lane products on one register from IFMA_RUN_SIZED_PRODUCT_DIGITS_MIN digits on are
// run-sized (the squares stay compiled): against GMP at the last compiled count and the first
// run-sized one with K of one to three digits, k near 2^64 and N up to R/4, then at the next
// seven counts, so that D and W = D - E fall at most offsets within a group of eight columns
// (where the group reaching column W, the one where the result's digits start and the last one
// fall); in a file of its own for the compiler's time.
#include <gtest/gtest.h>

#include "ifma_products.hpp"

using namespace dorvik;
using namespace dorvik_test;

namespace {

// n with 2^n in digit D - E, r bits into it.
constexpr uint32_t n_of(int digits, int e, uint32_t r) { return static_cast<uint32_t>(IFMA_DIGIT_BITS * (digits - e)) + r; }

TEST_F(IfmaProducts, RunSizedProductsMatchGmp) {
  constexpr int D0 = IFMA_RUN_SIZED_PRODUCT_DIGITS_MIN;
  // K of three digits (r + 66 > 104): the widest K, 2^n lowest.
  check_ifma_products<D0 - 1, 3, 1>(ModulusCase{"LastCompiledProductKOfThreeDigits", n_of(D0 - 1, 3, 51), TOP});
  check_ifma_products<D0, 3, 1>(ModulusCase{"FirstRunSizedProductKOfThreeDigits", n_of(D0, 3, 51), TOP});
  // N just below R/4: n + 64 + 2 = 52D.
  check_ifma_products<D0, 2, 1>(ModulusCase{"FirstRunSizedProductAtQuarterR", n_of(D0, 2, 38), TOP});
  check_ifma_products<D0, 1, 1>(ModulusCase{"FirstRunSizedProductKOfOneDigit", n_of(D0, 1, 10), k_of_bits(20)});
  // D0 + 1 .. D0 + 7: with D0, every D mod 8; with the three at D0, every W mod 8 (D0 = 33).
  check_ifma_products<D0 + 1, 3, 1>(ModulusCase{"RunSizedProductOnePastTheFirst", n_of(D0 + 1, 3, 45), TOP - 2});
  check_ifma_products<D0 + 2, 1, 1>(ModulusCase{"RunSizedProductTwoPastTheFirst", n_of(D0 + 2, 1, 0), k_of_bits(50)});
  check_ifma_products<D0 + 3, 3, 1>(ModulusCase{"RunSizedProductThreePastTheFirst", n_of(D0 + 3, 3, 39), TOP});
  check_ifma_products<D0 + 4, 2, 1>(ModulusCase{"RunSizedProductFourPastTheFirst", n_of(D0 + 4, 2, 30), k_of_bits(40)});
  check_ifma_products<D0 + 5, 2, 1>(ModulusCase{"RunSizedProductFivePastTheFirst", n_of(D0 + 5, 2, 20), TOP - 4});
  check_ifma_products<D0 + 6, 1, 1>(ModulusCase{"RunSizedProductSixPastTheFirst", n_of(D0 + 6, 1, 13), k_of_bits(37)});
  check_ifma_products<D0 + 7, 3, 1>(ModulusCase{"RunSizedProductSevenPastTheFirst", n_of(D0 + 7, 3, 40), TOP});
}

}  // namespace
