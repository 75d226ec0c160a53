// The depth a run picks for itself: its own costs, timed at start-up, in a model of what each depth
// saves over the run.
#include <gmp.h>
#include <primesieve.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>

#include "deep_sieve.hpp"
#include "divisibility.hpp"
#include "search_request.hpp"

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
// Candidate tests timed in samples of one full batch of the run's form each (a partial batch
// costs a full one's time), from TIMED_TEST_SAMPLES_MIN samples on until TIMED_TEST_NS have
// passed, at most TIMED_TEST_SAMPLES_MAX; then again, fewer, after the deep primes were timed.
constexpr unsigned TIMED_TEST_SAMPLES_MIN = 3;
constexpr unsigned TIMED_TEST_SAMPLES_MAX = 32;
constexpr double TIMED_TEST_NS = 10e6;
constexpr unsigned RETIMED_TEST_SAMPLES_MIN = 2;
constexpr double RETIMED_TEST_NS = 3e6;
// The fewest timed tests are at most this share of the run's table survivors: a run of fewer has
// too few tests for a depth to pay for its timing (a few long tests at large n), and keeps the
// table alone untimed.
constexpr double TIMED_TESTS_SHARE_MAX = 0.02;
// Each width of deep primes is timed this many times, the least kept: the cost per prime is a
// difference of two timings, and noise on the narrower would make primes look cheap.
constexpr unsigned TIMED_PRIME_REPEATS = 2;
// The squaring chain of the test's ceiling: samples of a few steps each, short enough that most
// are never preempted, until TIMED_STEP_NS have passed and at least TIMED_STEP_SAMPLES_MIN were
// taken.
constexpr unsigned TIMED_STEPS_PER_SAMPLE = 8;
constexpr unsigned TIMED_STEP_SAMPLES_MIN = 8;
constexpr unsigned TIMED_STEP_SAMPLES_MAX = 64;
constexpr double TIMED_STEP_NS = 1e6;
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
  const uint64_t total = odd_k_count(range);
  for (uint64_t j = first_offset(3, range.k_first, range.n); j < total && k.size() < count; j += 3) {
    k.push_back(range.k_first + 2 * j);
  }
  return k;
}

// Samples of one test's cost, each a full batch of the tester's own size timed alone, taken in
// turn over the candidates k (at least min_samples, more until budget_ns have passed).
class TestSampler {
 public:
  TestSampler(const SearchRange& range, const BasePowers& powers, Algorithms algorithms)
      : tester_(make_candidate_tester(range, powers, algorithms)) {
    k_ = unreported_candidates(range, std::size_t{tester_->batch_size()} * TIMED_TEST_SAMPLES_MAX);
  }

  unsigned batch_size() const { return tester_->batch_size(); }

  void sample(std::vector<double>& samples_ns, unsigned min_samples, double budget_ns) {
    if (k_.empty()) return;
    // A batch takes k in increasing order: it never wraps around the list.
    const std::size_t batch = std::min<std::size_t>(tester_->batch_size(), k_.size());
    const Clock::time_point start = Clock::now();
    for (unsigned taken = 0;
         taken < min_samples || (taken < TIMED_TEST_SAMPLES_MAX && elapsed_ns(start) < budget_ns); ++taken) {
      if (next_ + batch > k_.size()) next_ = 0;
      const Clock::time_point one = Clock::now();
      for (std::size_t i = 0; i < batch; ++i) tester_->test(k_[next_ + i]);
      tester_->flush();
      samples_ns.push_back(elapsed_ns(one) / static_cast<double>(batch));
      next_ += batch;
    }
  }

 private:
  std::unique_ptr<CandidateTester> tester_;
  std::vector<uint64_t> k_;
  std::size_t next_ = 0;
};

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
  const auto least = [&](uint64_t width) {
    TimedPrimes best = time_deep_primes(plan, k0, span, bits, width);
    for (unsigned i = 1; i < TIMED_PRIME_REPEATS; ++i) {
      const TimedPrimes again = time_deep_primes(plan, k0, span, bits, width);
      if (again.ns < best.ns) best = again;
    }
    return best;
  };
  const TimedPrimes narrow = least(TIMED_PRIME_WIDTH);
  const TimedPrimes wide = least(4 * TIMED_PRIME_WIDTH);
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
double time_table_block(const SievePrimeTable& table, Algorithms algorithms) {
  BlockSieve sieve(table, algorithms);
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

double test_cost_ns(const DeepCosts& costs) {
  if (costs.test_samples_ns.empty()) return 0;
  const double least = *std::min_element(costs.test_samples_ns.begin(), costs.test_samples_ns.end());
  return costs.test_ceiling_ns > 0 ? std::min(least, costs.test_ceiling_ns) : least;
}

double test_ceiling_ns(const SearchRange& range) {
  // 2^(N-1) mod N is n - h + 1 squarings of X2 (h >= 1) for 2^(2^n), then at most bits(k)
  // squarings and as many products for the power k.
  const double steps = range.n + 1 + 2.0 * k_bits(range) + TEST_STEPS_EXTRA;
  const std::size_t width = std::size_t{range.n} + 64 + 2 * static_cast<std::size_t>(mp_bits_per_limb);
  // Owned, as a stop while the pick is timed throws out of a poll here.
  BigInt modulus, value, product;
  modulus.reserve(width);
  value.reserve(width);
  product.reserve(2 * width);
  mpz_set_candidate(modulus, range.k_last, range.n);
  // A residue of full size, so that every step multiplies and reduces numbers of N's size.
  mpz_sub_ui(value, modulus, 3);
  double least = std::numeric_limits<double>::infinity();
  const Clock::time_point start = Clock::now();
  for (unsigned taken = 0; taken < TIMED_STEP_SAMPLES_MIN ||
                           (taken < TIMED_STEP_SAMPLES_MAX && elapsed_ns(start) < TIMED_STEP_NS);
       ++taken) {
    const Clock::time_point one = Clock::now();
    for (unsigned i = 0; i < TIMED_STEPS_PER_SAMPLE; ++i) {
      mpz_mul(product, value, value);
      mpz_mod(value, product, modulus);
      poll_search_request();  // a step takes tens of milliseconds at n = 10^7
    }
    least = std::min(least, elapsed_ns(one) / TIMED_STEPS_PER_SAMPLE);
  }
  keep(mpz_getlimbn(value, 0));
  return TEST_CEILING_SLACK * steps * least;
}

DeepCosts measure_deep_costs(const SearchRange& range, const BasePowers& powers, Algorithms algorithms,
                             const SievePrimeTable& table, bool with_tests) {
  DeepCosts costs;
  std::unique_ptr<TestSampler> tests;
  if (with_tests) {
    costs.test_ceiling_ns = test_ceiling_ns(range);
    tests = std::make_unique<TestSampler>(range, powers, algorithms);
    tests->sample(costs.test_samples_ns, TIMED_TEST_SAMPLES_MIN, TIMED_TEST_NS);
  }
  const FirstHitPlan plan = make_first_hit_plan(range.n, best_first_hit_kernel());
  const uint64_t span = deep_window_blocks(odd_k_count(range)) * SIEVE_BITS;
  for (const double bits : TIMED_PRIME_BITS) {
    costs.prime_bits.push_back(bits);
    costs.prime_ns.push_back(time_deep_prime(plan, range.k_first, span, bits));
  }
  costs.fermat_ns = time_fermat_check(range);
  costs.table_block_ns = time_table_block(table, algorithms);
  // Timed again once the rest was: a disturbance of the first samples is seldom there too.
  if (tests) tests->sample(costs.test_samples_ns, RETIMED_TEST_SAMPLES_MIN, RETIMED_TEST_NS);
  return costs;
}

DepthEstimate estimate_depth(const DeepCosts& costs, uint64_t bits, uint64_t depth) {
  DepthEstimate estimate;
  const double test_ns = test_cost_ns(costs);
  estimate.tests_ns = TABLE_SURVIVAL * static_cast<double>(bits) * test_ns;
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
  estimate.cost_ns = windows * primes_ns + hits * HIT_NS + estimate.tests_avoided * costs.fermat_ns +
                     blocks * costs.table_block_ns;
  estimate.saved_ns = estimate.tests_avoided * test_ns - estimate.cost_ns;
  return estimate;
}

namespace {

// Every deep cost at its floor: deep primes at DEEP_PRIME_NS_FLOOR, the Fermat checks and the
// windows' table blocks free; tests at test_ns.
DeepCosts floor_costs(double test_ns) {
  DeepCosts floor;
  floor.test_samples_ns = {test_ns};
  floor.prime_bits = {TIMED_PRIME_BITS[0]};
  floor.prime_ns = {DEEP_PRIME_NS_FLOOR};
  return floor;
}

}  // namespace

bool no_depth_can_pay(double test_ns, uint64_t bits) {
  // The model's saving only grows as a cost falls: with every deep cost at its floor it is the
  // most any timing of them could show.
  return best_sieve_depth(floor_costs(test_ns), bits) == 0;
}

DepthWaste depth_waste(double test_ceiling_ns, uint64_t bits, uint64_t depth) {
  // At its floor the deep sieve costs no more than at any timing of it; at the ceiling a test
  // costs no less than the run's own. Far too deep here is far too deep whatever the timings.
  const DepthEstimate floor = estimate_depth(floor_costs(test_ceiling_ns), bits, depth);
  DepthWaste waste;
  waste.least_cost_ns = floor.cost_ns;
  waste.most_saved_ns = floor.tests_avoided * test_ceiling_ns;
  waste.far_too_deep = depth > SIEVE_PRIME_MAX && waste.least_cost_ns > FAR_TOO_DEEP_FACTOR * waste.most_saved_ns;
  return waste;
}

bool worth_timing_deep_costs(double test_ns, uint64_t bits) {
  return TABLE_SURVIVAL * static_cast<double>(bits) * test_ns * DEEP_TIMING_SHARE_MAX >= DEEP_TIMING_NS;
}

uint64_t pick_sieve_depth(const SearchRange& range, const BasePowers& powers, Algorithms algorithms,
                          const SievePrimeTable& table, uint64_t bits) {
  // The ceiling costs microseconds on a short run: a run it rules out times nothing else.
  DeepCosts costs;
  costs.test_ceiling_ns = test_ceiling_ns(range);
  if (no_depth_can_pay(costs.test_ceiling_ns, bits)) return 0;
  TestSampler tests(range, powers, algorithms);
  const double fewest_timed = (TIMED_TEST_SAMPLES_MIN + RETIMED_TEST_SAMPLES_MIN) * static_cast<double>(tests.batch_size());
  if (fewest_timed > TIMED_TESTS_SHARE_MAX * TABLE_SURVIVAL * static_cast<double>(bits)) return 0;
  tests.sample(costs.test_samples_ns, TIMED_TEST_SAMPLES_MIN, 0);
  if (!worth_timing_deep_costs(test_cost_ns(costs), bits)) return 0;
  tests.sample(costs.test_samples_ns, 0, TIMED_TEST_NS);
  if (no_depth_can_pay(test_cost_ns(costs), bits)) return 0;
  const DeepCosts rest = measure_deep_costs(range, powers, algorithms, table, false);
  costs.prime_bits = rest.prime_bits;
  costs.prime_ns = rest.prime_ns;
  costs.fermat_ns = rest.fermat_ns;
  costs.table_block_ns = rest.table_block_ns;
  tests.sample(costs.test_samples_ns, RETIMED_TEST_SAMPLES_MIN, RETIMED_TEST_NS);
  return best_sieve_depth(costs, bits);
}

uint64_t best_sieve_depth(const DeepCosts& costs, uint64_t bits) {
  if (test_cost_ns(costs) <= 0 || costs.prime_ns.empty()) return 0;
  const double tests_ns = estimate_depth(costs, bits, 0).tests_ns;
  uint64_t best = 0;
  double best_saved = std::max(MIN_SAVED_NS, MIN_SAVED_SHARE * tests_ns);
  const double top = std::log2(static_cast<double>(SIEVE_DEPTH_MAX));
  for (double x = std::ceil(std::log2(static_cast<double>(SIEVE_PRIME_MAX)) / DEPTH_STEP_BITS) * DEPTH_STEP_BITS;
       x <= top; x += DEPTH_STEP_BITS) {
    const auto depth = std::min(SIEVE_DEPTH_MAX, static_cast<uint64_t>(std::exp2(x)));
    const DepthEstimate estimate = estimate_depth(costs, bits, depth);
    // The cost grows with the depth: past the share, every deeper one is past it too.
    if (estimate.cost_ns > DEEP_COST_SHARE_MAX * tests_ns) break;
    if (estimate.saved_ns > best_saved) {
      best_saved = estimate.saved_ns;
      best = depth;
    }
  }
  return best;
}

}  // namespace dorvik
