// dorvik-split k0 k1 n PARTS: the parts of a range, one "k0 k1 n" line each.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>

#include "config.hpp"
#include "split.hpp"

namespace dorvik {

bool read_split_number(const char* text, uint64_t max, uint64_t& value) {
  const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* digits = hex ? text + 2 : text;
  const auto first = static_cast<unsigned char>(digits[0]);
  // A digit must come first: no space, sign or empty text, which strtoull would let through.
  if (hex ? std::isxdigit(first) == 0 : std::isdigit(first) == 0) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long parsed = std::strtoull(digits, &end, hex ? 16 : 10);
  if (errno != 0 || *end != '\0' || parsed > max) return false;
  value = parsed;
  return true;
}

std::vector<RangePart> split_range(uint64_t k_first, uint64_t k_last, uint64_t parts) {
  std::vector<RangePart> pieces;
  if (k_last < k_first || parts == 0) return pieces;
  const uint64_t odd_values = (k_last - k_first) / 2 + 1;
  const uint64_t blocks = (odd_values - 1) / SIEVE_BITS + 1;
  const uint64_t blocks_per_part = (blocks - 1) / parts + 1;
  // A part of b blocks spans 2^18 b odd values; counting values left keeps the walk exact up to
  // k = 2^64 - 1.
  const uint64_t values_per_part = blocks_per_part * SIEVE_BITS;
  uint64_t left = odd_values;
  for (uint64_t k = k_first; left != 0;) {
    const uint64_t take = left < values_per_part ? left : values_per_part;
    pieces.push_back({k, k + 2 * (take - 1)});
    left -= take;
    if (left != 0) k += 2 * take;
  }
  return pieces;
}

int run_split(int argc, const char* const* argv) {
  uint64_t k0 = 0, k1 = 0, n = 0, parts = 0;
  if (argc != 5) {
    std::fprintf(stderr, "usage: dorvik-split k0 k1 n PARTS\n"
                         "Prints PARTS lines \"k0 k1 n\" covering the odd k of [k0, k1], for dorvik.\n");
    return 2;
  }
  const char* problem = nullptr;
  if (!read_split_number(argv[1], UINT64_MAX, k0)) {
    problem = "k0 must be a number from 0 to 18446744073709551615";
  } else if (!read_split_number(argv[2], UINT64_MAX, k1)) {
    problem = "k1 must be a number from 0 to 18446744073709551615";
  } else if (!read_split_number(argv[3], UINT32_MAX, n) || n < 2) {
    problem = "n must be a number from 2 to 4294967295";
  } else if (!read_split_number(argv[4], UINT64_MAX, parts) || parts == 0) {
    problem = "PARTS must be a positive number";
  } else if (k0 > k1) {
    problem = "k0 must not exceed k1";
  } else if ((k0 | 1U) > (k1 == 0 ? 0 : (k1 | 1U) == k1 ? k1 : k1 - 1)) {
    problem = "the range holds no odd k";
  } else if ((k0 | 1U) == 1 && n <= 3) {
    problem = "k0,k1,n must satisfy 11 < k0*2^n+1";
  }
  if (problem != nullptr) {
    std::fprintf(stderr, "dorvik-split: %s.\n", problem);
    return 2;
  }
  const uint64_t k_last = (k1 & 1U) != 0 ? k1 : k1 - 1;
  for (const RangePart& part : split_range(k0 | 1U, k_last, parts)) {
    std::printf("%llu %llu %llu\n", static_cast<unsigned long long>(part.k_first),
                static_cast<unsigned long long>(part.k_last), static_cast<unsigned long long>(n));
  }
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

}  // namespace dorvik
