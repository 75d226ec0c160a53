// libFuzzer target: the argument handling against an independent model built on the C library's
// strtoull. The input is up to four NUL-separated arguments.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "run.hpp"

namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Base 0 through strtoull, with the sign and the overflow rule applied here: a magnitude above
// max gives max whatever the sign, else a minus sign negates modulo max + 1.
uint64_t model_convert(const char* text, uint64_t max) {
  while (is_space(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  if (*text < '0' || *text > '9') return 0;
  // Newer C libraries read a 0b prefix in base 0; base 0 here is 0x, 0 and decimal only.
  if (text[0] == '0' && (text[1] == 'b' || text[1] == 'B')) return 0;
  errno = 0;
  const unsigned long long magnitude = std::strtoull(text, nullptr, 0);
  if (errno == ERANGE || magnitude > max) return max;
  return negative ? (0 - static_cast<uint64_t>(magnitude)) & max : magnitude;
}

[[noreturn]] void mismatch(const char* what, const std::vector<std::string>& args) {
  std::fprintf(stderr, "mismatch in %s for arguments:", what);
  for (const std::string& arg : args) std::fprintf(stderr, " \"%s\"", arg.c_str());
  std::fprintf(stderr, "\n");
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size && args.size() <= 4; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(data[i]);
    }
  }
  std::vector<const char*> argv = {"dorvik"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  const int argc = static_cast<int>(argv.size());

  for (const std::string& arg : args) {
    if (dorvik::convert_argument(arg.c_str(), UINT64_MAX) != model_convert(arg.c_str(), UINT64_MAX)) {
      mismatch("64-bit conversion", args);
    }
    if (dorvik::convert_argument(arg.c_str(), UINT32_MAX) != model_convert(arg.c_str(), UINT32_MAX)) {
      mismatch("32-bit conversion", args);
    }
  }

  // The checks in their order: argument count, k0 <= k1, n >= 2, then 11 < k_first*2^n + 1.
  const dorvik::ParsedArguments parsed = dorvik::parse_arguments(argc, argv.data());
  dorvik::ArgumentCheck expected = dorvik::ArgumentCheck::usage;
  uint64_t k_first = 0, k_last = 0;
  uint32_t n = 0;
  if (argc > 3) {
    const uint64_t k0 = model_convert(argv[1], UINT64_MAX);
    const uint64_t k1 = model_convert(argv[2], UINT64_MAX);
    n = static_cast<uint32_t>(model_convert(argv[3], UINT32_MAX));
    if (k0 <= k1 && n >= 2) {
      k_first = k0 | 1U;
      k_last = k1 % 2 == 1 ? k1 : (k1 == 0 ? 0 : k1 - 1);
      const bool too_small = k_first == 1 && n <= 3;  // 2^n + 1 <= 11; every other odd k_first passes
      expected = too_small ? dorvik::ArgumentCheck::too_small : dorvik::ArgumentCheck::ok;
    }
  }
  if (parsed.check != expected) mismatch("validation", args);
  if (expected == dorvik::ArgumentCheck::ok &&
      (parsed.range.k_first != k_first || parsed.range.k_last != k_last || parsed.range.n != n)) {
    mismatch("range", args);
  }
  return 0;
}
