// The measurement behind FFT_LENGTHS: for each transform length, the largest digit bits b whose
// round-off, at the top of the length's range (the most limbs it holds at b), stays within
// FFT_DIGIT_ROUNDOFF_TARGET over a chain of squarings of a random residue; and that of b + 1.
//   fft_digit_bits [squarings]   (default 64 a length)
#include <gmp.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "fft_square.hpp"

using namespace dorvik;

namespace {

// The largest round-off of count squarings of a random residue modulo a random N of limbs limbs.
double chain_roundoff(FftLength length, std::size_t limbs, unsigned count, std::mt19937_64& random) {
  const uint32_t n = static_cast<uint32_t>(64 * (limbs - 1));
  FftSquarer squarer(n, limbs, length);
  const uint64_t k = random() | (uint64_t{1} << 63) | 1;
  squarer.set_modulus(k);
  squarer.set_roundoff_limit(1.0);
  std::vector<mp_limb_t> x(limbs);
  for (auto& limb : x) limb = random();
  x[limbs - 1] = 0;
  for (unsigned i = 0; i < count; ++i) squarer.sqr(x.data(), x.data());
  return squarer.counts().largest_roundoff;
}

std::size_t top_limbs(FftLength length) {
  std::size_t limbs = static_cast<std::size_t>(length.length) * static_cast<std::size_t>(length.digit_bits) / 128;
  while (!fft_length_holds(length, limbs)) --limbs;
  return limbs;
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned count = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 64;
  std::mt19937_64 random(20261226);
  std::printf("%10s %4s %10s %9s %9s\n", "length", "b", "top limbs", "at b", "at b+1");
  for (int log = 10; log <= 21; ++log) {
    for (uint32_t odd : {1U, 3U, 5U}) {
      const uint32_t t = odd << log;
      if (odd != 1 && log == 21) continue;
      int b = 24;
      double at_b = 1, above = 1;
      for (; b > 12; --b) {
        const FftLength length{t, b};
        const double r = chain_roundoff(length, top_limbs(length), count, random);
        if (r <= FFT_DIGIT_ROUNDOFF_TARGET) {
          at_b = r;
          break;
        }
        above = r;
      }
      std::printf("%10u %4d %10zu %9.4f %9.4f\n", t, b, top_limbs({t, b}), at_b, above);
      std::fflush(stdout);
    }
  }
}
