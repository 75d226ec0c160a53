// The one reading of the CPU's features, for the forms and the deep sieve's first hits, once per
// process: the CPU's own, less those DORVIK_CPU_MASK hides. The mask lets benchmarks and tests run
// on this machine the forms another CPU gets: a comma-separated list of "avx512" (no AVX-512: no
// eight IFMA lanes, no eight first-hit lanes) and "avx2" (no AVX2, and so no AVX-512 either).
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>

#include "arithmetic.hpp"
#include "config.hpp"

namespace dorvik {

namespace {

CpuFeatures read_cpu_features() {
  CpuFeatures cpu;
#if defined(__x86_64__)
  cpu.avx2 = __builtin_cpu_supports("avx2");
  cpu.ifma = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma");
  cpu.ifma_vl = cpu.ifma && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
#endif
  const char* mask = std::getenv(CPU_MASK_VARIABLE);
  if (mask == nullptr) return cpu;
  const std::string words(mask);
  for (std::size_t at = 0; at <= words.size();) {
    const std::size_t end = std::min(words.find(',', at), words.size());
    const std::string word = words.substr(at, end - at);
    if (word == "avx2") {
      cpu = CpuFeatures{};
    } else if (word == "avx512") {
      cpu.ifma = false;
      cpu.ifma_vl = false;
    } else if (!word.empty()) {
      std::fprintf(stderr, "dorvik: %s: '%s' is not a feature it can hide (avx512, avx2)\n", CPU_MASK_VARIABLE,
                   word.c_str());
      std::exit(EXIT_USAGE);
    }
    at = end + 1;
  }
  return cpu;
}

}  // namespace

CpuFeatures detect_cpu_features() {
  static const CpuFeatures features = read_cpu_features();
  return features;
}

}  // namespace dorvik
