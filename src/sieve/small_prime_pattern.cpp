// The smallest sieving primes' strikes over their combined period, copied into a block from the
// phase their offsets give, in place of some 237000 single strikes per block.
#include "sieve.hpp"

namespace dorvik {

SmallPrimePattern::SmallPrimePattern(const std::vector<uint32_t>& primes) : primes_(primes) {
  for (uint32_t p : primes_) period_ *= p;
  const uint32_t bits = period_ + SIEVE_BITS;
  words_.assign((bits + 63) / 64, ~uint64_t{0});
  // Word w holds bits 64w .. 64w + 63, which p strikes at the multiples of p among them: a mask
  // that depends only on 64w mod p, so each prime needs p masks and one lookup per word.
  std::vector<uint64_t> masks;
  for (uint32_t p : primes_) {
    masks.assign(p, 0);
    for (uint32_t r = 0; r < p; ++r) {
      for (uint32_t t = (p - r) % p; t < 64; t += p) masks[r] |= uint64_t{1} << t;
    }
    uint32_t r = 0;
    for (uint64_t& word : words_) {
      word &= ~masks[r];
      r = (r + 64) % p;
    }
  }
}

uint32_t SmallPrimePattern::phase_of(const std::vector<uint32_t>& offsets) const {
  // Chinese remaindering one prime at a time: s = -o (mod each prime so far), 0 <= s < modulus.
  uint32_t s = 0;
  uint32_t modulus = 1;
  for (std::size_t i = 0; i < primes_.size(); ++i) {
    const uint32_t p = primes_[i];
    const uint32_t target = (p - offsets[i]) % p;
    while (s % p != target) s += modulus;
    modulus *= p;
  }
  return s;
}

void SmallPrimePattern::fill(uint32_t phase, SieveBitmap& bitmap) const {
  // Hot loop: one shifted 64-bit copy per two bitmap words; bit j of the block is bit phase + j of
  // the repeated period, which never wraps as phase < period_.
  const uint64_t* const source = words_.data() + phase / 64;
  const unsigned shift = phase % 64;
  uint32_t* const words = bitmap.words.data();
  for (uint32_t w = 0; w < SIEVE_WORDS / 2; ++w) {
    const uint64_t value = shift == 0 ? source[w] : (source[w] >> shift) | (source[w + 1] << (64 - shift));
    words[2 * w] = static_cast<uint32_t>(value);
    words[2 * w + 1] = static_cast<uint32_t>(value >> 32);
  }
}

void SmallPrimePattern::strike(uint32_t phase, SieveBitmap& bitmap) const {
  const uint64_t* const source = words_.data() + phase / 64;
  const unsigned shift = phase % 64;
  uint32_t* const words = bitmap.words.data();
  for (uint32_t w = 0; w < SIEVE_WORDS / 2; ++w) {
    const uint64_t value = shift == 0 ? source[w] : (source[w] >> shift) | (source[w + 1] << (64 - shift));
    words[2 * w] &= static_cast<uint32_t>(value);
    words[2 * w + 1] &= static_cast<uint32_t>(value >> 32);
  }
}

}  // namespace dorvik
