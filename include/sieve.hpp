// Sieve: the table of sieving primes with each prime's next-hit offset, and the block bitmap.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "config.hpp"
#include "search_range.hpp"

namespace dorvik {

// One odd sieving prime and the bit index, counted from the current block's bit 0,
// of the next candidate k*2^n + 1 it strikes.
struct SievePrime {
  uint32_t prime;
  uint32_t offset;
};

// Survivors of one block: bit j (bit j%32 of word j/32) stands for k_b + 2j; set means standing.
struct SieveBitmap {
  std::array<uint32_t, SIEVE_WORDS> words;
};

using SievePrimeTable = std::vector<SievePrime>;

// The smallest j >= 0 with p | (k_first + 2j)*2^n + 1, moved on by p when the self-hit rule applies:
// for n <= 31 and k_first*2^n < 2^64, a prime p >= k_first*2^n + 1 skips its first hit, which is
// p itself whenever p is a candidate, so no candidate is struck by itself.
uint32_t first_offset(uint32_t p, uint64_t k_first, uint32_t n);

// Fills the table with the first SIEVE_PRIME_COUNT odd primes and their first offsets for
// k_first and n, then prints the sieve line.
void build_sieve_primes(const SearchRange& range, SievePrimeTable& table);

// Sets every bit, strikes the multiples of every table prime and moves each offset to the next block.
void sieve_block(SievePrimeTable& table, SieveBitmap& bitmap);

inline bool bit_is_set(const SieveBitmap& bitmap, uint32_t j) {
  return (bitmap.words[j / 32] >> (j % 32)) & 1U;
}

}  // namespace dorvik
