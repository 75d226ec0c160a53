// The floating-point transform's squaring: balanced digits in, FFTW's real transforms, rounding
// with its check, carrying, and the mpn form's reduction.
#include "fft_square.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <random>
#include <stdexcept>

namespace dorvik {

namespace {

// FFTW's planner is not thread-safe; executing a plan on arrays of the squarer's own is.
std::mutex& planner_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Adding 1.5*2^52 rounds a double of magnitude below 2^51 to an integer, which is then the low
// bits of the sum's representation (offset by those of the constant).
constexpr double ROUNDING = 6755399441055744.0;  // 1.5 * 2^52
static_assert(FFT_COEFFICIENT_LIMIT <= 2251799813685248.0, "the rounding trick needs magnitudes below 2^51");

int64_t rounding_bits(double x) {
  int64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

// What FFTW's planner keeps for the process once a plan was made.
constexpr std::size_t FFTW_PLANNER_BYTES = 256 * 1024;

}  // namespace

std::size_t fft_length_index(std::size_t limbs) {
  std::size_t i = 0;
  while (i < FFT_LENGTHS.size() && !fft_length_holds(FFT_LENGTHS[i], limbs)) ++i;
  return i;
}

std::size_t fft_top_limbs(const FftLength& length) {
  std::size_t limbs = static_cast<std::size_t>(length.length) * static_cast<std::size_t>(length.digit_bits) / 128;
  while (limbs > 0 && !fft_length_holds(length, limbs)) --limbs;
  return limbs;
}

double fft_chain_roundoff(const FftLength& length, std::size_t limbs) {
  std::mt19937_64 random(uint64_t{length.length} * 64 + static_cast<uint64_t>(length.digit_bits));
  const auto n = static_cast<uint32_t>(64 * (limbs - 1));
  FftSquarer squarer(n, limbs, length);
  squarer.set_modulus(random() | (uint64_t{1} << 63) | 1);
  squarer.set_roundoff_limit(1.0);
  std::vector<mp_limb_t> x(limbs);
  for (auto& limb : x) limb = random();
  x[limbs - 1] >>= 1;  // below 2^(64 L - 1) <= N
  for (int step = 0; step < 64; ++step) squarer.sqr(x.data(), x.data());
  return squarer.counts().largest_roundoff;
}

std::size_t fft_squarer_bytes(std::size_t limbs) {
  const std::size_t i = fft_length_index(limbs);
  if (i == FFT_LENGTHS.size()) return 0;
  const std::size_t t = FFT_LENGTHS[i].length;
  // The points, two spectra of T/2 + 1 complex values, the two plans' tables (about a complex
  // value a point each), the product and the mpn arithmetic's 2L + 2, L + 1, L + 1, 2L + 3, L + 4
  // limbs; and FFTW's planner, made once per process (about 190 KiB measured).
  return 8 * t + 2 * 16 * (t / 2 + 1) + 2 * 16 * t + 8 * ((2 * limbs + 2) + (7 * limbs + 11)) + FFTW_PLANNER_BYTES;
}

FftSquarer::FftSquarer(uint32_t n, std::size_t limbs)
    : FftSquarer(n, limbs, fft_length_index(limbs) < FFT_LENGTHS.size() ? FFT_LENGTHS[fft_length_index(limbs)]
                                                                        : FftLength{0, 0}) {}

FftSquarer::FftSquarer(uint32_t n, std::size_t limbs, FftLength length)
    : n_(n), limbs_(limbs), length_(length), digits_(0), coefficients_(0), exact_(n, limbs),
      product_(2 * limbs + 2, 0) {
  if (length.length == 0 || length.length % 2 != 0 || length.digit_bits < 8 || length.digit_bits > 26 ||
      !fft_length_holds(length, limbs)) {
    throw std::invalid_argument("no transform length holds the product");
  }
  digits_ = fft_digits(limbs, length.digit_bits);
  coefficients_ = 2 * digits_ - 1;
  const std::size_t t = length.length;
  real_ = static_cast<double*>(fftw_malloc(sizeof(double) * t));
  spectrum_ = static_cast<double*>(fftw_malloc(sizeof(fftw_complex) * (t / 2 + 1)));
  other_ = static_cast<double*>(fftw_malloc(sizeof(fftw_complex) * (t / 2 + 1)));
  if (real_ == nullptr || spectrum_ == nullptr || other_ == nullptr) {
    release();
    throw std::bad_alloc();
  }
  std::fill(real_, real_ + t, 0.0);
  {
    std::lock_guard<std::mutex> lock(planner_mutex());
    forward_ = fftw_plan_dft_r2c_1d(static_cast<int>(t), real_, reinterpret_cast<fftw_complex*>(spectrum_),
                                    FFTW_ESTIMATE);
    inverse_ = fftw_plan_dft_c2r_1d(static_cast<int>(t), reinterpret_cast<fftw_complex*>(spectrum_), real_,
                                    FFTW_ESTIMATE);
  }
  if (forward_ == nullptr || inverse_ == nullptr) {
    release();
    throw std::bad_alloc();
  }
}

FftSquarer::~FftSquarer() { release(); }

void FftSquarer::release() {
  {
    std::lock_guard<std::mutex> lock(planner_mutex());
    if (forward_ != nullptr) fftw_destroy_plan(forward_);
    if (inverse_ != nullptr) fftw_destroy_plan(inverse_);
    forward_ = inverse_ = nullptr;
  }
  fftw_free(real_);
  fftw_free(spectrum_);
  fftw_free(other_);
  real_ = spectrum_ = other_ = nullptr;
}

// x as balanced digits of b bits, low first. Raw digit i is bits [bi, bi + b) of x; t_i marks a
// raw digit of 2^(b-1) or more, which gives up 2^b and carries 1 into the next:
// d_i = raw_i - 2^b t_i + t_(i-1) lies in [-2^(b-1), 2^(b-1)] and sum d_i 2^(bi) = x, with the last
// t as digit M. Each digit depends on two raw digits only, so the loop has no chain of carries.
// The rest of the T points are zero.
void FftSquarer::to_digits(const mp_limb_t* a, double* digits) {
  const unsigned b = static_cast<unsigned>(length_.digit_bits);
  const uint64_t mask = (uint64_t{1} << b) - 1;
  const uint64_t half = uint64_t{1} << (b - 1);
  const int64_t whole = int64_t{1} << b;
  const std::size_t m = digits_ - 1;
  // Whole raw digits while both limbs a digit may span lie inside x; the last few beyond.
  std::size_t inside = 64 * (limbs_ - 1) / b;
  if (inside > m) inside = m;
  int64_t carry = 0;
  std::size_t i = 0;
  for (; i < inside; ++i) {
    const std::size_t bit = b * i;
    const unsigned shift = bit % 64;
    const mp_limb_t* at = a + bit / 64;
    // The next limb's bits, shifted in two steps so that a shift of 0 takes none of them.
    const uint64_t raw = ((at[0] >> shift) | ((at[1] << 1) << (63 - shift))) & mask;
    const int64_t top = raw >= half ? 1 : 0;
    digits[i] = static_cast<double>(static_cast<int64_t>(raw) - whole * top + carry);
    carry = top;
  }
  for (; i < m; ++i) {
    const std::size_t bit = b * i;
    const unsigned shift = bit % 64;
    const std::size_t limb = bit / 64;
    const uint64_t low = limb < limbs_ ? a[limb] : 0, high = limb + 1 < limbs_ ? a[limb + 1] : 0;
    const uint64_t raw = ((low >> shift) | ((high << 1) << (63 - shift))) & mask;
    const int64_t top = raw >= half ? 1 : 0;
    digits[i] = static_cast<double>(static_cast<int64_t>(raw) - whole * top + carry);
    carry = top;
  }
  digits[m] = static_cast<double>(carry);
  std::fill(digits + digits_, digits + length_.length, 0.0);
}

// The inverse transform's T outputs (times T) rounded, checked and carried into product_: false
// when a round-off passes the limit, a coefficient the rounding bound, or the product 2L limbs.
bool FftSquarer::carry_product() {
  const double scale = 1.0 / static_cast<double>(length_.length);
  const unsigned b = static_cast<unsigned>(length_.digit_bits);
  const uint64_t mask = (uint64_t{1} << b) - 1;
  double* out = real_;
  // Each output rounded, its distance and size kept, and carried: v = c_j + carry leaves its low
  // b bits as digit j (in [0, 2^b), over the outputs already read) and carries floor(v / 2^b).
  // |c_j| < 2^50, so the carries stay far inside 64 bits. The chain of carries is two operations
  // a coefficient; the rest of the loop runs beside it.
  uint64_t* digit = reinterpret_cast<uint64_t*>(out);
  const int64_t offset = rounding_bits(ROUNDING);
  // Four largest distances kept apart (the counts' figure), so that their maxima are four short
  // chains beside the carries' rather than one long one; the check itself is an OR of each
  // output's comparisons, which a NaN fails too.
  double worst_of[4] = {0, 0, 0, 0};
  int exceeded = 0;
  int64_t carry = 0;
  const std::size_t coefficients = coefficients_;
  const double limit = roundoff_limit_;
  const auto step = [&](std::size_t j, double& worst) {
    const double x = out[j] * scale;
    const double sum = x + ROUNDING;
    const double r = sum - ROUNDING;
    const double distance = std::fabs(x - r), size = std::fabs(r);
    worst = distance > worst ? distance : worst;
    exceeded |= static_cast<int>(!(distance <= limit)) | static_cast<int>(!(size < FFT_COEFFICIENT_LIMIT));
    const int64_t v = (rounding_bits(sum) - offset) + carry;
    digit[j] = static_cast<uint64_t>(v) & mask;
    carry = v >> b;  // arithmetic: floor(v / 2^b)
  };
  std::size_t j = 0;
  for (; j + 4 <= coefficients; j += 4) {
    step(j, worst_of[0]);
    step(j + 1, worst_of[1]);
    step(j + 2, worst_of[2]);
    step(j + 3, worst_of[3]);
  }
  for (; j < coefficients; ++j) step(j, worst_of[0]);
  const double worst = std::max(std::max(worst_of[0], worst_of[1]), std::max(worst_of[2], worst_of[3]));
  counts_.largest_roundoff = std::max(counts_.largest_roundoff, worst);
  if (exceeded != 0) return false;
  // The last carry is what lies above the coefficients: not negative for a product of values
  // >= 0, and it must fit the bits left to 2L limbs.
  const std::size_t limbs = 2 * limbs_;
  const std::size_t bits = b * coefficients_;
  if (carry < 0) return false;
  // The digits into limbs: limb l holds bits [64l, 64l + 64), from the digits that overlap them
  // (at most ceil(64 / b) + 1, the last carry counted as digit 2M + 1), each limb on its own; the
  // first of them advances with l.
  mp_limb_t* p = product_.data();
  const std::size_t count = coefficients_;
  std::size_t first = 0, first_at = 0;  // the digit holding bit 64l, and its first bit
  for (std::size_t l = 0; l < limbs; ++l) {
    const std::size_t first_bit = 64 * l;
    if (first_bit >= bits) {
      // Past the coefficients, the last carry's bits.
      const std::size_t above = first_bit - bits;
      p[l] = above >= 64 ? 0 : static_cast<uint64_t>(carry) >> above;
      continue;
    }
    while (first_at + b <= first_bit) {
      ++first;
      first_at += b;
    }
    uint64_t limb = digit[first] >> (first_bit - first_at);
    std::size_t j = first + 1;
    for (std::size_t at = first_at + b; at < first_bit + 64; at += b, ++j) {
      if (j >= count) {
        limb |= static_cast<uint64_t>(carry) << (at - first_bit);
        break;
      }
      limb |= digit[j] << (at - first_bit);
    }
    p[l] = limb;
  }
  // The product fits 2L limbs: nothing of the carry above them.
  if (bits + 64 > 64 * limbs) {
    const std::size_t room = 64 * limbs > bits ? 64 * limbs - bits : 0;
    if (room < 64 && (static_cast<uint64_t>(carry) >> room) != 0) return false;
  }
  if (bits > 64 * limbs) {
    // Digits wholly or partly above 2L limbs must be zero.
    for (std::size_t j = (64 * limbs) / b; j < coefficients_; ++j) {
      const std::size_t at = j * b;
      const uint64_t above = at >= 64 * limbs ? digit[j] : digit[j] >> (64 * limbs - at);
      if (above != 0) return false;
    }
    if (carry != 0) return false;
  }
  return true;
}

bool FftSquarer::transform_product(bool square) {
  auto* spectrum = reinterpret_cast<fftw_complex*>(spectrum_);
  const std::size_t half = length_.length / 2 + 1;
  if (square) {
    for (std::size_t j = 0; j < half; ++j) {
      const double re = spectrum[j][0], im = spectrum[j][1];
      spectrum[j][0] = re * re - im * im;
      spectrum[j][1] = 2 * re * im;
    }
  } else {
    const auto* other = reinterpret_cast<const fftw_complex*>(other_);
    for (std::size_t j = 0; j < half; ++j) {
      const double re = spectrum[j][0], im = spectrum[j][1];
      const double ore = other[j][0], oim = other[j][1];
      spectrum[j][0] = re * ore - im * oim;
      spectrum[j][1] = re * oim + im * ore;
    }
  }
  fftw_execute_dft_c2r(inverse_, spectrum, real_);
  ++counts_.transforms;
  const bool within = carry_product();
  if (within && counts_.transforms == fault_at_) product_[1] ^= 1;
  return within;
}

void FftSquarer::sqr(mp_limb_t* r, const mp_limb_t* a) {
  to_digits(a, real_);
  fftw_execute_dft_r2c(forward_, real_, reinterpret_cast<fftw_complex*>(spectrum_));
  if (transform_product(true)) {
    exact_.reduce(r, product_.data());
    return;
  }
  ++counts_.redone;
  exact_.sqr(r, a);
}

void FftSquarer::mul(mp_limb_t* r, const mp_limb_t* a, const mp_limb_t* b) {
  if (a == b) {
    sqr(r, a);
    return;
  }
  to_digits(b, real_);
  fftw_execute_dft_r2c(forward_, real_, reinterpret_cast<fftw_complex*>(other_));
  to_digits(a, real_);
  fftw_execute_dft_r2c(forward_, real_, reinterpret_cast<fftw_complex*>(spectrum_));
  if (transform_product(false)) {
    exact_.reduce(r, product_.data());
    return;
  }
  ++counts_.redone;
  exact_.mul(r, a, b);
}

void CheckedChain::square(FftSquarer& squarer, mp_limb_t* x, uint32_t count, void (*poll)()) {
  const uint32_t g = FFT_GERBICZ_SPACING;
  const std::size_t bytes = limbs_ * sizeof(mp_limb_t);
  mp_limb_t* start = values_.data();
  mp_limb_t* check = start + limbs_;
  mp_limb_t* previous = check + limbs_;
  mp_limb_t* verify = previous + limbs_;
  MontgomeryMpn& exact = squarer.exact();
  // The spacings of the chain, spread evenly over the fewest blocks of at most g, so that each
  // block has at least two.
  const uint32_t spacings = count / g;
  uint32_t left = spacings >= 2 ? spacings : 0;
  const uint32_t blocks = (left + g - 1) / g;
  for (uint32_t block = 0; block < blocks; ++block) {
    const uint32_t t = left / (blocks - block);
    left -= t;
    std::memcpy(start, x, bytes);
    std::memcpy(check, x, bytes);
    for (uint32_t spacing = 0; spacing < t; ++spacing) {
      for (uint32_t i = 0; i < g; ++i) {
        squarer.sqr(x, x);
        poll();
      }
      std::memcpy(previous, check, bytes);
      squarer.mul(check, check, x);
    }
    std::memcpy(verify, previous, bytes);
    for (uint32_t i = 0; i < g; ++i) {
      squarer.sqr(verify, verify);
      poll();
    }
    squarer.mul(verify, verify, start);
    ++counts_.blocks;
    if (exact.equal(verify, check)) continue;
    ++counts_.mismatches;
    std::memcpy(x, start, bytes);
    for (uint64_t i = 0; i < uint64_t{t} * g; ++i) {
      exact.sqr(x, x);
      poll();
    }
  }
  const uint32_t tail = count - (spacings >= 2 ? spacings * g : 0);
  for (uint32_t i = 0; i < tail; ++i) {
    exact.sqr(x, x);
    poll();
  }
  counts_.exact += tail;
}

}  // namespace dorvik
