// Range splitting: disjoint parts of a range, each a whole number of sieve blocks but the last,
// for running many copies of dorvik at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dorvik {

struct RangePart {
  uint64_t k_first;  // odd
  uint64_t k_last;   // odd
};

// Strict reading of one unsigned number, decimal or 0x hexadecimal, with nothing else around
// it. False on anything else, a sign included, or a value above max.
bool read_split_number(const char* text, uint64_t max, uint64_t& value);

// Splits the odd k of [k_first, k_last] into at most parts pieces of whole blocks (the last
// may be shorter). Fewer pieces when the range holds fewer blocks than parts.
std::vector<RangePart> split_range(uint64_t k_first, uint64_t k_last, uint64_t parts);

// The whole command: prints one "k0 k1 n" line per part, or a message; returns the exit status.
int run_split(int argc, const char* const* argv);

}  // namespace dorvik
