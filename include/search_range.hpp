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

// Bits of the largest k of the range: every N of the run is below 2^(n + k_bits).
inline unsigned k_bits(const SearchRange& range) {
  return 64 - static_cast<unsigned>(__builtin_clzll(range.k_last | 1U));
}

}  // namespace dorvik
