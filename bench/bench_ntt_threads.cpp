// The transform squaring's throughput per thread with T threads side by side, each with its own
// NttSquarer (its own root tables, work and rows, as each search thread has), pinned one a CPU of
// the process's affinity mask: the slowdown per thread against one thread alone, in the same
// sitting, is what the threads' shared caches and memory cost them. Each thread's squarings are
// timed on the wall clock and on its own CPU clock: on a machine shared with other work the wall
// clock also counts the time the thread was not running, the CPU clock only the time it ran
// (its stalls on the caches and memory included). The thread counts take turns round by round,
// so that a shared machine's load falls on all of them alike; each figure is the best round's.
// Also the squarer's bytes, and the bytes one squaring moves past the L2 cache, from a model of
// the transform's passes, with the traffic it makes at the rates measured.
//   bench_ntt_threads [--seconds S] [--rounds R] n [n ...] -- T [T ...]
//   (default n = 10^5 and 10^6, T = 1 2 4 8 and the CPUs of the mask)
#include <pthread.h>
#include <sched.h>
#include <time.h>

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
#include "cpu_name.hpp"

using namespace dorvik;

namespace {

std::vector<int> mask_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return {0};
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  return cpus;
}

double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct Rate {
  double wall = 0;  // squarings a second of the wall clock
  double cpu = 0;   // squarings a second of the thread's CPU time
};

// Squarings a second per thread, T threads squaring side by side for `seconds`, each its own
// squarer made (and its memory touched) before the clock starts.
std::vector<Rate> side_by_side(uint32_t n, unsigned threads, double seconds, const std::vector<int>& cpus) {
  std::vector<Rate> rates(threads);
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
      const double cpu_start = thread_seconds();
      uint64_t count = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        squarer.square(x.data());
        ++count;
      }
      const auto c = static_cast<double>(count);
      rates[t].cpu = c / (thread_seconds() - cpu_start);
      rates[t].wall = c / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
  }
  while (ready.load() < threads) std::this_thread::yield();
  go.store(true);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop.store(true);
  for (std::thread& th : pool) th.join();
  return rates;
}

// The cache of a level (2, 3) of the first CPU of the mask, from sysfs, or fallback bytes.
std::size_t cache_bytes(int cpu, int index, std::size_t fallback) {
  std::ifstream in("/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/cache/index" + std::to_string(index) +
                   "/size");
  std::size_t value = 0;
  char unit = 0;
  if (!(in >> value >> unit)) return fallback;
  return unit == 'K' ? value << 10 : unit == 'M' ? value << 20 : value;
}

// Bytes one squaring of the eight lanes moves past the L2 cache, from the structure of
// ntt_kernel_body.hpp (a model, not a count): per prime, each pass over a part of the work larger
// than the L2 reads and writes the part (the top layers before the part splits, forward and
// inverse), and the blocks of 4096 rows come in and go out once; the root tables (four of M
// words a prime) once; Garner's step reads the three primes' 2D - 1 rows and writes 2D; the
// reduction reads them and writes the lanes; the lanes are read into the transform's input.
double bytes_past_l2(uint32_t n, std::size_t l2) {
  const double d = static_cast<double>(ntt_digits(n));
  const std::size_t m = ntt_length(n);
  const double row = 64;  // eight lanes of 64 bits
  int passes = 1;         // the blocks' own
  for (std::size_t part = m; part > 4096; part /= (part >= 4 * 4096 ? 4 : 2)) {
    if (part * 64 > l2) passes += 2;
  }
  const double per_prime = passes * 2.0 * static_cast<double>(m) * row + 4.0 * static_cast<double>(m) * 8;
  // Garner: 3 x 2D rows read, 2D written; the reduction: 2D read, D written; the input: D read
  // (the lanes), D written.
  return 3 * per_prime + (8 + 3 + 2) * d * row;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint32_t> ns;
  std::vector<unsigned> counts;
  double seconds = 2;
  int rounds = 3;
  bool after = false;
  // CI's "a moment" (as Google Benchmark's flag): one short round of one and two threads.
  const std::string min_time_flag = "--benchmark_min_time=";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind(min_time_flag, 0) == 0) {
      seconds = std::strtod(arg.c_str() + min_time_flag.size(), nullptr);
      rounds = 1;
      ns = {50000};
      counts = {1, 2};
    } else if (arg == "--") {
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
  const std::size_t l2 = cache_bytes(cpus[0], 2, std::size_t{1} << 20), l3 = cache_bytes(cpus[0], 3, 32u << 20);
  if (ns.empty()) ns = {100000, 1000000};
  if (counts.empty()) counts = {1, 2, 4, 8, static_cast<unsigned>(cpus.size())};
  std::printf("# %s, %zu CPUs in the mask, L2 %zu KiB, L3 %zu KiB, kernel %s, %d rounds of %.1f s\n",
              cpu_name().c_str(), cpus.size(), l2 >> 10, l3 >> 10, ntt_ifma_available() ? "ifma" : "portable", rounds,
              seconds);
  for (const uint32_t n : ns) {
    const double mib = 1.0 / (1 << 20);
    std::printf("# n = %u: D = %zu, M = %zu; a squarer %.2f MiB (root tables %.2f MiB); one squaring moves about %.1f "
                "MiB past the L2\n",
                n, ntt_digits(n), ntt_length(n), ntt_squarer_bytes(n) * mib,
                12.0 * static_cast<double>(ntt_length(n)) * 8 * mib, bytes_past_l2(n, l2) * mib);
    // By thread count: the best round's mean rate per thread, wall and CPU clocks.
    std::vector<double> wall(counts.size(), 0), cpu(counts.size(), 0);
    for (int r = 0; r < rounds; ++r) {
      for (std::size_t c = 0; c < counts.size(); ++c) {
        const std::vector<Rate> rates = side_by_side(n, counts[c], seconds, cpus);
        double w = 0, u = 0;
        for (const Rate& v : rates) {
          w += v.wall;
          u += v.cpu;
        }
        wall[c] = std::max(wall[c], w / counts[c]);
        cpu[c] = std::max(cpu[c], u / counts[c]);
      }
    }
    std::printf("%8s %8s %12s %12s %10s %10s %14s\n", "n", "threads", "wall us", "cpu us", "wall ratio",
                "cpu ratio", "GB/s past L2");
    for (std::size_t c = 0; c < counts.size(); ++c) {
      std::printf("%8u %8u %12.1f %12.1f %10.2f %10.2f %14.1f\n", n, counts[c], 1e6 / wall[c], 1e6 / cpu[c],
                  wall[c] / wall[0], cpu[c] / cpu[0], bytes_past_l2(n, l2) * cpu[c] * counts[c] / 1e9);
    }
    std::fflush(stdout);
  }
  return 0;
}
