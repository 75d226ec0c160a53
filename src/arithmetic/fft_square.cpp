// The floating-point transform's squaring: balanced digits in, FFTW's real transforms, rounding
// with its check, carrying, and the mpn form's reduction.
#include "fft_square.hpp"

#include "arithmetic.hpp"

#include <fftw3.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <random>
#include <utility>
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
  // Three arrays of T + 2 points (two at the half length's transforms, their spectra in place,
  // with T/4 + 1 complex roots), the two plans' tables (about a complex value a point each), the
  // product and the mpn arithmetic's 2L + 2, L + 1, L + 1, 2L + 3, L + 4 limbs; and FFTW's
  // planner, made once per process (about 190 KiB measured).
  const bool half_length = t >= FFT_HALF_LENGTH_MIN;
  const std::size_t arrays = half_length ? 2 : 3;
  const std::size_t roots = half_length ? 16 * (t / 4 + 1) : 0;
  return arrays * 8 * (t + 2) + roots + 2 * 16 * t + 8 * ((2 * limbs + 2) + (7 * limbs + 11)) + FFTW_PLANNER_BYTES;
}

FftSquarer::FftSquarer(uint32_t n, std::size_t limbs)
    : FftSquarer(n, limbs, fft_length_index(limbs) < FFT_LENGTHS.size() ? FFT_LENGTHS[fft_length_index(limbs)]
                                                                        : FftLength{0, 0}) {}

FftSquarer::FftSquarer(uint32_t n, std::size_t limbs, FftLength length)
    : n_(n), limbs_(limbs), length_(length), digits_(0), coefficients_(0), exact_(n, limbs),
      product_(2 * limbs + 2, 0) {
  if (length.length == 0 || length.length % 2 != 0 || length.length % 4 != 0 || length.digit_bits < 8 || length.digit_bits > FFT_DIGIT_BITS_MAX ||
      !fft_length_holds(length, limbs)) {
    throw std::invalid_argument("no transform length holds the product");
  }
  digits_ = fft_digits(limbs, length.digit_bits);
  coefficients_ = 2 * digits_ - 1;
  const std::size_t t = length.length;
  // From FFT_HALF_LENGTH_MIN points the transforms are complex ones of T/2 points in place on
  // the points taken in pairs (spectrum_ is real_), the real spectrum's halves split and joined
  // around the squaring by square_halves; below it FFTW's real transforms from real_ into an
  // array of their own.
  half_length_ = t >= FFT_HALF_LENGTH_MIN;
  avx2_ = detect_avx2();
  real_ = static_cast<double*>(fftw_malloc(sizeof(double) * (t + 2)));
  other_ = static_cast<double*>(fftw_malloc(sizeof(double) * (t + 2)));
  spectrum_ = half_length_ ? real_ : static_cast<double*>(fftw_malloc(sizeof(double) * (t + 2)));
  if (half_length_) twiddles_ = static_cast<double*>(fftw_malloc(sizeof(fftw_complex) * (t / 4 + 1)));
  if (real_ == nullptr || other_ == nullptr || spectrum_ == nullptr || (half_length_ && twiddles_ == nullptr)) {
    release();
    throw std::bad_alloc();
  }
  std::fill(real_, real_ + t + 2, 0.0);
  std::fill(other_, other_ + t + 2, 0.0);
  std::fill(spectrum_, spectrum_ + t + 2, 0.0);
  if (half_length_) {
    // w^k = e^(-2 pi i k / (T/2)) for k <= T/4, from the long double's sine and cosine, so that
    // each is the double nearest the root or next to it.
    const long double pi = 3.141592653589793238462643383279502884L;
    const std::size_t half = t / 2;
    for (std::size_t k = 0; k <= half / 2; ++k) {
      const long double angle = 2 * pi * static_cast<long double>(k) / static_cast<long double>(half);
      twiddles_[2 * k] = static_cast<double>(std::cos(angle));
      twiddles_[2 * k + 1] = -static_cast<double>(std::sin(angle));
    }
    // The quarter's root and the half's exactly: -i and -1.
    if (half % 4 == 0) twiddles_[2 * (half / 4)] = 0.0;
    twiddles_[2 * (half / 2) + 1] = 0.0;
  }
  {
    std::lock_guard<std::mutex> lock(planner_mutex());
    auto* spectrum = reinterpret_cast<fftw_complex*>(spectrum_);
    if (half_length_) {
      const int points = static_cast<int>(t / 2);
      forward_ = fftw_plan_dft_1d(points, spectrum, spectrum, FFTW_FORWARD, FFTW_ESTIMATE);
      inverse_ = fftw_plan_dft_1d(points, spectrum, spectrum, FFTW_BACKWARD, FFTW_ESTIMATE);
    } else {
      forward_ = fftw_plan_dft_r2c_1d(static_cast<int>(t), real_, spectrum, FFTW_ESTIMATE);
      inverse_ = fftw_plan_dft_c2r_1d(static_cast<int>(t), spectrum, real_, FFTW_ESTIMATE);
    }
  }
  if (forward_ == nullptr || inverse_ == nullptr) {
    release();
    throw std::bad_alloc();
  }
}

FftSquarer::~FftSquarer() { release(); }

bool FftSquarer::detect_avx2() {
#if defined(__x86_64__)
  return detect_cpu_features().avx2;
#else
  return false;
#endif
}

void FftSquarer::release() {
  {
    std::lock_guard<std::mutex> lock(planner_mutex());
    if (forward_ != nullptr) fftw_destroy_plan(forward_);
    if (inverse_ != nullptr) fftw_destroy_plan(inverse_);
    forward_ = inverse_ = nullptr;
  }
  if (spectrum_ != real_) fftw_free(spectrum_);
  fftw_free(real_);
  fftw_free(other_);
  fftw_free(twiddles_);
  real_ = other_ = spectrum_ = twiddles_ = nullptr;
}

namespace {

// The common digit widths have loops of their own, a group's shifts written out as constants: a
// group is the fewest digits of B bits that end at a limb's end, 64 / gcd(B, 64) digits in
// B / gcd(B, 64) limbs. Other widths (the measurements' and the tests') take the general loops.
constexpr unsigned GROUPED_BITS_MIN = 18, GROUPED_BITS_MAX = 23;

constexpr std::size_t bits_gcd(std::size_t a, std::size_t b) { return b == 0 ? a : bits_gcd(b, a % b); }
template <unsigned B>
constexpr std::size_t GROUP_DIGITS = 64 / bits_gcd(B, 64);
template <unsigned B>
constexpr std::size_t GROUP_LIMBS = B / bits_gcd(B, 64);

// Digit G of a group at limbs at (the loop of to_digits below, its shifts constants).
template <unsigned B, std::size_t G>
inline void digit_at(const mp_limb_t* at, double* digits, int64_t& carry) {
  constexpr std::size_t bit = G * B;
  constexpr unsigned shift = bit % 64;
  constexpr std::size_t limb = bit / 64;
  uint64_t raw = at[limb] >> shift;
  if constexpr (shift + B > 64) raw |= at[limb + 1] << (64 - shift);
  raw &= (uint64_t{1} << B) - 1;
  const int64_t top = static_cast<int64_t>(raw >> (B - 1));
  digits[G] = static_cast<double>(static_cast<int64_t>(raw) - top * (int64_t{1} << B) + carry);
  carry = top;
}
template <unsigned B, std::size_t... G>
inline void digit_group(const mp_limb_t* at, double* digits, int64_t& carry, std::index_sequence<G...>) {
  (digit_at<B, G>(at, digits, carry), ...);
}
// The digits of x's whole groups of limbs (every digit's bits inside x); the count made.
template <unsigned B>
std::size_t grouped_digits(const mp_limb_t* a, std::size_t limbs, double* digits, int64_t& carry) {
  if constexpr (B >= GROUPED_BITS_MIN && B <= GROUPED_BITS_MAX) {
    const std::size_t groups = limbs / GROUP_LIMBS<B>;
    for (std::size_t g = 0; g < groups; ++g) {
      digit_group<B>(a + g * GROUP_LIMBS<B>, digits + g * GROUP_DIGITS<B>, carry,
                     std::make_index_sequence<GROUP_DIGITS<B>>{});
    }
    return groups * GROUP_DIGITS<B>;
  } else {
    (void)a, (void)limbs, (void)digits, (void)carry;
    return 0;
  }
}

using GroupedDigits = std::size_t (*)(const mp_limb_t*, std::size_t, double*, int64_t&);
template <std::size_t... B>
constexpr std::array<GroupedDigits, sizeof...(B)> grouped_digits_table(std::index_sequence<B...>) {
  return {{&grouped_digits<static_cast<unsigned>(B)>...}};
}
// Indexed by the digit bits, 0 to FFT_DIGIT_BITS_MAX.
constexpr auto GROUPED_DIGITS = grouped_digits_table(std::make_index_sequence<FFT_DIGIT_BITS_MAX + 1>{});

// Limb Q of a group (carry_coefficients below, its shifts constants): the sum of the terms
// c_j 2^(Bj - 64Q) of the coefficients that start in it (at most 64 / B + 1 of them, each below
// 2^114 in size), made apart from the window, is added to it; the window's low word is the limb
// and it moves up a limb.
template <unsigned B, std::size_t Q, std::size_t... T>
inline void limb_terms(const int64_t* c, mp_limb_t* p, uint64_t& low, int64_t& high, std::index_sequence<T...>) {
  constexpr std::size_t first = (64 * Q + B - 1) / B;  // the first coefficient starting in limb Q
  uint64_t sum_low = 0;
  int64_t sum_high = 0;
  const auto add = [&](std::size_t j, unsigned shift) {
    const uint64_t term_low = static_cast<uint64_t>(c[j]) << shift;
    const int64_t term_high = shift == 0 ? c[j] >> 63 : c[j] >> ((64 - shift) % 64);
    sum_low += term_low;
    sum_high += term_high + static_cast<int64_t>(sum_low < term_low);
  };
  (add(first + T, static_cast<unsigned>((first + T) * B - 64 * Q)), ...);
  low += sum_low;
  high += sum_high + static_cast<int64_t>(low < sum_low);
  p[Q] = low;
  low = static_cast<uint64_t>(high);
  high >>= 63;
}
template <unsigned B, std::size_t Q>
inline void limb_at(const int64_t* c, mp_limb_t* p, uint64_t& low, int64_t& high) {
  constexpr std::size_t first = (64 * Q + B - 1) / B, next = (64 * (Q + 1) + B - 1) / B;
  limb_terms<B, Q>(c, p, low, high, std::make_index_sequence<next - first>{});
}
template <unsigned B, std::size_t... Q>
inline void carry_group(const int64_t* c, mp_limb_t*& p, uint64_t& low, int64_t& high, std::index_sequence<Q...>) {
  (limb_at<B, Q>(c, p, low, high), ...);
  p += sizeof...(Q);
}

}  // namespace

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
  std::size_t i = GROUPED_DIGITS[b](a, limbs_, digits, carry);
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

namespace {

#if defined(__x86_64__)
// round_outputs below four at a time (AVX, the same operations, so the same results), where count
// is a multiple of four.
__attribute__((target("avx2"))) void round_outputs_avx2(const double* out, std::size_t count, double limit,
                                                        int64_t* rounded, double& largest, bool& within) {
  const __m256d rounding = _mm256_set1_pd(ROUNDING), limits = _mm256_set1_pd(limit);
  const __m256d coefficient_limit = _mm256_set1_pd(FFT_COEFFICIENT_LIMIT);
  const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(INT64_MAX));
  const __m256i offsets = _mm256_set1_epi64x(rounding_bits(ROUNDING));
  __m256d largest4 = _mm256_set1_pd(largest);
  __m256d within4 = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  for (std::size_t j = 0; j < count; j += 4) {
    const __m256d x = _mm256_loadu_pd(out + j);
    const __m256d sum = _mm256_add_pd(x, rounding);
    const __m256d r = _mm256_sub_pd(sum, rounding);
    const __m256d distance = _mm256_and_pd(_mm256_sub_pd(x, r), magnitude), size = _mm256_and_pd(r, magnitude);
    largest4 = _mm256_max_pd(distance, largest4);
    within4 = _mm256_and_pd(within4, _mm256_and_pd(_mm256_cmp_pd(distance, limits, _CMP_LE_OQ),
                                                   _mm256_cmp_pd(size, coefficient_limit, _CMP_LT_OQ)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(rounded + j), _mm256_sub_epi64(_mm256_castpd_si256(sum), offsets));
  }
  double lanes[4];
  _mm256_storeu_pd(lanes, largest4);
  largest = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
  within = within && _mm256_movemask_pd(within4) == 15;
}
#endif

// Outputs rounded to their coefficients c_j (into rounded), each distance and size checked:
// within turns false when a round-off passes limit or a coefficient the rounding bound, and
// largest keeps the largest distance. No output depends on another, so the loop runs in vector
// registers: AVX2 where the CPU has it (and DORVIK_CPU_MASK does not hide it), else SSE2, which
// every x86-64 CPU has; the same operations on every path, so the same results.
void round_outputs(const double* out, std::size_t count, double limit, int64_t* rounded, double& largest,
                   bool& within, bool avx2) {
  const int64_t offset = rounding_bits(ROUNDING);
  std::size_t j = 0;
#if defined(__x86_64__)
  if (avx2) {
    j = count / 4 * 4;
    round_outputs_avx2(out, j, limit, rounded, largest, within);
  }
#else
  (void)avx2;
#endif
#if defined(__SSE2__)
  // Two outputs at a time (out is FFTW's allocation and count even but at the end, so the loads
  // are aligned to 16 bytes).
  const __m128d rounding = _mm_set1_pd(ROUNDING), limits = _mm_set1_pd(limit);
  const __m128d coefficient_limit = _mm_set1_pd(FFT_COEFFICIENT_LIMIT);
  const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(INT64_MAX));
  const __m128i offsets = _mm_set1_epi64x(offset);
  __m128d largest2 = _mm_set1_pd(largest);
  const std::size_t from = j;
  // The check is an AND of each output's comparisons, which a NaN fails.
  __m128d within2 = _mm_castsi128_pd(_mm_set1_epi64x(-1));
  for (; j + 2 <= count; j += 2) {
    const __m128d x = _mm_load_pd(out + j);
    const __m128d sum = _mm_add_pd(x, rounding);
    const __m128d r = _mm_sub_pd(sum, rounding);
    const __m128d distance = _mm_and_pd(_mm_sub_pd(x, r), magnitude), size = _mm_and_pd(r, magnitude);
    largest2 = _mm_max_pd(distance, largest2);
    within2 = _mm_and_pd(within2, _mm_and_pd(_mm_cmple_pd(distance, limits), _mm_cmplt_pd(size, coefficient_limit)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rounded + j), _mm_sub_epi64(_mm_castpd_si128(sum), offsets));
  }
  if (j > from) {
    double lanes[2];
    _mm_storeu_pd(lanes, largest2);
    largest = std::max(lanes[0], lanes[1]);
    within = within && _mm_movemask_pd(within2) == 3;
  }
#endif
  for (; j < count; ++j) {
    const double x = out[j];
    const double sum = x + ROUNDING;
    const double r = sum - ROUNDING;
    const double distance = std::fabs(x - r), size = std::fabs(r);
    largest = distance > largest ? distance : largest;
    within = within && distance <= limit && size < FFT_COEFFICIENT_LIMIT;
    rounded[j] = rounding_bits(sum) - offset;
  }
}

// The carrying of P = sum c_j 2^(bj) into limbs: each coefficient is added at its bit into a
// signed 128-bit window (high, low) that starts at bit 64l of the product, l the limbs written;
// when the next coefficient starts at or past bit 64(l + 1), the window's low word is limb l and
// the window moves up a limb. |c_j| < 2^50 and the shift is below 64, so no term passes 2^114,
// and the window (a limb of carry and at most 64 / b + 1 terms) stays far inside 127 bits.
struct CarryWindow {
  mp_limb_t* p;
  uint64_t low = 0;
  int64_t high = 0;
  unsigned shift = 0;  // bj - 64l for the next coefficient j
};

// The next count coefficients into the window. Whole groups while the window is at a limb's start
// (shift 0), each ending at a limb's end; the rest one at a time.
template <unsigned B>
void carry_coefficients(const int64_t* c, std::size_t count, CarryWindow& window) {
  static_assert(B < 64, "one move of the window a coefficient at most");
  mp_limb_t* p = window.p;
  uint64_t low = window.low;
  int64_t high = window.high;
  unsigned shift = window.shift;
  std::size_t j = 0;
  if constexpr (B >= GROUPED_BITS_MIN && B <= GROUPED_BITS_MAX) {
    if (shift == 0) {
      for (; j + GROUP_DIGITS<B> <= count; j += GROUP_DIGITS<B>) {
        carry_group<B>(c + j, p, low, high, std::make_index_sequence<GROUP_LIMBS<B>>{});
      }
    }
  }
  for (; j < count; ++j) {
    if (shift >= 64) {
      *p++ = low;
      low = static_cast<uint64_t>(high);
      high >>= 63;
      shift -= 64;
    }
    // c 2^shift as a 128-bit value: its high word in two arithmetic shifts, so that a shift of 0
    // gives c's sign.
    const uint64_t term_low = static_cast<uint64_t>(c[j]) << shift;
    const int64_t term_high = (c[j] >> 1) >> (63 - shift);
    low += term_low;
    high += term_high + static_cast<int64_t>(low < term_low);
    shift += B;
  }
  window.p = p;
  window.low = low;
  window.high = high;
  window.shift = shift;
}

using CarryCoefficients = void (*)(const int64_t*, std::size_t, CarryWindow&);
template <std::size_t... B>
constexpr std::array<CarryCoefficients, sizeof...(B)> carry_table(std::index_sequence<B...>) {
  return {{&carry_coefficients<static_cast<unsigned>(B)>...}};
}
// Indexed by the digit bits, 0 to FFT_DIGIT_BITS_MAX (those below 8 never used).
constexpr auto CARRY_COEFFICIENTS = carry_table(std::make_index_sequence<FFT_DIGIT_BITS_MAX + 1>{});

// Outputs are rounded and carried a block at a time, so that the rounded coefficients stay in the
// first-level cache between the two loops. A multiple of every group's digits (16, 32, 64), so that
// every block but the last starts and ends at a limb's start.
constexpr std::size_t CARRY_BLOCK = 1024;

}  // namespace

// The inverse transform's outputs (the coefficients, scaled already) rounded, checked and
// carried into product_: false when a round-off passes the limit, a coefficient the rounding
// bound, or the product 2L limbs.
bool FftSquarer::carry_product() {
  const CarryCoefficients carry = CARRY_COEFFICIENTS[static_cast<std::size_t>(length_.digit_bits)];
  int64_t rounded[CARRY_BLOCK];
  double largest = 0;
  bool within = true;
  CarryWindow window{product_.data()};
  for (std::size_t j = 0; j < coefficients_; j += CARRY_BLOCK) {
    const std::size_t count = std::min(CARRY_BLOCK, coefficients_ - j);
    round_outputs(real_ + j, count, roundoff_limit_, rounded, largest, within, avx2_);
    carry(rounded, count, window);
  }
  counts_.largest_roundoff = std::max(counts_.largest_roundoff, largest);
  if (!within) return false;
  // The window's rest into the limbs up to 2L + 2: b (2M + 1) bits end within them, as
  // M = ceil(64L / b) and b < 64. The product fits 2L limbs when the two above are zero and
  // nothing is left in the window, which a negative sum (its high word -1) never is.
  mp_limb_t* const end = product_.data() + 2 * limbs_ + 2;
  mp_limb_t* p = window.p;
  uint64_t low = window.low;
  int64_t high = window.high;
  while (p < end) {
    *p++ = low;
    low = static_cast<uint64_t>(high);
    high >>= 63;
  }
  return low == 0 && high == 0 && end[-1] == 0 && end[-2] == 0;
}

bool FftSquarer::transform_product(bool square) {
  auto* spectrum = reinterpret_cast<fftw_complex*>(spectrum_);
  // FFTW's inverse is T times the inverse transform (T/2 times the half length's, whose joined
  // spectrum is twice the real one's): its scale 1/T is taken here, so that the outputs are the
  // coefficients themselves.
  const double scale = 1.0 / static_cast<double>(length_.length);
  if (half_length_) {
    square_halves(spectrum, square ? nullptr : reinterpret_cast<const fftw_complex*>(other_), scale);
    fftw_execute_dft(inverse_, spectrum, spectrum);
  } else {
    const std::size_t half = length_.length / 2 + 1;
    if (square) {
      const double twice = 2 * scale;
      for (std::size_t j = 0; j < half; ++j) {
        const double re = spectrum[j][0], im = spectrum[j][1];
        spectrum[j][0] = (re * re - im * im) * scale;
        spectrum[j][1] = (re * im) * twice;
      }
    } else {
      const auto* other = reinterpret_cast<const fftw_complex*>(other_);
      for (std::size_t j = 0; j < half; ++j) {
        const double re = spectrum[j][0], im = spectrum[j][1];
        const double ore = other[j][0], oim = other[j][1];
        spectrum[j][0] = (re * ore - im * oim) * scale;
        spectrum[j][1] = (re * oim + im * ore) * scale;
      }
    }
    fftw_execute_dft_c2r(inverse_, spectrum, real_);
  }
  ++counts_.transforms;
  const bool within = carry_product();
  if (within && counts_.transforms == fault_at_) product_[1] ^= 1;
  return within;
}

#if defined(__x86_64__)
namespace {

// (a_r b_r - a_i b_i, a_r b_i + a_i b_r) for two complex values a register.
__attribute__((target("avx2"))) inline __m256d complex_product(__m256d a, __m256d b) {
  return _mm256_addsub_pd(_mm256_mul_pd(a, _mm256_movedup_pd(b)),
                          _mm256_mul_pd(_mm256_permute_pd(a, 0x5), _mm256_permute_pd(b, 0xF)));
}

// square_halves' squaring below for the pairs (k, m) and (k + 1, m - 1) together, from k = 1
// while k + 1 < H/2 (AVX: the same operations in the same order, so the same results); the next
// k returned.
__attribute__((target("avx2"))) std::size_t square_pairs_avx2(double (*z)[2], const double* w, std::size_t half,
                                                              double scale) {
  const __m256d halved = _mm256_set1_pd(scale / 2), scales = _mm256_set1_pd(scale);
  const __m256d imaginary = _mm256_set_pd(-0.0, 0.0, -0.0, 0.0);
  std::size_t k = 1;
  for (; k + 1 < half / 2; k += 2) {
    const std::size_t m = half - k;
    const __m256d a = _mm256_loadu_pd(z[k]);
    const __m256d reversed = _mm256_loadu_pd(z[m - 1]);
    const __m256d b = _mm256_xor_pd(_mm256_permute2f128_pd(reversed, reversed, 1), imaginary);  // conj(Z_m), conj(Z_(m-1))
    const __m256d p = _mm256_add_pd(a, b), q = _mm256_sub_pd(a, b);
    const __m256d qq = complex_product(q, q);
    const __m256d e = _mm256_mul_pd(_mm256_sub_pd(complex_product(p, p), complex_product(_mm256_loadu_pd(w + 2 * k), qq)),
                                    halved);
    const __m256d x = _mm256_mul_pd(complex_product(p, q), scales);
    _mm256_storeu_pd(z[k], _mm256_add_pd(e, x));
    const __m256d joined = _mm256_xor_pd(_mm256_sub_pd(e, x), imaginary);
    _mm256_storeu_pd(z[m - 1], _mm256_permute2f128_pd(joined, joined, 1));
  }
  return k;
}

}  // namespace
#endif

// The half length's middle step. Z is the complex transform of H = T/2 points z_j = x_2j +
// i x_(2j+1); with m = H - k, p = Z_k + conj(Z_m) is twice the even points' transform E_k and
// q = Z_k - conj(Z_m) 2i times the odd points' O_k, and the real transform is X_k = E_k + w^k O_k,
// X_m = conj(E_k - w^k O_k) (w = e^(-2 pi i / T)). The squares' halves, joined for the inverse
// complex transform of H points that gives y_2j + i y_(2j+1), are then
// W_k = (p^2 - w^(2k) q^2) / 2 + p q and W_m = conj((p^2 - w^(2k) q^2) / 2 - p q), so only
// w^(2k) = e^(-2 pi i k / H) is needed, k <= H/2; a product of two spectra takes p p', q q' and
// (p q' + q p') / 2 in their places. Each pair (k, m) is read and written in place; k = 0 pairs
// with itself (Z_H = Z_0), as does k = H/2.
void FftSquarer::square_halves(double (*z)[2], const double (*other)[2], double scale) const {
  const std::size_t half = length_.length / 2;
  const double* w = twiddles_;
  const double halved = scale / 2;
  // k = 0: p = 2 Re Z_0, q = 2i Im Z_0, w^0 = 1.
  {
    const double re = z[0][0], im = z[0][1];
    const double ore = other != nullptr ? other[0][0] : re, oim = other != nullptr ? other[0][1] : im;
    z[0][0] = 2 * (re * ore + im * oim) * scale;
    z[0][1] = 2 * (re * oim + im * ore) * scale;
  }
  // Each pair (k, m) into its two places: e = (p p' - w^(2k) q q') / 2 and x, scaled.
  const auto join = [&](std::size_t k, std::size_t m, double ppr, double ppi, double qqr, double qqi, double xr,
                        double xi) {
    const double wr = w[2 * k], wi = w[2 * k + 1];
    const double er = (ppr - (wr * qqr - wi * qqi)) * halved, ei = (ppi - (wr * qqi + wi * qqr)) * halved;
    xr *= scale;
    xi *= scale;
    z[k][0] = er + xr;
    z[k][1] = ei + xi;
    z[m][0] = er - xr;
    z[m][1] = xi - ei;
  };
  // k = H/2 last, its two places one, written twice with one value: there p = 2 Re Z_k and
  // q = 2i Im Z_k exactly, w^(2k) = -1 (its imaginary part set to 0), so x's real part and e's
  // imaginary one are zeros and W_m = W_k.
  if (other == nullptr) {
    std::size_t k = 1;
#if defined(__x86_64__)
    if (avx2_) k = square_pairs_avx2(z, w, half, scale);
#endif
    for (; k <= half / 2; ++k) {
      const std::size_t m = half - k;
      const double kr = z[k][0], ki = z[k][1], mr = z[m][0], mi = z[m][1];
      const double pr = kr + mr, pi = ki - mi, qr = kr - mr, qi = ki + mi;
      join(k, m, pr * pr - pi * pi, 2 * pr * pi, qr * qr - qi * qi, 2 * qr * qi, pr * qr - pi * qi, pr * qi + pi * qr);
    }
  } else {
    for (std::size_t k = 1; k <= half / 2; ++k) {
      const std::size_t m = half - k;
      const double kr = z[k][0], ki = z[k][1], mr = z[m][0], mi = z[m][1];
      const double pr = kr + mr, pi = ki - mi, qr = kr - mr, qi = ki + mi;
      const double okr = other[k][0], oki = other[k][1], omr = other[m][0], omi = other[m][1];
      const double opr = okr + omr, opi = oki - omi, oqr = okr - omr, oqi = oki + omi;
      join(k, m, pr * opr - pi * opi, pr * opi + pi * opr, qr * oqr - qi * oqi, qr * oqi + qi * oqr,
           0.5 * ((pr * oqr - pi * oqi) + (qr * opr - qi * opi)), 0.5 * ((pr * oqi + pi * oqr) + (qr * opi + qi * opr)));
    }
  }
}

void FftSquarer::forward(const mp_limb_t* a, double* points, double* spectrum) {
  to_digits(a, points);
  if (half_length_) {
    fftw_execute_dft(forward_, reinterpret_cast<fftw_complex*>(points), reinterpret_cast<fftw_complex*>(spectrum));
  } else {
    fftw_execute_dft_r2c(forward_, points, reinterpret_cast<fftw_complex*>(spectrum));
  }
}

void FftSquarer::sqr(mp_limb_t* r, const mp_limb_t* a) {
  forward(a, real_, spectrum_);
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
  // b's spectrum into other_: at the half length its digits there too, else from real_.
  forward(b, half_length_ ? other_ : real_, other_);
  forward(a, real_, spectrum_);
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
  in_flight_ = false;
  for (uint32_t block = 0; block < blocks; ++block) {
    const uint32_t t = left / (blocks - block);
    left -= t;
    // Gone on from inside (go_on_inside): x_s and d_j in place, from squarings of it done.
    const uint32_t from = block == 0 && go_on_from_ <= t * g ? go_on_from_ : 0;
    go_on_from_ = 0;
    if (from == 0) {
      std::memcpy(start, x, bytes);
      std::memcpy(check, x, bytes);
    }
    done_ = from;
    verifying_ = false;
    in_flight_ = true;
    for (uint32_t spacing = from == 0 ? 0 : (from - 1) / g; spacing < t; ++spacing) {
      for (uint32_t i = done_ - spacing * g; i < g; ++i) {
        squarer.sqr(x, x);
        done_ = spacing * g + i + 1;
        poll();
      }
      std::memcpy(previous, check, bytes);
      squarer.mul(check, check, x);
    }
    std::memcpy(verify, previous, bytes);
    verifying_ = true;
    for (uint32_t i = 0; i < g; ++i) {
      squarer.sqr(verify, verify);
      poll();
    }
    in_flight_ = false;
    squarer.mul(verify, verify, start);
    ++counts_.blocks;
    // No chain's checksum is 0 (fft_square.hpp): a value made 0 (by a fault, or in a state gone
    // on from) would make both sides 0 and pass.
    if (exact.equal(verify, check) && mpn_zero_p(check, static_cast<mp_size_t>(limbs_)) == 0) continue;
    ++counts_.mismatches;
    std::memcpy(x, start, bytes);
    for (uint64_t i = 0; i < uint64_t{t} * g; ++i) {
      exact.sqr(x, x);
      poll();
    }
  }
  go_on_from_ = 0;
  const uint32_t tail = count - (spacings >= 2 ? spacings * g : 0);
  for (uint32_t i = 0; i < tail; ++i) {
    exact.sqr(x, x);
    poll();
  }
  counts_.exact += tail;
}

bool CheckedChain::in_block(uint32_t& done, const mp_limb_t*& start, const mp_limb_t*& product) const {
  if (!in_flight_) return false;
  done = done_;
  start = values_.data();
  // In the verification d_t is made: the state's checksum is d_(t-1), from which it is made again.
  product = values_.data() + (verifying_ ? 2 : 1) * limbs_;
  return true;
}

void CheckedChain::go_on_inside(const mp_limb_t* start, const mp_limb_t* product, uint32_t done) {
  std::memcpy(values_.data(), start, limbs_ * sizeof(mp_limb_t));
  std::memcpy(values_.data() + limbs_, product, limbs_ * sizeof(mp_limb_t));
  go_on_from_ = done;
}

}  // namespace dorvik
