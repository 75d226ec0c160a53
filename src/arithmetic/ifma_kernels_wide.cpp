// The eight-lane products past IFMA_DIGITS_MAX digits: one instance per digit count of K, the
// digit count read from the modulus at run time.
#include "ifma_kernels.hpp"
#include "montgomery_ifma_wide.hpp"

namespace dorvik {

#if defined(__x86_64__)

IfmaWideShape::Kernels ifma_wide_kernels(int e) {
  switch (e) {
    case 1:
      return ifma_wide_kernels<1>();
    case 2:
      return ifma_wide_kernels<2>();
    case 3:
      return ifma_wide_kernels<3>();
    default:
      return {};
  }
}

#endif

}  // namespace dorvik
