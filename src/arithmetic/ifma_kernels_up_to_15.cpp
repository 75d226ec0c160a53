// The eight-lane products on one register per value, from the digit count after the previous
// file's up to 15.
#include "ifma_kernels.hpp"

namespace dorvik {

#if defined(__x86_64__)

template <>
IfmaShape<1>::Kernels ifma_kernels_up_to<15>(int digits, int e) {
  return ifma_kernels_of_file<15>(digits, e);
}

#endif

}  // namespace dorvik
