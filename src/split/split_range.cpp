// dorvik-split k0 k1 n PARTS: the parts of a range, one "k0 k1 n" line each.
#include <cstdio>
#include <string>

#include "config.hpp"
#include "run.hpp"
#include "split.hpp"

namespace dorvik {

RangeSplit::RangeSplit(uint64_t k_first, uint64_t k_last, uint64_t parts) : k_first_(k_first), k_last_(k_last) {
  if (k_last < k_first || parts == 0) return;
  const uint64_t odd_values = odd_k_count({k_first, k_last, 0});
  // The last block may be partial; it is counted as a block, and it ends the last part.
  const uint64_t blocks = (odd_values - 1) / SIEVE_BITS + 1;
  count_ = blocks < parts ? blocks : parts;
  // blocks = q*count + r: count - r parts of q blocks, then r parts of q + 1. With the larger
  // parts last, the one that ends in the partial block holds between q and q + 1 blocks of
  // values, so every part is within one block of every other.
  q_ = blocks / count_;
  r_ = blocks % count_;
}

RangePart RangeSplit::part(uint64_t index) const {
  // The blocks before part index: q for each part before it, and one more for each of the larger
  // parts among them. At most the range's blocks, so the offset in values stays below 2^63 and
  // every k stays inside the range: nothing is stepped past k_last, even at k = 2^64 - 1.
  const auto blocks_before = [this](uint64_t i) { return i * q_ + (i > count_ - r_ ? i - (count_ - r_) : 0); };
  const uint64_t k = k_first_ + 2 * (blocks_before(index) * SIEVE_BITS);
  if (index + 1 == count_) return {k, k_last_};
  return {k, k_first_ + 2 * (blocks_before(index + 1) * SIEVE_BITS) - 2};
}

namespace {

// Reads argument i into value, or says on standard error what is wrong with it.
bool read_part_number(const char* const* argv, int i, uint64_t max, uint64_t& value) {
  static const char* const NAMES[] = {"", "k0", "k1", "n", "PARTS"};
  const NumberReading reading = read_number(argv[i], max);
  if (reading.fault == NumberFault::none) {
    value = reading.value;
    return true;
  }
  std::fprintf(stderr, "dorvik-split: %s %s %s\n", NAMES[i], quoted_argument(argv[i]).c_str(),
               describe_number_fault(reading.fault, max).c_str());
  return false;
}

}  // namespace

int run_split(int argc, const char* const* argv) {
  uint64_t k0 = 0, k1 = 0, n = 0, parts = 0;
  if (argc != 5) {
    std::fprintf(stderr, "usage: dorvik-split k0 k1 n PARTS\n"
                         "Prints PARTS lines \"k0 k1 n\" covering the odd k of [k0, k1], for dorvik.\n");
    return EXIT_USAGE;
  }
  if (!read_part_number(argv, 1, UINT64_MAX, k0) || !read_part_number(argv, 2, UINT64_MAX, k1) ||
      !read_part_number(argv, 3, UINT32_MAX, n) || !read_part_number(argv, 4, UINT64_MAX, parts)) {
    return EXIT_USAGE;
  }
  std::string problem;
  if (n < 2) {
    problem = "n = " + std::to_string(n) + " is below 2";
  } else if (parts == 0) {
    problem = "PARTS is 0; at least one part is needed";
  } else if (k0 > k1) {
    problem = "k0 = " + std::to_string(k0) + " is above k1 = " + std::to_string(k1);
  } else if (range_is_empty(odd_range(k0, k1, n))) {
    problem = "the range holds no odd k";
  } else if (!first_candidate_above_eleven(odd_range(k0, k1, n))) {
    problem = "k0,k1,n must satisfy 11 < k0*2^n+1";
  }
  if (!problem.empty()) {
    std::fprintf(stderr, "dorvik-split: %s\n", problem.c_str());
    return EXIT_USAGE;
  }
  const SearchRange range = odd_range(k0, k1, static_cast<uint32_t>(n));
  // Each line goes out as it is made: a PARTS of any size holds nothing but the part in hand.
  const RangeSplit split(range.k_first, range.k_last, parts);
  // A failed write ends the lines: with 2^45 parts to go, the rest would take days to fail too.
  for (uint64_t i = 0; i < split.count() && !std::ferror(stdout); ++i) {
    const RangePart part = split.part(i);
    std::printf("%llu %llu %llu\n", static_cast<unsigned long long>(part.k_first),
                static_cast<unsigned long long>(part.k_last), static_cast<unsigned long long>(n));
  }
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

}  // namespace dorvik
