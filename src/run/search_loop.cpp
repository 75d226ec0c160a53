// The block-by-block walk over the odd k of the range.
#include <algorithm>

#include "config.hpp"
#include "divisibility.hpp"
#include "run.hpp"
#include "sieve.hpp"

namespace dorvik {

void run_search(const SearchRange& range, CandidateTester& tester, SievePrimeTable& table, SieveBitmap& bitmap,
                SearchCounters& counters, SievePass pass) {
  uint64_t k = range.k_first;
  // Counting the odd k still to visit, rather than comparing k with k_last, keeps the loop exact
  // for ranges that end near 2^64 - 1, where k + 2 and k + 2^19 wrap.
  uint64_t remaining = (range.k_last - range.k_first) / 2 + 1;
  for (;;) {
    if (pass == SievePass::strike) {
      sieve_block(table, bitmap);
    } else {
      std::fill(bitmap.words.begin(), bitmap.words.end(), ~0U);
    }
    const auto bits = static_cast<uint32_t>(std::min<uint64_t>(remaining, SIEVE_BITS));
    for (uint32_t j = 0; j < bits; ++j) {
      if (bit_is_set(bitmap, j)) {
        ++counters.survivors;
        tester.test(k);
      }
      k += 2;
    }
    // A batch never spans a progress line, so the factors found before it are all printed.
    tester.flush();
    if (alarm_fired) {
      report_progress(range.k_first, range.k_last, k);
      arm_progress_alarm();
    }
    remaining -= bits;
    if (remaining == 0) break;
  }
  counters.probable_primes = tester.probable_primes();
}

}  // namespace dorvik
