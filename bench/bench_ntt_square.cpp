// One squaring modulo N = k*2^n + 1 per candidate: the transform (eight candidates a call, both
// kernels) against GMP's mpn_sqr with the same special-form reduction, against mpz_mul +
// mpz_tdiv_r, and against the program's forms that the transform competes with in the dispatch
// (the eight IFMA lanes with their digit count read at run time, up to the 2044 digits they hold;
// the mpn form's Montgomery squaring; the lanes' schoolbook square, "school", without the Karatsuba
// splits: the form the transform replaced), measured in the same run; microseconds per candidate
// and the ratios. "lanes/ifma" places the transform's bound where the CPU has IFMA, "schl/ifma" is
// the transform against the lanes' schoolbook, "mpnf/port"
// where it has not. "batch/mpnf" is what a batch of the form chosen at n where the CPU has IFMA
// (the lanes below NTT_IFMA_N_MIN, the transform from there) costs in one-candidate squarings of
// the mpn form, 8 t / t1: a partly filled batch of fewer candidates is cheaper one at a time, and
// "alone" is how many the dispatch sends so (one_candidate_most).
//   bench_ntt_square [n ...]      (default 10^4, 2*10^4, 5*10^4, 10^5, 3*10^5, 10^6)
#include <gmp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "arithmetic.hpp"
#include "montgomery_ifma_run_sized.hpp"
#include "montgomery_mpn.hpp"
#include "ntt_square.hpp"
#include "cpu_name.hpp"

using namespace dorvik;

namespace {

// Seconds per call of each of the timed functions, the least of rounds rounds of at least
// min_seconds each; the functions take their turns round by round, so that a shared machine's
// load falls on all of them alike, and the rounds are short and many, so that some of each run
// without another process taking the core (and the caches) in between. --benchmark_min_time=S, the other benchmarks' flag, makes it
// one round of S seconds at the smallest n: a check that it runs, not a measurement.
int rounds = 60;
double min_seconds = 0.002;

struct Timed {
  std::function<void()> call;
  double best = 1e30;
};

void time_together(std::vector<Timed>& timed) {
  using clock = std::chrono::steady_clock;
  for (auto& t : timed) t.call();
  for (int round = 0; round < rounds; ++round) {
    for (auto& t : timed) {
      uint64_t calls = 0;
      const auto start = clock::now();
      double elapsed = 0;
      do {
        t.call();
        ++calls;
        elapsed = std::chrono::duration<double>(clock::now() - start).count();
      } while (elapsed < min_seconds);
      t.best = std::min(t.best, elapsed / static_cast<double>(calls));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint32_t> ns = {10000, 20000, 50000, 100000, 300000, 1000000};
  std::vector<uint32_t> asked;
  const std::string min_time_flag = "--benchmark_min_time=";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind(min_time_flag, 0) == 0) {
      rounds = 1;
      min_seconds = std::strtod(arg.c_str() + min_time_flag.size(), nullptr);
      ns = {ns.front()};
    } else {
      asked.push_back(static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 10)));
    }
  }
  if (!asked.empty()) ns = asked;
  std::mt19937_64 random(1);
  std::printf("CPU: %s; AVX-512 IFMA: %s\n", cpu_name().c_str(), ntt_ifma_available() ? "yes" : "no");
  std::printf("microseconds per squaring modulo N of one candidate, k ~ 2^32\n");
  std::printf("%8s %6s %8s | %10s %10s %10s | %10s %10s %10s | %10s %10s %10s | %9s %9s %10s %9s %9s | %10s %5s\n", "n", "D",
              "M", "ntt ifma", "ntt port", "(transf.)", "mpn+red", "mpz", "(red.)", "ifma lanes", "school", "mpn form",
              "mpn/ifma", "mpn/port", "lanes/ifma", "schl/ifma", "mpnf/port", "batch/mpnf", "alone");
  for (uint32_t n : ns) {
    uint64_t k[NTT_LANES];
    for (auto& v : k) v = (random() >> 32) | (uint64_t{1} << 31) | 1;
    NttSquarer portable(n, k, NttKernel::portable);
    const std::size_t d = portable.digits();
    std::vector<uint64_t> x(NTT_LANES * d), product(NTT_LANES * 2 * d);
    mpz_t modulus, value, square;
    mpz_inits(modulus, value, square, nullptr);
    for (unsigned l = 0; l < NTT_LANES; ++l) {
      mpz_import(modulus, 1, -1, 8, 0, 0, &k[l]);
      mpz_mul_2exp(modulus, modulus, n);
      mpz_add_ui(modulus, modulus, 1);
      for (std::size_t i = 0; i < d; ++i) x[l * d + i] = random();
      mpz_import(value, d, -1, 8, 0, 0, x.data() + l * d);
      mpz_mod(value, value, modulus);
      for (std::size_t i = 0; i < d; ++i) x[l * d + i] = 0;
      mpz_export(x.data() + l * d, nullptr, -1, 8, 0, 0, value);
    }
    const std::vector<uint64_t> start = x;

    const bool has_ifma = ntt_ifma_available();
    std::unique_ptr<NttSquarer> fast;
    if (has_ifma) fast = std::make_unique<NttSquarer>(n, k, NttKernel::ifma);
    std::vector<uint64_t> x_fast = start, x_portable = start, x_mpn = start, p(2 * d), scratch(d);
    mpz_import(value, d, -1, 8, 0, 0, start.data());
    // The eight IFMA lanes on the digit count the dispatch would give this n and k, with lane l's
    // modulus from k[l] and residues of random digits below N's top digit.
    const int lane_digits = static_cast<int>((uint64_t{n} + 32 + 2 + IFMA_DIGIT_BITS - 1) / IFMA_DIGIT_BITS);
    const bool has_lanes = has_ifma && lane_digits > IFMA_DIGITS_MAX && lane_digits <= IFMA_RUN_SIZED_CHOSEN_DIGITS_MAX;
    std::unique_ptr<IfmaRunSizedShape::Rows> lane_rows;
    IfmaRunSizedShape::Value lane_value{}, lane_n_digit{}, school_value{};
    IfmaRunSizedShape::Modulus lane_modulus{};
    IfmaRunSizedShape::Kernels lane_kernels{};
    if (has_lanes) {
      const int e = lane_digits - static_cast<int>(n / IFMA_DIGIT_BITS);
      lane_kernels = e == 1 ? ifma_run_sized_kernels<1>() : e == 2 ? ifma_run_sized_kernels<2>() : ifma_run_sized_kernels<3>();
      lane_rows = std::make_unique<IfmaRunSizedShape::Rows>(3 * static_cast<std::size_t>(lane_digits));
      lane_value = {lane_rows->get(), lane_digits};
      lane_n_digit = {lane_rows->get() + lane_digits, lane_digits};
      school_value = {lane_rows->get() + 2 * lane_digits, lane_digits};
      for (int l = 0; l < IFMA_VECTOR_LANES; ++l) {
        IfmaRunSizedShape::set_modulus(lane_modulus, lane_n_digit, lane_digits, l, k[l], n);
        for (int i = 0; i + 1 < lane_digits; ++i) school_value.digit[i][l] = lane_value.digit[i][l] = random() & IFMA_DIGIT_MASK;
      }
    }
    // The mpn form's Montgomery squaring on lane 0's modulus (limbs of N = k*2^n + 1, k of 32 bits).
    MontgomeryMpn mpn_form(n, (uint64_t{n} + 32 + 63) / 64);
    mpn_form.set_modulus(k[0]);
    std::vector<mp_limb_t> x_mpn_form(mpn_form.limbs());
    std::copy(start.begin(), start.begin() + static_cast<std::ptrdiff_t>(mpn_form.limbs()), x_mpn_form.begin());
    // GMP: mpn_sqr of lane 0's residue, then the same reduction (GMP's mpn_divrem_1); mpz_mul and
    // mpz_tdiv_r; the reduction alone.
    std::vector<Timed> timed = {
        {[&] {
           if (fast) fast->square(x_fast.data());
         }},
        {[&] {
           if (fast) fast->exact_square(x_fast.data(), product.data());
         }},
        {[&] { portable.square(x_portable.data()); }},
        {[&] {
           mpn_sqr(p.data(), x_mpn.data(), d);
           portable.reduce(0, p.data(), x_mpn.data());
         }},
        {[&] {
           mpz_mul(square, value, value);
           mpz_tdiv_r(value, square, modulus);
         }},
        {[&] { portable.reduce(0, p.data(), scratch.data()); }},
        {[&] {
           if (has_lanes) lane_kernels.sqr(lane_modulus, lane_value, lane_value);
         }},
        {[&] { mpn_form.sqr(x_mpn_form.data(), x_mpn_form.data()); }},
        {[&] {
           if (!has_lanes) return;
           const int e = lane_digits - static_cast<int>(n / IFMA_DIGIT_BITS);
           if (e == 1)
             ifma_run_sized_sqr_levels<1>(lane_modulus, school_value, school_value, 0);
           else if (e == 2)
             ifma_run_sized_sqr_levels<2>(lane_modulus, school_value, school_value, 0);
           else
             ifma_run_sized_sqr_levels<3>(lane_modulus, school_value, school_value, 0);
         }},
    };
    time_together(timed);
    const double ifma = has_ifma ? timed[0].best / NTT_LANES : 0, transform = has_ifma ? timed[1].best / NTT_LANES : 0;
    const double port = timed[2].best / NTT_LANES, mpn = timed[3].best, mpz = timed[4].best, reduction = timed[5].best;
    const double lanes = has_lanes ? timed[6].best / IFMA_VECTOR_LANES : 0, mpn_form_time = timed[7].best;
    const double school = has_lanes ? timed[8].best / IFMA_VECTOR_LANES : 0;
    mpz_clears(modulus, value, square, nullptr);
    const double batch = n < NTT_IFMA_N_MIN ? lanes : ifma;
    const SearchRange range{1, uint64_t{1} << 32, n};
    const unsigned alone = one_candidate_most(choose_form(range, CpuFeatures{true, true, true}), n);
    std::printf("%8u %6zu %8zu | %10.2f %10.2f %10.2f | %10.2f %10.2f %10.2f | %10.2f %10.2f %10.2f | %9.2f %9.2f %10.2f %9.2f %9.2f | %10.2f %5u\n",
                n, d, portable.length(), ifma * 1e6, port * 1e6, transform * 1e6, mpn * 1e6, mpz * 1e6,
                reduction * 1e6, lanes * 1e6, school * 1e6, mpn_form_time * 1e6, ifma > 0 ? mpn / ifma : 0.0, mpn / port,
                ifma > 0 && lanes > 0 ? lanes / ifma : 0.0, ifma > 0 && school > 0 ? school / ifma : 0.0, mpn_form_time / port,
                batch > 0 ? NTT_LANES * batch / mpn_form_time : 0.0, alone);
    std::fflush(stdout);
  }
  return 0;
}
