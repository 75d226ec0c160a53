// One sieve's walk over the blocks of a range: dorvik-reference's strike loop over every prime,
// or the fast form's pattern, strike loop and buckets; either can be put at any block.
#include <algorithm>
#include <cstring>

#include "divisibility.hpp"
#include "sieve.hpp"

namespace dorvik {

static_assert(3 * UNROLLED_STRIKE_PRIME_MAX < SIEVE_BITS, "four strikes a step start inside the block");

namespace {

// The first hit at or after bit start, counted from bit 0 of block 0, of a prime whose hits from
// there are first, first + p, first + 2p, ...
uint64_t next_hit_from(uint64_t first, uint32_t p, uint64_t start) {
  if (first >= start) return first;
  return start + (p - (start - first) % p) % p;
}

// Hot loops, the strike loop of sieve_block over a run of the primes and their offsets. Below
// UNROLLED_STRIKE_PRIME_MAX, 3p < SIEVE_BITS, so o < SIEVE_BITS - 3p is o + 3p inside the block.
void strike_four_at_a_time(const uint32_t* primes, uint32_t* offsets, std::size_t end, uint32_t* words) {
  for (std::size_t i = 0; i < end; ++i) {
    const uint32_t p = primes[i];
    uint32_t o = offsets[i];
    const uint32_t four_fit = SIEVE_BITS - 3 * p;
    for (; o < four_fit; o += 4 * p) {
      words[o / 32] &= ~(1U << (o % 32));
      words[(o + p) / 32] &= ~(1U << ((o + p) % 32));
      words[(o + 2 * p) / 32] &= ~(1U << ((o + 2 * p) % 32));
      words[(o + 3 * p) / 32] &= ~(1U << ((o + 3 * p) % 32));
    }
    for (; o < SIEVE_BITS; o += p) words[o / 32] &= ~(1U << (o % 32));
    offsets[i] = o - SIEVE_BITS;
  }
}

void strike_one_at_a_time(const uint32_t* primes, uint32_t* offsets, std::size_t begin, std::size_t end,
                          uint32_t* words) {
  for (std::size_t i = begin; i < end; ++i) {
    const uint32_t p = primes[i];
    uint32_t o = offsets[i];
    for (; o < SIEVE_BITS; o += p) words[o / 32] &= ~(1U << (o % 32));
    offsets[i] = o - SIEVE_BITS;
  }
}

}  // namespace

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

BlockSieve::BlockSieve(const SievePrimeTable& table, Algorithms algorithms, uint64_t block)
    : table_(table), reference_(algorithms == Algorithms::reference) {
  if (reference_) {
    strike_table_ = table;
  } else {
    // A pattern strikes every bit of its residue class, so a prime whose first hit the self-hit
    // rule moved on (offset >= p) joins the strike loop, which leaves that hit out.
    std::vector<std::vector<uint32_t>> pattern_primes;
    uint64_t period = PATTERN_PERIOD_MAX;
    bucket_begin_ = table.size();
    for (std::size_t i = 0; i < table.size(); ++i) {
      const uint32_t p = table[i].prime;
      if (p >= BUCKET_PRIME_MIN) {
        bucket_begin_ = i;
        break;
      }
      if (p <= PATTERN_PRIME_MAX && table[i].offset < p) {
        if (period * p > PATTERN_PERIOD_MAX) {
          pattern_primes.emplace_back();
          pattern_index_.emplace_back();
          period = 1;
        }
        period *= p;
        pattern_primes.back().push_back(p);
        pattern_index_.back().push_back(static_cast<uint32_t>(i));
      } else {
        middle_index_.push_back(static_cast<uint32_t>(i));
        middle_primes_.push_back(p);
      }
    }
    for (const std::vector<uint32_t>& primes : pattern_primes) patterns_.emplace_back(primes);
    phases_.resize(patterns_.size());
    middle_offsets_.resize(middle_primes_.size());
    unrolled_end_ = static_cast<std::size_t>(
        std::lower_bound(middle_primes_.begin(), middle_primes_.end(), UNROLLED_STRIKE_PRIME_MAX) - middle_primes_.begin());
    buckets_ = LargePrimeBuckets(table.size() - bucket_begin_);
  }
  seek(block);
}

void BlockSieve::seek(uint64_t block) {
  block_ = block;
  // A range holds fewer than 2^45 blocks, so the bit count stays below 2^63.
  const uint64_t start = block * SIEVE_BITS;
  if (reference_) {
    for (std::size_t i = 0; i < table_.size(); ++i) {
      const SievePrime& entry = table_[i];
      strike_table_[i].offset = static_cast<uint32_t>(next_hit_from(entry.offset, entry.prime, start) - start);
    }
    return;
  }
  for (std::size_t g = 0; g < patterns_.size(); ++g) {
    std::vector<uint32_t> offsets;
    for (uint32_t index : pattern_index_[g]) {
      const SievePrime& entry = table_[index];
      offsets.push_back(static_cast<uint32_t>(next_hit_from(entry.offset, entry.prime, start) - start));
    }
    phases_[g] = patterns_[g].phase_of(offsets);
  }
  for (std::size_t i = 0; i < middle_index_.size(); ++i) {
    const SievePrime& entry = table_[middle_index_[i]];
    middle_offsets_[i] = static_cast<uint32_t>(next_hit_from(entry.offset, entry.prime, start) - start);
  }
  buckets_.clear();
  for (std::size_t i = bucket_begin_; i < table_.size(); ++i) {
    const SievePrime& entry = table_[i];
    const uint64_t ahead = next_hit_from(entry.offset, entry.prime, start) - start;
    buckets_.add(block + ahead / SIEVE_BITS, {entry.prime, static_cast<uint32_t>(ahead % SIEVE_BITS)});
  }
}

void BlockSieve::sieve_next(SieveBitmap& bitmap) {
  if (reference_) {
    sieve_block(strike_table_, bitmap);
  } else {
    if (patterns_.empty()) std::memset(bitmap.words.data(), 0xFF, sizeof bitmap.words);
    for (std::size_t g = 0; g < patterns_.size(); ++g) {
      if (g == 0) {
        patterns_[g].fill(phases_[g], bitmap);
      } else {
        patterns_[g].strike(phases_[g], bitmap);
      }
      phases_[g] = patterns_[g].next_phase(phases_[g]);
    }
    // The primes between the patterns and the buckets, the smaller ones four strikes a step.
    uint32_t* const words = bitmap.words.data();
    strike_four_at_a_time(middle_primes_.data(), middle_offsets_.data(), unrolled_end_, words);
    strike_one_at_a_time(middle_primes_.data(), middle_offsets_.data(), unrolled_end_, middle_primes_.size(), words);
    buckets_.strike(block_, bitmap);
  }
  ++block_;
}

std::vector<uint64_t> BlockSieve::next_hits() const {
  std::vector<uint64_t> hits(table_.size());
  if (reference_) {
    for (std::size_t i = 0; i < table_.size(); ++i) hits[i] = strike_table_[i].offset;
    return hits;
  }
  // A pattern prime's next hit is the first bit of its residue class, which is below p.
  for (std::size_t g = 0; g < patterns_.size(); ++g) {
    for (uint32_t index : pattern_index_[g]) {
      const uint32_t p = table_[index].prime;
      hits[index] = (p - phases_[g] % p) % p;
    }
  }
  for (std::size_t i = 0; i < middle_index_.size(); ++i) hits[middle_index_[i]] = middle_offsets_[i];
  buckets_.for_each(block_, [&](uint64_t block, const BucketEntry& entry) {
    const auto at = std::lower_bound(table_.begin() + static_cast<std::ptrdiff_t>(bucket_begin_), table_.end(), entry.prime,
                                     [](const SievePrime& e, uint32_t p) { return e.prime < p; });
    hits[static_cast<std::size_t>(at - table_.begin())] = (block - block_) * SIEVE_BITS + entry.offset;
  });
  return hits;
}

std::size_t BlockSieve::state_bytes() const {
  std::size_t pattern_bytes = 0;
  for (const SmallPrimePattern& pattern : patterns_) pattern_bytes += pattern.bytes();
  return strike_table_.size() * sizeof(SievePrime) + pattern_bytes +
         (middle_primes_.size() + middle_offsets_.size()) * sizeof(uint32_t) + buckets_.pool_bytes();
}

}  // namespace dorvik
