// Prints the costs a run of dorvik times at start-up, the depth it picks from them and the model's
// estimate at each depth, for the deep sieve's benchmark tables: sieve_depth_costs k0 k1 n [odd-k].
// odd-k, when given, is the number of odd k the model plans for (an hour's worth, say), in place of
// the range's own; the costs are still those of the range's candidates.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "deep_sieve.hpp"
#include "divisibility.hpp"
#include "run.hpp"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: sieve_depth_costs k0 k1 n [odd-k]\n");
    return 2;
  }
  // k0 k1 n read and checked as dorvik reads them.
  const dorvik::ParsedArguments parsed = dorvik::parse_arguments(4, argv);
  if (parsed.check != dorvik::ArgumentCheck::ok) {
    std::fprintf(stderr, "sieve_depth_costs: %s\n", parsed.error.c_str());
    return 2;
  }
  const dorvik::SearchRange& range = parsed.range;
  const uint64_t bits = argc == 5 ? std::strtoull(argv[4], nullptr, 10) : dorvik::odd_k_count(range);
  auto powers = std::make_unique<dorvik::BasePowers>();
  dorvik::prepare_base_powers(range, *powers);
  dorvik::SievePrimeTable table;
  dorvik::build_sieve_primes(range, table, dorvik::Algorithms::fast);

  const dorvik::DeepCosts costs = dorvik::measure_deep_costs(range, *powers, dorvik::Algorithms::fast, table);
  const auto [fewest, most] = std::minmax_element(costs.test_samples_ns.begin(), costs.test_samples_ns.end());
  std::printf("costs: test %.0f ns (%zu samples %.0f to %.0f ns, ceiling %.0f ns), Fermat check %.0f ns, "
              "table block %.0f ns; deep prime",
              dorvik::test_cost_ns(costs), costs.test_samples_ns.size(), *fewest, *most, costs.test_ceiling_ns,
              costs.fermat_ns, costs.table_block_ns);
  for (std::size_t i = 0; i < costs.prime_bits.size(); ++i) {
    std::printf(" %.2f ns at 2^%.0f", costs.prime_ns[i], costs.prime_bits[i]);
  }
  const uint64_t picked = dorvik::best_sieve_depth(costs, bits);
  std::printf("\nodd k %llu, window of %llu blocks; picked depth %llu (2^%.2f)\n",
              static_cast<unsigned long long>(bits),
              static_cast<unsigned long long>(dorvik::deep_window_blocks(bits)),
              static_cast<unsigned long long>(picked), picked == 0 ? 0.0 : std::log2(static_cast<double>(picked)));
  std::printf("table survivors' tests %.2f s\n", dorvik::estimate_depth(costs, bits, 0).tests_ns / 1e9);
  std::printf("%8s %16s %14s %12s %12s\n", "depth", "tests avoided", "time saved s", "saved share", "cost share");
  for (double x = 22; x <= 50; x += 1) {
    const auto depth = static_cast<uint64_t>(std::exp2(x));
    const dorvik::DepthEstimate estimate = dorvik::estimate_depth(costs, bits, depth);
    std::printf("    2^%2.0f %16.0f %14.2f %11.1f%% %11.1f%%\n", x, estimate.tests_avoided, estimate.saved_ns / 1e9,
                100 * estimate.saved_ns / estimate.tests_ns, 100 * estimate.cost_ns / estimate.tests_ns);
  }
  return 0;
}
