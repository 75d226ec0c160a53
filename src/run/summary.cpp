// The four closing statistics lines of a run.
#include <cstdio>

#include "run.hpp"

namespace dorvik {

namespace {

double percent_of(uint64_t count, uint64_t total) {
  // An empty range has no candidates: every share reads 0.00 rather than nan.
  return total == 0 ? 0.0 : static_cast<double>(count) * 100.0 / static_cast<double>(total);
}

}  // namespace

void print_summary(const SearchRange& range, const SearchCounters& counters) {
  const uint64_t total = odd_k_count(range);
  const uint64_t sieved = total - counters.survivors;
  const uint64_t composite = counters.survivors - counters.probable_primes;
  const uint64_t tested = counters.probable_primes;
  std::putchar('\n');
  std::printf("100.00%% total candidates (%llu).\n", static_cast<unsigned long long>(total));
  std::printf("%6.2f%% removed by sieve (%llu).\n", percent_of(sieved, total),
              static_cast<unsigned long long>(sieved));
  std::printf("%6.2f%% removed by PRP test (%llu).\n", percent_of(composite, total),
              static_cast<unsigned long long>(composite));
  std::printf("%6.2f%% tested (%llu).\n", percent_of(tested, total), static_cast<unsigned long long>(tested));
}

}  // namespace dorvik
