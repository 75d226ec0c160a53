// The transform kernel on AVX-512 IFMA: the 52-bit multiply-adds of vpmadd52luq/vpmadd52huq on
// eight lanes. Called only where ntt_ifma_available().
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "ntt_kernel.hpp"

#if defined(__x86_64__)

// The macros put the shared kernel body in its own namespace and let its functions use AVX-512
// without flags for the whole build. They, Vec and the two multiply-adds must precede the include
// of ntt_kernel_body.hpp, and the wrappers after it give NttSquarer plain entry points to choose
// at run time.
#define NTT_NAMESPACE ntt_ifma
#define NTT_TARGET __attribute__((target("avx512f,avx512ifma")))

namespace dorvik {
namespace ntt_ifma {
using Vec = uint64_t __attribute__((vector_size(64)));
// Only bits 0 to 51 of a and b enter the product, so a larger operand is silently cut; the sum
// wraps modulo 2^64.
NTT_TARGET __attribute__((always_inline)) inline Vec madd52lo(Vec acc, Vec a, Vec b) {
  return (Vec)_mm512_madd52lo_epu64((__m512i)acc, (__m512i)a, (__m512i)b);
}
NTT_TARGET __attribute__((always_inline)) inline Vec madd52hi(Vec acc, Vec a, Vec b) {
  return (Vec)_mm512_madd52hi_epu64((__m512i)acc, (__m512i)a, (__m512i)b);
}
}  // namespace ntt_ifma
}  // namespace dorvik

#include "ntt_kernel_body.hpp"

namespace dorvik {

void ntt_square_rows_ifma(const NttTables& tables, const uint64_t* in, uint64_t* work, uint64_t* out) {
  ntt_ifma::square_rows(tables, in, work, out);
}
// Limb i of lane l moves from x[l * d + i] to rows[8 * i + l]: with d = 2, limb 1 of lane 3 goes
// from x[7] to rows[11].
void ntt_lanes_to_rows_ifma(const uint64_t* x, std::size_t d, uint64_t* rows) { ntt_ifma::lanes_to_rows(x, d, rows); }
void ntt_reduce_rows_ifma(const NttReduction& r, const uint64_t* product, uint64_t* scratch, uint64_t* x) {
  ntt_ifma::reduce_rows(r, product, scratch, x);
}
void ntt_garner_rows_ifma(const NttTables& tables, const uint64_t* residues, uint64_t* limbs) {
  ntt_ifma::garner_rows(tables, residues, limbs);
}
void ntt_butterfly_rows_ifma(uint64_t p, uint64_t w, uint64_t w_shoup, bool inverse, bool by_one, uint64_t* x,
                             uint64_t* y) {
  ntt_ifma::butterfly_rows(p, w, w_shoup, inverse, by_one, x, y);
}

}  // namespace dorvik

#else

namespace dorvik {
// Elsewhere these only satisfy the linker and leave their outputs untouched, so a caller must have
// checked ntt_ifma_available().
void ntt_square_rows_ifma(const NttTables&, const uint64_t*, uint64_t*, uint64_t*) {}
void ntt_lanes_to_rows_ifma(const uint64_t*, std::size_t, uint64_t*) {}
void ntt_reduce_rows_ifma(const NttReduction&, const uint64_t*, uint64_t*, uint64_t*) {}
void ntt_garner_rows_ifma(const NttTables&, const uint64_t*, uint64_t*) {}
void ntt_butterfly_rows_ifma(uint64_t, uint64_t, uint64_t, bool, bool, uint64_t*, uint64_t*) {}
}  // namespace dorvik

#endif
