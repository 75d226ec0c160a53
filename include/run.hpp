// Run control: the command line, the block-by-block search loop, the progress meter and the summary.
#pragma once

#include <csignal>
#include <cstdint>

#include "sieve.hpp"

namespace dorvik {

struct CandidateContext;
class FastCandidateTest;
enum class Arithmetic;

// The validated run parameters. An empty range has k_last < k_first (k1 = 0 gives k_last = 0).
struct SearchRange {
  uint64_t k_first;
  uint64_t k_last;
  uint32_t n;
};

inline bool range_is_empty(const SearchRange& range) { return range.k_last < range.k_first; }

struct SearchCounters {
  uint64_t survivors = 0;        // in-range candidates standing after the sieve
  uint64_t probable_primes = 0;  // those that passed the base-2 test
};

// Base-0 conversion as strtoull/strtoul do it, with max the type's largest value: leading white
// space, a sign, then decimal, 0x hexadecimal or 0 octal digits. A magnitude above max gives max
// whatever the sign; otherwise a minus sign negates modulo max + 1. Text without digits gives 0.
uint64_t convert_argument(const char* text, uint64_t max);

enum class ArgumentCheck {
  ok,         // the range is valid (possibly empty)
  usage,      // print the usage text
  too_small,  // the usage text and the line on 11 < k0*2^n+1
};

struct ParsedArguments {
  ArgumentCheck check;
  SearchRange range;
};

ParsedArguments parse_arguments(int argc, const char* const* argv);
void print_usage();

// Whether the strike pass runs. Only the test entry point leaves it out; the factors must not change.
enum class SievePass { strike, skip };

// The whole program: validation, phases and search. Returns the process exit status.
int run_program(int argc, const char* const* argv, SievePass pass, Arithmetic arithmetic);

// Walks every odd k of a non-empty range block by block and counts the survivors and probable
// primes. Candidates go to fast when it is given, else to the GMP test on context.
void run_search(const SearchRange& range, CandidateContext& context, FastCandidateTest* fast,
                BlockSieve& sieve, SieveBitmap& bitmap, SearchCounters& counters, SievePass pass);

// Progress meter.
struct ProgressState {
  uint64_t last_k;      // k of the previous sample; 0 means no sample yet
  double last_time_us;  // time of the previous sample, microseconds since the epoch
};
extern ProgressState progress_state;
extern volatile std::sig_atomic_t alarm_fired;

void on_alarm(int sig);
void arm_progress_alarm();
void report_progress(uint64_t k_start, uint64_t k_end, uint64_t k_now);
// The sample itself, with the time given: what report_progress prints for time t (microseconds).
void report_progress_at(uint64_t k_start, uint64_t k_end, uint64_t k_now, double t);

void print_summary(const SearchRange& range, const SearchCounters& counters);

// Memory guard: whether the candidate test's integers for n fit in physical_bytes.
bool fits_in_memory(uint64_t needed_bytes, uint64_t physical_bytes);
uint64_t physical_memory_bytes();
// Routes GMP's allocations through checks that end the run with a message naming n on failure.
void install_gmp_allocation_guard(uint32_t n);

}  // namespace dorvik
