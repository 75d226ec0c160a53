// libFuzzer target: the command line against an independent model built on the C library's
// strtoull, and the form of every message. The input is up to five NUL-separated arguments.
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

// The strict rules through strtoull: white space, an optional '+', then a digit; strtoull must
// take every character that is left, and the value must fit max.
bool model_read(const char* text, uint64_t max, uint64_t& value) {
  while (is_space(*text)) ++text;
  if (*text == '+') ++text;
  if (*text < '0' || *text > '9') return false;
  // Newer C libraries read a 0b prefix in base 0; base 0 here is 0x, 0 and decimal only.
  if (text[0] == '0' && (text[1] == 'b' || text[1] == 'B')) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long parsed = std::strtoull(text, &end, 0);
  if (*end != '\0' || errno == ERANGE || parsed > max) return false;
  value = parsed;
  return true;
}

[[noreturn]] void mismatch(const char* what, const std::vector<std::string>& args) {
  std::fprintf(stderr, "mismatch in %s for arguments:", what);
  for (const std::string& arg : args) std::fprintf(stderr, " %s", dorvik::quoted_argument(arg.c_str()).c_str());
  std::fprintf(stderr, "\n");
  std::abort();
}

bool looks_like_option(const std::string& arg) {
  return arg.size() >= 2 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size && args.size() <= 5; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(data[i]);
    }
  }
  if (size == 0) args.clear();
  std::vector<const char*> argv = {"dorvik"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  const int argc = static_cast<int>(argv.size());

  for (const std::string& arg : args) {
    for (const uint64_t max : {uint64_t{UINT64_MAX}, uint64_t{UINT32_MAX}}) {
      uint64_t expected = 0;
      const bool reads = model_read(arg.c_str(), max, expected);
      const dorvik::NumberReading reading = dorvik::read_number(arg.c_str(), max);
      if (reads != (reading.fault == dorvik::NumberFault::none) || (reads && reading.value != expected)) {
        mismatch(max == UINT64_MAX ? "64-bit reading" : "32-bit reading", args);
      }
    }
  }

  const dorvik::ParsedArguments parsed = dorvik::parse_arguments(argc, argv.data());
  // A usage error says what is wrong in one line of printable text; nothing else says anything.
  const bool usage_error = parsed.check == dorvik::ArgumentCheck::usage || parsed.check == dorvik::ArgumentCheck::too_small;
  if (usage_error == parsed.error.empty()) mismatch("presence of the message", args);
  for (const char c : parsed.error) {
    if (c < ' ' || c > '~') mismatch("printable one-line message", args);
  }

  // Without anything that looks like an option, the checks in their order: exactly three
  // numbers, each read wholly, k0 <= k1, n >= 2, then 11 < k_first*2^n + 1.
  for (const std::string& arg : args) {
    if (looks_like_option(arg) || arg == "--") return 0;
  }
  dorvik::ArgumentCheck expected = dorvik::ArgumentCheck::usage;
  uint64_t k0 = 0, k1 = 0, n = 0, k_first = 0, k_last = 0;
  if (args.size() == 3 && model_read(argv[1], UINT64_MAX, k0) && model_read(argv[2], UINT64_MAX, k1) &&
      model_read(argv[3], UINT32_MAX, n) && k0 <= k1 && n >= 2) {
    k_first = k0 | 1U;
    k_last = k1 % 2 == 1 ? k1 : (k1 == 0 ? 0 : k1 - 1);
    const bool too_small = k_first == 1 && n <= 3;  // 2^n + 1 <= 11; every other odd k_first passes
    expected = too_small ? dorvik::ArgumentCheck::too_small : dorvik::ArgumentCheck::ok;
  }
  if (parsed.check != expected) mismatch("validation", args);
  if (expected == dorvik::ArgumentCheck::ok &&
      (parsed.range.k_first != k_first || parsed.range.k_last != k_last || parsed.range.n != n)) {
    mismatch("range", args);
  }
  return 0;
}
