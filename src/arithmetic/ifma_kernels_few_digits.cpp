// The eight-lane products on few digits, four and two registers per value (up to
// IFMA_TWO_VECTORS_DIGITS_MAX digits).
#include "ifma_kernels.hpp"

namespace dorvik {

#if defined(__x86_64__)

IfmaShape<4>::Kernels ifma_kernels_four_vectors(int digits, int e) {
  return ifma_kernels_among<1, 4>(digits, e, std::make_integer_sequence<int, IFMA_FOUR_VECTORS_DIGITS_MAX>());
}

IfmaShape<2>::Kernels ifma_kernels_two_vectors(int digits, int e) {
  constexpr int FIRST = IFMA_FOUR_VECTORS_DIGITS_MAX + 1;
  return ifma_kernels_among<FIRST, 2>(digits, e,
                                      std::make_integer_sequence<int, IFMA_TWO_VECTORS_DIGITS_MAX - FIRST + 1>());
}

#endif

}  // namespace dorvik
