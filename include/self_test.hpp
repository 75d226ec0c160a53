// Self-test: the checks a user runs on a new machine before a long search (dorvik --self-test),
// and the fixed windows they share with the test suite: every arithmetic form this CPU runs and
// the deep sieve's first-hit kernels against GMP at both ends of their size bounds, and published
// factors of Fermat numbers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "arithmetic.hpp"
#include "deep_sieve.hpp"
#include "divisibility.hpp"

namespace dorvik {

// ---- The deep sieve's first hits ----

// Primes counted from the first above from: just above the table, near 2^32 and 2^40, and the
// last ones up to SIEVE_DEPTH_MAX = 2^50, where 4p <= 2^52 keeps the eight lanes' residues on 52
// bits.
struct FirstHitRegion {
  const char* name;
  uint64_t from;
};
extern const std::vector<FirstHitRegion> FIRST_HIT_REGIONS;
// n on both sides of each bound of the chain of squarings and halvings: the start at most 2r
// (104 and 128), one reduction or two (52, 64), no step at all (n <= 2r), and large n.
extern const std::vector<uint32_t> FIRST_HIT_EXPONENTS;

// The 40 primes of a region (those up to SIEVE_DEPTH_MAX only, at the top).
std::vector<uint64_t> first_hit_primes(const FirstHitRegion& region);
// The k0 a region's hits are checked from: 0 and 2^64 - 1 end the quotient's range, p - 1 and
// p + 1 sit beside a multiple of p, and four from a generator seeded with seed.
std::vector<uint64_t> first_hit_starts(const std::vector<uint64_t>& primes, uint64_t seed);
// Whether p | (k0 + 2j)*2^n + 1, by GMP's arithmetic alone.
bool divides_candidate(uint64_t p, uint64_t k0, uint64_t j, uint32_t n);
// The kernel's first hits of the region's primes for every exponent and start against GMP: empty
// when each is below its prime and hits, else the first that does not, in words.
std::string first_hit_difference(FirstHitKernel kernel, const FirstHitRegion& region, uint64_t seed);

// ---- The arithmetic forms ----

// The CPU a row is dispatched for: with AVX-512 IFMA (only where this machine has it), as a
// machine with AVX2 and no IFMA, or without either, where the fixed-width forms take over the
// four lanes' ranges.
enum class RowCpu { ifma, avx2, no_avx2 };

// One row: a range whose largest N sits at one side of a form's bound, and what the dispatch
// must choose for it.
struct FormWindowRow {
  const char* name;
  uint64_t k_first;
  uint64_t k_last;
  uint32_t n;
  RowCpu cpu;
  FormKind kind;       // what the dispatch must choose
  std::size_t limbs;   // the limbs of the largest N
  uint64_t survivors;  // compared in each window by the test suite
  // Only the window at k_last, and probable primes not looked for: at the widest sizes a candidate
  // test takes seconds and one survivor in thousands is a probable prime, so the row compares
  // base-2 decisions there, and the products are compared with GMP operand by operand in the
  // product tests.
  bool top_window_only = false;
  // A prime above the sieve's table that divides k_last*2^n + 1, k_last a survivor, or 0: that
  // N's base-2 decision (composite) is then shown by the division, not by GMP's chain of n
  // squarings (the rows at the transform's bound, whose one survivor is such an N).
  uint32_t last_factor = 0;
};
extern const std::vector<FormWindowRow> FORM_WINDOW_ROWS;

// The features to dispatch the row with, from this machine's; false when it cannot run the form.
bool row_cpu(const FormWindowRow& row, const CpuFeatures& machine, CpuFeatures& cpu);
// The sieve's survivors among the odd k of [from, to], the first count of them or the last.
std::vector<uint64_t> window_survivors(uint64_t from, uint64_t to, uint32_t n, uint64_t count, bool last);

// GMP's candidate test by chains of squarings on the mpz layer (mpz_mul), the oracle the forms are
// compared with: for N = k*2^n + 1, a^(2^n) mod N by n squarings reduced by Montgomery's method
// with R = 2^n. N = 1 mod R, so -1/N = -1 mod R, and for x = q*2^n + r (0 < r < 2^n) with
// m = 2^n - r, x + m*N = (q + 1 + m*k)*2^n: x/R = q + 1 + m*k (mod N) (q when r = 0). A squaring
// then costs one product and a multiple of k, about a third of mpz_powm's at the transform's
// sizes, whose reduction takes two more products.
class GmpChains {
 public:
  explicit GmpChains(uint32_t n);
  // Whether 2^(N-1) = 1 (mod N) for N = k*2^n + 1, Fermat's test to base 2 (2^(N-1) = A2^k);
  // when it holds, a[1..12] are a^(2^n) mod N, the composite bases as products of the prime ones.
  bool residues(uint64_t k, std::array<BigInt, MAX_BASE + 1>& a);
  // N = k*2^n + 1 for the squarings below (residues sets it too).
  void set_candidate(uint64_t k);
  // x = x^(2^steps) mod N, for x < N.
  void square(mpz_ptr x, uint32_t steps);

 private:
  // out = x/R mod N, for x < N^2 (out may be x).
  void reduce(mpz_ptr out, mpz_srcptr x);

  uint32_t n_;
  BigInt k_, modulus_, r_, t_, x_, low_;
};

struct WindowOutcome {
  std::string form;        // the dispatch's choice, by name
  std::string difference;  // empty when every decision and residue agrees with GMP
  uint64_t probable_primes = 0;
};
// The form the dispatch chooses for the row on cpu against GMP's test on count survivors of each
// window: every base-2 decision, and A[1..12] of every probable prime.
WindowOutcome check_form_windows(const FormWindowRow& row, const CpuFeatures& cpu, uint64_t count);
// The same windows of the row's range through the form of choice, whatever the dispatch would
// choose there: a form's own tests below its bound in the dispatch.
WindowOutcome check_chosen_form_windows(const FormWindowRow& row, const FormChoice& choice, uint64_t count);
// The transform squaring's rows below its bound in the dispatch (n about 1000, where runs are
// short; the form is the same at every n), each through the transform form itself: k of one word
// and near 2^64, n % 64 = 0 and 63.
extern const std::vector<FormWindowRow> TRANSFORM_WINDOW_ROWS;
// A row of TRANSFORM_WINDOW_ROWS through the transform form.
WindowOutcome check_transform_windows(const FormWindowRow& row, uint64_t count);

// ---- Published factors ----

// N = k*2^n + 1 divides the Fermat number F_m = 2^(2^m) + 1.
struct PublishedFactor {
  uint64_t k;
  uint32_t n;
  uint32_t m;
};
extern const std::vector<PublishedFactor> PUBLISHED_FACTORS;

// The factor through the form the dispatch chooses for it on cpu, and through GMP: each must find
// N a base-2 probable prime with 2^(2^n) = 1 (mod N), which N | F_m (m < n) implies. Empty when
// both do, else what differed. The form's name goes to form.
std::string published_factor_difference(const PublishedFactor& factor, const CpuFeatures& cpu, std::string& form);

// ---- The command ----

// Runs every check this CPU can run, one line each on standard output; 0 when all pass, 1 if any
// differs.
int run_self_test();

}  // namespace dorvik
