// The phases of one run, in order: validation, set-up, header lines, search, summary.
#include <fcntl.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "arithmetic.hpp"
#include "config.hpp"
#include "deep_sieve.hpp"
#include "divisibility.hpp"
#include "run.hpp"
#include "search_request.hpp"
#include "self_test.hpp"
#include "sieve.hpp"

namespace dorvik {

namespace {

// A closed standard stream would hand its descriptor to the next file opened, and factors.txt
// would then receive the console's output. /dev/null takes each closed one's place.
void keep_standard_streams_open() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    // The lowest free descriptor is fd itself, since the lower ones are open by now.
    if (open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) return;
  }
}

// The block's bits, its bytes in KiB, and the table's primes 3 up to the largest, all fixed by
// config.hpp (the table tests hold the table to them).
void print_sieve_line() {
  std::printf("Sieve length %u bits (%u Kb), sieving with %u primes 3-%u.\n", SIEVE_BITS, SIEVE_BITS / 8 / 1024,
              SIEVE_PRIME_COUNT, SIEVE_PRIME_MAX);
}

void print_version_line() { std::printf("Version %s, using GMP %s.\n", PROGRAM_VERSION, gmp_version); }

// The part of the range below next_k: empty when nothing was searched.
SearchRange searched_part(const SearchRange& range, uint64_t next_k) {
  if (next_k == range.k_first) return {range.k_first, range.k_first - 1, range.n};
  return {range.k_first, next_k - 2, range.n};
}

// A time in nanoseconds as seconds: three digits, and whole seconds from 1000 s on.
std::string seconds_text(double ns) {
  char text[64];
  const double seconds = ns / 1e9;
  std::snprintf(text, sizeof text, seconds >= 999.5 ? "%.0f s" : "%.3g s", seconds);
  return text;
}

// The depth pick times whole batches of tests, which at large n take minutes to hours (an hour a
// batch on the transform at n = 10^6), while the stop signals are blocked. Its chains poll as the
// search's do: here a poll looks, every few milliseconds, for a stop signal waiting, and if one
// is, gives the pick up. The signal stays pending, so the search the run goes on to receives it
// at once and stops before its first block, as for a signal at any other moment of the set-up.
struct DepthPickStopped {};

class DepthPickStop final : public SearchRequestAnswer {
 public:
  void answer() override {
    const auto now = std::chrono::steady_clock::now();
    if (now - looked_ < std::chrono::milliseconds(10)) return;
    looked_ = now;
    if (stop_signal_pending()) throw DepthPickStopped{};
  }

 private:
  std::chrono::steady_clock::time_point looked_ = std::chrono::steady_clock::now();
};

uint64_t stoppable_depth_pick(const SearchRange& range, const BasePowers& powers, Algorithms algorithms,
                              const SievePrimeTable& table, uint64_t bits) {
  DepthPickStop stop;
  set_search_request_answer(&stop);
  search_requests.fetch_add(1);
  struct Restore {
    ~Restore() {
      search_requests.fetch_sub(1);
      set_search_request_answer(nullptr);
    }
  } restore;
  try {
    return pick_sieve_depth(range, powers, algorithms, table, bits);
  } catch (const DepthPickStopped&) {
    return 0;  // the search stops before its first block
  }
}

// The deep sieve's depth for the search from start.next_k on, decided before its threads start:
// the depth asked for, or for SIEVE_DEPTH_AUTO the one the run's own costs pick, timed here. The
// reference algorithms keep the table alone (0): they are the oracle of every depth; so does a
// run without the strike pass, whose every candidate is tested.
uint64_t decide_sieve_depth(const RunConfiguration& config, const BasePowers& powers, const SievePrimeTable& table,
                            const CheckpointState& start) {
  const SearchRange& range = config.range;
  const uint64_t asked = config.sieve_depth;
  if (config.algorithms == Algorithms::reference || !config.strike_pass) return 0;
#if defined(DORVIK_SANITIZED)
  // An instrumented build's own timings describe the instruments, not the program: its pick
  // would be of no use, and a pick far off its mark can cost minutes. It takes the depth asked
  // for, and the table alone otherwise.
  if (asked == SIEVE_DEPTH_AUTO) return 0;
#endif
  const uint64_t bits = odd_k_count(range) - (start.next_k - range.k_first) / 2;
  uint64_t depth = asked != SIEVE_DEPTH_AUTO ? asked : stoppable_depth_pick(range, powers, config.algorithms, table, bits);
  // A prime above the largest N divides none.
  if (range.n < 64 && (range.k_last >> (64 - range.n)) == 0 && (range.k_last << range.n) < depth) {
    depth = range.k_last << range.n;
  }
  // A depth asked for that costs far more than the tests it can save is sieved as asked, but the
  // user hears of it before the run spends hours there: once, on standard error.
  if (asked != SIEVE_DEPTH_AUTO && depth > SIEVE_PRIME_MAX && bits > 0) {
    const DepthWaste waste = depth_waste(test_ceiling_ns(range), bits, depth);
    if (waste.far_too_deep) {
      std::fprintf(stderr,
                   "dorvik: --sieve-depth %llu is far too deep for this range: sieving to it takes at least %s, "
                   "over %.0f times the tests it can save (at most %s); the run goes on\n",
                   static_cast<unsigned long long>(asked), seconds_text(waste.least_cost_ns).c_str(),
                   FAR_TOO_DEEP_FACTOR, seconds_text(waste.most_saved_ns).c_str());
    }
  }
  return depth;
}

// searched is set once the search phase begins (an empty range's included).
int run_phases(const RunConfiguration& config, bool& searched) {
  const SearchRange& range = config.range;
  // From here on a stop signal only asks the search to end: it is received where the search
  // waits, and a signal during the set-up stops the search before its first block.
  block_stop_signals();
  if (!config.checkpoint.empty() && names_results_file(config.checkpoint)) {
    std::fprintf(stderr, "dorvik: the checkpoint %s would be the results file %s: give it another name\n",
                 config.checkpoint.c_str(), RESULTS_FILE_NAME);
    return EXIT_USAGE;
  }
  // An empty range tests nothing, so it needs none of the candidate test's integers: it is never
  // refused for memory, and its base powers (of about n bits each) are not computed.
  const bool empty = range_is_empty(range);
  // A run whose integers cannot fit would only end in GMP's abort; say so and report failure.
  // The figure does not depend on the arithmetic, so both builds refuse the same runs; every
  // thread has integers of its own.
  const uint64_t threads = search_threads(config.threads);
  const uint64_t one = candidate_test_memory_bytes(range.n);
  const uint64_t needed = one > UINT64_MAX / threads ? UINT64_MAX : one * threads;
  const uint64_t physical = physical_memory_bytes();
  if (!empty && !fits_in_memory(needed, physical)) {
    std::printf("Not enough memory for n = %u: the search needs about %llu MiB, this machine has %llu MiB.\n",
                range.n, static_cast<unsigned long long>(needed >> 20),
                static_cast<unsigned long long>(physical >> 20));
    return EXIT_NO_RESOURCES;
  }
  // A checkpoint of this run says where to go on; one that is damaged or of another run is
  // refused before anything is searched, and left as it is.
  CheckpointState start{range.k_first, range.k_last, range.n, range.k_first, {}};
  if (!empty && !config.checkpoint.empty()) {
    std::string why;
    if (read_checkpoint(config.checkpoint, range, start, why,
                        batch_state_layouts(range, config.algorithms, config.transform_n_min)) == CheckpointRead::bad) {
      std::fprintf(stderr, "dorvik: cannot resume from the checkpoint %s: %s\n", config.checkpoint.c_str(),
                   why.c_str());
      return EXIT_USAGE;
    }
  }
  // A results file that could never take a line is refused as early, rather than met at the
  // first factor.
  std::string why;
  if (!empty && !results_file_can_be_opened(why)) {
    std::fprintf(stderr, "dorvik: cannot append to %s: %s\n", RESULTS_FILE_NAME, why.c_str());
    return EXIT_USAGE;
  }
  install_gmp_allocation_guard(range.n);
  // A build whose shape list leaves out the run's kernels cannot search it: said before anything is.
  if (!empty && config.algorithms == Algorithms::fast) {
    const std::string missing = kernels_missing(choose_form(range, detect_cpu_features()));
    if (!missing.empty()) {
      std::fprintf(stderr, "dorvik: %s\n", missing.c_str());
      return 1;
    }
  }

  // Run state lives until the process ends; the base powers are large, so they are kept off the stack.
  auto powers = std::make_unique<BasePowers>();
  if (!empty) prepare_base_powers(range, *powers);
  print_version_line();

  SievePrimeTable table;
  build_sieve_primes(range, table, config.algorithms);
  print_sieve_line();
  std::printf("Searching k*2^%u+1, %llu <= k <= %llu.\n", range.n,
              static_cast<unsigned long long>(range.k_first),
              static_cast<unsigned long long>(range.k_last));
  flush_console();
  report_progress(range.k_first, range.k_last, start.next_k);

  SearchOutcome outcome;
  searched = true;
  if (!empty) {
    outcome = run_search(config, decide_sieve_depth(config, *powers, table, start), *powers, table, start);
  }
  // Whatever else ends the run, a results line not saved in factors.txt gives its status.
  const int status_if_saved = [&] {
    if (outcome.thread_error != 0) return EXIT_NO_RESOURCES;
    if (outcome.stop_signal != 0) return 128 + outcome.stop_signal;
    return EXIT_OK;
  }();
  const int status = all_results_saved() ? status_if_saved : EXIT_RESULTS_NOT_SAVED;
  if (outcome.thread_error != 0) {
    std::fprintf(stderr, "dorvik: cannot start the search's threads (%u of %u started): %s\n",
                 outcome.threads_started, static_cast<unsigned>(threads), std::strerror(outcome.thread_error));
    return status;
  }
  if (outcome.stop_signal != 0) {
    std::printf("Stopped at k = %llu; the rest of the range is: dorvik %llu %llu %u\n",
                static_cast<unsigned long long>(outcome.next_k), static_cast<unsigned long long>(outcome.next_k),
                static_cast<unsigned long long>(config.k1), range.n);
    print_summary(searched_part(range, outcome.next_k), outcome.counters);
    return status;
  }
  print_summary(range, outcome.counters);
  return status;
}

int run_checked(int argc, const char* const* argv, Algorithms algorithms, const TestOverlay& overlay, bool& searched) {
  const ParsedArguments parsed = parse_arguments(argc, argv);
  switch (parsed.check) {
    case ArgumentCheck::ok: break;
    case ArgumentCheck::help: print_help(); return EXIT_OK;
    case ArgumentCheck::version: print_version_line(); return EXIT_OK;
    case ArgumentCheck::self_test: print_version_line(); return run_self_test();
    case ArgumentCheck::usage:
    case ArgumentCheck::too_small:
      print_usage();
      if (parsed.check == ArgumentCheck::too_small) std::puts("k0,k1,n must satisfy 11 < k0*2^n+1.");
      std::fprintf(stderr, "dorvik: %s\n", parsed.error.c_str());
      return EXIT_USAGE;
  }
  try {
    return run_phases(configure_run(parsed, algorithms, overlay), searched);
  } catch (const std::bad_alloc&) {
    // The prime table or the Montgomery buffers did not fit where the big integers did.
    std::printf("Out of memory for n = %u: could not allocate the run's tables.\n", parsed.range.n);
    return all_results_saved() ? EXIT_NO_RESOURCES : EXIT_RESULTS_NOT_SAVED;
  }
}

}  // namespace

RunConfiguration configure_run(const ParsedArguments& parsed, Algorithms algorithms, const TestOverlay& overlay) {
  RunConfiguration config;
  config.range = parsed.range;
  config.k1 = parsed.k1;
  config.threads = parsed.options.threads;
  config.checkpoint = parsed.options.checkpoint;
  config.sieve_depth = parsed.options.sieve_depth;
  config.algorithms = algorithms;
  config.strike_pass = !overlay.skip_strike_pass;
  if (overlay.chunk_size != 0) config.chunk_size = overlay.chunk_size;
  if (overlay.checkpoint_interval_ms != 0) config.checkpoint_interval_ms = overlay.checkpoint_interval_ms;
  config.transform_n_min = overlay.transform_n_min;
  return config;
}

int run_program(int argc, const char* const* argv, Algorithms algorithms, const TestOverlay& overlay) {
  keep_standard_streams_open();
  // A file size limit (RLIMIT_FSIZE) met by a write then fails it with EFBIG, which is handled as
  // any failed write, rather than ending the run in the middle of a line.
  signal(SIGXFSZ, SIG_IGN);
  bool searched = false;
  const int status = run_checked(argc, argv, algorithms, overlay, searched);
  // As for any command whose output is its work: output that could not all be written is a
  // failure, told once, even when everything else went well.
  if (!finish_console(searched) && status == EXIT_OK) return EXIT_CONSOLE_NOT_WRITTEN;
  return status;
}

}  // namespace dorvik
