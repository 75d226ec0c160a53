// Reading and validating the three arguments into the search range.
#include <cstdio>

#include "config.hpp"
#include "run.hpp"

namespace dorvik {

namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

}  // namespace

uint64_t convert_argument(const char* text, uint64_t max) {
  while (is_space(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  // Base 0 knows 0x and a leading 0, nothing else: "0b101" is the number 0 followed by junk.
  unsigned base = 10;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && digit_value(text[2]) < 16) {
    base = 16;
    text += 2;
  } else if (text[0] == '0') {
    base = 8;
  }
  uint64_t magnitude = 0;
  bool too_large = false;
  for (int d = digit_value(*text); d < static_cast<int>(base); d = digit_value(*++text)) {
    if (magnitude > (max - static_cast<uint64_t>(d)) / base) too_large = true;
    magnitude = magnitude * base + static_cast<uint64_t>(d);
  }
  if (too_large) return max;
  // max + 1 is a power of two, so masking with max reduces modulo it.
  return negative ? (0 - magnitude) & max : magnitude;
}

void print_usage() {
  std::puts("Usage: dorvik k0 k1 n");
  std::puts("Searches for k*2^n+1, k0<=k<=k1, dividing a^2^m+b^2^m, 1<=b<a<=12, m<n.");
  std::printf("Any found factors will be appended to `%s'.\n", RESULTS_FILE_NAME);
}

ParsedArguments parse_arguments(int argc, const char* const* argv) {
  ParsedArguments parsed{ArgumentCheck::usage, {0, 0, 0}};
  if (argc <= 3) return parsed;
  const uint64_t k0 = convert_argument(argv[1], UINT64_MAX);
  const uint64_t k1 = convert_argument(argv[2], UINT64_MAX);
  const auto n = static_cast<uint32_t>(convert_argument(argv[3], UINT32_MAX));
  if (k0 > k1 || n <= 1) return parsed;

  SearchRange& range = parsed.range;
  range.n = n;
  range.k_first = k0 | 1U;
  // k1 = 0 has no odd value below it: k_last = 0 < k_first marks the range empty.
  range.k_last = (k1 == 0 || (k1 & 1U) != 0) ? k1 : k1 - 1;
  // k_first*2^n <= 10 only for k_first = 1 and n <= 3; the product is formed only there.
  if (n <= 3 && range.k_first <= 10 && (range.k_first << n) <= 10) {
    parsed.check = ArgumentCheck::too_small;
    return parsed;
  }
  parsed.check = ArgumentCheck::ok;
  return parsed;
}

}  // namespace dorvik
