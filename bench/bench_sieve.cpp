// Costs of the sieve beside a whole run: building the prime table, sieving one block, and a run
// of 2^20 odd k at n = 64. Compare the figures of one run with each other, not across machines.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "divisibility.hpp"
#include "run.hpp"
#include "sieve.hpp"

namespace {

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

void BM_BuildSievePrimes(benchmark::State& state) {
  dorvik::SievePrimeTable table;
  for (auto _ : state) quietly([&] { dorvik::build_sieve_primes(RANGE, table); });
}
BENCHMARK(BM_BuildSievePrimes)->Unit(benchmark::kMillisecond);

void BM_SieveBlock(benchmark::State& state) {
  dorvik::SievePrimeTable table;
  quietly([&] { dorvik::build_sieve_primes(RANGE, table); });
  auto bitmap = std::make_unique<dorvik::SieveBitmap>();
  for (auto _ : state) {
    dorvik::sieve_block(table, *bitmap);
    benchmark::DoNotOptimize(bitmap->words.data());
  }
}
BENCHMARK(BM_SieveBlock)->Unit(benchmark::kMillisecond);

void BM_WholeRun(benchmark::State& state) {
  const char* argv[] = {"dorvik", "1", "2097151", "64"};
  for (auto _ : state) quietly([&] { dorvik::run_program(4, argv, dorvik::ProgramSetup{dorvik::SievePass::strike, dorvik::Arithmetic::fast}); });
}
BENCHMARK(BM_WholeRun)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
