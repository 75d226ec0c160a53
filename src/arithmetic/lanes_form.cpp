// The candidate test on four lanes: the base-2 tests of four survivors side by side, one modulus
// per lane, and a probable prime's screen with the odd prime bases 3, 5, 7, 11 in the four lanes
// of one modulus. The products are chosen once per run (digit count, K's digits, position of
// 2^n); the steps around them loop over the run's digits.
#include <gmp.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <utility>

#include "montgomery_lanes.hpp"
#include "screened_form.hpp"

namespace dorvik {

#if defined(__x86_64__)

namespace {

// Limbs for R^2 = 2^(56D) and for N below R.
constexpr std::size_t LANE_LIMBS_MAX = (2 * LANE_DIGIT_BITS * LANE_DIGITS_MAX) / 64 + 2;

class LanesForm final : public ScreenedForm<LanesForm> {
 public:
  static constexpr unsigned BATCH = LANE_COUNT;

  LanesForm(const LaneKernels& kernels, int digits, const BasePowers& powers, std::string name)
      : ScreenedForm<LanesForm>(powers.n, std::move(name)), kernels_(kernels), digits_(digits), n_(powers.n) {
    for (std::size_t i = 0; i < PRIME_BASES.size(); ++i) {
      // X < k_first*2^n + 1 < R; Y = 2^squarings.
      mpz_srcptr x = powers.bases[i].x;
      set_lane(x_[i], digits_, 0, mpz_limbs_read(x), mpz_size(x));
      broadcast_lane(x_[i], 0);
      squarings_[i] = static_cast<uint32_t>(mpz_sizeinbase(powers.bases[i].y, 2) - 1);
    }
    // The odd prime bases, one per lane, for the screen.
    for (int l = 0; l < LANE_COUNT; ++l) copy_lane(screen_x_, l, x_[1 + l], 0);
    for (int l = 0; l < LANE_COUNT; ++l) unit_.digit[0][l] = 1;
    screen_modulus_.word = static_cast<int>(n_ / LANE_DIGIT_BITS);
  }

  bool residue_equal(unsigned a, unsigned b) const {
    uint64_t difference = 0;
    for (int i = 0; i < digits_; ++i) difference |= residue_[a][i] ^ residue_[b][i];
    return difference == 0;
  }
  mp_limb_t residue_word(unsigned a) const { return residue_[a][0] | (residue_[a][1] << LANE_DIGIT_BITS); }

  // The products read and write the run's digits only, so the rest of value and out stay unset.
  void export_residue(unsigned a, mpz_ptr plain) const {
    LaneValue value;
    for (int i = 0; i < digits_; ++i) {
      for (int l = 0; l < LANE_COUNT; ++l) value.digit[i][l] = residue_[a][i];
    }
    LaneValue out;
    kernels_.mul(screen_modulus_, out, value, unit_);
    kernels_.canonical(screen_n_, out);
    std::array<uint64_t, LANE_DIGITS_MAX> digits{};
    for (int i = 0; i < digits_; ++i) digits[i] = out.digit[i][0];
    mpz_import(plain, static_cast<std::size_t>(digits_), -1, sizeof(uint64_t), 0, 64 - LANE_DIGIT_BITS,
               digits.data());
  }

 private:
  friend class ScreenedForm<LanesForm>;

  void copy_lane(LaneValue& to, int to_lane, const LaneValue& from, int from_lane) const {
    for (int i = 0; i < digits_; ++i) to.digit[i][to_lane] = from.digit[i][from_lane];
  }
  void broadcast_lane(LaneValue& value, int lane) const {
    for (int i = 0; i < digits_; ++i) {
      for (int l = 0; l < LANE_COUNT; ++l) value.digit[i][l] = value.digit[i][lane];
    }
  }
  // Whole values are copied over the run's digits only.
  void copy(LaneValue& to, const LaneValue& from) const {
    for (int i = 0; i < digits_; ++i) {
      for (int l = 0; l < LANE_COUNT; ++l) to.digit[i][l] = from.digit[i][l];
    }
  }

  // Lane l's modulus N = k*2^n + 1 by digits, and R^2 mod N by one division.
  void set_modulus(int lane, uint64_t k) {
    set_lane_modulus(modulus_, n_digit_, digits_, lane, k, n_);
    // Only the limbs each array needs are set: this runs for every survivor.
    const uint32_t word = n_ / 64;
    const uint32_t bit = n_ % 64;
    mp_limb_t modulus[LANE_LIMBS_MAX];
    std::fill_n(modulus, word + 2, mp_limb_t{0});
    modulus[word] = k << bit;
    if (bit != 0) modulus[word + 1] = k >> (64 - bit);
    modulus[0] |= 1;
    std::size_t size = word + 2;
    while (modulus[size - 1] == 0) --size;
    // R^2 = 2^(56D): the numerator has one bit set.
    const std::size_t square_bits = 2 * static_cast<std::size_t>(LANE_DIGIT_BITS * digits_);
    const std::size_t numerator_size = square_bits / 64 + 1;
    mp_limb_t numerator[LANE_LIMBS_MAX];
    std::fill_n(numerator, numerator_size, mp_limb_t{0});
    numerator[square_bits / 64] = mp_limb_t{1} << (square_bits % 64);
    mp_limb_t quotient[LANE_LIMBS_MAX];
    mp_limb_t remainder[LANE_LIMBS_MAX];
    mpn_tdiv_qr(quotient, remainder, 0, numerator, static_cast<mp_size_t>(numerator_size), modulus,
                static_cast<mp_size_t>(size));
    set_lane(r_squared_, digits_, lane, remainder, size);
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
    kernels_.mul(modulus_, window_[0], r_squared_, unit_);  // R mod N
    LaneValue& square = window_[1];
    kernels_.mul(modulus_, square, x_[0], r_squared_);
    for (uint32_t step = 0; step < squarings_[0]; ++step) kernels_.sqr(modulus_, square, square);
    copy(a2_, square);
    kernels_.canonical(n_digit_, a2_);
    kernels_.sqr(modulus_, window_[2], square);
    kernels_.mul(modulus_, window_[3], window_[2], square);

    const int bits = 64 - __builtin_clzll(all_bits);
    int shift = (bits - 1) & ~1;
    pick_windows(result_, k, shift);
    while (shift > 0) {
      shift -= 2;
      kernels_.sqr(modulus_, result_, result_);
      kernels_.sqr(modulus_, result_, result_);
      pick_windows(factor_, k, shift);
      kernels_.mul(modulus_, result_, result_, factor_);
    }
    kernels_.canonical(n_digit_, result_);
    copy(one_, window_[0]);
    kernels_.canonical(n_digit_, one_);
    uint32_t passed = 0;
    for (unsigned l = 0; l < count; ++l) {
      uint64_t difference = 0;
      for (int i = 0; i < digits_; ++i) difference |= result_.digit[i][l] ^ one_.digit[i][l];
      if (difference == 0) passed |= 1U << l;
    }
    return passed;
  }

  // Each lane's window for its own bits of k at shift: by index, as the bits are random.
  void pick_windows(LaneValue& out, const std::array<uint64_t, LANE_COUNT>& k, int shift) const {
    for (int l = 0; l < LANE_COUNT; ++l) copy_lane(out, l, window_[(k[l] >> shift) & 3U], l);
  }

  // A3, A5, A7, A11 of survivor slot in the four lanes of its modulus, then the composite bases.
  void compute_screen_residues(unsigned slot) {
    const int s = static_cast<int>(slot);
    for (int q = 0; q < LANE_K_DIGITS_MAX; ++q) {
      for (int l = 0; l < LANE_COUNT; ++l) screen_modulus_.k_digit[q][l] = modulus_.k_digit[q][s];
    }
    copy(screen_n_, n_digit_);
    broadcast_lane(screen_n_, s);
    LaneValue& r_squared = factor_;
    copy(r_squared, r_squared_);
    broadcast_lane(r_squared, s);

    LaneValue& power = result_;
    kernels_.mul(screen_modulus_, power, screen_x_, r_squared);
    uint32_t common = UINT32_MAX;
    uint32_t most = 0;
    for (int l = 0; l < LANE_COUNT; ++l) {
      common = std::min(common, squarings_[1 + l]);
      most = std::max(most, squarings_[1 + l]);
    }
    for (uint32_t step = 0; step < common; ++step) kernels_.sqr(screen_modulus_, power, power);
    LaneValue& squared = factor_;
    for (uint32_t step = common; step < most; ++step) {
      kernels_.sqr(screen_modulus_, squared, power);
      for (int l = 0; l < LANE_COUNT; ++l) {
        if (step < squarings_[1 + l]) copy_lane(power, l, squared, l);
      }
    }
    kernels_.canonical(screen_n_, power);
    constexpr std::array<unsigned, LANE_COUNT> lane_base = {3, 5, 7, 11};
    for (int l = 0; l < LANE_COUNT; ++l) take_residue(lane_base[l], power, l);
    take_residue(2, a2_, s);
    take_residue(1, one_, s);

    // (uv)^(2^n) = u^(2^n) v^(2^n): A4, A9, A6, A10 in one product, then A8 and A12.
    LaneValue& left = window_[0];
    LaneValue& right = window_[1];
    LaneValue& product = window_[2];
    const std::array<std::pair<unsigned, unsigned>, LANE_COUNT> first = {{{2, 2}, {3, 3}, {3, 2}, {5, 2}}};
    put_residues(left, right, first);
    kernels_.mul(screen_modulus_, product, left, right);
    kernels_.canonical(screen_n_, product);
    constexpr std::array<unsigned, LANE_COUNT> first_base = {4, 9, 6, 10};
    for (int l = 0; l < LANE_COUNT; ++l) take_residue(first_base[l], product, l);
    const std::array<std::pair<unsigned, unsigned>, LANE_COUNT> second = {{{4, 2}, {4, 3}, {4, 2}, {4, 3}}};
    put_residues(left, right, second);
    kernels_.mul(screen_modulus_, product, left, right);
    kernels_.canonical(screen_n_, product);
    take_residue(8, product, 0);
    take_residue(12, product, 1);
  }

  void take_residue(unsigned a, const LaneValue& value, int lane) {
    for (int i = 0; i < digits_; ++i) residue_[a][i] = value.digit[i][lane];
  }
  void put_residues(LaneValue& left, LaneValue& right,
                    const std::array<std::pair<unsigned, unsigned>, LANE_COUNT>& bases) const {
    for (int l = 0; l < LANE_COUNT; ++l) {
      for (int i = 0; i < digits_; ++i) {
        left.digit[i][l] = residue_[bases[l].first][i];
        right.digit[i][l] = residue_[bases[l].second][i];
      }
    }
  }

  LaneKernels kernels_;
  int digits_;
  uint32_t n_;
  std::array<LaneValue, PRIME_BASES.size()> x_{};  // each base's X in every lane
  LaneValue screen_x_{};
  std::array<uint32_t, PRIME_BASES.size()> squarings_{};
  LaneValue unit_{};
  // The batch: one survivor per lane. The windows 1, A2, A2^2, A2^3 of each lane's powering,
  // reused by the screen as work space once the batch's base-2 tests are done.
  LaneModulus modulus_{};
  LaneValue n_digit_{};
  LaneValue r_squared_{};
  LaneValue a2_{};
  LaneValue one_{};
  std::array<LaneValue, 4> window_{};
  LaneValue result_{};
  LaneValue factor_{};
  // The survivor being screened, in every lane.
  LaneModulus screen_modulus_{};
  LaneValue screen_n_{};
  std::array<std::array<uint64_t, LANE_DIGITS_MAX>, MAX_BASE + 1> residue_{};
};

template <int D, int E>
LaneKernels kernels_for(unsigned k_digits) {
  // K's digits lie below R: with E = 1 it has one.
  if constexpr (E == 1) {
    return lane_kernels<D, 1, E>();
  } else {
    if (k_digits == 1) return lane_kernels<D, 1, E>();
    return lane_kernels<D, 2, E>();
  }
}

// On few digits W is fixed at compile time: E = D - W is 1, 2 or 3 there (W >= 1, K below 2^56).
template <int D>
LaneKernels kernels_for(int word, unsigned k_digits) {
  if constexpr (D <= LANE_FIXED_WORD_DIGITS_MAX) {
    if (D - word == 1) return kernels_for<D, 1>(k_digits);
    if (D - word == 2) return kernels_for<D, 2>(k_digits);
    if constexpr (D > 3) {
      if (D - word == 3) return kernels_for<D, 3>(k_digits);
    }
  }
  return kernels_for<D, 0>(k_digits);
}

template <int FIRST, int... D>
LaneKernels kernels_for(int digits, int word, unsigned k_digits, std::integer_sequence<int, D...> /*counts*/) {
  LaneKernels kernels{};
  ((digits == FIRST + D ? (kernels = kernels_for<FIRST + D>(word, k_digits), 0) : 0), ...);
  return kernels;
}

}  // namespace

std::unique_ptr<MontgomeryForm> make_lanes_form(const FormChoice& choice, const BasePowers& powers) {
  const LaneKernels kernels = kernels_for<LANE_DIGITS_MIN>(
      choice.digits, choice.lane_word, static_cast<unsigned>(choice.k_digits),
      std::make_integer_sequence<int, LANE_DIGITS_MAX - LANE_DIGITS_MIN + 1>());
  return std::make_unique<LanesForm>(kernels, choice.digits, powers, form_name(choice));
}

#else

std::unique_ptr<MontgomeryForm> make_lanes_form(const FormChoice& /*choice*/, const BasePowers& /*powers*/) {
  return nullptr;
}

#endif

}  // namespace dorvik
