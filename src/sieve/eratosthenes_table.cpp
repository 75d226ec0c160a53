// dorvik's prime table: the odd primes up to SIEVE_PRIME_MAX by a sieve of Eratosthenes, and
// the powers 2^(-n) mod p of their first offsets computed for many primes side by side.
#include <algorithm>
#include <memory>

#include "sieve.hpp"

namespace dorvik {

static_assert(SIEVE_PRIME_MAX < (1U << 26), "inverse_powers_of_two needs p^2 < 2^52");

namespace {

// The odd primes up to limit, in increasing order, by a sieve of Eratosthenes over the odd numbers
// in segments of one bitmap (32 KiB, so the strikes stay in the L1 cache): bit j of the segment
// from index start stands for the odd number 2(start + j) + 1. The primes up to 17 come from a
// pattern, as in the block sieve: 2i + 1 is a multiple of q exactly when i = (q - 1)/2 (mod q).
std::vector<uint32_t> odd_primes_up_to(uint32_t limit, std::size_t count) {
  const std::vector<uint32_t> pattern_primes = {3, 5, 7, 11, 13, 17};
  const SmallPrimePattern pattern(pattern_primes);
  const uint32_t indices = limit / 2 + 1;  // 1, 3, ..., the largest odd number <= limit
  std::vector<uint32_t> primes;
  primes.reserve(count);
  // The primes from 19 to sqrt(limit), each with the index of its next odd multiple from q^2 on:
  // an odd composite up to limit has an odd prime factor q with q^2 <= limit, and its smaller
  // multiples are struck by smaller primes.
  std::vector<uint32_t> base, next;
  auto bitmap = std::make_unique<SieveBitmap>();
  uint32_t* const words = bitmap->words.data();
  for (uint32_t start = 0; start < indices && primes.size() < count; start += SIEVE_BITS) {
    std::vector<uint32_t> offsets;
    for (uint32_t q : pattern_primes) offsets.push_back(((q - 1) / 2 + q - start % q) % q);
    pattern.fill(pattern.phase_of(offsets), *bitmap);
    const uint32_t end = start + SIEVE_BITS;
    if (start == 0) {
      words[0] &= ~1U;  // 1 is not prime, and the pattern primes are
      for (uint32_t q : pattern_primes) words[q / 2 / 32] |= 1U << (q / 2 % 32);
      // Each bit is final once the primes below it have struck, so the base primes are read from
      // the segment as the strikes go; 19^2 and every q^2 with q^2 <= limit lie beyond q itself.
      for (uint32_t i = 19 / 2; (2 * i + 1) * (2 * i + 1) <= limit; ++i) {
        if (((words[i / 32] >> (i % 32)) & 1U) == 0) continue;
        const uint32_t q = 2 * i + 1;
        base.push_back(q);
        next.push_back(q * q / 2);
      }
    }
    for (std::size_t b = 0; b < base.size(); ++b) {
      const uint32_t q = base[b];
      uint32_t i = next[b];
      for (; i < end; i += q) words[(i - start) / 32] &= ~(1U << ((i - start) % 32));
      next[b] = i;
    }
    const uint32_t length = std::min(SIEVE_BITS, indices - start);
    for (uint32_t w = 0; w * 32 < length && primes.size() < count; ++w) {
      uint32_t word = words[w];
      if (length - w * 32 < 32) word &= (1U << (length - w * 32)) - 1;
      for (; word != 0 && primes.size() < count; word &= word - 1) {
        primes.push_back(2 * (start + w * 32 + static_cast<uint32_t>(__builtin_ctz(word))) + 1);
      }
    }
  }
  return primes;
}

}  // namespace

// Left-to-right powering over the bits of n, shared by every prime: square, then halve where the
// bit is 1, so r = 2^(-e) for the exponent e read so far. A chunk of primes goes through each bit
// together, so the steps of different primes are independent and the loop vectorizes.
//
// Every value is an integer held exactly in a double. The square x = r^2 < p^2 < 2^52 is exact, and
// so is the quotient after truncation: the two roundings of 1/p and of x*(1/p) leave it within
// (x/p)*2^-52 < p*2^-52 < 1/p of x/p, while x/p, never an integer (p is prime and does not divide
// r), lies at least 1/p from the integers on either side. So the truncation is floor(x/p) < 2^26,
// which fits the 32-bit conversion, and x - q*p (q*p <= x) is the exact remainder.
void inverse_powers_of_two(const uint32_t* primes, uint32_t* powers, std::size_t count, uint32_t n) {
  constexpr std::size_t CHUNK = 512;
  double prime[CHUNK];
  double reciprocal[CHUNK];
  double residue[CHUNK];
  const int top_bit = n == 0 ? -1 : 31 - __builtin_clz(n);
  for (std::size_t start = 0; start < count; start += CHUNK) {
    const std::size_t length = std::min(CHUNK, count - start);
    for (std::size_t i = 0; i < length; ++i) {
      prime[i] = primes[start + i];
      reciprocal[i] = 1.0 / prime[i];
      residue[i] = 1;
    }
    for (int bit = top_bit; bit >= 0; --bit) {
      const bool halve = ((n >> bit) & 1U) != 0;
      for (std::size_t i = 0; i < length; ++i) {
        const double x = residue[i] * residue[i];
        const double q = static_cast<int32_t>(x * reciprocal[i]);
        double r = x - q * prime[i];
        if (halve) {
          // r/2 when r is even, (r + p)/2 when odd: the inverse of 2 times r, without a branch.
          const double odd = r - 2.0 * static_cast<int32_t>(r * 0.5);
          r = (r + odd * prime[i]) * 0.5;
        }
        residue[i] = r;
      }
    }
    for (std::size_t i = 0; i < length; ++i) powers[start + i] = static_cast<uint32_t>(residue[i]);
  }
}

SievePrimeTable eratosthenes_table(uint64_t k_first, uint32_t n) {
  const std::vector<uint32_t> primes = odd_primes_up_to(SIEVE_PRIME_MAX, SIEVE_PRIME_COUNT);
  std::vector<uint32_t> powers(primes.size());
  inverse_powers_of_two(primes.data(), powers.data(), primes.size(), n);
  SievePrimeTable table(primes.size());
  for (std::size_t i = 0; i < primes.size(); ++i) {
    table[i] = {primes[i], first_offset_from_inverse_power(primes[i], powers[i], k_first, n)};
  }
  return table;
}

}  // namespace dorvik
