// The candidate test alone, the dispatch's form (with and without AVX-512 IFMA) against GMP, on
// the same sieve survivors: the arithmetic without the start-up and the sieve that whole runs
// include.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "arithmetic.hpp"
#include "divisibility.hpp"
#include "sieve.hpp"

using namespace dorvik;

namespace {

// The first count survivors of the program's sieve from k_first on whose residues match no pair
// of the screen, so that test_batch runs as in a search and never reaches confirm_factor, which
// would print and write factors.txt.
std::vector<uint64_t> survivors(const SearchRange& range, CandidateContext& context, std::size_t count) {
  const SievePrimeTable table = eratosthenes_table(range.k_first, range.n);
  BlockSieve sieve(table, Algorithms::fast);
  auto bitmap = std::make_unique<SieveBitmap>();
  std::vector<uint64_t> found;
  for (uint64_t block = range.k_first; found.size() < count; block += SIEVE_SPAN) {
    sieve.sieve_next(*bitmap);
    for (uint32_t j = 0; j < SIEVE_BITS && found.size() < count; ++j) {
      const uint64_t k = block + 2 * uint64_t{j};
      if (!bit_is_set(*bitmap, j)) continue;
      bool matches = false;
      if (compute_candidate_residues(context, k)) {
        const ResidueTable& r = context.residues;
        walk_pair_table([&](unsigned a, unsigned b) { return mpz_cmp(r.a[a], r.a[b]) == 0; },
                        [&](unsigned /*a*/, unsigned /*b*/) { matches = true; });
      }
      if (!matches) found.push_back(k);
    }
  }
  return found;
}

struct Setup {
  SearchRange range;
  std::unique_ptr<BasePowers> powers = std::make_unique<BasePowers>();
  std::unique_ptr<CandidateContext> context = std::make_unique<CandidateContext>();
  std::vector<uint64_t> k;
  Setup(uint32_t n, uint64_t k_first, std::size_t count) : range{k_first, k_first + 1000 * count, n} {
    prepare_base_powers(range, *powers);
    prepare_candidate_test(*powers, *context);
    k = survivors(range, *context, count);
  }
};

// Every survivor of k through the form in its batches, and the screens the form holds back: the
// probable primes it found.
uint32_t test_all(MontgomeryForm& test, const std::vector<uint64_t>& k) {
  const unsigned batch = test.batch_size();
  uint32_t passed = 0;
  for (std::size_t i = 0; i < k.size(); i += batch) {
    const auto count = static_cast<unsigned>(std::min<std::size_t>(batch, k.size() - i));
    passed += static_cast<uint32_t>(__builtin_popcount(test.test_batch(k.data() + i, count)));
  }
  test.finish();
  return passed;
}

// The CPU the dispatch chooses for: this one, or this one without AVX-512 IFMA, where the form
// is the one machines without IFMA run.
enum class Cpu { native, without_ifma };

void form(benchmark::State& state, Cpu cpu_kind) {
  Setup setup(static_cast<uint32_t>(state.range(0)), static_cast<uint64_t>(state.range(1)), 256);
  CpuFeatures cpu = detect_cpu_features();
  if (cpu_kind == Cpu::without_ifma) cpu.ifma = false;
  const std::unique_ptr<MontgomeryForm> test = make_form(choose_form(setup.range, cpu), setup.range, *setup.powers);
  for (auto _ : state) benchmark::DoNotOptimize(test_all(*test, setup.k));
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

// (n, k_first): the whole-run benchmark's n and k0.
void shapes(benchmark::internal::Benchmark* b) {
  for (const int64_t n : {20, 40, 60, 100, 200, 500, 1000, 3000}) b->Args({n, 100000000001});
}

// Past 60 digits, where the dispatch's bound between the eight lanes and the forms of a CPU
// without IFMA (four lanes in loops up to 112 digits of 28 bits, the mpn form beyond) is placed:
// both on the same survivors whatever the bound, the eight lanes on every digit count their
// products hold. Few survivors, as the GMP tests that pick them take long there.
enum class Wide { eight_lanes, without_ifma };

void wide(benchmark::State& state, Wide kind) {
  Setup setup(static_cast<uint32_t>(state.range(0)), static_cast<uint64_t>(state.range(1)), 32);
  CpuFeatures cpu = detect_cpu_features();
  if (kind == Wide::eight_lanes && !cpu.ifma) {
    state.SkipWithError("the eight-lane form needs AVX-512 IFMA");
    return;
  }
  if (kind == Wide::without_ifma) cpu.ifma = false;
  const FormChoice choice = choose_form(setup.range, cpu);
  if (kind == Wide::eight_lanes && choice.kind != FormKind::ifma) {
    state.SkipWithError("the dispatch gives this size another form");
    return;
  }
  const std::unique_ptr<MontgomeryForm> test = make_form(choice, setup.range, *setup.powers);
  if (test == nullptr) {
    state.SkipWithError("no such form at this size");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(test_all(*test, setup.k));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * setup.k.size()));
  state.SetLabel(test->name());
}

// Up to n = 8000, where the survivors' GMP tests take seconds; bench_wide_square goes further.
void wide_shapes(benchmark::internal::Benchmark* b) {
  for (const int64_t n : {3000, 3200, 5000, 8000}) b->Args({n, 100000000001});
}

BENCHMARK_CAPTURE(wide, eight_lanes, Wide::eight_lanes)->Apply(wide_shapes)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(wide, without_ifma, Wide::without_ifma)->Apply(wide_shapes)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(form, native, Cpu::native)->Apply(shapes)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(form, without_ifma, Cpu::without_ifma)->Apply(shapes)->Unit(benchmark::kMicrosecond);
BENCHMARK(reference)->Apply(shapes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
