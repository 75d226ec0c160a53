// Divisibility test: the arithmetic on one candidate N = k*2^n + 1, the confirmation of a
// matching pair and the results line.
#pragma once

#include <gmp.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config.hpp"
#include "search_range.hpp"
#include "search_request.hpp"

namespace dorvik {

// Owns one mpz_t for its lifetime. mpz_init allocates nothing; reserve() sets the working size,
// so integers reserved once are never reallocated by results that fit.
class BigInt {
 public:
  BigInt() { mpz_init(z_); }
  explicit BigInt(unsigned long value) { mpz_init_set_ui(z_, value); }
  ~BigInt() { mpz_clear(z_); }
  BigInt(const BigInt&) = delete;
  BigInt& operator=(const BigInt&) = delete;

  void reserve(mp_bitcnt_t bits) { mpz_realloc2(z_, bits); }
  mpz_ptr get() { return z_; }
  mpz_srcptr get() const { return z_; }
  operator mpz_ptr() { return z_; }
  operator mpz_srcptr() const { return z_; }

 private:
  mpz_t z_;
};

// Sets z to the 64-bit v using only calls that take 32-bit values.
void mpz_set_u64(mpz_ptr z, uint64_t v);

// Sets z to N = k*2^n + 1.
void mpz_set_candidate(mpz_ptr z, uint64_t k, uint32_t n);

// q^(2^n) split as X^Y, with X < k_first*2^n + 1 and Y a power of two.
struct BasePower {
  BigInt x;
  BigInt y;
};

// Fills x = q^(2^(h-1)), y = 2^(n-h+1), h >= 1 the fewest squarings with q^(2^h) >= k_first*2^n + 1,
// h capped at n + 1 (then x = q^(2^n), y = 1) for ranges whose N exceeds q^(2^(n+1)).
void compute_base_power(uint64_t k_first, uint32_t n, uint32_t q, mpz_ptr x, mpz_ptr y);

// The prime bases whose powers are computed per candidate; the others are products of these.
constexpr std::array<uint32_t, 5> PRIME_BASES = {2, 3, 5, 7, 11};

// A composite base a and the two bases below it whose residues make its own: (uv)^(2^n) =
// u^(2^n) v^(2^n), so A[a] = A[u] A[v] mod N, one product (a square when u = v).
struct CompositeBase {
  uint8_t a;
  uint8_t u;
  uint8_t v;
};

constexpr bool is_prime_base(uint32_t a) {
  for (const uint32_t p : PRIME_BASES) {
    if (p == a) return true;
  }
  return false;
}

// Every base from 2 to MAX_BASE that is not a prime base, in increasing order, with v its least
// prime factor and u = a / v: u and v are prime bases or composites listed before a, so in this
// order every product finds its operands made. Every form and the GMP test make them from here.
constexpr std::size_t COMPOSITE_BASE_COUNT = MAX_BASE - 1 - PRIME_BASES.size();
constexpr std::array<CompositeBase, COMPOSITE_BASE_COUNT> COMPOSITE_BASES = [] {
  std::array<CompositeBase, COMPOSITE_BASE_COUNT> bases{};
  std::size_t count = 0;
  for (uint32_t a = 2; a <= MAX_BASE; ++a) {
    if (is_prime_base(a)) continue;
    uint32_t v = 2;
    while (a % v != 0) ++v;
    bases[count++] = {static_cast<uint8_t>(a), static_cast<uint8_t>(a / v), static_cast<uint8_t>(v)};
  }
  return bases;
}();
// A prime below MAX_BASE left out of PRIME_BASES would be its own least factor, with u = 1.
static_assert([] {
  for (const CompositeBase& base : COMPOSITE_BASES) {
    if (base.u < 2 || !is_prime_base(base.v)) return false;
  }
  return true;
}(), "every base up to MAX_BASE is a prime base or a product of smaller bases");

// A[a] = a^(2^n) mod N for a = 1..12 (entry 0 unused); points into the context's integers.
struct ResidueTable {
  std::array<mpz_ptr, MAX_BASE + 1> a{};
};

// The five base powers of the run, computed once from k_first and n and read by every tester.
struct BasePowers {
  uint32_t n = 0;
  std::array<BasePower, PRIME_BASES.size()> bases;  // in the order of PRIME_BASES
};

// Computes the five base powers for k_first and n.
void prepare_base_powers(const SearchRange& range, BasePowers& powers);

// The GMP candidate test's working integers, allocated once at working size, and the run's base
// powers they read.
struct CandidateContext {
  const BasePowers* powers = nullptr;
  uint32_t n = 0;
  BigInt modulus;  // N = k*2^n + 1
  BigInt one{1};
  // A[a] in slot a - 2 for a = 2 .. MAX_BASE; K in A5's slot until A5 is made, the base-2
  // result in A3's.
  std::array<BigInt, MAX_BASE - 1> work;
  ResidueTable residues;
};

// Bytes a run at n may need for its integers, whichever arithmetic it runs: the run's integers
// plus mpz_powm's workspace, which is larger than the Montgomery forms' (so both builds decide
// alike whether a run fits).
uint64_t candidate_test_memory_bytes(uint32_t n);

// Allocates the context's integers for powers.n and points it at the base powers.
void prepare_candidate_test(const BasePowers& powers, CandidateContext& context);

// Steps of test_candidate before the screen: true when N passed the base-2 test, and then
// context.residues holds A[1..12].
bool compute_candidate_residues(CandidateContext& context, uint64_t k);

// The candidate test's decision for one k, with the pairs that passed the screen.
// True when N = k*2^n + 1 is a base-2 probable prime; every matching pair goes to confirm_factor.
bool test_candidate(CandidateContext& context, uint64_t k);

// The algorithms of a run: dorvik's own (the table by a sieve of Eratosthenes, the sieve's patterns
// and buckets, the deep sieve, a Montgomery form chosen for the run), or those of the plain
// design (the table by trial division, every prime struck in every block, every candidate on
// GMP's mpz layer), which dorvik-reference runs as the reference the fast ones are checked against.
enum class Algorithms { fast, reference };

// The search loop's one view of the candidate test, whichever arithmetic runs it. Survivors come
// in increasing k; a tester may hold some back to test them side by side, so flush() before
// anything that must follow their factors (a progress line, the summary).
class CandidateTester {
 public:
  virtual ~CandidateTester() = default;
  virtual void test(uint64_t k) = 0;
  // Tests every survivor still held; their factors are all reported when it returns.
  virtual void flush() = 0;
  // Survivors tested so far that are base-2 probable primes.
  uint64_t probable_primes() const { return probable_primes_; }
  // Which arithmetic runs, for example "one word 1 limbs" or "gmp".
  virtual const char* name() const = 0;
  // Survivors tested together: a batch costs the same with fewer, as its lanes then idle.
  virtual unsigned batch_size() const = 0;
  // Where a stop leaves the tests: true with first_k the least k given to test() whose test is
  // not whole (its batch in flight, or its screen waiting), and probable_primes those counted
  // below it; false when every k given has had its whole test.
  virtual bool unfinished(uint64_t& first_k, uint64_t& probable_primes) const = 0;
  // Whether the tests in flight have reported a results line: a stop then lets them finish.
  virtual bool reported_in_flight() const = 0;
  // The batch in flight between two squarings of a chain, whose first k is unfinished()'s (the
  // transform and mpn forms, the one-candidate form's too): true with it copied into into, its
  // form the index of its layout in batch_state_layouts. Buffers of batch_state_limbs() a
  // residue at most.
  virtual bool batch_state(BatchState& /*into*/) const { return false; }
  virtual std::size_t batch_state_limbs() const { return 0; }
  // The batch of state's k, when it comes, goes on from state (kept until then).
  virtual void resume_batch(const BatchState* /*state*/) {}

 protected:
  uint64_t probable_primes_ = 0;
};

// The tester for the run: the form the dispatch chooses for the run's largest N and the CPU, or
// GMP's mpz layer for Algorithms::reference. It reads powers for as long as it lives.
// transform_from: 0, or the n from which a test's overlay has the transform squaring chosen.
std::unique_ptr<CandidateTester> make_candidate_tester(const SearchRange& range, const BasePowers& powers,
                                                       Algorithms algorithms, uint32_t transform_from = 0);
// The layouts of the batch states make_candidate_tester's tester can hold, which a checkpoint
// holding a batch state names and a resume must match, indexed by BatchState::Form: its batch
// form's, then its one-candidate form's when it has one (a name left empty for a form without
// states); none for the reference.
std::vector<BatchStateLayout> batch_state_layouts(const SearchRange& range, Algorithms algorithms,
                                                  uint32_t transform_from = 0);

// One pair of the screen: confirm (a, b) when A[a] = A[b]. Row 1 of the screen, (2,1) or (8,1)
// decided by A8 = 1 and A2 = 1, is not in this table.
struct BasePair {
  uint8_t a;
  uint8_t b;
};
constexpr std::array<BasePair, 40> PAIR_TABLE = {{
    {3, 1},  {3, 2},                                                               //
    {4, 3},                                                                        //
    {5, 1},  {5, 2},  {5, 3},  {5, 4},                                             //
    {6, 1},  {6, 5},                                                               //
    {7, 1},  {7, 2},  {7, 3},  {7, 4},  {7, 5},  {7, 6},                           //
    {8, 3},  {8, 5},  {8, 7},                                                      //
    {9, 2},  {9, 5},  {9, 7},  {9, 8},                                             //
    {10, 1}, {10, 3}, {10, 7}, {10, 9},                                            //
    {11, 1}, {11, 2}, {11, 3}, {11, 4}, {11, 5}, {11, 6}, {11, 7}, {11, 8}, {11, 9}, {11, 10},  //
    {12, 1}, {12, 5}, {12, 7}, {12, 11},
}};

// Walks the screen in table order. equal(a, b) compares A[a] with A[b] (A[1] is 1);
// confirm(a, b) runs for each matching row before the next row is compared.
template <class Equal, class Confirm>
void walk_pair_table(Equal&& equal, Confirm&& confirm) {
  if (equal(8U, 1U)) {
    // 8^(2^n) = 1 holds for (8,1); A2 = 1 as well means the smaller base already divides.
    if (equal(2U, 1U)) {
      confirm(2U, 1U);
    } else {
      confirm(8U, 1U);
    }
  }
  for (const BasePair& pair : PAIR_TABLE) {
    if (equal(pair.a, pair.b)) confirm(pair.a, pair.b);
  }
}

// Whether some row of the screen can match, judged by one word of each residue: A[a] = A[b]
// implies word(a) = word(b), so false means walk_pair_table would confirm nothing. Row 1 is
// covered by (8,1): A2 = 1 gives A8 = A2^3 = 1. Without branches, as a match is rare.
template <class Word>
bool pair_table_may_match(Word&& word) {
  std::array<uint64_t, MAX_BASE + 1> w{};
  for (unsigned a = 1; a <= MAX_BASE; ++a) w[a] = word(a);
  bool any = w[8] == w[1];
#pragma GCC unroll 40
  for (const BasePair& pair : PAIR_TABLE) any |= w[pair.a] == w[pair.b];
  return any;
}

// Held while a results line or a progress line goes to the console and factors.txt, so lines
// of several threads never mix.
std::mutex& console_mutex();

// The k of the last results line the calling thread reported, 0 before its first.
uint64_t last_results_line_k();

// Finds every m < n with N | a^(2^m) + b^(2^m) and reports the pair when N passes the final test.
void confirm_factor(uint64_t k, uint32_t n, uint32_t a, uint32_t b);

// One results line with its newline. The longest, at k = 2^64 - 1, n = 2^32 - 1, a = 12 and
// b = 11, has 70 characters.
struct FactorLine {
  char text[96];
  std::size_t length;
};

// "k*2^n+1 | a^2^m+b^2^m\n" (head without "k*" for k = 1, tail "+1" for b = 1).
FactorLine format_factor_line(uint64_t k, uint32_t n, uint32_t a, uint32_t b, uint32_t m);

// Appends a results line to factors.txt whole, or leaves the file as it was, then prints it on
// the console after the blanking text; called under console_mutex. The first line not saved is
// named on standard error with the reason; a line that reaches neither place is written on
// standard error itself, after one message that names both failures.
void deliver_results_line(const char* line, std::size_t length);
// Whether every results line of the run so far was saved in factors.txt.
bool all_results_saved();
// From now on a results line that waits for factors.txt's lock gives up after a short grace and
// counts as not saved: called when a stop is asked.
void stop_waiting_for_results_lock();
// Flushes standard output; false, the failure noted, when some of it could not be written.
bool flush_console();
// Flushes standard output at the end of a run. When some of it could not be written and no
// message told so yet, says so on standard error (for a searched run whose every results line
// was saved, adding that they are in factors.txt). True when all of it was written.
bool finish_console(bool searched);
// False, with why, when factors.txt is a FIFO that cannot be opened for writing (no process
// reads it): such a run is refused before it searches.
bool results_file_can_be_opened(std::string& why);

}  // namespace dorvik
