// The transform's tables, shared by its two kernels (AVX-512 IFMA and portable), which compute
// the same values from them by the same steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ntt_square.hpp"

namespace dorvik {

// One prime's constants. A product by a constant w is Shoup's: w and w' = floor(w*2^52/p).
struct NttPrimeTables {
  uint64_t p = 0;
  uint64_t p_inverse = 0;  // p^(-1) mod 2^52, for the pointwise Montgomery squares
  // The digits' reduction: d = hi*2^52 + lo is hi*(2^52 mod p) + lo*1.
  uint64_t one = 1, one_shoup = 0, radix = 0, radix_shoup = 0;
  // After the inverse transform a point is M * c * 2^(-52) (the pointwise squares are
  // Montgomery's, R = 2^52): scale = 2^52 / M mod p makes it c.
  uint64_t scale = 0, scale_shoup = 0;
  // Twiddles of the layer of half-length h at [h, 2h): forward w_(2h)^j, inverse w_(2h)^(-j),
  // j < h, w_(2h) a primitive root of unity of order 2h. Entry 0 is unused.
  std::vector<uint64_t> forward, forward_shoup, inverse, inverse_shoup;
};

struct NttTables {
  int log_length = 0;
  std::size_t length = 0;  // M
  std::size_t digits = 0;  // D: points 0..D-1 hold digits, D..M-1 zeros
  NttPrimeTables prime[3];
  // Garner: x1 = c mod p1, x2 = (c2 - x1) / p1 mod p2, x3 = ((c3 - x1) / p1 - x2) / p2 mod p3,
  // c = x1 + x2*p1 + x3*p1*p2; the inverses with their Shoup companions modulo p2, p3, p3.
  uint64_t u12 = 0, u12_shoup = 0, u13 = 0, u13_shoup = 0, u23 = 0, u23_shoup = 0;
  uint64_t p12_low = 0, p12_high = 0;  // p1*p2 = p12_low + p12_high*2^52
};

// The kernels: in (D rows of 8 lanes) -> out (2D + 1 rows: the limbs of the eight exact squares,
// the last row zero), work holding 3 * M rows. Rows are 64 bytes, aligned to 64.
void ntt_square_rows_portable(const NttTables& tables, const uint64_t* in, uint64_t* work, uint64_t* out);
void ntt_square_rows_ifma(const NttTables& tables, const uint64_t* in, uint64_t* work, uint64_t* out);
// The Garner step alone on residues (three rows of 8 lanes: c mod p1, p2, p3, each below its
// prime) into three rows of the 64-bit limbs of c; for the tests of its range.
void ntt_garner_rows_portable(const NttTables& tables, const uint64_t* residues, uint64_t* limbs);
void ntt_garner_rows_ifma(const NttTables& tables, const uint64_t* residues, uint64_t* limbs);
// One butterfly on a row pair (values below 2p), modulo p by w (w_shoup its Shoup companion), for
// the tests of its ranges.
void ntt_butterfly_rows_portable(uint64_t p, uint64_t w, uint64_t w_shoup, bool inverse, uint64_t* x, uint64_t* y);
void ntt_butterfly_rows_ifma(uint64_t p, uint64_t w, uint64_t w_shoup, bool inverse, uint64_t* x, uint64_t* y);

}  // namespace dorvik
