// The block sieve: the reference strike loop's offset invariant and worked blocks, the fast form
// (patterns, strike loop, buckets) against it bit for bit, and seek against a sequential walk.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "divisibility.hpp"
#include "search_model.hpp"
#include "sieve.hpp"

using namespace dorvik;
using dorvik_test::candidate_mod;
using dorvik_test::name_of;
using dorvik_test::two_power_mod;

namespace {

// The first word where two bitmaps differ, or -1.
int first_difference(const SieveBitmap& a, const SieveBitmap& b) {
  for (uint32_t w = 0; w < SIEVE_WORDS; ++w) {
    if (a.words[w] != b.words[w]) return static_cast<int>(w);
  }
  return -1;
}

// After each block every next hit names the next candidate its prime divides: below p, or the
// first hit was moved on and the skipped candidate k_b + 2(o - p) is that first hit.
void expect_next_hits_name_next_candidates(const SievePrimeTable& table, const std::vector<uint64_t>& hits,
                                           uint64_t k_first, uint64_t k_block, uint32_t n) {
  const bool self_hit = n <= 31 && (k_first >> (64 - n)) == 0;
  ASSERT_EQ(hits.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const uint64_t p = table[i].prime;
    const uint64_t k = k_block + 2 * hits[i];
    ASSERT_EQ(candidate_mod(k, n, p), 0U) << "p " << p << " block at k " << k_block;
    if (hits[i] >= p) {
      ASSERT_TRUE(self_hit && p > (k_first << n)) << "p " << p;
      ASSERT_LT((k - 2 * p - k_first) / 2, p) << "p " << p << ": only the first hit is skipped";
    }
  }
}

struct InvariantCase {
  uint64_t k_first;
  uint32_t n;
  int blocks;
  Algorithms algorithms;
};

void PrintTo(const InvariantCase& c, std::ostream* os) {
  *os << name_of(c.algorithms) << " k_first " << c.k_first << " n " << c.n << ", " << c.blocks << " blocks";
}

class BlockSieveInvariant : public ::testing::TestWithParam<InvariantCase> {};

TEST_P(BlockSieveInvariant, KeepsEveryNextHitOnTheNextCandidate) {
  const InvariantCase& c = GetParam();
  const SievePrimeTable table = eratosthenes_table(c.k_first, c.n);
  BlockSieve sieve(table, c.algorithms);
  auto bitmap = std::make_unique<SieveBitmap>();
  for (int block = 0; block < c.blocks; ++block) {
    sieve.sieve_next(*bitmap);
    const uint64_t next_block = c.k_first + (static_cast<uint64_t>(block) + 1) * SIEVE_SPAN;
    expect_next_hits_name_next_candidates(table, sieve.next_hits(), c.k_first, next_block, c.n);
  }
}

INSTANTIATE_TEST_SUITE_P(Sequences, BlockSieveInvariant,
                         ::testing::Values(InvariantCase{3, 2, 2, Algorithms::reference}, InvariantCase{3, 2, 2, Algorithms::fast},
                                           InvariantCase{1, 4, 12, Algorithms::reference}, InvariantCase{1, 4, 12, Algorithms::fast},
                                           InvariantCase{1000001, 20, 3, Algorithms::fast},
                                           InvariantCase{1, 40, 2, Algorithms::fast},
                                           InvariantCase{(1ULL << 62) + 1, 64, 2, Algorithms::fast}));

class BlockSieveExample : public ::testing::TestWithParam<Algorithms> {};

TEST_P(BlockSieveExample, FirstBlockAtThirteen) {
  const SievePrimeTable table = eratosthenes_table(3, 2);
  BlockSieve sieve(table, GetParam());
  auto bitmap = std::make_unique<SieveBitmap>();
  sieve.sieve_next(*bitmap);
  EXPECT_TRUE(bit_is_set(*bitmap, 0));  // 13 itself stands
  for (uint32_t j : {1U, 4U, 7U, 9U, 14U}) EXPECT_FALSE(bit_is_set(*bitmap, j)) << "bit " << j;
}

// Block 1 of k_first = 1, n = 16, bit by bit against trial division by the whole table: large
// primes (p >= 2^16 + 1) still skip their first hit here, since j < p reaches past block 0.
TEST_P(BlockSieveExample, SecondBlockMatchesTrialDivision) {
  const SievePrimeTable table = eratosthenes_table(1, 16);
  BlockSieve sieve(table, GetParam());
  auto bitmap = std::make_unique<SieveBitmap>();
  sieve.sieve_next(*bitmap);
  sieve.sieve_next(*bitmap);
  const std::vector<uint32_t>& primes = dorvik_test::odd_primes();
  std::vector<uint64_t> power(primes.size());
  for (std::size_t i = 0; i < primes.size(); ++i) power[i] = two_power_mod(16, primes[i]);
  for (uint32_t j = 0; j < SIEVE_BITS; j += 7) {
    const uint64_t k = 1 + SIEVE_SPAN + 2 * uint64_t{j};
    bool struck = false;
    for (std::size_t i = 0; i < primes.size() && !struck; ++i) {
      const uint64_t p = primes[i];
      if ((k % p * power[i] + 1) % p == 0) struck = !(p > (1U << 16) && (k - 1) / 2 < p);
    }
    ASSERT_EQ(bit_is_set(*bitmap, j), !struck) << "k " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Arithmetics, BlockSieveExample, ::testing::Values(Algorithms::fast, Algorithms::reference),
                         [](const ::testing::TestParamInfo<Algorithms>& info) { return name_of(info.param); });

TEST(StrikeLoop, LargePrimeOffsetDropsByOneBlock) {
  SievePrimeTable table = {{2699461, 600000}};
  auto bitmap = std::make_unique<SieveBitmap>();
  sieve_block(table, *bitmap);
  EXPECT_EQ(table[0].offset, 600000U - SIEVE_BITS);
  for (uint32_t word : bitmap->words) ASSERT_EQ(word, ~0U);
  sieve_block(table, *bitmap);
  EXPECT_EQ(table[0].offset, 600000U - 2 * SIEVE_BITS);
  sieve_block(table, *bitmap);  // offset 75712: one strike, then past the block
  EXPECT_FALSE(bit_is_set(*bitmap, 600000U - 2 * SIEVE_BITS));
  EXPECT_EQ(table[0].offset, 600000U - 3 * SIEVE_BITS + 2699461U);
}

// Every window of a pattern is the divisibility of phase + j by its primes, read from the repeated
// period, at the phases where the window's words meet the period's end.
TEST(SmallPrimePattern, WindowIsDivisibilityAtTheEdgePhases) {
  for (const std::vector<uint32_t>& primes : {std::vector<uint32_t>{3, 5, 7, 11, 13, 17}, std::vector<uint32_t>{19, 23, 29, 31},
                                              std::vector<uint32_t>{47, 53, 59}}) {
    const SmallPrimePattern pattern(primes);
    const uint32_t period = pattern.period();
    auto bitmap = std::make_unique<SieveBitmap>();
    for (uint32_t phase : {0U, 1U, 63U, 64U, 65U, period - 65, period - 64, period - 63, period - 2, period - 1}) {
      pattern.fill(phase, *bitmap);
      for (uint32_t j = 0; j < SIEVE_BITS; ++j) {
        const uint32_t i = (phase + j) % period;
        bool divisible = false;
        for (uint32_t p : primes) divisible = divisible || i % p == 0;
        ASSERT_EQ(bit_is_set(*bitmap, j), !divisible) << "period " << period << " phase " << phase << " bit " << j;
      }
    }
  }
}

// The fullest the pool can get: every bucket but the struck one has a full chunk, and the struck
// one's partly filled chunk sends one entry to each of them, so each takes a fresh chunk before
// the struck chunk is freed.
TEST(LargePrimeBuckets, PoolHoldsTheFullestSpread) {
  constexpr uint32_t C = BUCKET_CHUNK_ENTRIES;
  constexpr uint32_t R = BUCKET_RING_BLOCKS;
  LargePrimeBuckets buckets(uint64_t{R} * C + R - 1);
  for (uint32_t i = 0; i < C; ++i) buckets.add(0, {SIEVE_BITS + 1, i});  // a full chunk, read last
  for (uint32_t d = 1; d < R; ++d) {
    for (uint32_t i = 0; i < C; ++i) buckets.add(d, {SIEVE_BITS + 1, i});
    buckets.add(0, {d * SIEVE_BITS, d});  // next hit at bit d of block d
  }
  auto bitmap = std::make_unique<SieveBitmap>();
  ASSERT_NO_THROW(buckets.strike(0, *bitmap));
  // Block 1 now holds its own chunk, the full chunk's entries (bit i + 1) and one sent entry;
  // each later block its own chunk and one sent entry, at bit d of block d.
  std::vector<uint64_t> entries(R);
  buckets.for_each(1, [&](uint64_t block, const BucketEntry& entry) {
    ++entries[block % R];
    if (entry.prime % SIEVE_BITS == 0) {
      EXPECT_EQ(block, entry.prime / SIEVE_BITS);
      EXPECT_EQ(entry.offset, block);
    }
  });
  EXPECT_EQ(entries[0], 0U);
  EXPECT_EQ(entries[1], 2 * C + 1);
  for (uint32_t d = 2; d < R; ++d) EXPECT_EQ(entries[d], C + 1) << "block " << d;
}

// The fast sieve against the reference strike loop, bitmap for bitmap and next hit for next hit,
// over more blocks than the bucket ring holds.
struct ComparisonCase {
  const char* name;
  uint64_t k_first;
  uint32_t n;
  int blocks;
};

void PrintTo(const ComparisonCase& c, std::ostream* os) { *os << "k_first " << c.k_first << " n " << c.n; }

// k_first with prime p's first hit at bit 0 of block 0 for n, so that a prime below the block
// span hits twice in the block whatever its size.
uint64_t first_hit_at_zero(uint32_t p, uint32_t n) { return 1 + 2 * uint64_t{first_offset(p, 1, n)}; }

class FastBlockSieve : public ::testing::TestWithParam<ComparisonCase> {};

TEST_P(FastBlockSieve, MatchesTheStrikeLoopBitForBit) {
  const ComparisonCase& c = GetParam();
  const SievePrimeTable table = eratosthenes_table(c.k_first, c.n);
  BlockSieve fast(table, Algorithms::fast);
  BlockSieve reference(table, Algorithms::reference);
  auto fast_bitmap = std::make_unique<SieveBitmap>();
  auto reference_bitmap = std::make_unique<SieveBitmap>();
  ASSERT_EQ(fast.next_hits(), reference.next_hits());
  for (int block = 0; block < c.blocks; ++block) {
    fast.sieve_next(*fast_bitmap);
    reference.sieve_next(*reference_bitmap);
    const int word = first_difference(*fast_bitmap, *reference_bitmap);
    ASSERT_EQ(word, -1) << "block " << block << " word " << word;
    // The next hits of all 196608 primes after a few blocks, among them the first, the one that
    // wraps the ring and the last.
    if (block <= 1 || block == c.blocks - 1 || block == static_cast<int>(BUCKET_RING_BLOCKS)) {
      ASSERT_EQ(fast.next_hits(), reference.next_hits()) << "after block " << block;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, FastBlockSieve,
    ::testing::Values(
        // Self-hits of pattern primes (13 and up; 23 and up, which splits a pattern), of strike-loop
        // primes (above 4096) and of bucket primes (above 2^20 and 2^21, whose first hits lie
        // up to 20 blocks ahead).
        ComparisonCase{"SelfHitsFromThirteen", 3, 2, 40}, ComparisonCase{"SelfHitsFromSeventeen", 1, 4, 40},
        ComparisonCase{"SelfHitsFromTwentyThree", 5, 2, 40}, ComparisonCase{"SelfHitsFromTwoToTheTwelve", 1, 12, 40},
        ComparisonCase{"SelfHitsFromTwoToTheTwenty", 1, 20, 40},
        ComparisonCase{"SelfHitsFromTwoToTheTwentyOne", 1, 21, 40},
        ComparisonCase{"NoSelfHitsAtTwentyTwo", 1, 22, 40}, ComparisonCase{"NoSelfHitsAtFour", 1000001, 4, 40},
        ComparisonCase{"LastSelfHitN", 1, 31, 40}, ComparisonCase{"ThirtyTwo", 1, 32, 40},
        ComparisonCase{"SixtyFour", (1ULL << 62) + 1, 64, 40}, ComparisonCase{"Thousand", 123456789, 1000, 40},
        ComparisonCase{"KNearTwoToThe64", UINT64_MAX - 20 * SIEVE_SPAN, 64, 40},
        ComparisonCase{"KNearTwoToThe64AtTwo", UINT64_MAX - 20 * SIEVE_SPAN, 2, 40},
        ComparisonCase{"LargestN", 3, UINT32_MAX, 40},
        // The largest prime of the strike loop and the smallest bucket prime first hit at bit 0.
        ComparisonCase{"LargestLoopPrimeHitsTwice", first_hit_at_zero(262139, 20), 20, 40},
        ComparisonCase{"SmallestBucketPrimeAtBitZero", first_hit_at_zero(262147, 20), 20, 40}),
    [](const ::testing::TestParamInfo<ComparisonCase>& info) { return std::string(info.param.name); });

// A sieve put at block b, by seek or by its constructor, holds what a walk from block 0 holds
// after b blocks, and sieves the blocks after it alike.
struct SeekCase {
  const char* name;
  uint64_t k_first;
  uint32_t n;
  Algorithms algorithms;
};

void PrintTo(const SeekCase& c, std::ostream* os) { *os << name_of(c.algorithms) << " k_first " << c.k_first << " n " << c.n; }

class BlockSieveSeek : public ::testing::TestWithParam<SeekCase> {};

TEST_P(BlockSieveSeek, EqualsTheSequentialWalk) {
  const SeekCase& c = GetParam();
  const SievePrimeTable table = eratosthenes_table(c.k_first, c.n);
  BlockSieve walk(table, c.algorithms);
  auto walk_bitmap = std::make_unique<SieveBitmap>();
  auto bitmap = std::make_unique<SieveBitmap>();
  BlockSieve positioned(table, c.algorithms, 7);
  // Blocks on both sides of the ring's length; each seek but the first goes back from where the
  // previous one's blocks left the sieve.
  const std::vector<uint64_t> stops = {0, 1, 3, 20, 21, 31, 32, 33, 40, 41};
  for (std::size_t s = 0; s + 1 < stops.size(); ++s) {
    const uint64_t b = stops[s];
    ASSERT_EQ(walk.block(), b);
    positioned.seek(b);
    ASSERT_EQ(positioned.block(), b);
    ASSERT_EQ(positioned.next_hits(), walk.next_hits()) << "block " << b;
    ASSERT_EQ(positioned.pattern_phases(), walk.pattern_phases()) << "block " << b;
    BlockSieve constructed(table, c.algorithms, b);
    // The blocks after it, up to the next stop and one more for the seek.
    for (uint64_t block = b; block < stops[s + 1]; ++block) {
      walk.sieve_next(*walk_bitmap);
      positioned.sieve_next(*bitmap);
      ASSERT_EQ(first_difference(*bitmap, *walk_bitmap), -1) << "block " << block << " after seek(" << b << ")";
      constructed.sieve_next(*bitmap);
      ASSERT_EQ(first_difference(*bitmap, *walk_bitmap), -1) << "block " << block << " after construction at " << b;
    }
    positioned.sieve_next(*bitmap);
  }
}

// Far into a range: seek(b) against seek(b - 1) and one block, and the two forms against each other.
TEST_P(BlockSieveSeek, FarBlockFollowsTheBlockBefore) {
  const SeekCase& c = GetParam();
  const SievePrimeTable table = eratosthenes_table(c.k_first, c.n);
  const uint64_t last_block = (UINT64_MAX - c.k_first) / SIEVE_SPAN;
  auto bitmap = std::make_unique<SieveBitmap>();
  auto other_bitmap = std::make_unique<SieveBitmap>();
  for (uint64_t b : {uint64_t{1000003}, last_block / 2, last_block}) {
    BlockSieve before(table, c.algorithms, b - 1);
    before.sieve_next(*bitmap);
    BlockSieve at(table, c.algorithms, b);
    ASSERT_EQ(at.next_hits(), before.next_hits()) << "block " << b;
    ASSERT_EQ(at.pattern_phases(), before.pattern_phases()) << "block " << b;
    const Algorithms other_form = c.algorithms == Algorithms::fast ? Algorithms::reference : Algorithms::fast;
    BlockSieve other(table, other_form, b);
    at.sieve_next(*bitmap);
    other.sieve_next(*other_bitmap);
    ASSERT_EQ(first_difference(*bitmap, *other_bitmap), -1) << "block " << b;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, BlockSieveSeek,
    ::testing::Values(SeekCase{"FastSelfHits", 3, 2, Algorithms::fast}, SeekCase{"ReferenceSelfHits", 3, 2, Algorithms::reference},
                      SeekCase{"FastBucketSelfHits", 1, 21, Algorithms::fast},
                      SeekCase{"ReferenceBucketSelfHits", 1, 21, Algorithms::reference},
                      SeekCase{"FastSixtyFour", (1ULL << 62) + 1, 64, Algorithms::fast},
                      SeekCase{"ReferenceSixtyFour", (1ULL << 62) + 1, 64, Algorithms::reference}),
    [](const ::testing::TestParamInfo<SeekCase>& info) { return std::string(info.param.name); });

}  // namespace
