// Costs of the sieve beside a whole run: building the prime table and sieving one block, each by
// dorvik's algorithm and by dorvik-reference's, and a run of 2^20 odd k at n = 64. Compare the
// figures of one run with each other (fast against reference), not across machines.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "divisibility.hpp"
#include "run.hpp"
#include "sieve.hpp"

namespace {

using dorvik::Algorithms;

// Runs body with standard output sent to /dev/null, so printing costs no terminal time.
template <class Body>
void quietly(Body body) {
  std::fflush(stdout);
  const int saved = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  close(null);
  body();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
}

constexpr dorvik::SearchRange RANGE = {1, 2097151, 64};  // 2^20 odd k

dorvik::SievePrimeTable table_for(Algorithms algorithms, uint32_t n) {
  return algorithms == Algorithms::reference ? dorvik::trial_division_table(RANGE.k_first, n)
                                             : dorvik::eratosthenes_table(RANGE.k_first, n);
}

// The table for n = 64 and for the largest n, where the powers 2^(-n) mod p take 32 squarings.
void BM_PrimeTable(benchmark::State& state, Algorithms algorithms) {
  const auto n = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(table_for(algorithms, n).data());
}
BENCHMARK_CAPTURE(BM_PrimeTable, reference, Algorithms::reference)->Arg(64)->Arg(4294967295)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PrimeTable, fast, Algorithms::fast)->Arg(64)->Arg(4294967295)->Unit(benchmark::kMillisecond);

// One block after another of the same sieve, as in a run; the table is built by the fast form
// for both, as the two tables are equal.
void BM_SieveBlock(benchmark::State& state, Algorithms algorithms) {
  const dorvik::SievePrimeTable table = dorvik::eratosthenes_table(RANGE.k_first, RANGE.n);
  dorvik::BlockSieve sieve(table, algorithms);
  auto bitmap = std::make_unique<dorvik::SieveBitmap>();
  for (auto _ : state) {
    sieve.sieve_next(*bitmap);
    benchmark::DoNotOptimize(bitmap->words.data());
  }
  state.counters["state_KiB"] = static_cast<double>(sieve.state_bytes()) / 1024;
}
BENCHMARK_CAPTURE(BM_SieveBlock, reference, Algorithms::reference)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SieveBlock, fast, Algorithms::fast)->Unit(benchmark::kMicrosecond);

void BM_WholeRun(benchmark::State& state) {
  const char* argv[] = {"dorvik", "1", "2097151", "64"};
  for (auto _ : state) quietly([&] { dorvik::run_program(4, argv, Algorithms::fast); });
}
BENCHMARK(BM_WholeRun)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
