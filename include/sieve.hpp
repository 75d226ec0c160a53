// Sieve: the table of sieving primes with each prime's first offset, and the block sieve that
// strikes one bitmap of candidates per block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "config.hpp"
#include "search_range.hpp"

namespace dorvik {

enum class Algorithms;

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

// The first SIEVE_PRIME_COUNT odd primes in increasing order, each with its offset in block 0 of
// the range. Read-only once built: every BlockSieve keeps its own offsets.
using SievePrimeTable = std::vector<SievePrime>;

// The smallest j >= 0 with p | (k_first + 2j)*2^n + 1, moved on by p when the self-hit rule applies:
// for n <= 31 and k_first*2^n < 2^64, a prime p >= k_first*2^n + 1 skips its first hit, which is
// p itself whenever p is a candidate, so no candidate is struck by itself.
uint32_t first_offset(uint32_t p, uint64_t k_first, uint32_t n);

// The same offset from r = 2^(-n) mod p, however r was computed.
uint32_t first_offset_from_inverse_power(uint32_t p, uint32_t r, uint64_t k_first, uint32_t n);

// powers[i] = 2^(-n) mod primes[i], for odd primes below 2^26 (see eratosthenes_table.cpp).
void inverse_powers_of_two(const uint32_t* primes, uint32_t* powers, std::size_t count, uint32_t n);

// The table by trial division and one binary powering per prime: dorvik-reference's algorithm.
SievePrimeTable trial_division_table(uint64_t k_first, uint32_t n);

// The same table by a sieve of Eratosthenes over the odd numbers, with the powers 2^(-n) mod p
// computed for many primes side by side.
SievePrimeTable eratosthenes_table(uint64_t k_first, uint32_t n);

// Fills the table for k_first and n by the algorithms' algorithm: the same table either way.
void build_sieve_primes(const SearchRange& range, SievePrimeTable& table, Algorithms algorithms);

// The per-prime strike loop of dorvik-reference: sets every bit, strikes the multiples of every
// table prime and moves each offset to the next block.
void sieve_block(SievePrimeTable& table, SieveBitmap& bitmap);

// The strikes of a few small primes over their combined period. Bit i of the period stands when
// no pattern prime divides i, so a block whose pattern primes next hit at offsets o_p reads the
// period from the phase s with s = -o_p (mod p) for every p.
class SmallPrimePattern {
 public:
  // primes: distinct odd primes whose product is at most PATTERN_PERIOD_MAX.
  explicit SmallPrimePattern(const std::vector<uint32_t>& primes);

  uint32_t period() const { return period_; }
  // The phase of a block whose pattern primes next hit at offsets[i] < primes[i].
  uint32_t phase_of(const std::vector<uint32_t>& offsets) const;
  // The phase of the block after one at phase.
  uint32_t next_phase(uint32_t phase) const { return static_cast<uint32_t>((phase + SIEVE_BITS % period_) % period_); }
  // Writes the SIEVE_BITS bits of the period from phase on (wrapping round it) into bitmap.
  void fill(uint32_t phase, SieveBitmap& bitmap) const;
  // Clears in bitmap the bits that those bits of the period have cleared.
  void strike(uint32_t phase, SieveBitmap& bitmap) const;
  std::size_t bytes() const { return words_.size() * sizeof(uint64_t); }

 private:
  std::vector<uint32_t> primes_;
  uint32_t period_ = 1;
  // The period repeated over period_ + SIEVE_BITS bits, rounded up to whole words, so that any
  // block's window lies inside without wrapping: a window from phase < period_ ends in the word
  // (phase + SIEVE_BITS - 1)/64, the last one a shifted copy reads.
  std::vector<uint64_t> words_;
};

// A large prime (p >= BUCKET_PRIME_MIN, so at most one hit per block) and the bit of its next hit
// in the block whose bucket holds it.
struct BucketEntry {
  uint32_t prime;
  uint32_t offset;
};

// A bucket per future block, ring-indexed by block number; each bucket is a list of chunks drawn
// from a pool sized once for the primes it holds, so sieving allocates nothing. A prime is in the
// bucket of its next hit's block, and is touched only in that block. Entries of 32-bit primes
// reach BUCKET_RING_BLOCKS blocks ahead; primes beyond the table (to 2^50) would need entries of
// their own with 64-bit primes, and a far bucket for hits beyond the ring, re-sorted once a turn.
class LargePrimeBuckets {
 public:
  // No room for any prime.
  LargePrimeBuckets() { clear(); }
  // Room for entries primes, every one in some bucket at all times.
  explicit LargePrimeBuckets(std::size_t entries);
  // The fill positions point into the pool, which moves with the object but is never copied.
  LargePrimeBuckets(LargePrimeBuckets&&) = default;
  LargePrimeBuckets& operator=(LargePrimeBuckets&&) = default;

  // Empties every bucket.
  void clear();
  // Puts a prime whose next hit is at bit offset of block, ahead of the current block by fewer
  // than BUCKET_RING_BLOCKS blocks.
  void add(uint64_t block, BucketEntry entry) { push(static_cast<uint32_t>(block % BUCKET_RING_BLOCKS), entry); }
  // Strikes every hit of block in bitmap and moves each of its primes to the bucket of its next hit.
  void strike(uint64_t block, SieveBitmap& bitmap);
  // Calls visit(block, entry) for every entry, with block the absolute number of the entry's block
  // given the current one.
  template <class Visit>
  void for_each(uint64_t current_block, Visit visit) const;
  // Bytes held by the pool of chunks.
  std::size_t pool_bytes() const { return chunks_.size() * sizeof(Chunk); }

 private:
  static constexpr uint32_t NONE = UINT32_MAX;
  struct Chunk {
    std::array<BucketEntry, BUCKET_CHUNK_ENTRIES> entries;
    uint32_t next;  // the chunk filled before this one in the same bucket, full, or NONE
  };
  // Appends to the bucket's chunk being filled, taking a fresh chunk when it is full.
  void push(uint32_t slot, BucketEntry entry) {
    if (fill_[slot] == end_[slot]) take_chunk(slot);
    *fill_[slot]++ = entry;
  }
  void take_chunk(uint32_t slot);

  std::vector<Chunk> chunks_;
  std::vector<uint32_t> free_chunks_;
  std::array<uint32_t, BUCKET_RING_BLOCKS> head_{};  // each bucket's chunk being filled, or NONE
  // The next free entry of that chunk and its end; equal (both null for NONE) when it is full.
  std::array<BucketEntry*, BUCKET_RING_BLOCKS> fill_{};
  std::array<BucketEntry*, BUCKET_RING_BLOCKS> end_{};
};

template <class Visit>
void LargePrimeBuckets::for_each(uint64_t current_block, Visit visit) const {
  for (uint32_t slot = 0; slot < BUCKET_RING_BLOCKS; ++slot) {
    const uint64_t ahead = (slot - current_block) % BUCKET_RING_BLOCKS;
    const BucketEntry* end = fill_[slot];
    for (uint32_t chunk = head_[slot]; chunk != NONE; chunk = chunks_[chunk].next) {
      const BucketEntry* const begin = chunks_[chunk].entries.data();
      if (chunk != head_[slot]) end = begin + BUCKET_CHUNK_ENTRIES;
      for (const BucketEntry* e = begin; e != end; ++e) visit(current_block + ahead, *e);
    }
  }
}

// One sieve's walk over the blocks of a range, from the shared read-only table. It can be put at
// any block b exactly: the offsets, buckets and pattern phase it then holds are those a walk from
// block 0 holds after b blocks, so every k is struck as in a single run from k_first.
//
// Reference: a copy of the table, struck by sieve_block. Fast: the primes up to PATTERN_PRIME_MAX
// from patterns (a prime skipping its first hit under the self-hit rule is struck by the loop
// instead, as a pattern cannot leave one hit out), the primes below BUCKET_PRIME_MIN by the strike
// loop, the larger ones from the buckets. Either way 8 bytes of offset or bucket entry per table
// prime, 1.5 MiB for the 196608 primes; the fast form's chunk pool adds up to 31 chunks of slack
// (248 KiB) and its patterns 233 KiB, about 2.0 MiB in all.
class BlockSieve {
 public:
  BlockSieve(const SievePrimeTable& table, Algorithms algorithms, uint64_t block = 0);

  // Positions the sieve so that the next sieve_next fills block b.
  void seek(uint64_t block);
  // Fills bitmap with the current block's survivors and moves on to the next block.
  void sieve_next(SieveBitmap& bitmap);

  uint64_t block() const { return block_; }
  // Each table prime's next hit, in bits from the current block's bit 0, in table order.
  std::vector<uint64_t> next_hits() const;
  // The fast form's pattern phases (none for the reference form).
  const std::vector<uint32_t>& pattern_phases() const { return phases_; }
  // Bytes of the offsets, bucket chunks and pattern this sieve owns.
  std::size_t state_bytes() const;

 private:
  const SievePrimeTable& table_;
  bool reference_;
  uint64_t block_ = 0;

  SievePrimeTable strike_table_;  // reference: the table with its offsets carried from block to block

  std::vector<SmallPrimePattern> patterns_;
  std::vector<std::vector<uint32_t>> pattern_index_;  // table index of each prime of each pattern
  std::vector<uint32_t> phases_;
  std::vector<uint32_t> middle_index_;  // table index of each prime of the strike loop
  std::vector<uint32_t> middle_primes_;
  std::vector<uint32_t> middle_offsets_;
  std::size_t unrolled_end_ = 0;  // the strike loop's primes below UNROLLED_STRIKE_PRIME_MAX
  std::size_t bucket_begin_ = 0;  // the table's primes from this index on are bucket primes
  LargePrimeBuckets buckets_;
};

inline bool bit_is_set(const SieveBitmap& bitmap, uint32_t j) {
  return (bitmap.words[j / 32] >> (j % 32)) & 1U;
}

}  // namespace dorvik
