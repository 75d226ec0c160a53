// 64-bit k into a big integer, independent of the width of unsigned long.
#include "divisibility.hpp"

namespace dorvik {

void mpz_set_u64(mpz_ptr z, uint64_t v) {
  mpz_set_ui(z, static_cast<uint32_t>(v >> 32));
  mpz_mul_2exp(z, z, 32);
  mpz_add_ui(z, z, static_cast<uint32_t>(v));
}

void mpz_set_candidate(mpz_ptr z, uint64_t k, uint32_t n) {
  mpz_set_u64(z, k);
  mpz_mul_2exp(z, z, n);
  mpz_add_ui(z, z, 1);
}

}  // namespace dorvik
