// Deep sieve: the primes above the table's, up to a depth P. A table survivor N that such a prime
// p divides is composite, and when 2^(N-1) != 1 (mod p) it cannot be a base-2 probable prime
// either: it is counted as a survivor that the base-2 test removes, without the test, so every
// count and every line of a run is what the table alone gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "config.hpp"
#include "search_range.hpp"
#include "sieve.hpp"

namespace dorvik {

struct BasePowers;
enum class Algorithms;

// ---- First hits: where a deep prime first divides a candidate of a window ----

// Eight primes at a time on AVX-512 IFMA's 52-bit products, or one 64-bit Montgomery chain per
// prime, a few primes side by side.
enum class FirstHitKernel { portable, ifma };
// IFMA when the CPU has it (with AVX-512 F, DQ and VL), else the portable kernel.
FirstHitKernel best_first_hit_kernel();

// 2^(-n) mod p as one chain of steps that n alone fixes, the same for every prime of the run. In
// Montgomery form with R = 2^r a product divides by R, so the value 2^(-e) squares to 2^(-(2e+r));
// a halving takes it to 2^(-(e+1)). The chain starts at e = start <= 2r, which one or two
// reductions of a power of two give, and squares or halves its way up to e = n.
struct InversePowerChain {
  uint32_t start = 0;
  std::vector<bool> squarings;  // in order; false is a halving
};
InversePowerChain make_inverse_power_chain(uint32_t n, unsigned r);

struct FirstHitPlan {
  uint32_t n = 0;
  FirstHitKernel kernel = FirstHitKernel::portable;
  InversePowerChain chain;  // for the kernel's R: 2^52 on IFMA, 2^64 on the portable kernel
};
FirstHitPlan make_first_hit_plan(uint32_t n, FirstHitKernel kernel);

// For odd primes SIEVE_PRIME_MAX < p <= SIEVE_DEPTH_MAX: offsets[i] is the least j >= 0 with
// primes[i] | (k0 + 2j)*2^n + 1, that is k0 + 2j = -2^(-n) (mod p); so offsets[i] < primes[i].
void first_hits(const FirstHitPlan& plan, uint64_t k0, const uint64_t* primes, std::size_t count,
                uint64_t* offsets);

// The same, keeping only the primes whose first hit is below span: they go to hit_primes, their
// hits to hit_offsets, in the order given. Returns how many; both arrays have room for count.
std::size_t first_hits_below(const FirstHitPlan& plan, uint64_t k0, uint64_t span, const uint64_t* primes,
                             std::size_t count, uint64_t* hit_primes, uint64_t* hit_offsets);

// 2^(k*2^n) mod p, which is 2^(N-1) mod p for N = k*2^n + 1, for an odd prime p < 2^62: by Fermat
// the exponent counts modulo p - 1, where it is (2^n mod (p - 1))*k.
uint64_t fermat_residue_mod_prime(uint64_t k, uint32_t n, uint64_t p);

// ---- The windows of one search ----

// Fills bitmap with the table's survivors of block b, counted from k_first (bit j stands for
// k_first + 2(b*SIEVE_BITS + j)).
using TableBlockSieve = std::function<void(uint64_t block, SieveBitmap& bitmap)>;
// Asked between steps while a thread waits for a window or computes part of one, so that it can
// answer the search; true when the search is stopping.
using DeepPoll = std::function<bool()>;

// Blocks of one window for a search of bits odd k: all of them, up to DEEP_WINDOW_BLOCKS.
uint64_t deep_window_blocks(uint64_t bits);

// The deep sieve of one search, shared by its threads. The blocks from the one holding first_index
// (odd k counted from k_first) up to end_index are cut into windows of deep_window_blocks(); each
// window's deep primes are generated once and strike the window's bitmaps, which every thread
// then reads. The threads that need a window compute it together: its table survivors first, a few
// blocks per task, then the deep primes, one piece of their range per task. A survivor is removed
// when a prime p of the window strikes it and 2^(N-1) mod p != 1; it is a union over the primes,
// so every k's fate is the same whichever thread strikes it and wherever the search began. At most
// DEEP_WINDOW_SLOTS windows live at once: a slot is reused once every bit of its window was scanned.
class DeepSieve {
 public:
  // window_blocks 0 is deep_window_blocks(end_index - first_index); tests give fewer, so that a
  // small range spans several windows.
  DeepSieve(const SearchRange& range, uint64_t depth, uint64_t first_index, uint64_t end_index,
            uint64_t window_blocks = 0);
  ~DeepSieve();
  DeepSieve(const DeepSieve&) = delete;
  DeepSieve& operator=(const DeepSieve&) = delete;

  uint64_t window_blocks() const;
  // The words of block b's bits worth a full test: the table survivors no deep prime removed.
  // Null when poll reported a stop. Valid until every bit of the block's window was released.
  const uint32_t* acquire(uint64_t block, const TableBlockSieve& table, const DeepPoll& poll);
  // bits of block b have been scanned.
  void release(uint64_t block, uint64_t bits);
  // Computes parts of any window still being computed until none is left to take, then returns.
  void help(const TableBlockSieve& table, const DeepPoll& poll);

 private:
  struct Windows;
  std::unique_ptr<Windows> windows_;
};

// ---- The depth a run picks by itself ----

// Measured costs in nanoseconds: one candidate test, one deep prime generated and given its first
// hit (at a few sizes of p), one Fermat check of a struck survivor, one block of the table. Noise on
// a shared machine (a preemption, a cold first call) only ever adds time, and an inflated test
// cost is the one error that sieves too deep, so the test is kept as several independent samples
// and a ceiling that does not rest on a timed test; the model takes the least of them.
struct DeepCosts {
  std::vector<double> test_samples_ns;  // one test, each sample from a batch of its own
  double test_ceiling_ns = 0;           // 0: none; else no test costs more (test_ceiling_ns())
  std::vector<double> prime_bits;       // log2 p of the measured sizes, increasing
  std::vector<double> prime_ns;         // the cost per prime at each
  double fermat_ns = 0;
  double table_block_ns = 0;
};

// The cost of one test the model takes: the least sample, and no more than the ceiling; 0 when no
// test was timed.
double test_cost_ns(const DeepCosts& costs);

// A ceiling on one test of the run from one step of a squaring chain modulo its largest N
// (a product and a reduction on GMP's mpz layer), the least of several short timings: the test is
// n + 1 + 2 bits(k) + TEST_STEPS_EXTRA such steps at most, each of them in the run's form
// measured no dearer than TEST_CEILING_SLACK steps on the mpz layer.
double test_ceiling_ns(const SearchRange& range);

// Times a few of each for the run, in a few milliseconds (the candidate tests only when with_tests);
// the tests take candidates of the range that 3 divides, which are never reported.
DeepCosts measure_deep_costs(const SearchRange& range, const BasePowers& powers, Algorithms algorithms,
                             const SievePrimeTable& table, bool with_tests = true);

// What a depth is expected to give over bits odd k: the full tests it avoids, what the deep sieve
// costs and the time saved (negative when it costs more than it saves), in windows of
// deep_window_blocks(bits).
struct DepthEstimate {
  double tests_ns = 0;  // the table survivors' tests, at any depth
  double tests_avoided = 0;
  double cost_ns = 0;   // the deep primes, their hits and Fermat checks, the windows' table blocks
  double saved_ns = 0;
};
DepthEstimate estimate_depth(const DeepCosts& costs, uint64_t bits, uint64_t depth);

// Not even the best depth, with its deep primes at DEEP_PRIME_NS_FLOOR and the checks and table
// blocks free, would save enough over bits odd k at this cost of a test: the run's pick is then
// the table alone whatever they cost, and nothing more is timed.
bool no_depth_can_pay(double test_ns, uint64_t bits);

// What a depth asked for is sure to cost over bits odd k, against the most its struck survivors'
// tests can save: the deep primes at DEEP_PRIME_NS_FLOOR and their hits, the Fermat checks and
// table blocks free, and each test avoided at the ceiling on a test (test_ceiling_ns()). Far too
// deep when even so it costs over FAR_TOO_DEEP_FACTOR times what it saves: no timing of the run
// could make it pay.
struct DepthWaste {
  double least_cost_ns = 0;
  double most_saved_ns = 0;
  bool far_too_deep = false;
};
DepthWaste depth_waste(double test_ceiling_ns, uint64_t bits, uint64_t depth);

// Whether the run's tests, at test_ns each over bits odd k, take long enough that timing the deep
// sieve's costs (DEEP_TIMING_NS) is at most DEEP_TIMING_SHARE_MAX of them. The timing is spent
// whatever depth it leads to: on a run of a second it was a tenth of the run, for a table alone.
bool worth_timing_deep_costs(double test_ns, uint64_t bits);

// The depth with the most time saved among those whose cost is at most DEEP_COST_SHARE_MAX of the
// tests, or 0 (the table alone) when no depth saves a measurable share.
uint64_t best_sieve_depth(const DeepCosts& costs, uint64_t bits);

// The depth a run of bits odd k picks: nothing timed when not even the ceiling on a test makes a
// depth worth it; then a few batches of its candidate test timed, the test further and the deep
// sieve's costs only when the tests take long enough that the timing is worth it and that some
// depth could pay, and the test timed again after them.
uint64_t pick_sieve_depth(const SearchRange& range, const BasePowers& powers, Algorithms algorithms,
                          const SievePrimeTable& table, uint64_t bits);

}  // namespace dorvik
