// The table of the first SIEVE_PRIME_COUNT odd primes with each prime's first hit in the range:
// dorvik-reference's trial division, the first offsets, and the sieve line.
#include <cmath>

#include "divisibility.hpp"
#include "sieve.hpp"

namespace dorvik {

namespace {

// Trial division by the odd d <= floor(sqrt(p)); p is odd and at least 3.
bool is_odd_prime(uint32_t p) {
  const auto root = static_cast<uint32_t>(std::sqrt(static_cast<double>(p)));
  for (uint32_t d = 3; d <= root; d += 2) {
    if (p % d == 0) return false;
  }
  return true;
}

// base^exponent mod p by right-to-left binary powering; products fit in 64 bits as p < 2^32.
uint64_t power_mod(uint64_t base, uint32_t exponent, uint32_t p) {
  uint64_t result = 1;
  while (exponent != 0) {
    if (exponent & 1U) result = result * base % p;
    exponent >>= 1;
    if (exponent != 0) base = base * base % p;
  }
  return result;
}

}  // namespace

uint32_t first_offset_from_inverse_power(uint32_t p, uint32_t r, uint64_t k_first, uint32_t n) {
  // p | k*2^n + 1 exactly when k = -2^(-n) = -r (mod p).
  const auto t = static_cast<uint32_t>(k_first % p);
  uint32_t x = p - r - t;
  if (p - r < t) x += p;
  // k_first + 2j = k_first + x (mod p) needs 2j = x or x + p, whichever is even.
  uint32_t offset = (x % 2 == 0) ? x / 2 : (x + p) / 2;
  if (n <= 31 && (n == 0 || (k_first >> (64 - n)) == 0)) {
    const uint64_t smallest_modulus_minus_one = k_first << n;
    if (p > smallest_modulus_minus_one) offset += p;
  }
  return offset;
}

uint32_t first_offset(uint32_t p, uint64_t k_first, uint32_t n) {
  // (p+1)/2 is the inverse of 2 modulo p.
  const auto r = static_cast<uint32_t>(power_mod((p + 1) / 2, n, p));
  return first_offset_from_inverse_power(p, r, k_first, n);
}

SievePrimeTable trial_division_table(uint64_t k_first, uint32_t n) {
  SievePrimeTable table;
  table.reserve(SIEVE_PRIME_COUNT);
  for (uint32_t p = 3; table.size() < SIEVE_PRIME_COUNT; p += 2) {
    if (is_odd_prime(p)) table.push_back({p, first_offset(p, k_first, n)});
  }
  return table;
}

void build_sieve_primes(const SearchRange& range, SievePrimeTable& table, Algorithms algorithms) {
  table = algorithms == Algorithms::reference ? trial_division_table(range.k_first, range.n)
                                              : eratosthenes_table(range.k_first, range.n);
}

}  // namespace dorvik
