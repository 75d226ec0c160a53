// Costs of the deep sieve's steps, per deep prime or per check: primesieve's generation alone, the
// first hits on each kernel (eight IFMA lanes against the portable 64-bit chains, side by side),
// both together as a window's piece takes them, and the Fermat check of a struck survivor. Compare
// the figures of one run with each other, not across machines.
#include <benchmark/benchmark.h>

#include <primesieve.hpp>

#include <cstdint>
#include <vector>

#include "deep_sieve.hpp"

namespace {

constexpr uint64_t K0 = 100000000001ULL;
constexpr uint64_t SPAN = uint64_t{256} * dorvik::SIEVE_BITS;  // the largest window
constexpr std::size_t PRIMES = 1 << 16;

// Primes from 2^bits on, as a piece's batches hand them over.
const std::vector<uint64_t>& primes_from(int bits) {
  static std::vector<uint64_t> primes[64];
  if (primes[bits].empty()) primesieve::generate_n_primes(PRIMES, uint64_t{1} << bits, &primes[bits]);
  return primes[bits];
}

void BM_FirstHits(benchmark::State& state, dorvik::FirstHitKernel kernel) {
  if (kernel == dorvik::FirstHitKernel::ifma && dorvik::best_first_hit_kernel() != kernel) {
    state.SkipWithError("no AVX-512 IFMA on this CPU");
    return;
  }
  const std::vector<uint64_t>& primes = primes_from(static_cast<int>(state.range(1)));
  const dorvik::FirstHitPlan plan = dorvik::make_first_hit_plan(static_cast<uint32_t>(state.range(0)), kernel);
  std::vector<uint64_t> hit_primes(1024), hit_offsets(1024);
  for (auto _ : state) {
    for (std::size_t at = 0; at < primes.size(); at += 1024) {
      benchmark::DoNotOptimize(dorvik::first_hits_below(plan, K0, SPAN, primes.data() + at, 1024,
                                                        hit_primes.data(), hit_offsets.data()));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * primes.size()));
}
BENCHMARK_CAPTURE(BM_FirstHits, Portable, dorvik::FirstHitKernel::portable)
    ->ArgsProduct({{22, 1000, 5000}, {32, 40}});
BENCHMARK_CAPTURE(BM_FirstHits, Ifma, dorvik::FirstHitKernel::ifma)->ArgsProduct({{22, 1000, 5000}, {32, 40}});

// primesieve's primes of a piece 2^26 wide from 2^bits, alone and with their first hits (n = 1000).
void BM_PiecePrimes(benchmark::State& state, bool first_hits) {
  const auto low = uint64_t{1} << state.range(0);
  const uint64_t high = low + (uint64_t{1} << 26);
  const dorvik::FirstHitPlan plan = dorvik::make_first_hit_plan(1000, dorvik::best_first_hit_kernel());
  std::vector<uint64_t> hit_primes(1 << 16), hit_offsets(1 << 16);
  uint64_t count = 0;
  for (auto _ : state) {
    primesieve::iterator primes(low, high);
    for (bool last = false; !last;) {
      primes.generate_next_primes();
      std::size_t size = primes.size_;
      while (size > 0 && primes.primes_[size - 1] > high) --size;
      last = size < primes.size_;
      count += size;
      if (first_hits) {
        benchmark::DoNotOptimize(dorvik::first_hits_below(plan, K0, SPAN, primes.primes_, size, hit_primes.data(),
                                                          hit_offsets.data()));
      } else {
        benchmark::DoNotOptimize(primes.primes_[0]);
      }
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(count));
}
BENCHMARK_CAPTURE(BM_PiecePrimes, GenerationAlone, false)->Arg(32)->Arg(40)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PiecePrimes, WithFirstHits, true)->Arg(32)->Arg(40)->Unit(benchmark::kMillisecond);

void BM_FermatCheck(benchmark::State& state) {
  const std::vector<uint64_t>& primes = primes_from(32);
  const auto n = static_cast<uint32_t>(state.range(0));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(dorvik::fermat_residue_mod_prime(K0 + 2 * i, n, primes[i % primes.size()]));
    ++i;
  }
}
BENCHMARK(BM_FermatCheck)->Arg(22)->Arg(1000)->Arg(5000);

}  // namespace

BENCHMARK_MAIN();
