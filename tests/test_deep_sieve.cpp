// The deep sieve's windows against a model on GMP: a survivor is left out of the full tests exactly
// when a prime p in (SIEVE_PRIME_MAX, P] divides N and 2^(N-1) mod p != 1; computed by several
// threads over windows that reuse their slots, from a search that starts inside a block.
#include <gtest/gtest.h>

#include <gmp.h>
#include <primesieve.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "deep_sieve.hpp"

using namespace dorvik;

namespace {

// The "table survivors" the sieve is given: about half the bits of each block, fixed by the
// block's number, so that any thread computing a block finds the same.
void pattern_survivors(uint64_t block, SieveBitmap& bitmap) {
  std::mt19937 random(static_cast<unsigned>(block * 7919 + 17));
  for (uint32_t& word : bitmap.words) word = random();
}

struct Mpz {
  mpz_t z;
  Mpz() { mpz_init(z); }
  ~Mpz() { mpz_clear(z); }
};

void set_u64(mpz_t z, uint64_t v) { mpz_import(z, 1, 1, sizeof v, 0, 0, &v); }

// The first bit h from the bit from of the range with p | (k_first + 2(from + h))*2^n + 1, by GMP's
// inverse: k0 + 2h = -2^(-n) (mod p).
uint64_t first_hit_by_gmp(const SearchRange& range, uint64_t from, uint64_t prime) {
  Mpz p, r, j, k0, exponent, two;
  mpz_set_ui(two.z, 2);
  set_u64(p.z, prime);
  set_u64(k0.z, range.k_first + 2 * from);
  mpz_set_ui(exponent.z, range.n);
  mpz_powm(r.z, two.z, exponent.z, p.z);
  mpz_invert(r.z, r.z, p.z);
  mpz_add(r.z, r.z, k0.z);
  mpz_neg(r.z, r.z);
  mpz_invert(j.z, two.z, p.z);
  mpz_mul(j.z, j.z, r.z);
  mpz_mod(j.z, j.z, p.z);
  return mpz_get_ui(j.z);
}

// Whether 2^(N-1) mod p != 1 for N = k*2^n + 1, by GMP's powering.
bool fails_fermat_by_gmp(uint64_t k, uint32_t n, uint64_t prime) {
  Mpz p, exponent, residue, two;
  mpz_set_ui(two.z, 2);
  set_u64(p.z, prime);
  set_u64(exponent.z, k);
  mpz_mul_2exp(exponent.z, exponent.z, n);  // N - 1
  mpz_powm(residue.z, two.z, exponent.z, p.z);
  return mpz_cmp_ui(residue.z, 1) != 0;
}

// The bits worth a full test of blocks [first_block, end_block): the survivors less those that a
// deep prime up to depth divides with 2^(N-1) mod p != 1.
std::vector<SieveBitmap> model_bits(const SearchRange& range, uint64_t depth, uint64_t first_block,
                                    uint64_t end_block, uint64_t end_index) {
  std::vector<SieveBitmap> bits(end_block - first_block);
  for (uint64_t b = first_block; b < end_block; ++b) pattern_survivors(b, bits[b - first_block]);
  const uint64_t from = first_block * SIEVE_BITS;
  std::vector<uint64_t> primes;
  primesieve::generate_primes(SIEVE_PRIME_MAX + 1, depth, &primes);
  for (const uint64_t prime : primes) {
    for (uint64_t h = first_hit_by_gmp(range, from, prime); from + h < end_index; h += prime) {
      uint32_t& word = bits[h / SIEVE_BITS].words[(h % SIEVE_BITS) / 32];
      const uint32_t bit = 1U << (h % 32);
      if ((word & bit) != 0 && fails_fermat_by_gmp(range.k_first + 2 * (from + h), range.n, prime)) word &= ~bit;
    }
  }
  return bits;
}

struct WindowCase {
  const char* name;
  SearchRange range;
  uint64_t depth;
  uint64_t first_index;
  uint64_t end_index;
  uint64_t window_blocks;
  unsigned threads;
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class DeepWindows : public ::testing::TestWithParam<WindowCase> {};

// Threads take the blocks in increasing order, as the search's chunks do; two more only help.
TEST_P(DeepWindows, LeaveExactlyTheModelsBitsToTest) {
  const WindowCase& c = GetParam();
  DeepSieve deep(c.range, c.depth, c.first_index, c.end_index, c.window_blocks);
  const uint64_t first_block = c.first_index / SIEVE_BITS;
  const uint64_t end_block = (c.end_index - 1) / SIEVE_BITS + 1;
  std::vector<SieveBitmap> got(end_block - first_block);
  std::atomic<uint64_t> next{first_block};
  const DeepPoll never_stop = [] { return false; };
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < c.threads + 2; ++t) {
    threads.emplace_back([&, t] {
      if (t >= c.threads) {
        deep.help(pattern_survivors, never_stop);
        return;
      }
      for (uint64_t block = next++; block < end_block; block = next++) {
        const uint32_t* words = deep.acquire(block, pattern_survivors, never_stop);
        ASSERT_NE(words, nullptr);
        std::copy(words, words + SIEVE_WORDS, got[block - first_block].words.begin());
        const uint64_t begin = std::max(c.first_index, block * SIEVE_BITS);
        const uint64_t end = std::min(c.end_index, (block + 1) * SIEVE_BITS);
        deep.release(block, end - begin);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::vector<SieveBitmap> expected = model_bits(c.range, c.depth, first_block, end_block, c.end_index);
  // The model removes survivors, so a sieve that removes none fails too.
  uint64_t removed = 0;
  for (uint64_t b = 0; b < expected.size(); ++b) {
    SieveBitmap survivors;
    pattern_survivors(first_block + b, survivors);
    for (uint32_t w = 0; w < SIEVE_WORDS; ++w) removed += __builtin_popcount(survivors.words[w] & ~expected[b].words[w]);
  }
  EXPECT_GT(removed, 100U);
  for (uint64_t b = 0; b < expected.size(); ++b) {
    for (uint32_t w = 0; w < SIEVE_WORDS; ++w) {
      ASSERT_EQ(got[b].words[w], expected[b].words[w])
          << "block " << first_block + b << ", bits " << 32 * w << ".." << 32 * w + 31 << " (k from "
          << c.range.k_first + 2 * ((first_block + b) * SIEVE_BITS + 32 * w) << ")";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, DeepWindows,
    ::testing::Values(
        // Five windows of one block over two slots: each slot is taken again twice.
        WindowCase{"OneBlockWindowsReused", {1000001, 1000001 + 2 * (5 * SIEVE_BITS + 999), 100}, 4000000, 0,
                   5 * SIEVE_BITS + 1000, 1, 4},
        // A search resumed inside its first block, in windows of two blocks.
        WindowCase{"ResumedInsideABlock", {7, 7 + 2 * (3 * SIEVE_BITS + 4), 1000}, 3000017, 300000,
                   3 * SIEVE_BITS + 5, 2, 3},
        // N up to 5*2^20: every deep prime up to it is a candidate of its own, which stays.
        WindowCase{"CandidatesThatAreDeepPrimes", {1, 1 + 2 * (SIEVE_BITS - 1), 4}, 5000000, 0, SIEVE_BITS, 0, 2},
        // One thread, one window of all the blocks.
        WindowCase{"OneThreadOneWindow", {3, 3 + 2 * (2 * SIEVE_BITS - 1), 22}, 2800000, 0, 2 * SIEVE_BITS, 0, 1}),
    [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

// The depth is the last prime of the sieve: a depth that is a prime whose one hit removes a
// survivor removes it, and one below it leaves it.
TEST(DeepWindows, StrikeWithThePrimeAtTheDepth) {
  const SearchRange range{1000001, 1000001 + 2 * (SIEVE_BITS - 1), 100};
  SieveBitmap survivors;
  pattern_survivors(0, survivors);
  std::vector<uint64_t> primes;
  primesieve::generate_n_primes(1000, 3000000, &primes);
  uint64_t depth = 0;
  uint64_t hit = 0;
  for (const uint64_t p : primes) {
    hit = first_hit_by_gmp(range, 0, p);
    if (hit < SIEVE_BITS && bit_is_set(survivors, static_cast<uint32_t>(hit)) &&
        fails_fermat_by_gmp(range.k_first + 2 * hit, range.n, p)) {
      depth = p;
      break;
    }
  }
  ASSERT_NE(depth, 0U);
  SCOPED_TRACE("depth " + std::to_string(depth) + ", bit " + std::to_string(hit));
  for (const uint64_t d : {depth - 1, depth}) {
    DeepSieve deep(range, d, 0, SIEVE_BITS);
    const uint32_t* words = deep.acquire(0, pattern_survivors, [] { return false; });
    ASSERT_NE(words, nullptr);
    const SieveBitmap expected = model_bits(range, d, 0, 1, SIEVE_BITS)[0];
    EXPECT_EQ((expected.words[hit / 32] >> (hit % 32)) & 1U, d == depth ? 0U : 1U) << "model at depth " << d;
    for (uint32_t w = 0; w < SIEVE_WORDS; ++w) ASSERT_EQ(words[w], expected.words[w]) << "depth " << d << ", word " << w;
  }
}

// The range's last k is struck too: a range made to end at a survivor the model removes.
TEST(DeepWindows, StrikeTheLastKOfTheRange) {
  const uint64_t k_first = 1000001;
  const uint32_t n = 100;
  const uint64_t depth = 4000000;
  SieveBitmap survivors;
  pattern_survivors(0, survivors);
  const SieveBitmap whole = model_bits({k_first, k_first + 2 * (SIEVE_BITS - 1), n}, depth, 0, 1, SIEVE_BITS)[0];
  uint32_t last = SIEVE_BITS - 1;
  while (last > 0 && !(bit_is_set(survivors, last) && !bit_is_set(whole, last))) --last;
  ASSERT_GT(last, SIEVE_BITS / 2);
  const SearchRange range{k_first, k_first + 2 * uint64_t{last}, n};
  DeepSieve deep(range, depth, 0, uint64_t{last} + 1);
  const uint32_t* words = deep.acquire(0, pattern_survivors, [] { return false; });
  ASSERT_NE(words, nullptr);
  EXPECT_EQ((words[last / 32] >> (last % 32)) & 1U, 0U) << "bit " << last << " (k = " << range.k_last << ")";
  for (uint32_t w = 0; w <= last / 32; ++w) EXPECT_EQ(words[w], whole.words[w]) << "word " << w;
}

// Windows of one block over two slots: block 2 takes block 0's slot only once every bit of block 0
// was scanned, and block 0's bits stay as they were meanwhile.
TEST(DeepWindows, WaitForTheSlotOfAWindowStillScanned) {
  const SearchRange range{1000001, 1000001 + 2 * (3 * SIEVE_BITS - 1), 100};
  DeepSieve deep(range, 3000017, 0, 3 * SIEVE_BITS, 1);
  const DeepPoll never_stop = [] { return false; };
  const uint32_t* first = deep.acquire(0, pattern_survivors, never_stop);
  ASSERT_NE(first, nullptr);
  const std::vector<uint32_t> kept(first, first + SIEVE_WORDS);
  ASSERT_NE(deep.acquire(1, pattern_survivors, never_stop), nullptr);
  deep.release(1, SIEVE_BITS);
  std::atomic<bool> third_given{false};
  std::atomic<bool> first_released{false};
  std::thread other([&] {
    EXPECT_NE(deep.acquire(2, pattern_survivors, never_stop), nullptr);
    third_given = true;
    EXPECT_TRUE(first_released.load()) << "block 2 was given while a bit of block 0 was unscanned";
  });
  deep.release(0, SIEVE_BITS - 1);
  // The other thread would now take the slot if one unscanned bit did not hold it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(third_given.load());
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), first));
  first_released = true;
  deep.release(0, 1);
  other.join();
  EXPECT_TRUE(third_given.load());
}

// A stop asked for while a window is computed: acquire gives up instead of finishing 2^44's primes.
TEST(DeepWindows, GiveUpWhenTheSearchStops) {
  DeepSieve deep({1, 1 + 2 * (SIEVE_BITS - 1), 1000}, uint64_t{1} << 44, 0, SIEVE_BITS);
  int polls = 0;
  EXPECT_EQ(deep.acquire(0, pattern_survivors, [&] { return ++polls >= 3; }), nullptr);
  // The third poll stopped it: one more to give the window up, none to finish it.
  EXPECT_LE(polls, 4);
}

}  // namespace
