// The split X^Y of q^(2^n) that every candidate's exponentiation starts from.
#include "divisibility.hpp"

namespace dorvik {

void compute_base_power(uint64_t k_first, uint32_t n, uint32_t q, mpz_ptr x, mpz_ptr y) {
  BigInt smallest_modulus;  // k_first*2^n + 1, the least N of the run
  mpz_set_candidate(smallest_modulus, k_first, n);

  // Invariant: square = q^(2^h), and x = q^(2^(h-1)) once h >= 1. Stopping at h = n + 1 gives
  // x = q^(2^n) itself, which is still below every N when the loop is cut short.
  BigInt square(q);
  uint64_t h = 0;
  const uint64_t h_max = static_cast<uint64_t>(n) + 1;
  while (h < h_max && mpz_cmp(square, smallest_modulus) < 0) {
    ++h;
    mpz_set(x, square);
    mpz_mul(square, square, square);
  }
  // Validation keeps q < 12 <= N, so the loop ran at least once.
  mpz_ui_pow_ui(y, 2, static_cast<unsigned long>(h_max - h));
}

}  // namespace dorvik
