// One deep window's costs, for runs too long to time whole at several depths: deep_window_costs k0 n
// odd-k [P1 P2 ...]. A search of odd-k odd k from k0 cuts its blocks into windows of
// deep_window_blocks(odd-k); this times its first window alone (one thread) at the depth the run
// picks and at each P given, and counts the table survivors each depth leaves out of the full tests.
// The candidate test and the table's blocks are timed apart, so that the tests never need to run:
// with the window's survivors S, the P's removals A and wall time W, one test t and the table's
// blocks B, a window takes B + S t with the table alone and B + W + (S - A) t at P. Every window
// costs about the same, so the ratio of the two is the whole run's, whatever its number of windows.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "deep_sieve.hpp"
#include "divisibility.hpp"
#include "run.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

unsigned set_bits(const uint32_t* words) {
  unsigned count = 0;
  for (unsigned w = 0; w < dorvik::SIEVE_WORDS; ++w) count += static_cast<unsigned>(__builtin_popcount(words[w]));
  return count;
}

// One test of the run, the median of batches of candidates with 3 | N (never reported) over about
// a second, at least five batches; and the least of them.
struct TestCost {
  double median = 0;
  double least = 0;
};
TestCost time_tests(const dorvik::SearchRange& range, const dorvik::BasePowers& powers) {
  const std::unique_ptr<dorvik::CandidateTester> tester =
      dorvik::make_candidate_tester(range, powers, dorvik::Algorithms::fast);
  const unsigned batch = tester->batch_size();
  std::vector<double> per_test;
  uint64_t j = dorvik::first_offset(3, range.k_first, range.n);
  const Clock::time_point start = Clock::now();
  while (per_test.size() < 5 || (per_test.size() < 1000 && seconds_since(start) < 1.0)) {
    const Clock::time_point one = Clock::now();
    for (unsigned i = 0; i < batch; ++i, j += 3) tester->test(range.k_first + 2 * j);
    tester->flush();
    per_test.push_back(seconds_since(one) / batch);
  }
  std::sort(per_test.begin(), per_test.end());
  return {per_test[per_test.size() / 2], per_test.front()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: deep_window_costs k0 n odd-k [P1 P2 ...]\n");
    return 2;
  }
  const uint64_t k0 = std::strtoull(argv[1], nullptr, 10) | 1U;
  const auto n = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const uint64_t odd_k = std::strtoull(argv[3], nullptr, 10);
  const dorvik::SearchRange range{k0, k0 + 2 * (odd_k - 1), n};
  auto powers = std::make_unique<dorvik::BasePowers>();
  dorvik::prepare_base_powers(range, *powers);
  dorvik::SievePrimeTable table;
  dorvik::build_sieve_primes(range, table, dorvik::Algorithms::fast);

  const uint64_t blocks = dorvik::deep_window_blocks(odd_k);
  const uint64_t picked = dorvik::pick_sieve_depth(range, *powers, dorvik::Algorithms::fast, table, odd_k);
  const TestCost test = time_tests(range, *powers);

  // The table alone over the window: its blocks' time and survivors.
  dorvik::BlockSieve sieve(table, dorvik::Algorithms::fast);
  auto bitmap = std::make_unique<dorvik::SieveBitmap>();
  uint64_t survivors = 0;
  const Clock::time_point table_start = Clock::now();
  for (uint64_t b = 0; b < blocks; ++b) {
    sieve.sieve_next(*bitmap);
    survivors += set_bits(bitmap->words.data());
  }
  const double table_s = seconds_since(table_start);

  std::printf("n %u from k = %llu, %llu odd k: windows of %llu blocks, %.1f of them; the run picks P = %llu (2^%.2f)\n",
              n, static_cast<unsigned long long>(k0), static_cast<unsigned long long>(odd_k),
              static_cast<unsigned long long>(blocks), static_cast<double>(odd_k) / (blocks * dorvik::SIEVE_BITS),
              static_cast<unsigned long long>(picked), picked == 0 ? 0.0 : std::log2(static_cast<double>(picked)));
  std::printf("one test %.1f us (median; least %.1f us); the window's table blocks %.3f s, %llu survivors, "
              "their tests %.1f s\n",
              test.median * 1e6, test.least * 1e6, table_s, static_cast<unsigned long long>(survivors),
              survivors * test.median);
  std::printf("%22s %10s %12s %10s %12s %8s\n", "depth", "window s", "tests left", "avoided", "window at P s",
              "ratio");
  std::vector<uint64_t> depths;
  if (picked > dorvik::SIEVE_PRIME_MAX) depths.push_back(picked);
  for (int i = 4; i < argc; ++i) depths.push_back(std::strtoull(argv[i], nullptr, 10));
  const double alone_s = table_s + survivors * test.median;
  for (const uint64_t depth : depths) {
    dorvik::DeepSieve deep(range, depth, 0, std::min<uint64_t>(odd_k, blocks * dorvik::SIEVE_BITS), blocks);
    dorvik::BlockSieve window_sieve(table, dorvik::Algorithms::fast);
    const dorvik::TableBlockSieve window_table = [&](uint64_t block, dorvik::SieveBitmap& out) {
      if (block != window_sieve.block()) window_sieve.seek(block);
      window_sieve.sieve_next(out);
    };
    const dorvik::DeepPoll poll = [] { return false; };
    const Clock::time_point start = Clock::now();
    uint64_t left = 0;
    const uint32_t* words = deep.acquire(0, window_table, poll);
    const double window_s = seconds_since(start);
    left += set_bits(words);
    for (uint64_t b = 1; b < blocks; ++b) left += set_bits(deep.acquire(b, window_table, poll));
    const double at_depth_s = table_s + window_s + left * test.median;
    char name[64];
    std::snprintf(name, sizeof name, "%llu (2^%.2f)%s", static_cast<unsigned long long>(depth),
                  std::log2(static_cast<double>(depth)), depth == picked ? "*" : "");
    std::printf("%22s %10.3f %12llu %9.1f%% %12.1f %8.3f\n", name, window_s, static_cast<unsigned long long>(left),
                100.0 * static_cast<double>(survivors - left) / static_cast<double>(survivors), at_depth_s,
                alone_s / at_depth_s);
    std::fflush(stdout);
  }
  return 0;
}
