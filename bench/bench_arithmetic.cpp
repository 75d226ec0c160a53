// The candidate test alone, Montgomery form against GMP, on the same survivors: the arithmetic
// without the start-up and the sieve that whole runs include.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "arithmetic.hpp"
#include "divisibility.hpp"

using namespace dorvik;

namespace {

// Odd k from k_first on whose N has no prime factor below 1000: close to what the sieve leaves.
std::vector<uint64_t> survivors(uint64_t k_first, uint32_t n, std::size_t count) {
  std::vector<uint32_t> primes;
  for (uint32_t p = 3; p < 1000; p += 2) {
    bool prime = true;
    for (uint32_t d = 3; d * d <= p; d += 2) prime = prime && p % d != 0;
    if (prime) primes.push_back(p);
  }
  std::vector<uint64_t> found;
  BigInt modulus;
  for (uint64_t k = k_first | 1U; found.size() < count; k += 2) {
    mpz_set_candidate(modulus, k, n);
    bool survives = true;
    for (uint32_t p : primes) survives = survives && mpz_fdiv_ui(modulus, p) != 0;
    if (survives) found.push_back(k);
  }
  return found;
}

struct Setup {
  SearchRange range;
  std::unique_ptr<BasePowers> powers = std::make_unique<BasePowers>();
  std::unique_ptr<CandidateContext> context = std::make_unique<CandidateContext>();
  std::vector<uint64_t> k;
  Setup(uint32_t n, uint64_t k_first, std::size_t count) : range{k_first, k_first + 400 * count, n} {
    prepare_base_powers(range, *powers);
    prepare_candidate_test(*powers, *context);
    k = survivors(k_first, n, count);
  }
};

void fast(benchmark::State& state) {
  Setup setup(static_cast<uint32_t>(state.range(0)), static_cast<uint64_t>(state.range(1)), 256);
  const std::unique_ptr<MontgomeryForm> test =
      make_form(choose_form(setup.range, detect_cpu_features()), setup.range, *setup.powers);
  std::array<std::array<BigInt, MAX_BASE + 1>, MAX_CANDIDATE_BATCH> residues;
  const unsigned batch = test->batch_size();
  for (auto _ : state) {
    uint32_t passed = 0;
    for (std::size_t i = 0; i < setup.k.size(); i += batch) {
      passed += test->compute_residues(setup.k.data() + i, batch, residues.data());
    }
    benchmark::DoNotOptimize(passed);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * setup.k.size()));
  state.SetLabel(test->name());
}

void reference(benchmark::State& state) {
  Setup setup(static_cast<uint32_t>(state.range(0)), static_cast<uint64_t>(state.range(1)), 256);
  for (auto _ : state) {
    unsigned passed = 0;
    for (uint64_t k : setup.k) passed += compute_candidate_residues(*setup.context, k) ? 1 : 0;
    benchmark::DoNotOptimize(passed);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * setup.k.size()));
}

// (n, k_first): the whole-run benchmark's n with k from its ranges.
void shapes(benchmark::internal::Benchmark* b) {
  for (const auto& [n, k] : {std::pair{20, 30000001}, {40, 18000001}, {60, 12000001}, {100, 8000001},
                             {200, 3000001}, {500, 600001}, {1000, 100001}}) {
    b->Args({n, k});
  }
}

BENCHMARK(fast)->Apply(shapes)->Unit(benchmark::kMicrosecond);
BENCHMARK(reference)->Apply(shapes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
