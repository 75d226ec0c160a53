// The transform kernel on any CPU: the IFMA instructions' 52-bit multiply-adds lane by lane on
// 128-bit products, every other step the same code as the IFMA kernel's.
#include <cstddef>
#include <cstdint>

#include "ntt_kernel.hpp"

// An empty target builds the shared body for the baseline CPU, and a namespace of its own keeps
// its functions from colliding with the IFMA ones at link time.
#define NTT_NAMESPACE ntt_portable
#define NTT_TARGET

namespace dorvik {
namespace ntt_portable {
using Vec = uint64_t __attribute__((vector_size(64)));
constexpr uint64_t LOW52 = (uint64_t{1} << 52) - 1;
// Both operands are masked first, as the instruction ignores bits 52 to 63: a = 2^52 + 3 and b = 5
// add 15. The accumulator keeps all 64 bits.
__attribute__((always_inline)) inline Vec madd52lo(Vec acc, Vec a, Vec b) {
  for (unsigned l = 0; l < NTT_LANES; ++l)
    acc[l] += static_cast<uint64_t>(static_cast<unsigned __int128>(a[l] & LOW52) * (b[l] & LOW52)) & LOW52;
  return acc;
}
// The product is below 2^104, so its upper part fits in 52 bits: a = b = 2^51 adds 2^50 here and 0
// in madd52lo.
__attribute__((always_inline)) inline Vec madd52hi(Vec acc, Vec a, Vec b) {
  for (unsigned l = 0; l < NTT_LANES; ++l)
    acc[l] += static_cast<uint64_t>((static_cast<unsigned __int128>(a[l] & LOW52) * (b[l] & LOW52)) >> 52);
  return acc;
}
}  // namespace ntt_portable
}  // namespace dorvik

#include "ntt_kernel_body.hpp"

namespace dorvik {

void ntt_square_rows_portable(const NttTables& tables, const uint64_t* in, uint64_t* work, uint64_t* out) {
  ntt_portable::square_rows(tables, in, work, out);
}
void ntt_lanes_to_rows_portable(const uint64_t* x, std::size_t d, uint64_t* rows) { ntt_portable::lanes_to_rows(x, d, rows); }
// NttSquarer passes the squares' rows as product and D + 2 rows as scratch; the residues land in x
// lane after lane, ready for the next squaring.
void ntt_reduce_rows_portable(const NttReduction& r, const uint64_t* product, uint64_t* scratch, uint64_t* x) {
  ntt_portable::reduce_rows(r, product, scratch, x);
}
void ntt_garner_rows_portable(const NttTables& tables, const uint64_t* residues, uint64_t* limbs) {
  ntt_portable::garner_rows(tables, residues, limbs);
}
void ntt_butterfly_rows_portable(uint64_t p, uint64_t w, uint64_t w_shoup, bool inverse, bool by_one, uint64_t* x,
                             uint64_t* y) {
  ntt_portable::butterfly_rows(p, w, w_shoup, inverse, by_one, x, y);
}

}  // namespace dorvik
