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
  // The digits' reduction and scale: d = hi*2^52 + lo enters as hi*(2^52 s mod p) + lo*s, with
  // s^2 = 2^52 / M mod p: after the inverse transform a point is M * (s^2 c) * 2^(-52) = c (the
  // pointwise squares are Montgomery's, R = 2^52).
  uint64_t one = 1, one_shoup = 0, radix = 0, radix_shoup = 0;
  // Twiddles of the layer of half-length h at [h, 2h): forward w_(2h)^j, inverse w_(2h)^(-j),
  // j < h, w_(2h) a primitive root of unity of order 2h. Entry 0 is unused. L = 2^m entries (the
  // power-of-two part of the length).
  std::vector<uint64_t> forward, forward_shoup, inverse, inverse_shoup;
  // The radix-3 layer of a length M = 3L (empty for M = 2^m): W a root of unity of order M, its
  // cube root of unity u = W^L; entries j < L: W^j and W^(2j) forward, W^(-j), W^(-2j) inverse.
  uint64_t cube = 0, cube_shoup = 0, cube_inverse = 0, cube_inverse_shoup = 0;
  std::vector<uint64_t> twiddle1, twiddle1_shoup, twiddle2, twiddle2_shoup;
  std::vector<uint64_t> untwiddle1, untwiddle1_shoup, untwiddle2, untwiddle2_shoup;
};

struct NttTables {
  std::size_t length = 0;      // M, 2^m or 3*2^m
  std::size_t sub_length = 0;  // L: M for 2^m, M/3 for 3*2^m
  bool radix3 = false;         // M = 3L
  std::size_t digits = 0;      // D: limbs of a value (rows of the input)
  int digit_bits = 0;          // b: bits of a transform digit, 65 to 72
  std::size_t points = 0;      // T = ceil(64 D / b): points 0..T-1 hold digits, T..M-1 zeros
  NttPrimeTables prime[3];
  // Garner: x1 = c mod p1, x2 = (c2 - x1) / p1 mod p2, x3 = ((c3 - x1) / p1 - x2) / p2 mod p3,
  // c = x1 + x2*p1 + x3*p1*p2; the inverses with their Shoup companions modulo p2, p3, p3.
  uint64_t u12 = 0, u12_shoup = 0, u13 = 0, u13_shoup = 0, u23 = 0, u23_shoup = 0;
  uint64_t p12_low = 0, p12_high = 0;  // p1*p2 = p12_low + p12_high*2^52
};

// The special-form reduction's constants for the eight lanes (see ntt_square.hpp): with
// k = k' * 2^t, k' odd, N = k' * 2^n' + 1 for n' = n + t, and P = H*2^n' + L, H = q*k' + r. H has
// D + 2 limbs (H < 2^(128 D - n)); limb i is P's 64 bits from bit 64*(w + i) + offset[l] on
// (w = n / 64, offset[l] = n' - 64 w in [0, 127)): three rows of P. r is found from Hensel's
// division of H by k' (its carry out c, H = Q k' - c 2^(64 (D + 2)), so r = -c * gamma mod k' with
// gamma = 2^(64 (D + 2)) mod k'), then q by the exact division of H - r, limb by limb from the
// low end by inverse = k'^(-1) mod 2^64.
struct NttReduction {
  uint32_t n = 0;
  std::size_t digits = 0;  // D
  uint64_t k[NTT_LANES] = {}, odd[NTT_LANES] = {}, inverse[NTT_LANES] = {}, gamma[NTT_LANES] = {};
  uint64_t offset[NTT_LANES] = {};
};

// The kernels: in (D rows of 8 lanes, two zero rows after) -> out (2D + 2 rows: the limbs of the
// eight exact squares, the last two rows zero), work holding 3 * M rows. Rows are 64 bytes, aligned to 64.
void ntt_square_rows_portable(const NttTables& tables, const uint64_t* in, uint64_t* work, uint64_t* out);
void ntt_square_rows_ifma(const NttTables& tables, const uint64_t* in, uint64_t* work, uint64_t* out);
// Lane l's d words (x + l * d) into words l of d rows of 8 lanes.
void ntt_lanes_to_rows_portable(const uint64_t* x, std::size_t d, uint64_t* rows);
void ntt_lanes_to_rows_ifma(const uint64_t* x, std::size_t d, uint64_t* rows);
// P mod N in each lane: product (rows 0 .. 2D + 1 of 8 lanes, the limbs of P, rows 2D and 2D + 1
// zero) -> x (lane l's D limbs from x + l * D), with scratch of D + 2 rows.
void ntt_reduce_rows_portable(const NttReduction& r, const uint64_t* product, uint64_t* scratch, uint64_t* x);
void ntt_reduce_rows_ifma(const NttReduction& r, const uint64_t* product, uint64_t* scratch, uint64_t* x);
// The Garner step alone on residues (three rows of 8 lanes: c mod p1 below p1, c mod p2 and p3
// below 2p2 and 2p3) into three rows of the 64-bit limbs of c; for the tests of its range.
void ntt_garner_rows_portable(const NttTables& tables, const uint64_t* residues, uint64_t* limbs);
void ntt_garner_rows_ifma(const NttTables& tables, const uint64_t* residues, uint64_t* limbs);
// One butterfly on a row pair (values below 2p forward, 4p inverse), modulo p by w (w_shoup its
// Shoup companion), or by_one the butterfly without a product that the twiddle 1 takes (w, w_shoup
// unused), for the tests of its ranges.
void ntt_butterfly_rows_portable(uint64_t p, uint64_t w, uint64_t w_shoup, bool inverse, bool by_one, uint64_t* x,
                                 uint64_t* y);
void ntt_butterfly_rows_ifma(uint64_t p, uint64_t w, uint64_t w_shoup, bool inverse, bool by_one, uint64_t* x,
                             uint64_t* y);

}  // namespace dorvik
