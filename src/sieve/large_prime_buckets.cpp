// Buckets of the primes above the block span: each waits, untouched, in the bucket of the block
// of its next hit, so a block costs one step per hit instead of one per prime.
#include <stdexcept>

#include "sieve.hpp"

namespace dorvik {

static_assert((SIEVE_BITS & (SIEVE_BITS - 1)) == 0, "a next hit splits into block and bit by shifts");
static_assert((BUCKET_RING_BLOCKS & (BUCKET_RING_BLOCKS - 1)) == 0, "the ring wraps with the block number");
// A next hit lies below 2p bits ahead (a first offset moved on by the self-hit rule), and a hit
// after a strike below SIEVE_BITS + p: both must stay inside the ring.
static_assert((2 * uint64_t{SIEVE_PRIME_MAX} - 1) / SIEVE_BITS < BUCKET_RING_BLOCKS, "next hits stay inside the ring");
static_assert(BUCKET_PRIME_MIN > SIEVE_BITS, "a bucket prime hits a block at most once");

LargePrimeBuckets::LargePrimeBuckets(std::size_t entries) {
  // A bucket of m entries holds ceil(m/C) chunks: all but the one being filled are full, and a
  // strike reads that one first. During a strike, the u chunks of the struck bucket not yet freed
  // hold at least (u - 1)C entries not yet moved, so the other R - 1 buckets hold at most
  // E - (u - 1)C entries, in fewer than E/C - u + R chunks. So fewer than E/C + R chunks are ever
  // in use and ceil(E/C) + R - 1 suffice; a full chunk in every other bucket and a strike that
  // sends an entry to each of them reach that count.
  const std::size_t pool =
      entries == 0 ? 0 : (entries + BUCKET_CHUNK_ENTRIES - 1) / BUCKET_CHUNK_ENTRIES + BUCKET_RING_BLOCKS - 1;
  chunks_.resize(pool);
  free_chunks_.reserve(pool);
  clear();
}

void LargePrimeBuckets::clear() {
  head_.fill(NONE);
  fill_.fill(nullptr);
  end_.fill(nullptr);
  free_chunks_.clear();
  for (std::size_t i = chunks_.size(); i-- > 0;) free_chunks_.push_back(static_cast<uint32_t>(i));
}

void LargePrimeBuckets::take_chunk(uint32_t slot) {
  // The pool's size bounds the chunks in use, so only more entries than the pool was made for
  // can find it empty.
  if (free_chunks_.empty()) throw std::logic_error("bucket pool exhausted: more entries than it was sized for");
  const uint32_t fresh = free_chunks_.back();
  free_chunks_.pop_back();
  chunks_[fresh].next = head_[slot];
  head_[slot] = fresh;
  fill_[slot] = chunks_[fresh].entries.data();
  end_[slot] = fill_[slot] + BUCKET_CHUNK_ENTRIES;
}

void LargePrimeBuckets::strike(uint64_t block, SieveBitmap& bitmap) {
  const auto slot = static_cast<uint32_t>(block % BUCKET_RING_BLOCKS);
  uint32_t chunk = head_[slot];
  const BucketEntry* end = fill_[slot];
  head_[slot] = NONE;
  fill_[slot] = end_[slot] = nullptr;
  uint32_t* const words = bitmap.words.data();
  // Hot loop. offset + p < SIEVE_BITS + SIEVE_PRIME_MAX < 2^32, and p > SIEVE_BITS puts the next
  // hit 1 to 11 blocks on: never back into this bucket, always inside the ring.
  while (chunk != NONE) {
    const Chunk& full = chunks_[chunk];
    for (const BucketEntry* e = full.entries.data(); e != end; ++e) {
      const BucketEntry entry = *e;
      words[entry.offset / 32] &= ~(1U << (entry.offset % 32));
      const uint32_t next = entry.offset + entry.prime;
      push(static_cast<uint32_t>((block + next / SIEVE_BITS) % BUCKET_RING_BLOCKS), {entry.prime, next % SIEVE_BITS});
    }
    free_chunks_.push_back(chunk);  // within the capacity reserved for the whole pool
    chunk = full.next;
    if (chunk != NONE) end = chunks_[chunk].entries.data() + BUCKET_CHUNK_ENTRIES;
  }
}

}  // namespace dorvik
