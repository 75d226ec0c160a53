// The inverse of an odd number modulo a power of two by Newton's iteration: the factor every
// Montgomery reduction of the forms, of the deep sieve's primes and of the transform's primes
// takes from its modulus.
#pragma once

#include <cstdint>

namespace dorvik {

// x^(-1) modulo 2^bits (bits <= 64, in the low bits of the result) for odd x, from y, an inverse
// of x modulo 2^correct (correct >= 1). A step y(2 - xy) doubles the low bits that are right:
// xy = 1 - e*2^c gives x*y(2 - xy) = (1 - e*2^c)(1 + e*2^c) = 1 - e^2*2^(2c). So the steps are
// ceil(log2(bits/correct)), none when correct >= bits; the bits of the result above `bits` are
// whatever the steps leave.
constexpr uint64_t refine_odd_inverse(uint64_t x, uint64_t y, unsigned correct, unsigned bits = 64) {
  for (; correct < bits; correct *= 2) y *= 2 - x * y;
  return y;
}

// x^(-1) mod 2^64 for odd x: (3x) xor 2 is x's inverse mod 2^5, and four steps make 80 bits.
constexpr uint64_t odd_inverse(uint64_t x) { return refine_odd_inverse(x, (3 * x) ^ 2, 5); }

// -x^(-1) mod 2^64 for odd x, the factor of a Montgomery reduction by x with R = 2^64: t plus
// (t * it mod R) * x is a multiple of R.
constexpr uint64_t negated_odd_inverse(uint64_t x) { return 0 - odd_inverse(x); }

}  // namespace dorvik
