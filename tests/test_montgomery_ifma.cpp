// The eight-lane IFMA Montgomery products against GMP, each lane with its own modulus and
// operands: products and squares of edge operands, chains of squarings, and the powering over
// 2-bit windows with each lane's own exponent.
#include <gtest/gtest.h>

#include <gmp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "arithmetic.hpp"
#include "divisibility.hpp"
#include "edge_operands.hpp"
#include "ifma_products.hpp"
#include "montgomery_ifma.hpp"
#include "montgomery_ifma_run_sized.hpp"
#include "shipped_kernels.hpp"

using namespace dorvik;
using namespace dorvik_test;

namespace {

// Below n = 52: a general modulus of one to three digits, m = t*(-N^(-1)) mod 2^52.
TEST_F(IfmaProducts, GeneralModulusMatchesGmp) {
  // n + bits(k) + 2 = 52: N just below R/4 on one digit, and one bit more on two.
  check_ifma_products<1, 0, 4>(ModulusCase{"OneDigitJustBelowQuarterR", 20, k_of_bits(30)});
  check_ifma_products<2, 0, 4>(ModulusCase{"TwoDigitsJustAboveQuarterROfOne", 20, k_of_bits(31)});
  check_ifma_products<1, 0, 4>(ModulusCase{"OneDigitAtNOne", 1, k_of_bits(49)});
  // n = 51, the largest below the special form: N's low digit is 2^51 k + 1.
  check_ifma_products<2, 0, 4>(ModulusCase{"TwoDigitsAtNFiftyOne", 51, k_of_bits(51)});
  check_ifma_products<3, 0, 4>(ModulusCase{"ThreeDigitsNFiftyOneKNearTop", 51, TOP});
  check_ifma_products<3, 0, 4>(ModulusCase{"ThreeDigitsAtNForty", 40, TOP - 1000});
}

// From n = 52: K = k*2^(n mod 52) of E digits at digit W = D - E.
TEST_F(IfmaProducts, SpecialFormMatchesGmp) {
  // n = 52 exactly: W = 1, K = k. One digit of K, then two (k near 2^64).
  check_ifma_products<2, 1, 4>(ModulusCase{"AtNFiftyTwo", 52, k_of_bits(50)});
  check_ifma_products<2, 1, 4>(ModulusCase{"AtNFiftyTwoFourVectors", 52, 12345});
  check_ifma_products<3, 2, 4>(ModulusCase{"AtNFiftyTwoKNearTop", 52, TOP});
  // K of three digits: k*2^51 near 2^115.
  check_ifma_products<4, 3, 2>(ModulusCase{"KOfThreeDigits", 103, TOP});
  check_ifma_products<4, 3, 2>(ModulusCase{"KOfThreeDigitsTwoVectors", 103, TOP - 2000});
  // K of two digits, and of one digit in E = 2 (its top digit zero).
  check_ifma_products<3, 2, 4>(ModulusCase{"KOfTwoDigits", 100, (1ULL << 24) + 1});
  check_ifma_products<3, 2, 4>(ModulusCase{"KOfOneDigitInTwo", 60, k_of_bits(44)});
  // n + bits(k) + 2 = 52D: N just below R/4 on five digits, and one bit more on six.
  check_ifma_products<5, 2, 2>(ModulusCase{"JustBelowQuarterR", 200, k_of_bits(58)});
  check_ifma_products<6, 3, 2>(ModulusCase{"JustAboveQuarterROfFive", 200, k_of_bits(59)});
}

// Past IFMA_DIGITS_MAX: the run-sized products on D digits read from the modulus, K of E digits.
template <int E>
class IfmaRunSizedLanes {
 public:
  using Shape = IfmaRunSizedShape;
  using Value = Shape::Value;
  static constexpr int LANES = Shape::LANES;

  IfmaRunSizedLanes(const ModulusCase& c, int digits)
      : c_(c),
        kernels_(shipped_kernels<Shape>(KernelShape{KernelFamily::ifma_run_sized, E, 0, E, 1})),
        digits_(digits),
        rows_(static_cast<std::size_t>(8 * digits)) {
    for (int v = 0; v < 8; ++v) {
      values_[v].digit = rows_.get() + static_cast<std::ptrdiff_t>(v) * digits;
      values_[v].digits = digits;
    }
    for (int l = 0; l < LANES; ++l) {
      const uint64_t k = c.k - 2 * static_cast<uint64_t>(l);
      Shape::set_modulus(modulus_, n_digit(), digits, l, k, c.n);
      mpz_set_candidate(n_[l], k, c.n);
      mpz_mul_ui(bound_[l], n_[l], 2);
      montgomery_inverse(r_inverse_[l], n_[l], IFMA_DIGIT_BITS * static_cast<unsigned long>(digits));
    }
  }

  // What the dispatch decides for every lane: N < R/4 on no more digits than needed, 2^n in
  // digit D - E.
  void check_sizes() const {
    BigInt quarter_r(1);
    mpz_mul_2exp(quarter_r, quarter_r, IFMA_DIGIT_BITS * digits_ - 2);
    BigInt below(1);
    mpz_mul_2exp(below, below, IFMA_DIGIT_BITS * (digits_ - 1) - 2);
    for (int l = 0; l < LANES; ++l) {
      ASSERT_LT(mpz_cmp(n_[l], quarter_r), 0) << c_.name << ": products below 2N need N < R/4";
      ASSERT_GE(mpz_cmp(n_[l], below), 0) << c_.name << ": N fits fewer digits than the test's";
    }
    ASSERT_EQ(static_cast<int>(c_.n / IFMA_DIGIT_BITS), digits_ - E) << c_.name << ": 2^n is not in digit D - E";
    ASSERT_EQ(modulus_.word + E, digits_) << c_.name;
  }

  void set(Value& value, int lane, mpz_srcptr x) const {
    std::vector<mp_limb_t> limbs(static_cast<std::size_t>(IFMA_DIGIT_BITS * digits_ + 63) / 64 + 1);
    std::size_t size = 0;
    mpz_export(limbs.data(), &size, -1, sizeof(mp_limb_t), 0, 0, x);
    Shape::set_lane(value, digits_, lane, limbs.data(), limbs.size());
  }

  // Lane l of value as an integer; every digit must be carried below 2^52.
  void get(mpz_ptr x, const Value& value, int lane) const {
    std::vector<uint64_t> digits(static_cast<std::size_t>(digits_));
    for (int d = 0; d < digits_; ++d) {
      EXPECT_LE(value.digit[d][lane], IFMA_DIGIT_MASK) << c_.name << ": a digit not carried";
      digits[d] = value.digit[d][lane];
    }
    mpz_import(x, digits.size(), -1, sizeof(uint64_t), 0, 64 - IFMA_DIGIT_BITS, digits.data());
  }

  // Checks lane l of a raw result (below 2N) and its canonical form against expected.
  void expect(const Value& raw, int l, mpz_srcptr expected, const std::string& what) const {
    Value& reduced = scratch();
    for (int d = 0; d < digits_; ++d) {
      for (int lane = 0; lane < LANES; ++lane) reduced.digit[d][lane] = raw.digit[d][lane];
    }
    kernels_.canonical(n_digit(), reduced);
    BigInt got;
    get(got, raw, l);
    EXPECT_LT(mpz_cmp(got, bound_[l]), 0) << c_.name << " lane " << l << ": a result beyond 2N, " << what;
    get(got, reduced, l);
    EXPECT_EQ(mpz_cmp(got, expected), 0) << c_.name << " lane " << l << ": " << what;
  }

  void montgomery(mpz_ptr out, mpz_srcptr a, mpz_srcptr b, int l) const {
    mpz_mul(out, a, b);
    mpz_mul(out, out, r_inverse_[l]);
    mpz_mod(out, out, n_[l]);
  }

  // Values 0 .. 5 for the test; 6 holds N by digits, 7 is the canonical check's.
  Value& value(int v) const { return values_[v]; }
  Value& n_digit() const { return values_[6]; }
  Value& scratch() const { return values_[7]; }

  const ModulusCase& c_;
  const Shape::Kernels& kernels_;
  int digits_;
  Shape::Rows rows_;
  mutable std::array<Value, 8> values_{};
  Shape::Modulus modulus_{};
  std::array<BigInt, LANES> n_, bound_, r_inverse_;
};

// The fewest digits with R > 4N (n + bits(k) + 2 <= 52D), as the dispatch gives.
int fewest_digits(const ModulusCase& c) {
  return static_cast<int>((c.n + (64 - __builtin_clzll(c.k)) + 2 + IFMA_DIGIT_BITS - 1) / IFMA_DIGIT_BITS);
}

// As check_ifma_products, on a spread of the edge operands (about 3D of them): products and
// squares, chains of squarings, the window powering.
template <int E>
void check_run_sized_products(const ModulusCase& c) {
  const int digits = fewest_digits(c);
  using Lanes = IfmaRunSizedLanes<E>;
  using Value = typename Lanes::Value;
  constexpr int LANES = Lanes::LANES;
  const Lanes lanes(c, digits);
  lanes.check_sizes();
  if (::testing::Test::HasFatalFailure()) return;
  const IfmaRunSizedShape::Kernels& kernels = lanes.kernels_;

  std::array<std::vector<std::unique_ptr<BigInt>>, LANES> store;
  std::array<std::vector<BigInt*>, LANES> operands;
  std::size_t count = SIZE_MAX;
  for (int l = 0; l < LANES; ++l) {
    operands[l] = edge_operands(lanes.n_[l], lanes.bound_[l], static_cast<std::size_t>(digits), store[l], IFMA_DIGIT_BITS);
    count = std::min(count, operands[l].size());
  }
  ASSERT_GT(count, 20U);
  // The first eleven (0 .. 3, N - 2 .. N + 1, 2N - 2, 2N - 1, N / 2) and the 24 random ones at
  // the end all, the digit-count ones between in steps.
  std::vector<std::size_t> chosen;
  const std::size_t step = std::max<std::size_t>(1, (count - 35) / 60);
  for (std::size_t i = 0; i < count; i += (i < 11 || i + 24 >= count) ? 1 : step) chosen.push_back(i);
  const auto load = [&](Value& value, std::size_t index) {
    for (int l = 0; l < LANES; ++l) lanes.set(value, l, *operands[l][index]);
  };
  Value& a = lanes.value(0);
  Value& b = lanes.value(1);
  Value& raw = lanes.value(2);
  BigInt expected;
  for (std::size_t x = 0; x < chosen.size(); ++x) {
    for (const std::size_t y : {x, (x + 1) % chosen.size(), (x + 7) % chosen.size(), chosen.size() - 1 - x}) {
      const std::size_t i = chosen[x];
      const std::size_t j = chosen[y];
      load(a, i);
      load(b, j);
      if (i == j) {
        kernels.sqr(lanes.modulus_, raw, a);
      } else {
        kernels.mul(lanes.modulus_, raw, a, b);
      }
      for (int l = 0; l < LANES; ++l) {
        lanes.montgomery(expected, *operands[l][i], *operands[l][j], l);
        lanes.expect(raw, l, expected,
                     (i == j ? "square of operand " : "product of operands ") + std::to_string(i) + " and " +
                         std::to_string(j));
      }
      if (::testing::Test::HasFailure()) return;
    }
  }

  for (const uint32_t squarings : {0U, 1U, 3U}) {
    for (std::size_t x = 0; x < chosen.size(); x += 9) {
      const std::size_t i = chosen[x];
      load(a, i);
      kernels.sqr_times(lanes.modulus_, a, squarings);
      for (int l = 0; l < LANES; ++l) {
        mpz_mod(expected, *operands[l][i], lanes.n_[l]);
        for (uint32_t s = 0; s < squarings; ++s) lanes.montgomery(expected, expected, expected, l);
        lanes.expect(a, l, expected, std::to_string(squarings) + " squarings of operand " + std::to_string(i));
      }
      if (::testing::Test::HasFailure()) return;
    }
  }

  // Seeded for replay.
  std::mt19937_64 random(20261224);
  for (std::size_t x = 0; x < chosen.size(); x += 13) {
    const std::size_t i = chosen[x];
    Value window[4] = {lanes.value(2), lanes.value(3), lanes.value(4), lanes.value(5)};
    std::array<std::array<BigInt, 4>, LANES> plain;
    for (int l = 0; l < LANES; ++l) {
      mpz_set_ui(plain[l][0], 1);
      mpz_mul_2exp(plain[l][0], plain[l][0], IFMA_DIGIT_BITS * static_cast<unsigned long>(digits));
      mpz_mod(plain[l][0], plain[l][0], lanes.n_[l]);
      mpz_set(plain[l][1], *operands[l][i]);
      lanes.montgomery(plain[l][2], plain[l][1], plain[l][1], l);
      lanes.montgomery(plain[l][3], plain[l][2], plain[l][1], l);
      for (int w = 0; w < 4; ++w) lanes.set(window[w], l, plain[l][w]);
    }
    alignas(64) std::array<uint64_t, LANES> k{};
    for (int l = 0; l < LANES; ++l) k[l] = l == 0 ? TOP : l == 1 ? 1 : random() >> (random() % 64);
    for (const int shift : {0, 2, 10}) {
      kernels.window_power(lanes.modulus_, a, window, k.data(), shift);
      for (int l = 0; l < LANES; ++l) {
        mpz_set(expected, plain[l][(k[l] >> shift) & 3U]);
        for (int s = shift - 2; s >= 0; s -= 2) {
          lanes.montgomery(expected, expected, expected, l);
          lanes.montgomery(expected, expected, expected, l);
          lanes.montgomery(expected, expected, plain[l][(k[l] >> s) & 3U], l);
        }
        mpz_mod(expected, expected, lanes.n_[l]);
        lanes.expect(a, l, expected,
                     "window powering by k " + std::to_string(k[l]) + " from bit " + std::to_string(shift) +
                         " of operand " + std::to_string(i));
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// Digit counts past IFMA_DIGITS_MAX: the first, K of one, two and three digits, n % 52 = 0, the
// dispatch's last and the widest the columns hold.
TEST_F(IfmaProducts, WideDigitCountsMatchGmp) {
  // n + bits(k) + 2 = 52 * 60 + 1: one bit past the fixed counts, 61 digits, K of three digits.
  check_run_sized_products<3>(ModulusCase{"FirstWideDigits", 3055, TOP - 4});
  check_run_sized_products<1>(ModulusCase{"FirstWideKOfOneDigit", 3130, k_of_bits(20)});
  // n % 52 = 0: K = k, two digits for k near 2^64.
  check_run_sized_products<2>(ModulusCase{"WideAtNMultipleOfFiftyTwo", 52 * 100, TOP});
  check_run_sized_products<2>(ModulusCase{"WideKOfTwoDigits", 8000, k_of_bits(40)});
  // The widest: N of 52 * 2044 - 2 bits, k near 2^64 (E = 2), and 2^n one digit lower (E = 3).
  check_run_sized_products<2>(ModulusCase{"WidestWide", 52 * 2044 - 2 - 64, TOP});
  check_run_sized_products<3>(ModulusCase{"WidestWideKOfThreeDigits", 52 * 2041 + 51, TOP});
}

// The level counts a case of D digits squares at: the schoolbook's (0), one split (its halves
// squared by the run-sized loops), and the dispatch's with one fewer and one more, each where the
// squares split have at least KARATSUBA_SPLIT_DIGITS_MIN digits and the columns' bounds hold (up
// to IFMA_KARATSUBA_LEVELS_MAX).
std::vector<int> split_level_counts(int digits, int dispatch_levels) {
  std::vector<int> counts;
  for (const int levels : {0, 1, dispatch_levels - 1, dispatch_levels, dispatch_levels + 1}) {
    // The smallest square split at that count has floor(D / 2^(levels - 1)) digits.
    const bool splits = levels == 0 || (digits >> (levels - 1)) >= ifma_detail::KARATSUBA_SPLIT_DIGITS_MIN;
    if (levels >= 0 && levels <= IFMA_KARATSUBA_LEVELS_MAX && splits && std::find(counts.begin(), counts.end(), levels) == counts.end()) counts.push_back(levels);
  }
  return counts;
}

// x of D digits below B^(D - 2) whose halves x0 (h = ceil(D/2) digits) and x1 differ at the
// digits' level by -1 at digit 0, by 0 up to digit top - 1 and by more at digit top: the
// difference's borrow out of digit 0 passes every digit between, each of which is 0 less a
// borrow. x's digits D - 2 and D - 1 are zero, x1's others random from 1 to 2^52 - 2 (seeded);
// where x0_greater, top = h - 1 (x1's digit there zero) and x0 > x1, else top = D - 3 - h (x1's
// highest nonzero digit) and x0 < x1.
void set_borrow_through_zeros(mpz_ptr x, int digits, bool x0_greater, std::mt19937_64& random) {
  const int h = (digits + 1) / 2;
  std::vector<uint64_t> digit(static_cast<std::size_t>(digits), 0);
  for (int i = h; i < digits - 2; ++i) digit[i] = 1 + random() % (IFMA_DIGIT_MASK - 1);
  const auto x1 = [&](int i) { return h + i < digits ? digit[h + i] : uint64_t{0}; };
  const int top = x0_greater ? h - 1 : digits - 3 - h;
  for (int i = 1; i < top; ++i) digit[i] = x1(i);
  // x0 > x1: x0_0 = x1_0 - 1 and x0_top = 1 > x1_top = 0. x0 < x1: x0_0 = x1_0 + 1 and
  // x0_top = x1_top - 1, the digits above top zero in both.
  digit[0] = x0_greater ? x1(0) - 1 : x1(0) + 1;
  digit[top] = x0_greater ? 1 : x1(top) - 1;
  mpz_import(x, digit.size(), -1, sizeof(uint64_t), 0, 64 - IFMA_DIGIT_BITS, digit.data());
}

// The run-sized square split by Karatsuba and the schoolbook's (0 levels), each against GMP, on D
// digits as the dispatch gives them, split into x1*B^h + x0 with h = ceil(D/2), at the level
// counts split_level_counts names. Each lane squares its own operand, so that lanes with
// x0 < x1, x0 > x1 and x0 = x1 share a call: the edge operands and, at the split, x0 = x1,
// x0 = x1 +- 1, x0 = 0 with x1 at its largest, and halves whose difference borrows through
// every digit between its lowest and highest, with x0 above and below x1.
template <int E>
void check_split_squares(const ModulusCase& c, int dispatch_levels) {
  const int digits = fewest_digits(c);
  using Lanes = IfmaRunSizedLanes<E>;
  using Value = typename Lanes::Value;
  constexpr int LANES = Lanes::LANES;
  const Lanes lanes(c, digits);
  lanes.check_sizes();
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_EQ(ifma_karatsuba_levels(digits), dispatch_levels) << c.name << ": the case is on the other side of a bound";

  const int h = (digits + 1) / 2;
  std::mt19937_64 random(20261226 + static_cast<uint64_t>(digits));
  std::array<std::vector<std::unique_ptr<BigInt>>, LANES> store;
  std::array<std::vector<BigInt*>, LANES> operands;
  std::size_t count = SIZE_MAX;
  for (int l = 0; l < LANES; ++l) {
    operands[l] = edge_operands(lanes.n_[l], lanes.bound_[l], static_cast<std::size_t>(digits), store[l], IFMA_DIGIT_BITS);
    // y = the largest with y*(B^h + 1) + 1 < 2N: x = y*B^h + (y + delta) for delta = -1, 0, 1, and
    // x = the largest multiple of B^h below 2N.
    BigInt b_h(1);
    mpz_mul_2exp(b_h, b_h, IFMA_DIGIT_BITS * static_cast<unsigned long>(h));
    BigInt y;
    mpz_add_ui(y, b_h, 1);
    mpz_sub_ui(store[l].emplace_back(std::make_unique<BigInt>())->get(), lanes.bound_[l], 2);
    mpz_fdiv_q(y, *store[l].back(), y);
    for (const int delta : {-1, 0, 1}) {
      mpz_ptr x = store[l].emplace_back(std::make_unique<BigInt>())->get();
      mpz_mul(x, y, b_h);
      mpz_add(x, x, y);
      if (delta < 0) mpz_sub_ui(x, x, 1);
      if (delta > 0) mpz_add_ui(x, x, 1);
      operands[l].push_back(store[l].back().get());
    }
    mpz_ptr top = store[l].emplace_back(std::make_unique<BigInt>())->get();
    mpz_sub_ui(top, lanes.bound_[l], 1);
    mpz_fdiv_q(top, top, b_h);
    mpz_mul(top, top, b_h);
    operands[l].push_back(store[l].back().get());
    for (const bool x0_greater : {true, false}) {
      set_borrow_through_zeros(store[l].emplace_back(std::make_unique<BigInt>())->get(), digits, x0_greater, random);
      operands[l].push_back(store[l].back().get());
    }
    for (const BigInt* x : operands[l]) ASSERT_LT(mpz_cmp(*x, lanes.bound_[l]), 0) << c.name;
    count = std::min(count, operands[l].size());
  }
  ASSERT_GT(count, 20U);
  // The first eleven edge operands and the last 31 (the random ones and those at the split) all,
  // the digit-count ones between in steps; lane l takes operand x + 3l.
  std::vector<std::size_t> chosen;
  const std::size_t step = std::max<std::size_t>(1, (count - 42) / 40);
  for (std::size_t i = 0; i < count; i += (i < 11 || i + 31 >= count) ? 1 : step) chosen.push_back(i);
  Value& a = lanes.value(0);
  Value& raw = lanes.value(2);
  BigInt expected;
  for (std::size_t x = 0; x < chosen.size(); ++x) {
    for (const int levels : split_level_counts(digits, dispatch_levels)) {
      for (int l = 0; l < LANES; ++l) lanes.set(a, l, *operands[l][chosen[(x + 3 * l) % chosen.size()]]);
      ifma_run_sized_sqr_levels<E>(lanes.modulus_, raw, a, levels);
      for (int l = 0; l < LANES; ++l) {
        const std::size_t i = chosen[(x + 3 * l) % chosen.size()];
        lanes.montgomery(expected, *operands[l][i], *operands[l][i], l);
        lanes.expect(raw, l, expected, "square of operand " + std::to_string(i) + " split " + std::to_string(levels) + " times");
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// The square of D digits split once, as the columns the reduction reads (their sum, signed
// 64-bit columns weighted by B^c, against GMP's x^2), at every D from one below the first whose
// halves are both written out (2 KARATSUBA_BASE_DIGITS_MIN) to one above the last
// (2 IFMA_KARATSUBA_BASE_DIGITS_MAX), a half on the run-sized loops past either: x1 of h and of
// h - 1 digits, each lane its own operand: every digit 2^52 - 1, random digits, x0 = x1,
// x0 = x1 +- (B^(l - 1) - 1) (a borrow from digit 0 through every digit between), x0 = 0 below
// x1 at its largest and the reverse; the rows past the operand, the columns and the scratch
// random.
TEST_F(IfmaProducts, SquaresSplitOnceMatchGmp) {
  constexpr int LANES = IFMA_VECTOR_LANES;
  constexpr int D_MIN = 2 * ifma_detail::KARATSUBA_BASE_DIGITS_MIN - 1;
  constexpr int D_MAX = 2 * IFMA_KARATSUBA_BASE_DIGITS_MAX + 1;
  constexpr int SCRATCH = ifma_detail::karatsuba_scratch_rows(D_MAX, 1);
  IfmaRunSizedShape::Rows rows(static_cast<std::size_t>(D_MAX + 2 * D_MAX + SCRATCH));
  const ifma_detail::RunSizedRows x = rows.get();
  const ifma_detail::RunSizedRows columns = x + D_MAX;
  const ifma_detail::RunSizedRows scratch = columns + 2 * D_MAX;
  std::mt19937_64 random(20261226);
  BigInt expected, sum, term;
  // Each count twice: with the borrows through every digit (which redo the difference with its
  // chain of borrows in every lane), then with random digits in their lanes.
  for (int call = 0; call < 2 * (D_MAX - D_MIN + 1); ++call) {
    const int d = D_MIN + call / 2;
    const bool chained = call % 2 == 0;
    const int h = (d + 1) / 2;
    const int l = d - h;
    std::array<std::vector<uint64_t>, LANES> digit;
    for (int lane = 0; lane < LANES; ++lane) {
      std::vector<uint64_t>& v = digit[lane];
      v.assign(static_cast<std::size_t>(d), 0);
      for (uint64_t& y : v) y = random() & IFMA_DIGIT_MASK;
      const auto x1 = [&](int i) -> uint64_t& { return v[static_cast<std::size_t>(h + i)]; };
      switch (!chained && (lane == 3 || lane == 4) ? 1 : lane) {
        case 0:
          std::fill(v.begin(), v.end(), IFMA_DIGIT_MASK);
          break;
        case 2:
        case 3:
        case 4:
          // x0 = x1 (lane 2), x0 = x1 + B^(l - 1) - 1 (3) and x0 = x1 - B^(l - 1) + 1 (4): digits
          // 0 and l - 1 of x1 in [1, 2^52 - 2], x0's other digits x1's (zero at h - 1 where
          // l = h - 1).
          x1(0) = 1 + random() % (IFMA_DIGIT_MASK - 1);
          x1(l - 1) = 1 + random() % (IFMA_DIGIT_MASK - 1);
          for (int i = 0; i < h; ++i) v[static_cast<std::size_t>(i)] = i < l ? x1(i) : 0;
          if (lane != 2) {
            const uint64_t sign = lane == 3 ? 1 : uint64_t{0} - 1;
            v[0] -= sign;
            v[static_cast<std::size_t>(l - 1)] += sign;
          }
          break;
        case 5:
          for (int i = 0; i < h; ++i) v[static_cast<std::size_t>(i)] = 0;
          for (int i = 0; i < l; ++i) x1(i) = IFMA_DIGIT_MASK;
          break;
        case 6:
          for (int i = 0; i < h; ++i) v[static_cast<std::size_t>(i)] = IFMA_DIGIT_MASK;
          for (int i = 0; i < l; ++i) x1(i) = 0;
          break;
        default:
          break;
      }
      for (int i = 0; i < d; ++i) x[i][lane] = v[static_cast<std::size_t>(i)];
      // Random digits past the operand and random columns and scratch, as a run's rows hold
      // them, so that a read past either shows.
      for (int i = d; i < D_MAX; ++i) x[i][lane] = random() & IFMA_DIGIT_MASK;
      for (int i = 0; i < 2 * D_MAX + SCRATCH; ++i) columns[i][lane] = random();
    }
    ifma_detail::run_sized_square_columns<IFMA_KARATSUBA_BASE_DIGITS_MAX>(d, 1, x, columns, scratch);
    for (int lane = 0; lane < LANES; ++lane) {
      mpz_import(expected, static_cast<std::size_t>(d), -1, sizeof(uint64_t), 0, 64 - IFMA_DIGIT_BITS, digit[lane].data());
      mpz_mul(expected, expected, expected);
      mpz_set_ui(sum, 0);
      for (int c = 0; c < 2 * d; ++c) {
        const auto column = static_cast<int64_t>(columns[c][lane]);
        mpz_set_u64(term, column < 0 ? uint64_t{0} - static_cast<uint64_t>(column) : static_cast<uint64_t>(column));
        if (column < 0) mpz_neg(term, term);
        mpz_mul_2exp(term, term, static_cast<mp_bitcnt_t>(IFMA_DIGIT_BITS) * static_cast<mp_bitcnt_t>(c));
        mpz_add(sum, sum, term);
      }
      EXPECT_EQ(mpz_cmp(sum, expected), 0) << d << " digits split once, lane " << lane << (chained ? ", borrows through" : "");
    }
    if (HasFailure()) return;
  }
}

// n with 2^n in digit D - E, r bits into it.
constexpr uint32_t n_of(int digits, int e, uint32_t r) { return static_cast<uint32_t>(IFMA_DIGIT_BITS * (digits - e)) + r; }

// The first wide digit counts (61 to 68: every D mod 8, the halves' digits odd and even, the
// squares at the bottom of 16, 17, 31 and 32 digits, the ends of those written out), either side
// of each digit count where the dispatch splits once more (32 * 2^L: 128, 256, 512, 1024), the
// counts of n = 10^4 (194), 2*10^4 (386), 4*10^4 (770) and 49999 (963), and the widest (2044),
// K of one to three digits.
// and the widest the dispatch gives the lanes below the transform (NTT_IFMA_N_MIN - 1, k near 2^64).
TEST_F(IfmaProducts, SplitSquaresMatchGmp) {
  check_split_squares<3>(ModulusCase{"SplitFirstWideDigits", 3055, TOP - 4}, 1);
  check_split_squares<1>(ModulusCase{"SplitSixtyTwoDigits", n_of(62, 1, 10), k_of_bits(40)}, 1);
  check_split_squares<2>(ModulusCase{"SplitSixtyThreeDigits", n_of(63, 2, 30), k_of_bits(37)}, 1);
  check_split_squares<2>(ModulusCase{"SplitSixtyFourDigits", n_of(64, 2, 38), TOP}, 1);
  check_split_squares<3>(ModulusCase{"SplitSixtyFiveDigits", n_of(65, 3, 45), TOP - 2}, 2);
  check_split_squares<1>(ModulusCase{"SplitSixtySixDigits", n_of(66, 1, 0), k_of_bits(50)}, 2);
  check_split_squares<2>(ModulusCase{"SplitSixtySevenDigits", n_of(67, 2, 20), TOP - 4}, 2);
  check_split_squares<3>(ModulusCase{"SplitSixtyEightDigits", n_of(68, 3, 51), TOP}, 2);
  // The bounds of config.hpp as numbers here, so that a bound moved fails its case: every square
  // from 61 digits split, again while above 32 digits.
  check_split_squares<2>(ModulusCase{"LastSquareSplitTwice", n_of(128, 2, 38), TOP}, 2);
  check_split_squares<2>(ModulusCase{"FirstSquareSplitThrice", n_of(129, 2, 30), k_of_bits(37)}, 3);
  check_split_squares<3>(ModulusCase{"LastSquareSplitThrice", n_of(256, 3, 51), TOP}, 3);
  check_split_squares<1>(ModulusCase{"FirstSquareSplitFourTimes", n_of(257, 1, 10), k_of_bits(20)}, 4);
  check_split_squares<2>(ModulusCase{"LastSquareSplitFourTimes", n_of(512, 2, 38), TOP}, 4);
  check_split_squares<3>(ModulusCase{"FirstSquareSplitFiveTimes", n_of(513, 3, 50), TOP}, 5);
  check_split_squares<2>(ModulusCase{"LastSquareSplitFiveTimes", n_of(1024, 2, 30), k_of_bits(37)}, 5);
  check_split_squares<2>(ModulusCase{"FirstSquareSplitSixTimes", n_of(1025, 2, 38), TOP}, 6);
  check_split_squares<2>(ModulusCase{"SplitAtNTenThousand", 10000, k_of_bits(37)}, 3);
  check_split_squares<2>(ModulusCase{"SplitAtNTwentyThousand", 20000, TOP}, 4);
  check_split_squares<2>(ModulusCase{"SplitAtNFortyThousand", 40000, TOP - 4}, 5);
  // 963 digits: n = 49999 with k near 2^64 (E = 2), and 2^n one digit lower (E = 3).
  check_split_squares<2>(ModulusCase{"SplitAtNNearlyFiftyThousand", 49999, TOP}, 5);
  check_split_squares<3>(ModulusCase{"SplitAtNNearlyFiftyThousandKOfThreeDigits", n_of(963, 3, 51), TOP}, 5);
  check_split_squares<2>(ModulusCase{"SplitWidest", 52 * 2044 - 2 - 64, TOP}, IFMA_KARATSUBA_LEVELS_MAX);
  // The last n before the transform with k near 2^64: K = k*2^(n % 52) in E digits.
  constexpr uint32_t widest_n = NTT_IFMA_N_MIN - 1;
  constexpr int widest_e = static_cast<int>((widest_n % IFMA_DIGIT_BITS + 64 + IFMA_DIGIT_BITS - 1) / IFMA_DIGIT_BITS);
  check_split_squares<widest_e>(ModulusCase{"SplitWidestBelowTheTransform", widest_n, TOP}, IFMA_KARATSUBA_LEVELS_MAX);
}

}  // namespace
