// The phases of one run, in order: validation, set-up, header lines, search, summary.
#include <fcntl.h>

#include <cstdio>
#include <memory>
#include <new>

#include "config.hpp"
#include "divisibility.hpp"
#include "run.hpp"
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

int run_phases(const SearchRange& range, SievePass pass, Arithmetic arithmetic) {
  // A run whose integers cannot fit would only end in GMP's abort; say so and report failure.
  const uint64_t needed = candidate_test_memory_bytes(range.n, arithmetic);
  const uint64_t physical = physical_memory_bytes();
  if (!fits_in_memory(needed, physical)) {
    std::printf("Not enough memory for n = %u: the search needs about %llu MiB, this machine has %llu MiB.\n",
                range.n, static_cast<unsigned long long>(needed >> 20),
                static_cast<unsigned long long>(physical >> 20));
    return 1;
  }
  install_gmp_allocation_guard(range.n);

  // Run state lives until the process ends; the context is large, so it is kept off the stack.
  auto context = std::make_unique<CandidateContext>();
  prepare_candidate_test(range, *context);
  std::printf("Version %s, using GMP %s.\n", PROGRAM_VERSION, gmp_version);

  SievePrimeTable table;
  build_sieve_primes(range, table, arithmetic);
  std::printf("Searching k*2^%u+1, %llu <= k <= %llu.\n", range.n,
              static_cast<unsigned long long>(range.k_first),
              static_cast<unsigned long long>(range.k_last));
  report_progress(range.k_first, range.k_last, range.k_first);
  arm_progress_alarm();

  SearchCounters counters;
  if (!range_is_empty(range)) {
    auto bitmap = std::make_unique<SieveBitmap>();
    BlockSieve sieve(table, arithmetic);
    std::unique_ptr<FastCandidateTest> fast;
    if (arithmetic == Arithmetic::fast) fast = make_fast_candidate_test(range, *context);
    run_search(range, *context, fast.get(), sieve, *bitmap, counters, pass);
  }
  print_summary(range, counters);
  return 0;
}

}  // namespace

int run_program(int argc, const char* const* argv, SievePass pass, Arithmetic arithmetic) {
  keep_standard_streams_open();
  const ParsedArguments parsed = parse_arguments(argc, argv);
  if (parsed.check != ArgumentCheck::ok) {
    print_usage();
    if (parsed.check == ArgumentCheck::too_small) std::puts("k0,k1,n must satisfy 11 < k0*2^n+1.");
    return 0;
  }
  try {
    return run_phases(parsed.range, pass, arithmetic);
  } catch (const std::bad_alloc&) {
    // The prime table or the Montgomery buffers did not fit where the big integers did.
    std::printf("Out of memory for n = %u: could not allocate the run's tables.\n", parsed.range.n);
    std::fflush(stdout);
    return 1;
  }
}

}  // namespace dorvik
