// The depth a run picks for itself: its own costs, timed at start-up, in a model of what each depth
// saves over the run.
#include <primesieve.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include "deep_sieve.hpp"
#include "divisibility.hpp"

namespace dorvik {

namespace {

using Clock = std::chrono::steady_clock;

double elapsed_ns(Clock::time_point since) {
  return std::chrono::duration<double, std::nano>(Clock::now() - since).count();
}

// Keeps a timed result from being optimised away.
void keep(uint64_t value) { asm volatile("" : : "r"(value)); }

// The share of odd k that no odd table prime divides: prod (1 - 1/p) over the odd primes up to
// SIEVE_PRIME_MAX, which is 2 e^(-gamma)/ln(SIEVE_PRIME_MAX) by Mertens' theorem (7.58%).
const double TABLE_SURVIVAL = 2 * 0.5614594835668851 / std::log(static_cast<double>(SIEVE_PRIME_MAX));
// pi(SIEVE_PRIME_MAX): the table's 196608 odd primes and 2.
constexpr double TABLE_PRIME_COUNT = SIEVE_PRIME_COUNT + 1;
// A hit costs a look at one bit of the window's bitmaps, seldom in the first-level cache.
constexpr double HIT_NS = 4;
// Depths tried, in steps of a quarter of a bit of P.
constexpr double DEPTH_STEP_BITS = 0.25;
// A depth is picked only when it saves this share of the run's tests, and this much time: less is
// within the error of the costs timed at start-up.
constexpr double MIN_SAVED_SHARE = 0.02;
constexpr double MIN_SAVED_NS = 20e6;
// The sizes of p at which a deep prime is timed, and the narrower of the two widths of numbers
// timed at each (a few milliseconds in all).
constexpr double TIMED_PRIME_BITS[] = {24, 30, 36, 42};
constexpr uint64_t TIMED_PRIME_WIDTH = uint64_t{1} << 20;
// Candidate tests timed: full batches of the largest form's size, so that every form's lanes are
// full, after one test that warms the arithmetic up, until TIMED_TEST_NS have passed.
constexpr unsigned TIMED_TEST_BATCH = MAX_CANDIDATE_BATCH;
constexpr unsigned TIMED_TEST_BATCHES_MAX = 4;
constexpr double TIMED_TEST_NS = 10e6;
constexpr unsigned TIMED_FERMAT_CHECKS = 64;
// A block far enough into a run that a seek to it moves every offset.
constexpr uint64_t TIMED_TABLE_BLOCK = 1000;

// pi(x) by the first terms of the asymptotic series of li(x), within 0.5% from 2^21 on.
double prime_count(double x) {
  const double l = std::log(x);
  return x / l * (1 + 1 / l + 2 / (l * l) + 6 / (l * l * l));
}

// Cost per deep prime of about 2^bits: linear in bits between the timed sizes, flat below the
// first, and growing beyond the last as between the last two.
double prime_ns_at(const DeepCosts& costs, double bits) {
  const std::vector<double>& x = costs.prime_bits;
  const std::vector<double>& y = costs.prime_ns;
  if (x.size() == 1 || bits <= x.front()) return y.front();
  std::size_t i = 1;
  while (i + 1 < x.size() && bits > x[i]) ++i;
  const double slope = (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
  return std::max(y[i - 1] + slope * (bits - x[i - 1]), std::min(y[i - 1], y[i]));
}

// Odd k of the range with 3 | N = k*2^n + 1 and N > 3: never a probable prime of the screen's
// final test, so their tests can be timed without a results line. Up to count of them.
std::vector<uint64_t> unreported_candidates(const SearchRange& range, std::size_t count) {
  std::vector<uint64_t> k;
  const uint64_t total = (range.k_last - range.k_first) / 2 + 1;
  for (uint64_t j = first_offset(3, range.k_first, range.n); j < total && k.size() < count; j += 3) {
    k.push_back(range.k_first + 2 * j);
  }
  return k;
}

double time_candidate_test(const SearchRange& range, const BasePowers& powers, Arithmetic arithmetic) {
  const std::vector<uint64_t> k = unreported_candidates(range, TIMED_TEST_BATCH * (TIMED_TEST_BATCHES_MAX + 1));
  if (k.empty()) return 0;
  const std::unique_ptr<CandidateTester> tester = make_candidate_tester(range, powers, arithmetic);
  // One test first: where it takes long, n is large enough that the arithmetic tests one
  // survivor at a time, and this one test is the figure.
  const Clock::time_point first = Clock::now();
  tester->test(k[0]);
  tester->flush();
  const double one_ns = elapsed_ns(first);
  if (one_ns >= TIMED_TEST_NS) return one_ns;
  const auto batch = [&](unsigned b) {
    for (unsigned i = 0; i < TIMED_TEST_BATCH; ++i) tester->test(k[(b * TIMED_TEST_BATCH + i) % k.size()]);
    tester->flush();
  };
  const Clock::time_point start = Clock::now();
  unsigned batches = 0;
  do {
    batch(batches++);
  } while (batches < TIMED_TEST_BATCHES_MAX && elapsed_ns(start) < TIMED_TEST_NS);
  return elapsed_ns(start) / (batches * TIMED_TEST_BATCH);
}

// Primes of about 2^bits from width numbers on, each given its first hit: the time and how many.
struct TimedPrimes {
  double ns = 0;
  double primes = 0;
};
TimedPrimes time_deep_primes(const FirstHitPlan& plan, uint64_t k0, uint64_t span, double bits, uint64_t width) {
  const auto low = static_cast<uint64_t>(std::exp2(bits));
  std::vector<uint64_t> hit_primes, hit_offsets;
  const Clock::time_point start = Clock::now();
  primesieve::iterator primes(low, low + width);
  uint64_t count = 0;
  uint64_t hits = 0;
  for (bool last = false; !last;) {
    primes.generate_next_primes();
    const auto size = static_cast<std::size_t>(
        std::upper_bound(primes.primes_, primes.primes_ + primes.size_, low + width) - primes.primes_);
    last = size < primes.size_;
    if (hit_primes.size() < size) {
      hit_primes.resize(size);
      hit_offsets.resize(size);
    }
    hits += first_hits_below(plan, k0, span, primes.primes_, size, hit_primes.data(), hit_offsets.data());
    count += size;
  }
  keep(hits);
  return {elapsed_ns(start), static_cast<double>(count)};
}

// One deep prime of about 2^bits in a piece of the widest size: two widths of primes timed, whose
// difference is the cost per prime and whose rest the piece's set-up (primesieve's own primes up
// to the square root), shared by the piece's primes.
double time_deep_prime(const FirstHitPlan& plan, uint64_t k0, uint64_t span, double bits) {
  const TimedPrimes narrow = time_deep_primes(plan, k0, span, bits, TIMED_PRIME_WIDTH);
  const TimedPrimes wide = time_deep_primes(plan, k0, span, bits, 4 * TIMED_PRIME_WIDTH);
  const double per_prime = std::max(0.0, wide.ns - narrow.ns) / std::max(1.0, wide.primes - narrow.primes);
  const double set_up = std::max(0.0, narrow.ns - per_prime * narrow.primes);
  const double piece_primes = static_cast<double>(DEEP_PIECE_WIDTH_MAX) / (bits * std::log(2.0));
  return per_prime + set_up / piece_primes;
}

double time_fermat_check(const SearchRange& range) {
  std::vector<uint64_t> primes;
  primesieve::generate_n_primes(TIMED_FERMAT_CHECKS, uint64_t{1} << 32, &primes);
  const Clock::time_point start = Clock::now();
  uint64_t sum = 0;
  for (unsigned i = 0; i < TIMED_FERMAT_CHECKS; ++i) {
    sum += fermat_residue_mod_prime(range.k_first + 2 * i, range.n, primes[i]);
  }
  keep(sum);
  return elapsed_ns(start) / TIMED_FERMAT_CHECKS;
}

// One block of a window's table survivors: its share of a task's seek (one division per table
// prime) and one block of sieving.
double time_table_block(const SievePrimeTable& table, Arithmetic arithmetic) {
  BlockSieve sieve(table, arithmetic);
  const auto bitmap = std::make_unique<SieveBitmap>();
  const Clock::time_point seeking = Clock::now();
  sieve.seek(TIMED_TABLE_BLOCK);
  const double seek_ns = elapsed_ns(seeking);
  const Clock::time_point sieving = Clock::now();
  sieve.sieve_next(*bitmap);
  sieve.sieve_next(*bitmap);
  return elapsed_ns(sieving) / 2 + seek_ns / DEEP_TABLE_TASK_BLOCKS;
}

}  // namespace

DeepCosts measure_deep_costs(const SearchRange& range, const BasePowers& powers, Arithmetic arithmetic,
                             const SievePrimeTable& table, bool with_tests) {
  DeepCosts costs;
  if (with_tests) costs.test_ns = time_candidate_test(range, powers, arithmetic);
  const FirstHitPlan plan = make_first_hit_plan(range.n, best_first_hit_kernel());
  const uint64_t span = deep_window_blocks((range.k_last - range.k_first) / 2 + 1) * SIEVE_BITS;
  for (const double bits : TIMED_PRIME_BITS) {
    costs.prime_bits.push_back(bits);
    costs.prime_ns.push_back(time_deep_prime(plan, range.k_first, span, bits));
  }
  costs.fermat_ns = time_fermat_check(range);
  costs.table_block_ns = time_table_block(table, arithmetic);
  return costs;
}

DepthEstimate estimate_depth(const DeepCosts& costs, uint64_t bits, uint64_t depth) {
  DepthEstimate estimate;
  estimate.tests_ns = TABLE_SURVIVAL * static_cast<double>(bits) * costs.test_ns;
  if (depth <= SIEVE_PRIME_MAX || bits == 0 || costs.prime_ns.empty()) return estimate;
  const double window_bits = static_cast<double>(deep_window_blocks(bits) * SIEVE_BITS);
  const double windows = std::ceil(static_cast<double>(bits) / window_bits);
  const double blocks = std::ceil(static_cast<double>(bits) / SIEVE_BITS);
  const double log_table = std::log(static_cast<double>(SIEVE_PRIME_MAX));
  const double log_depth = std::log(static_cast<double>(depth));
  // By Mertens' theorem a share 1 - ln(T)/ln(P) of the table's survivors has a prime factor in
  // (T, P]; nearly all of them then fail 2^(N-1) = 1 (mod p), which needs ord_p(2) | N - 1.
  const double survivors = TABLE_SURVIVAL * static_cast<double>(bits);
  estimate.tests_avoided = survivors * (1 - log_table / log_depth);
  // Every window generates the deep primes again; their cost grows with p, so it is summed over
  // steps of p.
  double primes_ns = 0;
  const double top = std::log2(static_cast<double>(depth));
  double lower = std::log2(static_cast<double>(SIEVE_PRIME_MAX));
  double lower_count = TABLE_PRIME_COUNT;
  while (lower < top) {
    const double upper = std::min(top, lower + DEPTH_STEP_BITS);
    const double upper_count = prime_count(std::exp2(upper));
    primes_ns += std::max(0.0, upper_count - lower_count) * prime_ns_at(costs, (lower + upper) / 2);
    lower = upper;
    lower_count = upper_count;
  }
  // Sum of 1/p over (T, P] is ln ln P - ln ln T: the hits per bit.
  const double hits = static_cast<double>(bits) * std::log(log_depth / log_table);
  const double cost = windows * primes_ns + hits * HIT_NS + estimate.tests_avoided * costs.fermat_ns +
                      blocks * costs.table_block_ns;
  estimate.saved_ns = estimate.tests_avoided * costs.test_ns - cost;
  return estimate;
}

uint64_t pick_sieve_depth(const SearchRange& range, const BasePowers& powers, Arithmetic arithmetic,
                          const SievePrimeTable& table, uint64_t bits) {
  DeepCosts costs;
  costs.test_ns = time_candidate_test(range, powers, arithmetic);
  // Not even the deepest sieve, at no cost, would save enough: the rest is not worth timing.
  const double tests_ns = TABLE_SURVIVAL * static_cast<double>(bits) * costs.test_ns;
  const double most_avoided = 1 - std::log(static_cast<double>(SIEVE_PRIME_MAX)) / std::log(static_cast<double>(SIEVE_DEPTH_MAX));
  if (most_avoided * tests_ns <= std::max(MIN_SAVED_NS, MIN_SAVED_SHARE * tests_ns)) return 0;
  const DeepCosts rest = measure_deep_costs(range, powers, arithmetic, table, false);
  costs.prime_bits = rest.prime_bits;
  costs.prime_ns = rest.prime_ns;
  costs.fermat_ns = rest.fermat_ns;
  costs.table_block_ns = rest.table_block_ns;
  return best_sieve_depth(costs, bits);
}

uint64_t best_sieve_depth(const DeepCosts& costs, uint64_t bits) {
  if (costs.test_ns <= 0 || costs.prime_ns.empty()) return 0;
  const double tests_ns = TABLE_SURVIVAL * static_cast<double>(bits) * costs.test_ns;
  uint64_t best = 0;
  double best_saved = std::max(MIN_SAVED_NS, MIN_SAVED_SHARE * tests_ns);
  const double top = std::log2(static_cast<double>(SIEVE_DEPTH_MAX));
  for (double x = std::ceil(std::log2(static_cast<double>(SIEVE_PRIME_MAX)) / DEPTH_STEP_BITS) * DEPTH_STEP_BITS;
       x <= top; x += DEPTH_STEP_BITS) {
    const auto depth = std::min(SIEVE_DEPTH_MAX, static_cast<uint64_t>(std::exp2(x)));
    const double saved = estimate_depth(costs, bits, depth).saved_ns;
    if (saved > best_saved) {
      best_saved = saved;
      best = depth;
    }
  }
  return best;
}

}  // namespace dorvik
