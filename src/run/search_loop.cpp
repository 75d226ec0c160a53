// The block-by-block walk over the odd k of the range.
#include <algorithm>
#include <array>

#include "config.hpp"
#include "divisibility.hpp"
#include "run.hpp"
#include "sieve.hpp"

namespace dorvik {

void run_search(const SearchRange& range, CandidateContext& context, FastCandidateTest* fast,
                BlockSieve& sieve, SieveBitmap& bitmap, SearchCounters& counters, SievePass pass) {
  uint64_t k_block = range.k_first;
  // Counting the odd k still to visit, rather than comparing k with k_last, keeps the loop exact
  // for ranges that end near 2^64 - 1, where k + 2 and k + 2^19 wrap.
  uint64_t remaining = (range.k_last - range.k_first) / 2 + 1;
  // Survivors wait here until a batch is full; batches go in increasing k.
  std::array<uint64_t, MAX_CANDIDATE_BATCH> waiting{};
  unsigned held = 0;
  const unsigned batch = fast != nullptr ? std::min(fast->batch_size(), MAX_CANDIDATE_BATCH) : 1;
  const auto flush = [&] {
    counters.probable_primes += static_cast<uint64_t>(__builtin_popcount(fast->test_batch(waiting.data(), held)));
    held = 0;
  };
  for (;;) {
    if (pass == SievePass::strike) {
      sieve.sieve_next(bitmap);
    } else {
      std::fill(bitmap.words.begin(), bitmap.words.end(), ~0U);
    }
    const auto bits = static_cast<uint32_t>(std::min<uint64_t>(remaining, SIEVE_BITS));
    // Survivors word by word, lowest bit first, so candidates still go in increasing k; the last
    // block's bits beyond the range are masked off.
    for (uint32_t w = 0; w * 32 < bits; ++w) {
      uint32_t word = bitmap.words[w];
      if (bits - w * 32 < 32) word &= (1U << (bits - w * 32)) - 1;
      for (; word != 0; word &= word - 1) {
        const uint64_t k = k_block + 2 * uint64_t{w * 32 + static_cast<uint32_t>(__builtin_ctz(word))};
        ++counters.survivors;
        if (fast == nullptr) {
          if (test_candidate(context, k)) ++counters.probable_primes;
        } else {
          waiting[held++] = k;
          if (held == batch) flush();
        }
      }
    }
    k_block += 2 * uint64_t{bits};
    // A batch never spans a progress line, so the factors found before it are all printed.
    if (held != 0) flush();
    if (alarm_fired) {
      report_progress(range.k_first, range.k_last, k_block);
      arm_progress_alarm();
    }
    remaining -= bits;
    if (remaining == 0) break;
  }
}

}  // namespace dorvik
