// Striking one block of candidates and carrying every offset into the next block.
#include <cstring>

#include "sieve.hpp"

namespace dorvik {

void sieve_block(SievePrimeTable& table, SieveBitmap& bitmap) {
  std::memset(bitmap.words.data(), 0xFF, sizeof bitmap.words);
  uint32_t* const words = bitmap.words.data();
  // Hot loop. o stays below max(2p, SIEVE_BITS + p) < 2^23, so 32-bit offsets never overflow;
  // a block spans SIEVE_BITS bits, so o - SIEVE_BITS names the same candidate in the next block.
  for (SievePrime& entry : table) {
    const uint32_t p = entry.prime;
    uint32_t o = entry.offset;
    while (o < SIEVE_BITS) {
      words[o / 32] &= ~(1U << (o % 32));
      o += p;
    }
    entry.offset = o - SIEVE_BITS;
  }
}

}  // namespace dorvik
