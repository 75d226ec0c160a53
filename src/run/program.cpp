// The phases of one run, in order: validation, set-up, header lines, search, summary.
#include <cstdio>
#include <memory>

#include "config.hpp"
#include "divisibility.hpp"
#include "run.hpp"
#include "sieve.hpp"

namespace dorvik {

int run_program(int argc, const char* const* argv, SievePass pass, Arithmetic arithmetic) {
  const ParsedArguments parsed = parse_arguments(argc, argv);
  if (parsed.check != ArgumentCheck::ok) {
    print_usage();
    if (parsed.check == ArgumentCheck::too_small) std::puts("k0,k1,n must satisfy 11 < k0*2^n+1.");
    return 0;
  }
  const SearchRange& range = parsed.range;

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
  build_sieve_primes(range, table);
  std::printf("Searching k*2^%u+1, %llu <= k <= %llu.\n", range.n,
              static_cast<unsigned long long>(range.k_first),
              static_cast<unsigned long long>(range.k_last));
  report_progress(range.k_first, range.k_last, range.k_first);
  arm_progress_alarm();

  SearchCounters counters;
  if (!range_is_empty(range)) {
    auto bitmap = std::make_unique<SieveBitmap>();
    std::unique_ptr<FastCandidateTest> fast;
    if (arithmetic == Arithmetic::fast && !reference_is_faster(range)) fast = make_fast_candidate_test(range, *context);
    run_search(range, *context, fast.get(), table, *bitmap, counters, pass);
  }
  print_summary(range, counters);
  return 0;
}

}  // namespace dorvik
