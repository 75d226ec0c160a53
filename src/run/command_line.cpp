// The command line of a run: the option table, the three numbers k0 k1 n and their checks, the
// usage text and the help.
#include <array>
#include <cstdio>
#include <string>

#include "config.hpp"
#include "option_table.hpp"
#include "run.hpp"

namespace dorvik {

namespace {

std::string take_flag(bool RunOptions::*field, RunOptions& options) {
  options.*field = true;
  return "";
}

// More threads than this would each get too small a share of a block's chunks to pay for itself.
constexpr uint64_t MAX_THREADS = 1024;

std::string take_threads(RunOptions& options, const char* value) {
  const NumberReading reading = read_number(value, MAX_THREADS);
  if (reading.fault != NumberFault::none) return describe_number_fault(reading.fault, MAX_THREADS);
  options.threads = static_cast<unsigned>(reading.value);
  return "";
}

std::string take_checkpoint(RunOptions& options, const char* value) {
  if (*value == '\0') return "is empty; expected a file name";
  options.checkpoint = value;
  return "";
}

// P of --sieve-depth: whole decimal digits only (a leading 0 would read as octal among the
// range's numbers), 0 or SIEVE_PRIME_MAX for the table alone, at most SIEVE_DEPTH_MAX.
std::string take_sieve_depth(RunOptions& options, const char* value) {
  const std::string text = value;
  // The run's own pick, as with the option left out.
  if (text == "auto") {
    options.sieve_depth = SIEVE_DEPTH_AUTO;
    return "";
  }
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || (text[0] == '0' && text.size() > 1)) {
    return "is not a whole decimal number or auto";
  }
  uint64_t depth = 0;
  for (const char digit : text) {
    depth = depth * 10 + static_cast<uint64_t>(digit - '0');
    // Checked at every digit, so the value never wraps.
    if (depth > SIEVE_DEPTH_MAX) return "is above " + std::to_string(SIEVE_DEPTH_MAX) + " (2^50), the deepest supported";
  }
  if (depth != 0 && depth < SIEVE_PRIME_MAX) {
    return "is below " + std::to_string(SIEVE_PRIME_MAX) + ", the table's largest prime, and not 0";
  }
  options.sieve_depth = depth;
  return "";
}

// Every option of dorvik, one row each; the help prints them in this order.
const std::array<OptionRow<RunOptions>, 6> OPTION_ROWS = {{
    {'t', "threads", "N", "search with N threads, 0 for one per core (default 1)", take_threads},
    {'\0', "checkpoint", "FILE", "keep the search's state in FILE, and resume from it", take_checkpoint},
    {'\0', "sieve-depth", "P", "sieve with the primes up to P, 0 for the table alone (default: auto, the run's own pick)",
     take_sieve_depth},
    {'h', "help", nullptr, "print this help and exit",
     [](RunOptions& options, const char*) { return take_flag(&RunOptions::help, options); }},
    {'\0', "version", nullptr, "print the version line and exit",
     [](RunOptions& options, const char*) { return take_flag(&RunOptions::version, options); }},
    {'\0', "self-test", nullptr, "check this CPU's arithmetic against GMP, print one line a check, and exit",
     [](RunOptions& options, const char*) { return take_flag(&RunOptions::self_test, options); }},
}};

constexpr const char* const NUMBER_NAMES[3] = {"k0", "k1", "n"};

}  // namespace

void print_usage() {
  std::puts("Usage: dorvik k0 k1 n");
  std::puts("Searches for k*2^n+1, k0<=k<=k1, dividing a^2^m+b^2^m, 1<=b<a<=12, m<n.");
  std::printf("Any found factors will be appended to `%s'.\n", RESULTS_FILE_NAME);
}

void print_help() {
  print_usage();
  std::fputs(option_help_lines(OPTION_ROWS).c_str(), stdout);
}

ParsedArguments parse_arguments(int argc, const char* const* argv) {
  ParsedArguments parsed{ArgumentCheck::usage, {0, 0, 0}, {}, 0, ""};
  const OptionScan scan = scan_options(OPTION_ROWS, argc, argv, parsed.options);
  if (!scan.error.empty()) {
    parsed.error = scan.error;
    return parsed;
  }
  // Help and version answer whatever follows them.
  if (parsed.options.help || parsed.options.version) {
    parsed.check = parsed.options.help ? ArgumentCheck::help : ArgumentCheck::version;
    return parsed;
  }

  const int count = argc - scan.operands;
  const char* const* numbers = argv + scan.operands;
  // The self-test searches nothing: numbers beside it are a slip, not a range to ignore.
  if (parsed.options.self_test) {
    if (count != 0) {
      parsed.error = "--self-test takes no numbers, got " + std::to_string(count);
      return parsed;
    }
    parsed.check = ArgumentCheck::self_test;
    return parsed;
  }
  if (count != 3) {
    parsed.error = "expected three numbers k0 k1 n, got " + std::to_string(count);
    // An option after the numbers is a likely slip; name it.
    for (int i = 1; i < count; ++i) {
      if (numbers[i][0] == '-' && numbers[i][1] != '\0' && !(numbers[i][1] >= '0' && numbers[i][1] <= '9')) {
        parsed.error += " (" + quoted_argument(numbers[i]) + " is an option, and options come before the numbers)";
        break;
      }
    }
    return parsed;
  }
  uint64_t values[3] = {};
  for (int i = 0; i < 3; ++i) {
    const uint64_t max = i < 2 ? UINT64_MAX : UINT32_MAX;
    const NumberReading reading = read_number(numbers[i], max);
    if (reading.fault != NumberFault::none) {
      parsed.error = std::string(NUMBER_NAMES[i]) + " " + quoted_argument(numbers[i]) + " " +
                     describe_number_fault(reading.fault, max);
      return parsed;
    }
    values[i] = reading.value;
  }
  const uint64_t k0 = values[0];
  const uint64_t k1 = values[1];
  const auto n = static_cast<uint32_t>(values[2]);
  if (k0 > k1) {
    parsed.error = "k0 = " + std::to_string(k0) + " is above k1 = " + std::to_string(k1);
    return parsed;
  }
  if (n <= 1) {
    parsed.error = "n = " + std::to_string(n) + " is below 2";
    return parsed;
  }

  parsed.k1 = k1;
  SearchRange& range = parsed.range;
  range = odd_range(k0, k1, n);
  if (!first_candidate_above_eleven(range)) {
    parsed.check = ArgumentCheck::too_small;
    parsed.error = "the first candidate " + std::to_string(range.k_first) + "*2^" + std::to_string(n) +
                   "+1 = " + std::to_string((range.k_first << n) + 1) + " is not above 11";
    return parsed;
  }
  parsed.check = ArgumentCheck::ok;
  return parsed;
}

}  // namespace dorvik
