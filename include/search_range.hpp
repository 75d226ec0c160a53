// The validated run parameters, shared by every subsystem.
#pragma once

#include <cstdint>

namespace dorvik {

// k_first and k_last are odd; an empty range has k_last < k_first (k1 = 0 gives k_last = 0).
struct SearchRange {
  uint64_t k_first;
  uint64_t k_last;
  uint32_t n;
};

inline bool range_is_empty(const SearchRange& range) { return range.k_last < range.k_first; }

// The odd k of [k0, k1], as dorvik, dorvik-split and the benchmark tools read their operands: k0
// rounded up to odd, k1 down. k1 = 0 has no odd value below it and gives k_last = 0 < k_first.
inline SearchRange odd_range(uint64_t k0, uint64_t k1, uint32_t n) {
  return {k0 | 1U, (k1 == 0 || (k1 & 1U) != 0) ? k1 : k1 - 1, n};
}

// The odd k of the range, 0 for an empty one; exact up to [1, 2^64 - 1], which holds 2^63.
inline uint64_t odd_k_count(const SearchRange& range) {
  return range_is_empty(range) ? 0 : (range.k_last - range.k_first) / 2 + 1;
}

// Whether the first candidate k_first*2^n + 1 is above 11, which every run and every split asks
// of its operands. k_first*2^n <= 10 needs k_first <= 10 and n <= 3, and the product is formed
// only there, where it cannot overflow.
inline bool first_candidate_above_eleven(const SearchRange& range) {
  return range.n > 3 || range.k_first > 10 || (range.k_first << range.n) > 10;
}

// Bits of the largest k of the range: every N of the run is below 2^(n + k_bits).
inline unsigned k_bits(const SearchRange& range) {
  return 64 - static_cast<unsigned>(__builtin_clzll(range.k_last | 1U));
}

}  // namespace dorvik
