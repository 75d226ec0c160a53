// dorvik --self-test: every check this CPU can run, one line each, and a closing verdict.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "arithmetic.hpp"
#include "self_test.hpp"

namespace dorvik {

namespace {

// The seed of the first-hit windows' random starts, printed with a failure so it can be replayed.
constexpr uint64_t FIRST_HIT_SEED = 20261226U;

struct Tally {
  unsigned checks = 0;
  unsigned failed = 0;
};

void report(Tally& tally, const std::string& what, const std::string& difference) {
  ++tally.checks;
  if (!difference.empty()) ++tally.failed;
  std::printf("%s: %s\n", what.c_str(), difference.empty() ? "ok" : difference.c_str());
  std::fflush(stdout);
}

// The CPUs whose forms this one can run: itself, and the same without IFMA and without AVX2, as
// the dispatch would see those CPUs.
std::vector<CpuFeatures> cpu_levels(const CpuFeatures& cpu) {
  std::vector<CpuFeatures> levels = {cpu};
  CpuFeatures lower = cpu;
  if (lower.ifma) {
    lower.ifma = lower.ifma_vl = false;
    levels.push_back(lower);
  }
  if (lower.avx2) {
    lower.avx2 = false;
    levels.push_back(lower);
  }
  return levels;
}

}  // namespace

int run_self_test() {
  const CpuFeatures cpu = detect_cpu_features();
  std::printf("Self-test against GMP on this CPU (AVX2 %s, AVX-512 IFMA %s).\n", cpu.avx2 ? "yes" : "no",
              cpu.ifma ? "yes" : "no");
  Tally tally;

  // Published factors, one line for each form they reach.
  std::map<std::string, std::string> by_form;
  std::map<std::string, unsigned> count_by_form;
  for (const CpuFeatures& level : cpu_levels(cpu)) {
    for (const PublishedFactor& factor : PUBLISHED_FACTORS) {
      std::string form;
      const std::string difference = published_factor_difference(factor, level, form);
      ++count_by_form[form];
      if (!difference.empty() && by_form[form].empty()) by_form[form] = difference;
    }
  }
  for (const auto& [form, count] : count_by_form) {
    report(tally, "published factors (" + std::to_string(count) + ") on " + form, by_form[form]);
  }

  // The deep sieve's first hits, on each kernel this CPU has.
  std::vector<FirstHitKernel> kernels = {FirstHitKernel::portable};
  if (best_first_hit_kernel() == FirstHitKernel::ifma) kernels.push_back(FirstHitKernel::ifma);
  for (const FirstHitKernel kernel : kernels) {
    for (const FirstHitRegion& region : FIRST_HIT_REGIONS) {
      const std::string difference = first_hit_difference(kernel, region, FIRST_HIT_SEED);
      report(tally,
             std::string("deep sieve first hits, ") + (kernel == FirstHitKernel::ifma ? "ifma" : "portable") +
                 " kernel, " + region.name,
             difference.empty() ? "" : difference + " (seed " + std::to_string(FIRST_HIT_SEED) + ")");
    }
  }

  if (tally.failed == 0) {
    std::printf("Self-test passed: %u checks agree with GMP.\n", tally.checks);
    return 0;
  }
  std::printf("Self-test FAILED: %u of %u checks differ from GMP; do not search on this machine.\n", tally.failed,
              tally.checks);
  return 1;
}

}  // namespace dorvik
