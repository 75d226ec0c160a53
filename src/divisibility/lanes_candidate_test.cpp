// The candidate test on four lanes: the base-2 tests of four survivors side by side, one modulus
// per lane, and a probable prime's screen with the odd prime bases 3, 5, 7, 11 in the four lanes
// of one modulus.
#include <gmp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "montgomery_lanes.hpp"
#include "screened_candidate_test.hpp"

namespace dorvik {

#if defined(__x86_64__)

namespace {

// Limbs for R^2 = 2^(56D) and for N below R.
constexpr std::size_t LANE_LIMBS_MAX = (2 * LANE_DIGIT_BITS * LANE_DIGITS_MAX) / 64 + 2;

template <int D>
void copy_lane(LaneValue<D>& to, int to_lane, const LaneValue<D>& from, int from_lane) {
  for (int i = 0; i < D; ++i) to.digit[i][to_lane] = from.digit[i][from_lane];
}

template <int D>
void broadcast_lane(LaneValue<D>& value, int lane) {
  for (int i = 0; i < D; ++i) {
    for (int l = 0; l < LANE_COUNT; ++l) value.digit[i][l] = value.digit[i][lane];
  }
}

// E = D - W when fixed at compile time, 0 when read from the run.
template <int D, int KD, int E>
class LanesCandidateTest final : public ScreenedCandidateTest<LanesCandidateTest<D, KD, E>> {
 public:
  static constexpr unsigned BATCH = LANE_COUNT;

  LanesCandidateTest(const CandidateContext& context, std::string name)
      : ScreenedCandidateTest<LanesCandidateTest<D, KD, E>>(context.n, std::move(name)), n_(context.n) {
    for (std::size_t i = 0; i < PRIME_BASES.size(); ++i) {
      // X < k_first*2^n + 1 < R; Y = 2^squarings.
      mpz_srcptr x = context.bases[i].x;
      set_lane(x_[i], 0, mpz_limbs_read(x), mpz_size(x));
      broadcast_lane(x_[i], 0);
      squarings_[i] = static_cast<uint32_t>(mpz_sizeinbase(context.bases[i].y, 2) - 1);
    }
    // The odd prime bases, one per lane, for the screen.
    for (int l = 0; l < LANE_COUNT; ++l) copy_lane(screen_x_, l, x_[1 + l], 0);
    unit_ = LaneValue<D>{};
    for (int l = 0; l < LANE_COUNT; ++l) unit_.digit[0][l] = 1;
    screen_modulus_.word = static_cast<int>(n_ / LANE_DIGIT_BITS);
  }

  bool residue_equal(unsigned a, unsigned b) const {
    uint64_t difference = 0;
    for (int i = 0; i < D; ++i) difference |= residue_[a][i] ^ residue_[b][i];
    return difference == 0;
  }
  mp_limb_t residue_word(unsigned a) const { return residue_[a][0] | (residue_[a][1] << LANE_DIGIT_BITS); }

  void export_residue(unsigned a, mpz_ptr plain) const {
    LaneValue<D> value;
    for (int i = 0; i < D; ++i) {
      for (int l = 0; l < LANE_COUNT; ++l) value.digit[i][l] = residue_[a][i];
    }
    LaneValue<D> out;
    lanes_mul<D, KD, E>(screen_modulus_, out, value, unit_);
    lanes_canonical<D>(screen_n_, out);
    uint64_t digits[D];
    for (int i = 0; i < D; ++i) digits[i] = out.digit[i][0];
    mpz_import(plain, D, -1, sizeof(uint64_t), 0, 64 - LANE_DIGIT_BITS, digits);
  }

 private:
  friend class ScreenedCandidateTest<LanesCandidateTest<D, KD, E>>;

  // Lane l's modulus N = k*2^n + 1 by digits, and R^2 mod N by one division.
  void set_modulus(int lane, uint64_t k) {
    set_lane_modulus<D, KD>(modulus_, n_digit_, lane, k, n_);
    mp_limb_t modulus[LANE_LIMBS_MAX] = {};
    const uint32_t word = n_ / 64;
    const uint32_t bit = n_ % 64;
    modulus[word] = k << bit;
    if (bit != 0) modulus[word + 1] = k >> (64 - bit);
    modulus[0] |= 1;
    std::size_t size = word + 2;
    while (modulus[size - 1] == 0) --size;
    // R^2 = 2^(56D): the numerator has one bit set.
    const std::size_t square_bits = 2 * static_cast<std::size_t>(LANE_DIGIT_BITS) * D;
    const std::size_t numerator_size = square_bits / 64 + 1;
    mp_limb_t numerator[LANE_LIMBS_MAX] = {};
    numerator[square_bits / 64] = mp_limb_t{1} << (square_bits % 64);
    mp_limb_t quotient[LANE_LIMBS_MAX];
    mp_limb_t remainder[LANE_LIMBS_MAX] = {};
    mpn_tdiv_qr(quotient, remainder, 0, numerator, static_cast<mp_size_t>(numerator_size), modulus,
                static_cast<mp_size_t>(size));
    set_lane(r_squared_, lane, remainder, size);
  }

  // The base-2 test of four survivors, as the fixed-width form's: A2 = X^(2^squarings), then
  // A2^k = 2^(N-1) over 2-bit windows of each lane's k, the window picked per lane by index.
  uint32_t base_two_tests(const uint64_t* ks, unsigned count) {
    std::array<uint64_t, LANE_COUNT> k{};
    uint64_t all_bits = 0;
    for (int l = 0; l < LANE_COUNT; ++l) {
      k[l] = ks[static_cast<unsigned>(l) < count ? l : count - 1];
      all_bits |= k[l];
      set_modulus(l, k[l]);
    }
    std::array<LaneValue<D>, 4> window;
    lanes_mul<D, KD, E>(modulus_, window[0], r_squared_, unit_);  // R mod N
    LaneValue<D> square;
    lanes_mul<D, KD, E>(modulus_, square, x_[0], r_squared_);
    for (uint32_t step = 0; step < squarings_[0]; ++step) lanes_sqr<D, KD, E>(modulus_, square, square);
    a2_ = square;
    lanes_canonical<D>(n_digit_, a2_);
    window[1] = square;
    lanes_sqr<D, KD, E>(modulus_, window[2], square);
    lanes_mul<D, KD, E>(modulus_, window[3], window[2], square);

    const int bits = 64 - __builtin_clzll(all_bits);
    int shift = (bits - 1) & ~1;
    LaneValue<D> result;
    LaneValue<D> factor;
    pick_windows(result, window, k, shift);
    while (shift > 0) {
      shift -= 2;
      lanes_sqr<D, KD, E>(modulus_, result, result);
      lanes_sqr<D, KD, E>(modulus_, result, result);
      pick_windows(factor, window, k, shift);
      lanes_mul<D, KD, E>(modulus_, result, result, factor);
    }
    lanes_canonical<D>(n_digit_, result);
    one_ = window[0];
    lanes_canonical<D>(n_digit_, one_);
    uint32_t passed = 0;
    for (unsigned l = 0; l < count; ++l) {
      uint64_t difference = 0;
      for (int i = 0; i < D; ++i) difference |= result.digit[i][l] ^ one_.digit[i][l];
      if (difference == 0) passed |= 1U << l;
    }
    return passed;
  }

  // Each lane's window for its own bits of k at shift: by index, as the bits are random.
  static void pick_windows(LaneValue<D>& out, const std::array<LaneValue<D>, 4>& window,
                           const std::array<uint64_t, LANE_COUNT>& k, int shift) {
    for (int l = 0; l < LANE_COUNT; ++l) copy_lane(out, l, window[(k[l] >> shift) & 3U], l);
  }

  // A3, A5, A7, A11 of survivor slot in the four lanes of its modulus, then the composite bases.
  void compute_screen_residues(unsigned slot) {
    const int s = static_cast<int>(slot);
    for (int q = 0; q < KD; ++q) {
      for (int l = 0; l < LANE_COUNT; ++l) screen_modulus_.k_digit[q][l] = modulus_.k_digit[q][s];
    }
    screen_n_ = n_digit_;
    broadcast_lane(screen_n_, s);
    LaneValue<D> r_squared = r_squared_;
    broadcast_lane(r_squared, s);

    LaneValue<D> power;
    lanes_mul<D, KD, E>(screen_modulus_, power, screen_x_, r_squared);
    uint32_t common = UINT32_MAX;
    uint32_t most = 0;
    for (int l = 0; l < LANE_COUNT; ++l) {
      common = std::min(common, squarings_[1 + l]);
      most = std::max(most, squarings_[1 + l]);
    }
    for (uint32_t step = 0; step < common; ++step) lanes_sqr<D, KD, E>(screen_modulus_, power, power);
    for (uint32_t step = common; step < most; ++step) {
      LaneValue<D> squared;
      lanes_sqr<D, KD, E>(screen_modulus_, squared, power);
      for (int l = 0; l < LANE_COUNT; ++l) {
        if (step < squarings_[1 + l]) copy_lane(power, l, squared, l);
      }
    }
    lanes_canonical<D>(screen_n_, power);
    constexpr std::array<unsigned, LANE_COUNT> lane_base = {3, 5, 7, 11};
    for (int l = 0; l < LANE_COUNT; ++l) take_residue(lane_base[l], power, l);
    take_residue(2, a2_, s);
    take_residue(1, one_, s);

    // (uv)^(2^n) = u^(2^n) v^(2^n): A4, A9, A6, A10 in one product, then A8 and A12.
    LaneValue<D> left;
    LaneValue<D> right;
    const std::array<std::pair<unsigned, unsigned>, LANE_COUNT> first = {{{2, 2}, {3, 3}, {3, 2}, {5, 2}}};
    put_residues(left, right, first);
    LaneValue<D> product;
    lanes_mul<D, KD, E>(screen_modulus_, product, left, right);
    lanes_canonical<D>(screen_n_, product);
    constexpr std::array<unsigned, LANE_COUNT> first_base = {4, 9, 6, 10};
    for (int l = 0; l < LANE_COUNT; ++l) take_residue(first_base[l], product, l);
    const std::array<std::pair<unsigned, unsigned>, LANE_COUNT> second = {{{4, 2}, {4, 3}, {4, 2}, {4, 3}}};
    put_residues(left, right, second);
    lanes_mul<D, KD, E>(screen_modulus_, product, left, right);
    lanes_canonical<D>(screen_n_, product);
    take_residue(8, product, 0);
    take_residue(12, product, 1);
    slot_ = slot;
  }

  void take_residue(unsigned a, const LaneValue<D>& value, int lane) {
    for (int i = 0; i < D; ++i) residue_[a][i] = value.digit[i][lane];
  }
  void put_residues(LaneValue<D>& left, LaneValue<D>& right,
                    const std::array<std::pair<unsigned, unsigned>, LANE_COUNT>& bases) const {
    for (int l = 0; l < LANE_COUNT; ++l) {
      for (int i = 0; i < D; ++i) {
        left.digit[i][l] = residue_[bases[l].first][i];
        right.digit[i][l] = residue_[bases[l].second][i];
      }
    }
  }

  uint32_t n_;
  std::array<LaneValue<D>, PRIME_BASES.size()> x_;  // each base's X in every lane
  LaneValue<D> screen_x_;
  std::array<uint32_t, PRIME_BASES.size()> squarings_{};
  LaneValue<D> unit_;
  // The batch: one survivor per lane.
  LaneModulus<KD> modulus_{};
  LaneValue<D> n_digit_{};
  LaneValue<D> r_squared_{};
  LaneValue<D> a2_{};
  LaneValue<D> one_{};
  // The survivor being screened, slot_ of the batch, in every lane.
  LaneModulus<KD> screen_modulus_{};
  LaneValue<D> screen_n_{};
  std::array<std::array<uint64_t, D>, MAX_BASE + 1> residue_{};
  unsigned slot_ = 0;
};

template <int D, int E>
std::unique_ptr<FastCandidateTest> make_lanes_form(unsigned k_digits, const CandidateContext& context,
                                                   const std::string& name) {
  if (k_digits == 1) return std::make_unique<LanesCandidateTest<D, 1, E>>(context, name);
  if constexpr (E == 0 || E >= 2) return std::make_unique<LanesCandidateTest<D, 2, E>>(context, name);
  return nullptr;
}

// On few digits W is fixed at compile time; E = D - W is 1, 2 or 3 there (k of at most 56 bits).
template <int D>
std::unique_ptr<FastCandidateTest> make_lanes_form(int word, unsigned k_digits, const CandidateContext& context,
                                                   const std::string& name) {
  if constexpr (D <= LANES_FIXED_WORD_DIGITS_MAX) {
    if (D - word == 1) return make_lanes_form<D, 1>(k_digits, context, name);
    if (D - word == 2) return make_lanes_form<D, 2>(k_digits, context, name);
    // W >= 1, so E = 3 needs four digits or more.
    if constexpr (D > 3) {
      if (D - word == 3) return make_lanes_form<D, 3>(k_digits, context, name);
    }
    return nullptr;
  }
  return make_lanes_form<D, 0>(k_digits, context, name);
}

template <int FIRST, int... D>
std::unique_ptr<FastCandidateTest> make_lanes_for(int digits, int word, unsigned k_digits, const CandidateContext& context,
                                                  const std::string& name, std::integer_sequence<int, D...> /*counts*/) {
  std::unique_ptr<FastCandidateTest> made;
  ((digits == FIRST + D ? (made = make_lanes_form<FIRST + D>(word, k_digits, context, name), 0) : 0), ...);
  return made;
}

}  // namespace

std::unique_ptr<FastCandidateTest> make_lanes_candidate_test(const SearchRange& range, const CandidateContext& context) {
  if (!__builtin_cpu_supports("avx2") || range.n < LANE_DIGIT_BITS) return nullptr;
  const unsigned k_bits = 64 - static_cast<unsigned>(__builtin_clzll(range.k_last | 1U));
  // R > 4N for every N of the run.
  const int digits = static_cast<int>((range.n + k_bits + 2 + LANE_DIGIT_BITS - 1) / LANE_DIGIT_BITS);
  const unsigned k_digits = (range.n % LANE_DIGIT_BITS + k_bits + LANE_DIGIT_BITS - 1) / LANE_DIGIT_BITS;
  if (k_digits > 2 || digits < LANES_DIGITS_MIN || digits > LANES_DIGITS_MAX) return nullptr;
  const std::string name = "four lanes " + std::to_string(digits) + " digits " +
                           std::to_string(modulus_limbs(range)) + " limbs";
  return make_lanes_for<LANES_DIGITS_MIN>(digits, static_cast<int>(range.n / LANE_DIGIT_BITS), k_digits, context, name,
                                          std::make_integer_sequence<int, LANES_DIGITS_MAX - LANES_DIGITS_MIN + 1>());
}

#else

std::unique_ptr<FastCandidateTest> make_lanes_candidate_test(const SearchRange& /*range*/,
                                                             const CandidateContext& /*context*/) {
  return nullptr;
}

#endif

}  // namespace dorvik
