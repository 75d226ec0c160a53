// Squaring modulo N = k*2^n + 1 for large n by a floating-point transform (FFTW's transforms in
// double precision), one candidate at a time, for CPUs without AVX-512 IFMA.
//
// Residues are in the mpn form's Montgomery form (R = 2^(n+64), montgomery_mpn.hpp), so that a
// squaring the transform cannot vouch for is redone exactly on that form's own squaring, and the
// results of both are the same residue.
//
// The square of x (0 <= x < N, L limbs) is computed in two steps.
//
// 1. The exact product P = x^2. x is cut into M = ceil(64L / b) balanced digits of b bits (each
//    in [-2^(b-1), 2^(b-1))) and one digit for the last carry; their acyclic convolution is the
//    cyclic one of a length T >= 2(M + 1) - 1 (zero padding), made by a real forward transform,
//    a squaring of the T/2 + 1 complex values and a real inverse transform (from
//    FFT_HALF_LENGTH_MIN points, complex transforms of T/2 points on the points in pairs, the
//    real spectrum split from theirs and joined again around the squaring). Each output is
//    within round-off of an integer coefficient c_j, and P = sum c_j 2^(bj) by carrying.
//    Balanced digits make the c_j sums of terms of random sign, so their size, and with it the
//    round-off, grows as sqrt(M) 2^(2b) rather than M 2^(2b).
//
//    Exactness: the transform's result is used only when every output lies within
//    FFT_ROUNDOFF_LIMIT of its integer and below FFT_COEFFICIENT_LIMIT in size (where rounding by
//    the 1.5*2^52 trick is exact), and the carried product fits 2L limbs. Otherwise the square is
//    redone exactly (mpn_sqr) and counted. A round-off error of 1/2 or more that still lands within
//    the limit of a wrong integer is what the chains' Gerbicz-Li checks catch (fft_form.cpp).
//
// 2. The Montgomery reduction of P by the mpn form (one row of products by k), linear in n.
//
// The digit bits b of each length T are a measured bound (FFT_LENGTHS): at the top n of each
// length, random residues squared at b bits keep their largest round-off within
// FFT_DIGIT_ROUNDOFF_TARGET (1/8 of a unit, half the limit); at b + 1 they pass it.
#pragma once

#include <gmp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "config.hpp"
#include "montgomery_mpn.hpp"

struct fftw_plan_s;

namespace dorvik {

// The widest digits a squarer takes (the lengths' own are 19 to 22; the measurements try up to 24).
constexpr int FFT_DIGIT_BITS_MAX = 26;

// From this many points the transforms are FFTW's complex ones of T/2 points, in place on the
// points taken in pairs, the real spectrum's halves split and joined around the squaring in one
// pass of the squarer's own; below it FFTW's real transforms, out of place. r2c + c2r, one core,
// thread CPU time, FFTW_ESTIMATE: the complex ones in place took 0.87, 0.87 and 0.74 of the real
// ones in place at 102400, 131072 and 262144 points, which in turn took 0.70 to 0.94 of those out
// of place from 98304 points; below, the real ones out of place were the fastest at most lengths
// (at 10240 to 65536 points 0.8 to 0.95 of the others). FFTW_MEASURE was at most 6% faster and
// costs seconds of planning and another plan each run. Speed only: every variant gives exact
// squares, and the round-off is measured with the plans the squarer makes.
constexpr uint32_t FFT_HALF_LENGTH_MIN = 98304;

// One transform length and the bits of the digits it takes.
struct FftLength {
  uint32_t length;  // real points T, even
  int digit_bits;   // b
};

// The lengths the squarer uses, in increasing order, each with the digit bits measured for it
// (bench/fft_digit_bits.cpp: the largest b whose round-off stays within
// FFT_DIGIT_ROUNDOFF_TARGET at the top of the length's range, with the plans the squarer makes):
// 2^a, 3*2^a, 5*2^a, 7*2^a and 25*2^a points up to 2^21 (n of up to about 19.9 million,
// FFT_LIMBS_MAX limbs; the mpn form beyond). FFTW's codelets for 7 and 25 run as fast a point as
// those of 2^a (about 5 ns a point at 10^5 points, where 9*2^a, 15*2^a, 27*2^a, 45*2^a and
// 105*2^a took 1.4 to 2 times as long), so with them no step between lengths passes 1.25 and
// less of the transform goes to padding: n = 10^6 takes 102400 points, no longer 131072.
// (409600 points at its 19 bits would hold fewer limbs than 393216 at 20: not in the table.) At b the largest round-off measured was 0.031 to 0.125, at b + 1 0.129 to 0.5, in
// steps of four as the outputs grow fourfold a bit.
constexpr std::array<FftLength, 55> FFT_LENGTHS = {{
    {1024, 22}, {1280, 22}, {1536, 22}, {1600, 22}, {1792, 22}, {2048, 22},
    {2560, 22}, {3072, 22}, {3200, 22}, {3584, 21}, {4096, 21}, {5120, 21},
    {6144, 21}, {6400, 21}, {7168, 21}, {8192, 21}, {10240, 21}, {12288, 21},
    {12800, 21}, {14336, 21}, {16384, 21}, {20480, 21}, {24576, 21}, {25600, 21},
    {28672, 21}, {32768, 21}, {40960, 20}, {49152, 20}, {51200, 20}, {57344, 20},
    {65536, 20}, {81920, 20}, {98304, 20}, {102400, 20}, {114688, 20}, {131072, 20},
    {163840, 20}, {196608, 20}, {204800, 20}, {229376, 20}, {262144, 20}, {327680, 19},
    {393216, 20}, {458752, 19}, {524288, 19}, {655360, 19}, {786432, 19}, {819200, 19},
    {917504, 19}, {1048576, 19}, {1310720, 19}, {1572864, 19}, {1638400, 19}, {1835008, 19},
    {2097152, 19},
}};

// The digit count of a value of limbs limbs at b bits, with the last carry's digit: M + 1.
constexpr std::size_t fft_digits(std::size_t limbs, int digit_bits) {
  return (64 * limbs + static_cast<std::size_t>(digit_bits) - 1) / static_cast<std::size_t>(digit_bits) + 1;
}
// Whether a length holds the product of two values of limbs limbs at its digit bits: the acyclic
// convolution of two sequences of M + 1 digits has 2M + 1 coefficients.
constexpr bool fft_length_holds(const FftLength& length, std::size_t limbs) {
  return 2 * fft_digits(limbs, length.digit_bits) - 1 <= length.length;
}
// Bound: the most limbs the longest length holds.
constexpr std::size_t fft_limbs_max() {
  const FftLength last = FFT_LENGTHS.back();
  std::size_t limbs = static_cast<std::size_t>(last.length) * static_cast<std::size_t>(last.digit_bits) / 128;
  while (!fft_length_holds(last, limbs)) --limbs;
  return limbs;
}
constexpr std::size_t FFT_LIMBS_MAX = fft_limbs_max();
// The index in FFT_LENGTHS of the shortest length that holds limbs limbs; FFT_LENGTHS.size() past
// FFT_LIMBS_MAX.
std::size_t fft_length_index(std::size_t limbs);

// The most limbs a length holds at its digit bits.
std::size_t fft_top_limbs(const FftLength& length);
// The measurement behind FFT_LENGTHS (bench/fft_digit_bits, and the test of the table): the
// largest round-off of 64 squarings, at length, of a random residue modulo a random N of limbs
// limbs (k of 64 bits, n = 64 (limbs - 1)), the values drawn from a seed of the length and digit
// bits, so that every measurement of one length and width is the same.
double fft_chain_roundoff(const FftLength& length, std::size_t limbs);

// Bytes an FftSquarer of limbs limbs allocates (with FFTW's plans, counted as their tables of
// one complex value a point) and the mpn form's arithmetic beside it.
std::size_t fft_squarer_bytes(std::size_t limbs);

// What the squarer has done since set_modulus or the counters' reset: transforms, those redone
// exactly, and the largest round-off seen.
struct FftCounts {
  uint64_t transforms = 0;
  uint64_t redone = 0;
  double largest_roundoff = 0;
};

class FftSquarer {
 public:
  // n >= 64; limbs: the run's largest N, at most FFT_LIMBS_MAX. The plans are made here (FFTW's
  // planner, serialised between threads, FFTW_ESTIMATE so that the plan is the same every run
  // and takes no measuring: 5.5 ms for the first squarer at n = 10^5, 7 to 11 ms at 10^6, about
  // 120 ms at 10^7 with the half length's roots).
  FftSquarer(uint32_t n, std::size_t limbs);
  // The same at a length and digit bits of the caller's (the bounds' tests and measurements):
  // length must hold limbs at digit_bits, and be a multiple of 4.
  FftSquarer(uint32_t n, std::size_t limbs, FftLength length);
  ~FftSquarer();
  FftSquarer(const FftSquarer&) = delete;
  FftSquarer& operator=(const FftSquarer&) = delete;

  std::size_t limbs() const { return limbs_; }
  FftLength length() const { return length_; }
  void set_modulus(uint64_t k) { exact_.set_modulus(k); }
  // The exact arithmetic beside it (the mpn form's, same R): its products are those the
  // transform's are checked to equal.
  MontgomeryMpn& exact() { return exact_; }

  // r = a*a*R^(-1) mod N and r = a*b*R^(-1) mod N, fully reduced, for a, b < N; r may alias a or
  // b. By the transform when its round-off is within the limit, else exactly.
  void sqr(mp_limb_t* r, const mp_limb_t* a);
  void mul(mp_limb_t* r, const mp_limb_t* a, const mp_limb_t* b);

  const FftCounts& counts() const { return counts_; }
  void reset_counts() { counts_ = FftCounts{}; }
  // The round-off limit, FFT_ROUNDOFF_LIMIT unless a test lowers it.
  void set_roundoff_limit(double limit) { roundoff_limit_ = limit; }
  // Tests: the transform numbered at (counted from 1 since the counts' reset) passes its check
  // and then has bit 0 of its product's limb 1 flipped, as a fault of the hardware would; 0: none.
  void inject_fault_at(uint64_t at) { fault_at_ = at; }
  // Tests: the AVX2 loops (the CPU's choice, unless DORVIK_CPU_MASK hides AVX2) or the SSE2 ones,
  // whose outputs must be the same to the bit.
  void use_avx2(bool on) { avx2_ = on && detect_avx2(); }
  bool uses_avx2() const { return avx2_; }
  // Tests: the last inverse transform's 2M + 1 outputs, as they were rounded.
  const double* outputs() const { return real_; }
  std::size_t output_count() const { return coefficients_; }

 private:
  // The product of the spectrum in spectrum_ (and other_'s, for a product) into product_, true when
  // its round-off is within the limit.
  bool transform_product(bool square);
  // a's digits into points and their transform into spectrum.
  void forward(const mp_limb_t* a, double* points, double* spectrum);
  // At the half length: the spectrum z squared (or multiplied by other's), split into the real
  // transform's values and joined again for the inverse, scaled by scale.
  void square_halves(double (*z)[2], const double (*other)[2], double scale) const;
  void to_digits(const mp_limb_t* a, double* digits);
  bool carry_product();
  void release();
  static bool detect_avx2();

  uint32_t n_;
  std::size_t limbs_;
  FftLength length_;
  std::size_t digits_;       // M + 1
  std::size_t coefficients_; // 2M + 1
  MontgomeryMpn exact_;
  bool half_length_ = false;    // the transforms complex ones of T/2 points (FFT_HALF_LENGTH_MIN)
  bool avx2_ = false;           // the rounding and the halves' squaring four doubles a step
  double* real_ = nullptr;      // T points (T + 2 doubles)
  double* spectrum_ = nullptr;  // their spectrum, T/2 + 1 complex values (T/2 at the half length, real_ itself)
  double* other_ = nullptr;     // the second operand's spectrum (at the half length its points first)
  double* twiddles_ = nullptr;  // at the half length, e^(-2 pi i k / (T/2)) for k <= T/4
  fftw_plan_s* forward_ = nullptr;
  fftw_plan_s* inverse_ = nullptr;
  std::vector<mp_limb_t> product_;  // 2L limbs and two to spare
  double roundoff_limit_ = FFT_ROUNDOFF_LIMIT;
  uint64_t fault_at_ = 0;
  FftCounts counts_;
};

// A chain of squarings on the transform guarded by the Gerbicz-Li check. With x_i the value
// after i squarings from a verified x_s, the checksum d_t = x_s * x_(s+G) * ... * x_(s+tG) (G =
// FFT_GERBICZ_SPACING squarings apart) satisfies d_t = x_s * d_(t-1)^(2^G). A block of t >= 2 such
// spacings (at most G of them) is verified at its end by G squarings of d_(t-1) and one product:
// any error in the chain's squarings or the checksum's products (a round-off past 1/2 the check
// let through, or a fault of the hardware) makes the two sides differ but with a chance of about
// 1/N. On a mismatch the block is squared again from x_s exactly, on the mpn form's squaring; so
// it is on a checksum of 0, which satisfies the identity whatever the chain did (0 squares to 0)
// and which no chain gives (its values are powers of 2 or of a prime base q, and N is no power of
// q, so no product of them is 0 modulo N). The
// last count mod G squarings, and a chain of fewer than 2G, are squared exactly: a block of one
// spacing would repeat the chain's own squarings in its verification. The cost over the chain's
// count squarings: a product every G, and G + 1 transforms a block of up to G^2, about 1%.
//
// Inside a block, between two of its squarings or of its verification's, the block's state is
// the squarings of it done (done, 1 to tG), x after them, x_s and the checksum d_j of the spacing
// ends before x's own, j = (done - 1) / G (in the verification, done = tG and d_(t-1), from which
// the block's last product and its verification are made again): what a checkpoint keeps of a
// block in flight. A chain goes on from such a state (go_on_inside) through the block's check
// only: a wrong x or d_j fails it, and the block is squared again exactly from x_s.
struct GerbiczCounts {
  uint64_t blocks = 0;      // blocks verified
  uint64_t mismatches = 0;  // blocks squared again exactly
  uint64_t exact = 0;       // squarings made exactly outside the blocks (the tails)
};

class CheckedChain {
 public:
  explicit CheckedChain(std::size_t limbs) : limbs_(limbs), values_(4 * limbs, 0) {}
  // x = x^(2^count) in the squarer's Montgomery form (each squaring multiplies by R^(-1), the
  // check's products too, so the identity holds there), poll() after every squaring.
  void square(FftSquarer& squarer, mp_limb_t* x, uint32_t count, void (*poll)());
  // The block in flight's state (above), at a poll inside square: false outside a block's
  // squarings and verification (none begun, its check made, or the block squared again exactly).
  bool in_block(uint32_t& done, const mp_limb_t*& start, const mp_limb_t*& product) const;
  // The next call of square goes on inside its first block from a state in_block gave: done of
  // its squarings made (1 <= done <= the block's squarings, the caller's bound), square's x their
  // value, start x_s and product d_j, limbs limbs each.
  void go_on_inside(const mp_limb_t* start, const mp_limb_t* product, uint32_t done);
  const GerbiczCounts& counts() const { return counts_; }
  static constexpr std::size_t VALUES = 4;

 private:
  std::size_t limbs_;
  std::vector<mp_limb_t> values_;  // the block's start, d_t, d_(t-1) and the verification
  GerbiczCounts counts_;
  bool in_flight_ = false;   // inside a block's squarings or its verification
  bool verifying_ = false;   // in the verification (d_(t-1) the state's checksum)
  uint32_t done_ = 0;        // the block's squarings done
  uint32_t go_on_from_ = 0;  // the next block's squarings done before it (go_on_inside), or 0
};

}  // namespace dorvik
