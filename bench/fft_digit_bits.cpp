// The measurement behind FFT_LENGTHS: for each transform length (2^a, 3*2^a and 5*2^a points from
// 1024 to 2^21), the largest digit bits b whose round-off at the top of the length's range (the
// most limbs it holds at b) stays within FFT_DIGIT_ROUNDOFF_TARGET over a chain of 64 squarings
// of a random residue (fft_chain_roundoff, the test's own measurement); and that of b + 1. Prints
// the table's rows.
//   fft_digit_bits [first length]   (from that many points on; default 1024)
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fft_square.hpp"

using namespace dorvik;

int main(int argc, char** argv) {
  const uint32_t first = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 0)) : 1024;
  std::vector<uint32_t> lengths;
  for (uint32_t t = first; t <= (1U << 21); ++t) {
    uint32_t odd = t;
    while (odd % 2 == 0) odd /= 2;
    if (odd == 1 || odd == 3 || odd == 5 || odd == 7 || odd == 25) lengths.push_back(t);
  }
  std::printf("// %10s %4s %10s %9s %9s\n", "length", "b", "top limbs", "at b", "at b+1");
  for (const uint32_t t : lengths) {
    double above = 1;
    for (int b = 24; b > 12; --b) {
      const FftLength length{t, b};
      const double r = fft_chain_roundoff(length, fft_top_limbs(length));
      if (r <= FFT_DIGIT_ROUNDOFF_TARGET) {
        std::printf("// %10u %4d %10zu %9.4f %9.4f\n    {%u, %d},\n", t, b, fft_top_limbs(length), r, above, t, b);
        break;
      }
      above = r;
    }
    std::fflush(stdout);
  }
}
