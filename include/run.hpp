// Run control: the command line, the block-by-block search loop, the progress meter and the summary.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "search_range.hpp"
#include "search_request.hpp"
#include "sieve.hpp"

namespace dorvik {

struct BasePowers;
enum class Algorithms;

struct SearchCounters {
  uint64_t survivors = 0;        // in-range candidates standing after the sieve
  uint64_t probable_primes = 0;  // those that passed the base-2 test
};

// What is wrong with the text of a number argument.
enum class NumberFault {
  none,
  empty,         // nothing but white space
  not_a_number,  // anything but whole digits of one base: "1e12", "7.0", "5abc", "08", "0x", "0b101"
  negative,      // a minus sign in front of a number
  too_large,     // above the largest value allowed
};

struct NumberReading {
  uint64_t value;  // 0 unless fault is none
  NumberFault fault;
};

// A whole unsigned number: optional C-locale white space and an optional '+', then decimal, 0x
// or 0X hexadecimal, or 0-prefixed octal digits to the end of the text, at most max.
NumberReading read_number(const char* text, uint64_t max);
// Words that follow a quoted argument in a message: "is above 4294967295".
std::string describe_number_fault(NumberFault fault, uint64_t max);
// The argument in single quotes, control and non-ASCII bytes as \xNN: a message stays one line.
std::string quoted_argument(const char* text);

// --sieve-depth left out or auto: the run picks its depth itself.
constexpr uint64_t SIEVE_DEPTH_AUTO = UINT64_MAX;

// The options of a run. A value-taking option adds one field here and one row to the table in
// command_line.cpp.
struct RunOptions {
  bool help = false;
  bool version = false;
  bool self_test = false;  // --self-test: check this CPU's arithmetic against GMP and exit
  unsigned threads = 1;    // -t, --threads N: 0 for one per core
  std::string checkpoint;  // --checkpoint FILE; empty: none
  uint64_t sieve_depth = SIEVE_DEPTH_AUTO;  // --sieve-depth P: 0 or SIEVE_PRIME_MAX to SIEVE_DEPTH_MAX, or auto
};

enum class ArgumentCheck {
  ok,         // the range is valid (possibly empty)
  usage,      // a usage error: the usage text, and the error on standard error
  too_small,  // the same, with the line on 11 < k0*2^n+1 after the usage text
  help,       // print the help
  version,    // print the version line
  self_test,  // run the self-test
};

struct ParsedArguments {
  ArgumentCheck check;
  SearchRange range;
  RunOptions options;
  uint64_t k1;        // the upper bound as given, before it is rounded to odd
  std::string error;  // for usage and too_small: what is wrong, naming the argument
};

ParsedArguments parse_arguments(int argc, const char* const* argv);
void print_usage();
// The usage text, then one line per option.
void print_help();

// What only the test entry points change in a run: the strike pass left out (every candidate
// then reaches the candidate test, and the factors must not change), the threads' chunk size
// (to put chunk boundaries inside small ranges), the interval of the checkpoints (so that a
// kill finds one) and the first n of the transform squaring (so that whole runs through it stay
// short). The program itself never sets them.
struct TestOverlay {
  bool skip_strike_pass = false;
  uint64_t chunk_size = 0;              // 0: leave the run's own
  uint64_t checkpoint_interval_ms = 0;  // 0: leave the run's own
  uint32_t transform_n_min = 0;         // 0: the CPU's; else the transform squaring from this n on
};

// One run, as the command line, the build and a test's overlay make it: what is searched, by how
// many threads, with or without a checkpoint file, how deep it sieves, by which algorithms.
struct RunConfiguration {
  SearchRange range{0, 0, 0};
  uint64_t k1 = 0;  // the upper bound as given, for the line that names the rest of a stopped range
  unsigned threads = 1;
  std::string checkpoint;  // empty: none
  // Deep primes up to this one remove table survivors (deep_sieve.hpp); at most SIEVE_PRIME_MAX
  // is the table alone. dorvik-reference always sieves with the table alone.
  uint64_t sieve_depth = SIEVE_DEPTH_AUTO;  // the run's own pick
  Algorithms algorithms{};  // the build's: fast, or reference for dorvik-reference
  bool strike_pass = true;
  // Odd k per chunk a thread takes; 0 chooses whole blocks from the range and the threads.
  uint64_t chunk_size = 0;
  // Milliseconds between checkpoints: a minute, shorter only in tests.
  uint64_t checkpoint_interval_ms = 60000;
  // The first n of the transform squaring: 0, the CPU's bound; lower only in tests, so that whole
  // runs through it stay short.
  uint32_t transform_n_min = 0;
};

// The configuration of a run whose command line was read as parsed (check ok), built by a
// program with algorithms, changed by a test's overlay.
RunConfiguration configure_run(const ParsedArguments& parsed, Algorithms algorithms, const TestOverlay& overlay = {});

// The whole program: validation, phases and search. Returns the process exit status.
int run_program(int argc, const char* const* argv, Algorithms algorithms, const TestOverlay& overlay = {});

// Where a search ended: its counters for every k below next_k, which is k_last + 2 when the
// whole range was searched; stop_signal is the signal that stopped it early, or 0. thread_error
// is the errno value of a thread that could not be started (the search then stopped at once,
// threads_started of its threads started), or 0.
struct SearchOutcome {
  SearchCounters counters;
  uint64_t next_k = 0;
  int stop_signal = 0;
  int thread_error = 0;
  unsigned threads_started = 0;
};

// The threads a search runs: threads, or one per core the process may run on for 0.
unsigned search_threads(unsigned threads);

// The state a checkpoint file keeps: the run, the lowest k not yet searched and the counters of
// every k below it.
// A checkpoint of this version also keeps, when the lowest k not yet searched is the first of a
// batch of the transform or mpn form (the one-candidate form's too) stopped between two
// squarings, that batch's state, with the name of the arithmetic it belongs to: a resume goes on
// from there instead of from the batch's start.
struct CheckpointState {
  CheckpointState() = default;
  CheckpointState(uint64_t first, uint64_t last, uint32_t run_n, uint64_t next, SearchCounters counted)
      : k_first(first), k_last(last), n(run_n), next_k(next), counters(counted) {}
  uint64_t k_first = 0;
  uint64_t k_last = 0;
  uint32_t n = 0;
  uint64_t next_k = 0;
  SearchCounters counters;
  bool has_batch = false;
  std::string form;  // with has_batch: the batch's arithmetic (its layout's name)
  BatchState batch;  // with has_batch: batch.k[0] == next_k
};

enum class CheckpointRead { missing, ok, bad };

// Writes state to path atomically (a temporary file, fsync, rename); false with why on failure.
bool write_checkpoint(const std::string& path, const CheckpointState& state, std::string& why);
// Whether path names the results file: the same directory entry (by any spelling of its
// directory) or, where both exist, the same file. A run keeping its checkpoint there would
// replace the results with the checkpoint, and remove it when the run ends.
bool names_results_file(const std::string& path);
// Reads path for range: missing, ok (state set), or bad with why (damaged, another format, or
// another run's numbers).
// A batch state is taken only where the arithmetic it names is one of layouts (the run's,
// batch_state_layouts), whose counts it has, and its residues are below their moduli; batch.form
// is then that layout's index. Checkpoints of the previous formats (version 1 without a batch,
// version 2 with the transform's) are still read.
CheckpointRead read_checkpoint(const std::string& path, const SearchRange& range, CheckpointState& state,
                               std::string& why, const std::vector<BatchStateLayout>& layouts = {});

// The signals that stop a run (SIGINT, SIGTERM, SIGHUP, each unless the program was started with
// it ignored): the search ends within about a second, its state saved. block_stop_signals()
// blocks them (and the search's wake-up signal) in the calling thread and every thread it starts
// later, so only the search's waiting loop receives them.
void block_stop_signals();
// Whether one of those stop signals has come and waits, blocked, to be received (by the search's
// waiting loop, which stops the search at once); it stays waiting.
bool stop_signal_pending();

// Searches every odd k of a non-empty range from start.next_k on (k_first, or where a checkpoint
// left off, with its counters), block by block, with config.threads threads, each with its own
// sieve offsets, bitmap and tester, and the deep sieve to sieve_depth, which the run's set-up
// decided (at most SIEVE_PRIME_MAX: the table alone); prints progress lines and keeps the checkpoint. The
// table's first offsets are shared read-only.
SearchOutcome run_search(const RunConfiguration& config, uint64_t sieve_depth, const BasePowers& powers,
                         const SievePrimeTable& table, const CheckpointState& start);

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
