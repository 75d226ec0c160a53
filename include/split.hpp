// Range splitting: disjoint parts of a range, each a whole number of sieve blocks but the last,
// for running many copies of dorvik at once.
#pragma once

#include <cstdint>

namespace dorvik {

struct RangePart {
  uint64_t k_first;  // odd
  uint64_t k_last;   // odd
};

// The odd k of [k_first, k_last] in parts pieces of whole blocks but the last, their block counts
// within one of each other; one piece per block when the range holds fewer blocks. Each part is
// worked out from its index alone, so any count of parts takes the same memory and time per part.
class RangeSplit {
 public:
  RangeSplit(uint64_t k_first, uint64_t k_last, uint64_t parts);
  uint64_t count() const { return count_; }
  RangePart part(uint64_t index) const;  // index < count()

 private:
  uint64_t k_first_ = 0;
  uint64_t k_last_ = 0;
  uint64_t count_ = 0;
  uint64_t q_ = 0;  // blocks of the smaller parts
  uint64_t r_ = 0;  // parts of q_ + 1 blocks, the last ones
};

// The whole command: prints one "k0 k1 n" line per part as it is made, or a message; returns the
// exit status.
int run_split(int argc, const char* const* argv);

}  // namespace dorvik
