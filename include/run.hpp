// Run control: the command line, the block-by-block search loop, the progress meter and the summary.
#pragma once

#include <cstdint>
#include <string>

#include "search_range.hpp"
#include "sieve.hpp"

namespace dorvik {

struct BasePowers;
enum class Arithmetic;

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

// What a build of the program fixes: whether the strike pass runs, the arithmetic, and (for tests
// only) the chunk size of the threads and the interval of the checkpoints.
struct ProgramSetup {
  SievePass pass = SievePass::strike;
  Arithmetic arithmetic;
  uint64_t chunk_size = 0;
  uint64_t checkpoint_interval_ms = 0;  // 0: a minute
};

// The whole program: validation, phases and search. Returns the process exit status.
int run_program(int argc, const char* const* argv, const ProgramSetup& setup);

// --sieve-depth left out: the run picks its depth itself.
constexpr uint64_t SIEVE_DEPTH_AUTO = UINT64_MAX;

// How a search is run: by how many threads, with or without a checkpoint file, how deep it sieves.
struct SearchControl {
  unsigned threads = 1;
  std::string checkpoint;  // empty: none
  // Deep primes up to this one remove table survivors (deep_sieve.hpp); at most TABLE_PRIME_MAX
  // is the table alone. dorvik-reference always sieves with the table alone.
  uint64_t sieve_depth = SIEVE_DEPTH_AUTO;
  // Odd k per chunk a thread takes; 0 chooses whole blocks from the range and the threads. Tests
  // set it to put chunk boundaries inside small ranges.
  uint64_t chunk_size = 0;
  // Milliseconds between checkpoints: a minute, shorter only in tests.
  uint64_t checkpoint_interval_ms = 60000;
};

// Where a search ended: its counters for every k below next_k, which is k_last + 2 when the
// whole range was searched; stop_signal is the signal that stopped it early, or 0.
struct SearchOutcome {
  SearchCounters counters;
  uint64_t next_k = 0;
  int stop_signal = 0;
};

// The state a checkpoint file keeps: the run, the lowest k not yet searched and the counters of
// every k below it.
struct CheckpointState {
  uint64_t k_first;
  uint64_t k_last;
  uint32_t n;
  uint64_t next_k;
  SearchCounters counters;
};

enum class CheckpointRead { missing, ok, bad };

// Writes state to path atomically (a temporary file, fsync, rename); false with why on failure.
bool write_checkpoint(const std::string& path, const CheckpointState& state, std::string& why);
// Reads path for range: missing, ok (state set), or bad with why (damaged, another format, or
// another run's numbers).
CheckpointRead read_checkpoint(const std::string& path, const SearchRange& range, CheckpointState& state,
                               std::string& why);

// The signals that stop a run: the search ends within about a second, its state saved.
// block_stop_signals() blocks them (and the search's wake-up signal) in the calling thread and
// every thread it starts later, so only the search's waiting loop receives them.
void block_stop_signals();

// Searches every odd k of a non-empty range from start.next_k on (k_first, or where a checkpoint
// left off, with its counters), block by block, with control.threads threads, each with its own
// sieve offsets, bitmap and tester; prints progress lines and keeps the checkpoint. The table's
// first offsets are shared read-only.
SearchOutcome run_search(const SearchRange& range, const SearchControl& control, const BasePowers& powers,
                         const SievePrimeTable& table, Arithmetic arithmetic, SievePass pass,
                         const CheckpointState& start);

// Progress meter.
struct ProgressState {
  uint64_t last_k;      // k of the previous sample; 0 means no sample yet
  double last_time_us;  // time of the previous sample, microseconds since the epoch
};
extern ProgressState progress_state;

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
