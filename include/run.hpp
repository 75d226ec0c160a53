// Run control: the command line, the block-by-block search loop, the progress meter and the summary.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>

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

// The options of a run. A value-taking option adds one field here and one row to the table in
// command_line.cpp.
struct RunOptions {
  bool help = false;
  bool version = false;
};

enum class ArgumentCheck {
  ok,         // the range is valid (possibly empty)
  usage,      // a usage error: the usage text, and the error on standard error
  too_small,  // the same, with the line on 11 < k0*2^n+1 after the usage text
  help,       // print the help
  version,    // print the version line
};

struct ParsedArguments {
  ArgumentCheck check;
  SearchRange range;
  RunOptions options;
  std::string error;  // for usage and too_small: what is wrong, naming the argument
};

ParsedArguments parse_arguments(int argc, const char* const* argv);
void print_usage();
// The usage text, then one line per option.
void print_help();

// Whether the strike pass runs. Only the test entry point leaves it out; the factors must not change.
enum class SievePass { strike, skip };

// The whole program: validation, phases and search. Returns the process exit status.
int run_program(int argc, const char* const* argv, SievePass pass, Arithmetic arithmetic);

// Walks every odd k of a non-empty range block by block and counts the survivors and probable
// primes. Candidates go to fast when it is given, else to the GMP test on context.
void run_search(const SearchRange& range, CandidateContext& context, FastCandidateTest* fast,
                SievePrimeTable& table, SieveBitmap& bitmap, SearchCounters& counters, SievePass pass);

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
