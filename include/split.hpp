// Range splitting: disjoint parts of a range, each a whole number of sieve blocks but the last,
// for running many copies of dorvik at once.
#pragma once

#include <cstdint>
#include <vector>

namespace dorvik {

struct RangePart {
  uint64_t k_first;  // odd
  uint64_t k_last;   // odd
};

// Splits the odd k of [k_first, k_last] into parts pieces of whole blocks but the last, their
// block counts within one of each other; one piece per block when the range holds fewer blocks.
std::vector<RangePart> split_range(uint64_t k_first, uint64_t k_last, uint64_t parts);

// The whole command: prints one "k0 k1 n" line per part, or a message; returns the exit status.
int run_split(int argc, const char* const* argv);

}  // namespace dorvik
