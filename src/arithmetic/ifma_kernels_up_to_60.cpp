// The eight-lane products on one register per value, from the digit count after the previous
// file's up to IFMA_DIGITS_MAX (60).
#include "ifma_kernels.hpp"

namespace dorvik {

#if defined(__x86_64__)

static_assert(IFMA_DIGITS_MAX == 60, "the last file is named after the widest digit count");

template <>
IfmaShape<1>::Kernels ifma_kernels_up_to<IFMA_DIGITS_MAX>(int digits, int e) {
  return ifma_kernels_of_file<IFMA_DIGITS_MAX>(digits, e);
}

#endif

}  // namespace dorvik
