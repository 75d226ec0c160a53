// dorvik --self-test: every check this CPU can run, one line each, and a closing verdict.
#include <cstdio>
#include <algorithm>
#include <string>
#include <vector>

#include "arithmetic.hpp"
#include "config.hpp"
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

  // Every form on both sides of its bounds, as this CPU and the lesser ones it can stand for run it.
  for (const FormWindowRow& row : FORM_WINDOW_ROWS) {
    CpuFeatures row_features;
    if (row.n > SELF_TEST_N_MAX || !row_cpu(row, cpu, row_features)) continue;
    const WindowOutcome outcome =
        check_form_windows(row, row_features, std::min<uint64_t>(row.survivors, SELF_TEST_WINDOW_SURVIVORS));
    report(tally, std::string(row.name) + " (" + outcome.form + ")", outcome.difference);
  }

  // The transform squaring, which the dispatch gives the largest n where the CPU has IFMA, on
  // short ranges below its bound: the same form at every n.
  if (cpu.ifma) {
    for (const FormWindowRow& row : TRANSFORM_WINDOW_ROWS) {
      const WindowOutcome outcome =
          check_transform_windows(row, std::min<uint64_t>(row.survivors, SELF_TEST_WINDOW_SURVIVORS));
      report(tally, std::string(row.name) + " (" + outcome.form + ")", outcome.difference);
    }
  }
  // Published factors, one line for each CPU level, naming the first that differs.
  for (const CpuFeatures& level : cpu_levels(cpu)) {
    std::string difference;
    for (const PublishedFactor& factor : PUBLISHED_FACTORS) {
      std::string form;
      difference = published_factor_difference(factor, level, form);
      if (!difference.empty()) {
        difference += " (" + form + ")";
        break;
      }
    }
    const char* as = level.ifma ? "with AVX-512 IFMA" : level.avx2 ? "with AVX2 alone" : "without AVX2";
    report(tally, "published factors of Fermat numbers (" + std::to_string(PUBLISHED_FACTORS.size()) + "), forms " + as,
           difference);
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
