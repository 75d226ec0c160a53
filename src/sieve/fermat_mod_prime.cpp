// 2^(N-1) mod p for a deep prime p that strikes N = k*2^n + 1: the check that lets a struck survivor
// go without its base-2 test.
#include "deep_sieve.hpp"
#include "montgomery64.hpp"

namespace dorvik {

uint64_t fermat_residue_mod_prime(uint64_t k, uint32_t n, uint64_t p) {
  // The exponent k*2^n counts modulo m = p - 1 = 2^s*q, q odd. For n >= s, 2^n mod 2^s*q is 2^s
  // times 2^(n-s) mod q; below s, 2^n is already less than m.
  const uint64_t m = p - 1;
  const auto s = static_cast<unsigned>(__builtin_ctzll(m));
  const uint64_t q = m >> s;
  uint64_t e = 0;
  if (n < s) {
    e = uint64_t{1} << n;
  } else if (q > 1) {
    e = power_of_two_mod(n - s, q) << s;
  }
  const auto exponent = static_cast<uint64_t>(static_cast<uint128>(e) * (k % m) % m);
  return power_of_two_mod(exponent, p);
}

}  // namespace dorvik
