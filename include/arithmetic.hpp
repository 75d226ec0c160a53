// Arithmetic: the Montgomery forms of the candidate test, and the one table that chooses a form
// for the run from n, the largest N and the CPU's features.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "config.hpp"
#include "divisibility.hpp"
#include "search_range.hpp"
#include "search_request.hpp"

namespace dorvik {

// The candidate test in one Montgomery form, its sizes fixed for the run. It makes the same
// decisions, and the same confirm_factor calls in the same order, as test_candidate; the
// residues it compares are fully reduced.
class MontgomeryForm {
 public:
  virtual ~MontgomeryForm() = default;
  // Survivors tested together: their base-2 tests are interleaved to hide the multiplier's latency.
  virtual unsigned batch_size() const = 0;
  // Tests k[0..count), count <= batch_size(), k increasing. Bit i of the result is set when
  // k[i]*2^n + 1 is a base-2 probable prime; the screens and their confirm_factor calls run in
  // the order of k, as test_candidate's would one after another, here or in a later call.
  virtual uint32_t test_batch(const uint64_t* k, unsigned count) = 0;
  // A form may hold the screens of a batch's probable primes back, to screen them with those of
  // the next batches in full lanes; after finish() every probable prime of the batches tested
  // so far has had its screen and its confirm_factor calls, in the order of k.
  virtual void finish() = 0;
  // The probable primes below k_below whose screens wait for finish() or a later batch, with the
  // least of their k in first_k when there is one. Read only when a search stops or checkpoints.
  virtual unsigned waiting_screens(uint64_t /*k_below*/, uint64_t& /*first_k*/) const { return 0; }
  // The base-2 decisions alone, as test_batch's; for each probable prime k[i], A[1..12] as plain
  // values into residues[i]. The search never calls it: the checks of --self-test (src/check)
  // and the tests compare these with GMP's.
  virtual uint32_t compute_residues(const uint64_t* k, unsigned count,
                                    std::array<BigInt, MAX_BASE + 1>* residues) = 0;
  // Which form the dispatch chose, for example "fixed special form 3 limbs".
  virtual const char* name() const = 0;
  // Where the batch in flight stands between two squarings of a chain (the transform and mpn
  // forms): true with it copied into into, in the form's layout (batch_state_layout), whose
  // buffers hold batch_state_limbs() limbs a residue; false elsewhere (and on every other form).
  // Read only by a poll of the batch's own thread.
  virtual bool batch_state(BatchState& /*into*/) const { return false; }
  // Limbs of a residue of the form's batch states; 0 for a form without them.
  virtual std::size_t batch_state_limbs() const { return 0; }
  // The next test_batch, when its k are state's, goes on from state instead of from its start;
  // any other batch drops it. state is read until that batch ends.
  virtual void resume_batch(const BatchState* /*state*/) {}
};

// What the CPU offers the forms: read once per process, less what DORVIK_CPU_MASK hides
// (cpu_features.cpp).
struct CpuFeatures {
  bool avx2 = false;
  bool ifma = false;  // AVX-512 F and IFMA: the eight-lane form
  bool ifma_vl = false;  // and AVX-512 DQ and VL: the deep sieve's eight first-hit lanes
};
CpuFeatures detect_cpu_features();

enum class FormKind { one_word, fixed, lanes, ifma, mpn, ntt, fft };

// The dispatch's choice for a run: the form and every size its code is compiled or set up for.
struct FormChoice {
  FormKind kind;
  std::size_t limbs;  // 64-bit words of the largest N
  // Products may leave results below 2N, as N < R/4 for every N of the run (one word, fixed).
  bool lazy = false;
  // fixed: the word of 2^n when n >= 64 (special form: N's low word is 1), else -1.
  int special_word = -1;
  // fixed special form: words of k*2^(n%64), 1 or 2 (N's word W + 1 nonzero for some k).
  int k_words = 0;
  // lanes: digits of 28 bits (R = 2^(28 digits) > 4N), digits of K = k*2^(n%28), word W = n/28.
  // ntt: digits of 64 bits of every residue, n/64 + 2.
  // ifma: digits of 52 bits, R = 2^(52 digits) > 4N; W = n/52 from n = 52 on (N's digit W + q is
  // K's digit q, q < digits - W), 0 below, where N is a general modulus of up to three digits.
  int digits = 0;
  int k_digits = 0;
  int lane_word = 0;
  // Registers per value, the batch taking all their lanes: ifma, 8 lanes each (8 * vectors
  // survivors); lanes, 4 each (4 * vectors).
  int vectors = 0;
  // lanes, ifma: the products run-sized, their digit count read at run time, rather than fixed at
  // compile time.
  bool run_sized = false;
};

// The families of compiled kernels; src/arithmetic/kernel_shapes.cmake lists the counts each is
// compiled for.
enum class KernelFamily { one_word, fixed, avx2, avx2_run_sized, ifma, ifma_run_sized, mpn, ntt, fft };

// What a form's compiled kernels are keyed by. count: one_word, 1 when lazy; fixed, limbs; avx2
// and ifma, digits; avx2_run_sized, digits mod 4; ifma_run_sized, E; mpn and ntt, 0. k_digits: K's
// digits (avx2 and avx2_run_sized). e: the digits of N from 2^n's digit (or word) W on, D - W or
// L - W (avx2, ifma, fixed; 0 for a general modulus). vectors: registers a value.
struct KernelShape {
  KernelFamily family;
  int count;
  int k_digits;
  int e;
  int vectors;
  bool operator==(const KernelShape& other) const {
    return family == other.family && count == other.count && k_digits == other.k_digits && e == other.e &&
           vectors == other.vectors;
  }
};

// The shape of a choice: every field from the choice, no bound read again.
KernelShape kernel_shape(const FormChoice& choice);
// For example "ifma 37 digits E 2 on 1 register".
std::string shape_name(const KernelShape& shape);

// One compiled shape and the maker of its form. The lane families' rows also name the kernel set
// their forms take (a LaneShape's Kernels, of the type kernels_type), so that the product tests
// check the very objects that ship rather than compiling kernels of their own.
struct KernelRow {
  KernelShape shape;
  std::unique_ptr<MontgomeryForm> (*make)(const FormChoice& choice, const SearchRange& range,
                                          const BasePowers& powers);
  const void* kernels = nullptr;
  const std::type_info* kernels_type = nullptr;
};
// Every compiled shape, built once; the build makes it from the shape list.
const std::vector<KernelRow>& kernel_table();
// The row of a shape, or null where the build left it out.
const KernelRow* find_kernels(const KernelShape& shape);
// The form of a choice is compiled: else a message naming the shape, for the run to refuse.
std::string kernels_missing(const FormChoice& choice);

// Limbs of the largest N = k_last*2^n + 1 of the range.
std::size_t modulus_limbs(const SearchRange& range);

// The whole table from (n, largest N, CPU features) to the form; the source map shows it.
FormChoice choose_form(const SearchRange& range, const CpuFeatures& cpu);
// The same with the transform (with IFMA the exact one, without it the floating-point one) from
// transform_from on (a test's overlay), not the CPU's bound.
FormChoice choose_form(const SearchRange& range, const CpuFeatures& cpu, uint32_t transform_from);

// The first n of the transform squaring on this CPU: the exact one with IFMA (NTT_IFMA_N_MIN), the
// floating-point one without (FFT_N_MIN).
uint32_t transform_n_min(const CpuFeatures& cpu);

// Few candidates: the most of a partly filled batch of the chosen form that cost less one at a
// time on the one-candidate form (one_candidate_form), 0 where a batch is cheap enough either
// way (the forms below 61 IFMA digits, whose batches take about a millisecond at most).
unsigned one_candidate_most(const FormChoice& choice, uint32_t n);
// The form for one candidate at a time beside the chosen one: the mpn form of its limbs.
FormChoice one_candidate_form(const FormChoice& choice);

// The form of choice for the run, taking its base powers (X < k_first*2^n + 1 fits its size).
// The choice's shape must be in the kernel table (kernels_missing is empty); else it throws
// std::logic_error with kernels_missing's message.
std::unique_ptr<MontgomeryForm> make_form(const FormChoice& choice, const SearchRange& range,
                                          const BasePowers& powers);

// Bytes of one thread's transform form at n (its squarer, its residues, and the mpn form beside it
// for few candidates, and the batch states of a checkpoint), 0 past the transform's largest n:
// 2.3 MiB at n = 10^5, 23.4 MiB at 10^6 and 252 MiB at 10^7.
uint64_t transform_form_memory_bytes(uint32_t n);

// Bytes of one thread's floating-point transform form at n (its squarer and plans, the mpn
// arithmetic beside it, the Gerbicz check's values and the residues), for the most limbs of a run
// at n, the values kept at a chain's last verified point and the thread's two batch states (five
// values and a block's two); 0 where the form cannot be chosen:
// 1.4 MiB at n = 10^5, 11.7 MiB at 10^6, 128 MiB at 10^7.
uint64_t fft_form_memory_bytes(uint32_t n);

// Limbs of a residue of the transform form at n (n/64 + 2): the size of its batch states, and the
// most of every form's (N < 2^(n+64)).
std::size_t transform_residue_limbs(uint32_t n);

// What the batch states of a choice's form hold (BatchStateLayout), its name empty for a form
// without them.
BatchStateLayout batch_state_layout(const FormChoice& choice, const SearchRange& range);

// A readable name of a choice, the prefix of the form's name().
std::string form_name(const FormChoice& choice);

}  // namespace dorvik
