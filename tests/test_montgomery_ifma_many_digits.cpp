// The eight-lane IFMA products on many digits against GMP, on either side of each bound of the
// products' code on one register (chains in registers, groups at a barrier, rows in a loop), up
// to the widest digit count fixed at compile time; in a file of their own, as their instances
// take most of the compiler's time.
#include <gtest/gtest.h>

#include "ifma_products.hpp"

using namespace dorvik;
using namespace dorvik_test;

namespace {

// From n = 52: K = k*2^(n mod 52) of E digits at digit W = D - E, on many digits.
TEST_F(IfmaProducts, ManyDigitsMatchGmp) {
  // Chains in registers up to IFMA_REGISTER_CHAIN_DIGITS, groups without a barrier up to
  // IFMA_BARRIER_DIGITS (both 12), and from memory, at a barrier, beyond.
  check_ifma_products<12, 1, 1>(ModulusCase{"LastDigitsInRegisters", 600, k_of_bits(20)});
  check_ifma_products<13, 1, 1>(ModulusCase{"FirstDigitsFromMemory", 640, k_of_bits(20)});
  // Rows of a group unrolled up to IFMA_ROLLED_DIGITS, a loop beyond.
  check_ifma_products<24, 1, 1>(ModulusCase{"LastDigitsUnrolled", 1200, k_of_bits(20)});
  check_ifma_products<25, 1, 1>(ModulusCase{"FirstDigitsRolled", 1250, k_of_bits(20)});
  check_ifma_products<58, 1, 1>(ModulusCase{"AtNThreeThousand", 3000, k_of_bits(14)});
  // The widest: 3116 bits, k near 2^64.
  check_ifma_products<IFMA_DIGITS_MAX, 2, 1>(ModulusCase{"Widest", 3050, TOP});
}

}  // namespace
