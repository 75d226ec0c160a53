// The eight IFMA lanes' run-sized kernels, each E once (montgomery_ifma_run_sized.hpp declares
// them for every other file): the squares split down to the written-out squares of 16 to 32
// digits, the products on run-sized values and on the fixed ones from
// IFMA_RUN_SIZED_PRODUCT_DIGITS_MIN digits, the chains and the window powering around them.
#define DORVIK_IFMA_RUN_SIZED_INSTANCES
#include "montgomery_ifma_run_sized.hpp"

#if defined(__x86_64__)

namespace dorvik {

DORVIK_IFMA_RUN_SIZED_INSTANCES_OF(, 1)
DORVIK_IFMA_RUN_SIZED_INSTANCES_OF(, 2)
DORVIK_IFMA_RUN_SIZED_INSTANCES_OF(, 3)

}  // namespace dorvik

#endif
