// The sieving prime table, the first offsets and the block sieve's offset invariant.
#include <gtest/gtest.h>

#include <ostream>

#include <memory>

#include "run.hpp"
#include "process_runner.hpp"
#include "search_model.hpp"
#include "sieve.hpp"

using namespace dorvik;

namespace {

// 2^n mod p by repeated doubling.
uint64_t two_power_mod(uint32_t n, uint64_t p) {
  uint64_t power = 1;
  for (uint32_t i = 0; i < n; ++i) power = power * 2 % p;
  return power;
}

// (k*2^n + 1) mod p.
uint64_t candidate_mod(uint64_t k, uint32_t n, uint64_t p) { return (k % p * two_power_mod(n, p) + 1) % p; }

SievePrimeTable built_table(uint64_t k_first, uint32_t n) {
  SievePrimeTable table;
  dorvik_test::TempDir dir;
  const std::string line = dorvik_test::capture_stdout(dir.path(), [&] { build_sieve_primes({k_first, k_first, n}, table); });
  EXPECT_EQ(line, dorvik_test::sieve_line());
  return table;
}

TEST(PrimeTable, HoldsTheFirstOddPrimesAndPrintsTheSieveLine) {
  const SievePrimeTable table = built_table(3, 2);
  const std::vector<uint32_t>& primes = dorvik_test::odd_primes();
  ASSERT_EQ(table.size(), primes.size());
  for (std::size_t i = 0; i < table.size(); ++i) ASSERT_EQ(table[i].prime, primes[i]) << "entry " << i;
}

struct OffsetCase {
  uint32_t p;
  uint64_t k_first;
  uint32_t n;
  uint32_t offset;
};

void PrintTo(const OffsetCase& c, std::ostream* os) { *os << "p " << c.p << " k_first " << c.k_first << " n " << c.n; }

class FirstOffset : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(FirstOffset, NamesTheFirstHitOrTheOneAfterASelfHit) {
  const OffsetCase& c = GetParam();
  EXPECT_EQ(first_offset(c.p, c.k_first, c.n), c.offset) << "p " << c.p;
  EXPECT_EQ(candidate_mod(c.k_first + 2 * uint64_t{c.offset}, c.n, c.p), 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, FirstOffset,
    ::testing::Values(OffsetCase{3, 3, 2, 1},      // k = 5: 21 = 3*7
                      OffsetCase{5, 3, 2, 4},      // k = 11: 45
                      OffsetCase{13, 3, 2, 13},    // 13 itself is skipped; k = 29: 117 = 9*13
                      OffsetCase{17, 3, 2, 26},    // k = 21 (85) moved on to k = 55 (221 = 13*17)
                      OffsetCase{641, 5, 7, 641},  // 641 = 5*2^7 + 1 survives
                      OffsetCase{23, 1, 4, 39},    // k = 33 (529 = 23^2) moved on to k = 79
                      OffsetCase{11, 1, 4, 6},     // below 17, never moved: k = 13, 209 = 11*19
                      OffsetCase{3, UINT64_MAX - 4, 64, 0}));

// After each block every offset names the next candidate its prime divides: o < p, or the first
// hit was moved on and the skipped candidate k_b + 2(o - p) is that first hit.
void expect_offsets_name_next_hits(const SievePrimeTable& table, uint64_t k_first, uint64_t k_block, uint32_t n) {
  const bool self_hit = n <= 31 && (k_first >> (64 - n)) == 0;
  for (const SievePrime& entry : table) {
    const uint64_t p = entry.prime;
    const uint64_t k = k_block + 2 * uint64_t{entry.offset};
    ASSERT_EQ(candidate_mod(k, n, p), 0U) << "p " << p << " block at k " << k_block;
    if (entry.offset >= p) {
      ASSERT_TRUE(self_hit && p > (k_first << n)) << "p " << p;
      ASSERT_LT((k - 2 * p - k_first) / 2, p) << "p " << p << ": only the first hit is skipped";
    }
  }
}

struct BlockSequence {
  uint64_t k_first;
  uint32_t n;
  int blocks;
};

void PrintTo(const BlockSequence& c, std::ostream* os) { *os << "k_first " << c.k_first << " n " << c.n << ", " << c.blocks << " blocks"; }

class BlockSieve : public ::testing::TestWithParam<BlockSequence> {};

TEST_P(BlockSieve, KeepsEveryOffsetOnTheNextHit) {
  const BlockSequence& c = GetParam();
  SievePrimeTable table = built_table(c.k_first, c.n);
  auto bitmap = std::make_unique<SieveBitmap>();
  for (int block = 0; block < c.blocks; ++block) {
    sieve_block(table, *bitmap);
    const uint64_t next_block = c.k_first + (static_cast<uint64_t>(block) + 1) * SIEVE_SPAN;
    expect_offsets_name_next_hits(table, c.k_first, next_block, c.n);
  }
}

INSTANTIATE_TEST_SUITE_P(Sequences, BlockSieve,
                         ::testing::Values(BlockSequence{3, 2, 2}, BlockSequence{1, 4, 12},
                                           BlockSequence{1000001, 20, 3}, BlockSequence{1, 40, 2},
                                           BlockSequence{(1ULL << 62) + 1, 64, 2}));

TEST(BlockSieve, FirstBlockAtThirteen) {
  SievePrimeTable table = built_table(3, 2);
  auto bitmap = std::make_unique<SieveBitmap>();
  sieve_block(table, *bitmap);
  EXPECT_TRUE(bit_is_set(*bitmap, 0));  // 13 itself stands
  for (uint32_t j : {1U, 4U, 7U, 9U, 14U}) EXPECT_FALSE(bit_is_set(*bitmap, j)) << "bit " << j;
}

TEST(BlockSieve, LargePrimeOffsetDropsByOneBlock) {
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

// Block 1 of k_first = 1, n = 16, bit by bit against trial division by the whole table: large
// primes (p >= 2^16 + 1) still skip their first hit here, since j < p reaches past block 0.
TEST(BlockSieve, SecondBlockMatchesTrialDivision) {
  SievePrimeTable table = built_table(1, 16);
  auto bitmap = std::make_unique<SieveBitmap>();
  sieve_block(table, *bitmap);
  sieve_block(table, *bitmap);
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

}  // namespace
