// One squaring modulo N = k*2^n + 1 per candidate: the floating-point transform (fft_square.hpp)
// against the mpn form's Montgomery squaring (GMP's mpn_sqr and the special form's reduction),
// the two the dispatch chooses between on a CPU without AVX-512 IFMA, in the same run, their turns
// alternating round by round; microseconds per squaring (the thread's CPU time, which other
// tenants of a shared machine disturb less than the wall clock) and mpn/fft, with the transform's
// length, digit bits and largest round-off.
//   bench_fft_square [n ...]      (default 10^4, 3*10^4, 10^5, 3*10^5, 10^6)
#include <gmp.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fft_square.hpp"
#include "montgomery_mpn.hpp"
#include "cpu_name.hpp"

using namespace dorvik;

namespace {

int rounds = 11;
double min_seconds = 0.05;

struct Timed {
  std::function<void()> call;
  double best = 1e30;
};

double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

void time_together(std::vector<Timed>& timed) {
  for (auto& t : timed) t.call();
  for (int round = 0; round < rounds; ++round) {
    for (auto& t : timed) {
      uint64_t calls = 0;
      const double start = thread_seconds();
      double elapsed = 0;
      do {
        t.call();
        ++calls;
        elapsed = thread_seconds() - start;
      } while (elapsed < min_seconds);
      t.best = std::min(t.best, elapsed / static_cast<double>(calls));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint32_t> ns;
  const std::string min_time_flag = "--benchmark_min_time=";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind(min_time_flag, 0) == 0) {
      rounds = 1;
      min_seconds = std::atof(arg.c_str() + min_time_flag.size());
      continue;
    }
    ns.push_back(static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 0)));
  }
  if (ns.empty()) ns = {10000, 30000, 100000, 300000, 1000000};
  std::printf("CPU: %s; k = 2^32 + 15, one core, thread CPU time, least of %d rounds\n", cpu_name().c_str(), rounds);
  std::printf("%9s %6s %8s %3s %11s %11s %8s %9s\n", "n", "limbs", "length", "b", "mpn us", "fft us", "mpn/fft",
              "roundoff");
  std::mt19937_64 random(12345);
  for (const uint32_t n : ns) {
    const uint64_t k = (uint64_t{1} << 32) + 15;
    const std::size_t limbs = (n + 33 + 63) / 64;
    MontgomeryMpn mpn(n, limbs);
    mpn.set_modulus(k);
    FftSquarer fft(n, limbs);
    fft.set_modulus(k);
    std::vector<mp_limb_t> a(limbs), b(limbs);
    for (auto& limb : a) limb = random();
    a[limbs - 1] = 0;
    b = a;
    std::vector<Timed> timed = {{[&] { mpn.sqr(a.data(), a.data()); }}, {[&] { fft.sqr(b.data(), b.data()); }}};
    time_together(timed);
    const double t_mpn = timed[0].best * 1e6, t_fft = timed[1].best * 1e6;
    std::printf("%9u %6zu %8u %3d %11.2f %11.2f %8.2f %9.4f%s\n", n, limbs, fft.length().length,
                fft.length().digit_bits, t_mpn, t_fft, t_mpn / t_fft, fft.counts().largest_roundoff,
                fft.counts().redone != 0 ? " (redone)" : "");
    std::fflush(stdout);
  }
}
