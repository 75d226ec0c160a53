// One-word Montgomery arithmetic modulo an odd m < 2^62, R = 2^64, for the deep sieve's primes.
#pragma once

#include <cstdint>

#include "odd_inverse.hpp"

namespace dorvik {

using uint128 = unsigned __int128;

// t/R mod m for t < m*R, below 2m; below m + 1 when t < R. With q = -m^(-1), t + (t*q mod R)*m
// is a multiple of R whose low words add to 0 or R, and to R exactly when t's low word is not 0.
inline uint64_t montgomery_reduce(uint128 t, uint64_t m, uint64_t q) {
  const auto low = static_cast<uint64_t>(t);
  const uint64_t factor = low * q;
  return static_cast<uint64_t>(t >> 64) + static_cast<uint64_t>((static_cast<uint128>(factor) * m) >> 64) +
         (low != 0 ? 1 : 0);
}

// a*b/R mod m: below 2m for a, b < 2m, as 4m^2 < m*R when m < 2^62.
inline uint64_t montgomery_product(uint64_t a, uint64_t b, uint64_t m, uint64_t q) {
  return montgomery_reduce(static_cast<uint128>(a) * b, m, q);
}

// 2^e mod m for odd m > 1 and any e, by squaring and doubling R mod m (which stands for 1).
inline uint64_t power_of_two_mod(uint64_t e, uint64_t m) {
  const uint64_t q = negated_odd_inverse(m);
  uint64_t x = (0 - m) % m;  // R mod m, as 2^64 - m = 2^64 (mod m)
  for (int bit = 63 - __builtin_clzll(e | 1); bit >= 0; --bit) {
    x = montgomery_product(x, x, m, q);
    if (x >= m) x -= m;
    if ((e >> bit) & 1U) {
      x += x;
      if (x >= m) x -= m;
    }
  }
  // From the form xR back to x: the reduction leaves at most m.
  const uint64_t plain = montgomery_reduce(x, m, q);
  return plain == m ? 0 : plain;
}

}  // namespace dorvik
