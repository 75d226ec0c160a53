// The transform squaring's throughput per thread with T threads side by side, each with its own
// NttSquarer (its own root tables, work and rows, as each search thread has), pinned one a CPU of
// the process's affinity mask: the slowdown per thread against one thread alone, in the same
// sitting, is what the threads' shared caches and memory cost them. The thread counts take turns
// round by round, so that a shared machine's load falls on all of them alike; each figure is the
// best round's. Also the squarer's bytes, and the bytes one squaring reads and writes, from the
// transform's passes (a lower bound on its traffic).
//   bench_ntt_threads [--seconds S] [--rounds R] n [n ...] -- T [T ...]
//   (default n = 10^5 and 10^6, T = 1 2 4 8 and the CPUs of the mask)
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ntt_square.hpp"

using namespace dorvik;

namespace {

std::string cpu_name() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  return "unknown CPU";
}

std::vector<int> mask_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return {0};
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  return cpus;
}

// Squarings a second per thread, T threads squaring side by side for `seconds`, each its own
// squarer made (and its memory touched) before the clock starts.
std::vector<double> side_by_side(uint32_t n, unsigned threads, double seconds, const std::vector<int>& cpus) {
  std::vector<double> rates(threads, 0);
  std::atomic<unsigned> ready{0};
  std::atomic<bool> go{false}, stop{false};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpus[t % cpus.size()], &one);
      pthread_setaffinity_np(pthread_self(), sizeof one, &one);
      uint64_t k[NTT_LANES];
      for (unsigned l = 0; l < NTT_LANES; ++l) k[l] = 0x9e3779b97f4a7c15ULL * (8 * t + l + 1) | 1;
      NttSquarer squarer(n, k);
      std::vector<uint64_t> x(NTT_LANES * squarer.digits());
      for (unsigned l = 0; l < NTT_LANES; ++l) x[l * squarer.digits()] = 3;
      squarer.square(x.data());
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      const auto start = std::chrono::steady_clock::now();
      uint64_t count = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        squarer.square(x.data());
        ++count;
      }
      rates[t] = static_cast<double>(count) / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
  }
  while (ready.load() < threads) std::this_thread::yield();
  go.store(true);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop.store(true);
  for (std::thread& th : pool) th.join();
  return rates;
}

// Bytes the transform's passes move for one squaring of the eight lanes (each pass reads and
// writes its rows; the root tables read once a pass that uses them): a lower bound, from the
// structure of ntt_kernel_body.hpp (blocks of 4096 rows stay in the cache for their passes).
double pass_bytes(uint32_t n) {
  const double d = static_cast<double>(ntt_digits(n));
  const double m = static_cast<double>(std::size_t{1} << ntt_log_length(n));
  const double row = 64;  // eight lanes of 64 bits
  // Passes over the whole of one prime's work outside a block: the top layers (1 when
  // m <= 4096, else 2 per level of splitting above the blocks, forward and inverse).
  int levels = 0;
  for (double part = m; part > 4096; part /= (part >= 4 * 4096 ? 4 : 2)) ++levels;
  const double per_prime = (2 * levels + 1) * 2 * m * row  // reads and writes of the work
                           + 4 * m * 8 + d * row;         // the four tables, the input digits
  return 3 * per_prime + 3 * (2 * d) * row + (2 * d) * row  // Garner reads, out written
         + 2 * d * row + 2 * d * row;                       // the reduction: out read, x written
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint32_t> ns;
  std::vector<unsigned> counts;
  double seconds = 2;
  int rounds = 3;
  bool after = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      after = true;
    } else if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (after) {
      counts.push_back(static_cast<unsigned>(std::strtoul(argv[i], nullptr, 10)));
    } else {
      ns.push_back(static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 10)));
    }
  }
  const std::vector<int> cpus = mask_cpus();
  if (ns.empty()) ns = {100000, 1000000};
  if (counts.empty()) counts = {1, 2, 4, 8, static_cast<unsigned>(cpus.size())};
  std::printf("# %s, %zu CPUs in the mask, kernel %s, %d rounds of %.1f s\n", cpu_name().c_str(), cpus.size(),
              ntt_ifma_available() ? "ifma" : "portable", rounds, seconds);
  for (const uint32_t n : ns) {
    const double mib = 1.0 / (1 << 20);
    std::printf("# n = %u: D = %zu, M = %zu; a squarer %.2f MiB (root tables %.2f MiB); one squaring moves >= %.1f MiB\n",
                n, ntt_digits(n), std::size_t{1} << ntt_log_length(n), ntt_squarer_bytes(n) * mib,
                12.0 * static_cast<double>(std::size_t{1} << ntt_log_length(n)) * 8 * mib, pass_bytes(n) * mib);
    std::vector<double> best(counts.size(), 0), slowest(counts.size(), 0);
    for (int r = 0; r < rounds; ++r) {
      for (std::size_t c = 0; c < counts.size(); ++c) {
        const std::vector<double> rates = side_by_side(n, counts[c], seconds, cpus);
        double sum = 0, least = 1e30;
        for (const double v : rates) {
          sum += v;
          least = std::min(least, v);
        }
        if (sum / counts[c] > best[c]) {
          best[c] = sum / counts[c];
          slowest[c] = least;
        }
      }
    }
    std::printf("%8s %8s %14s %14s %10s %12s\n", "n", "threads", "us/squaring", "slowest us", "per thread",
                "GB/s moved");
    for (std::size_t c = 0; c < counts.size(); ++c) {
      std::printf("%8u %8u %14.1f %14.1f %10.2f %12.1f\n", n, counts[c], 1e6 / best[c], 1e6 / slowest[c],
                  best[c] / best[0], pass_bytes(n) * best[c] * counts[c] / 1e9);
    }
    std::fflush(stdout);
  }
  return 0;
}
