// The four-lane Montgomery products against GMP, each lane with its own modulus and operands.
#include <gtest/gtest.h>

#include <gmp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "divisibility.hpp"
#include "edge_operands.hpp"
#include "montgomery_lanes.hpp"
#include "shipped_kernels.hpp"

using namespace dorvik;
using namespace dorvik_test;

namespace {

constexpr uint64_t TOP = 18446744073709551615ULL;

// 4V lanes on V registers, each lane with its own modulus k*2^n + 1 (k, k + 2, k + 4, ...) and its
// own operands. E = D - W of the products written out; E = 0 for the run-sized products, which
// read D from their values and W from the modulus, on one register. The shape is read at run time,
// so that the harness is compiled once for each kind of value, not once for each shape.
template <int V, bool ROLLED>
void check_lane_products_of(const int D, const int KD, const int E, const ModulusCase& c) {
  static_assert(!ROLLED || V == 1, "the run-sized products take one register");
  using Shape = std::conditional_t<ROLLED, RunSizedLanes, AvxLanes<V>>;
  using Value = typename Shape::Value;
  constexpr int LANES = Shape::LANES;
  // Run-sized values: D rows each, of the test's own, for n_digit and a, b, raw, reduced (the
  // powering's: a, its four windows, reduced).
  std::unique_ptr<typename Shape::Rows> rows;
  int next_row = 0;
  const auto bind = [&](Value& value) {
    if constexpr (ROLLED) {
      if (!rows) rows = std::make_unique<typename Shape::Rows>(7 * static_cast<std::size_t>(D));
      value.digit = rows->get() + D * (next_row++ % 7);
      value.digits = D;
      for (int d = 0; d < D; ++d) {
        for (int l = 0; l < LANES; ++l) value.digit[d][l] = 0;
      }
    }
  };
  const auto assign = [&](Value& to, const Value& from) {
    if constexpr (ROLLED) {
      for (int d = 0; d < D; ++d) {
        for (int l = 0; l < LANES; ++l) to.digit[d][l] = from.digit[d][l];
      }
    } else {
      to = from;
    }
  };
  // The table's kernels for the shape, the objects that ship.
  const typename Shape::Kernels& kernels =
      ROLLED ? shipped_kernels<Shape>(KernelShape{KernelFamily::avx2_run_sized, D % 4, KD, 0, 1})
             : shipped_kernels<Shape>(KernelShape{KernelFamily::avx2, D, KD, E, V});
  typename Shape::Modulus lanes{};
  Value n_digit{};
  bind(n_digit);
  std::array<BigInt, LANES> modulus, bound, r_inverse;
  std::array<std::vector<std::unique_ptr<BigInt>>, LANES> store;
  std::array<std::vector<BigInt*>, LANES> operands;
  std::size_t count = SIZE_MAX;
  for (int l = 0; l < LANES; ++l) {
    const uint64_t k = c.k + 2 * static_cast<uint64_t>(l);
    Shape::set_modulus(lanes, n_digit, D, l, k, c.n);
    if (!ROLLED) {
      ASSERT_EQ(lanes.word, D - E) << c.name << ": the case's E is not D - W";
    }
    mpz_set_candidate(modulus[l], k, c.n);
    BigInt r(1);
    mpz_mul_2exp(r, r, LANE_DIGIT_BITS * D);
    BigInt quarter_r;
    mpz_fdiv_q_2exp(quarter_r, r, 2);
    ASSERT_LT(mpz_cmp(modulus[l], quarter_r), 0) << c.name << ": products below 2N need N < R/4";
    mpz_mul_ui(bound[l], modulus[l], 2);
    ASSERT_NE(mpz_invert(r_inverse[l], r, modulus[l]), 0);
    operands[l] = edge_operands(modulus[l], bound[l], D, store[l], LANE_DIGIT_BITS);
    count = std::min(count, operands[l].size());
  }
  ASSERT_GT(count, 20U);
  // Operands by carried digits, or lazily: products leave digits up to LANE_LAZY_DIGIT_MAX and
  // take them back, so the lazy operand moves 2^28 into every digit of at most 255 that has a
  // nonzero digit above it (1 borrowed from there): of N - 1 = K*2^(28W), say, digit 0 becomes
  // 2^28 and those up to W - 1 become 2^28 - 1.
  const auto load = [&](Value& value, std::size_t index, bool lazy) {
    for (int l = 0; l < LANES; ++l) {
      std::array<mp_limb_t, (LANE_DIGIT_BITS * Shape::DIGITS_MAX + 63) / 64> limbs{};
      std::size_t size = 0;
      mpz_export(limbs.data(), &size, -1, sizeof(mp_limb_t), 0, 0, *operands[l][index]);
      Shape::set_lane(value, D, l, limbs.data(), limbs.size());
      for (int d = 0; lazy && d + 1 < D; ++d) {
        int above = d + 1;
        while (above < D && value.digit[above][l] == 0) ++above;
        if (above == D || value.digit[d][l] + LANE_DIGIT_MASK + 1 > LANE_LAZY_DIGIT_MAX) continue;
        value.digit[d][l] += LANE_DIGIT_MASK + 1;
        for (int e = d + 1; e < above; ++e) value.digit[e][l] = LANE_DIGIT_MASK;
        --value.digit[above][l];
      }
    }
  };
  // Lane l's value, whatever its digits' size.
  const auto lane_value = [&](mpz_ptr value, const Value& x, int l) {
    mpz_set_ui(value, 0);
    for (int d = D - 1; d >= 0; --d) {
      mpz_mul_2exp(value, value, LANE_DIGIT_BITS);
      mpz_add_ui(value, value, x.digit[d][l]);
    }
  };
  BigInt got, expected;
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t j = 0; j < count; ++j) {
      next_row = 1;
      Value a{}, b{}, raw{}, reduced{};
      bind(a);
      bind(b);
      bind(raw);
      bind(reduced);
      load(a, i, (i + j) % 2 == 1);
      load(b, j, j % 3 == 1);
      // Every other product in place, into its first operand, as the powering chains take them.
      const bool in_place = (i + j / 2) % 2 == 0;
      if (in_place) assign(raw, a);
      if (i == j) {
        kernels.sqr(lanes, raw, in_place ? raw : a);
      } else {
        // The product the table's kernels give the shape (lanes_product on the written-out ones).
        kernels.mul(lanes, raw, in_place ? raw : a, b);
      }
      assign(reduced, raw);
      kernels.canonical(n_digit, reduced);
      for (int l = 0; l < LANES; ++l) {
        for (int d = 0; d < D; ++d) {
          ASSERT_LE(raw.digit[d][l], LANE_LAZY_DIGIT_MAX) << c.name << ": a digit carried too little";
          ASSERT_LE(reduced.digit[d][l], LANE_DIGIT_MASK) << c.name << ": a canonical digit not carried";
        }
        lane_value(got, raw, l);
        ASSERT_LT(mpz_cmp(got, bound[l]), 0) << c.name << ": a result beyond its bound";
        lane_value(got, reduced, l);
        mpz_mul(expected, *operands[l][i], *operands[l][j]);
        mpz_mul(expected, expected, r_inverse[l]);
        mpz_mod(expected, expected, modulus[l]);
        ASSERT_EQ(mpz_cmp(got, expected), 0)
            << c.name << " lane " << l << (i == j ? " square of " : " product of ")
            << mpz_get_str(nullptr, 16, *operands[l][i]) << " and " << mpz_get_str(nullptr, 16, *operands[l][j]);
      }
    }
  }

  // The chains of squarings and the window powering the table gives the shape, each lane's own k,
  // replayed in GMP product by product. Seeded for replay.
  const auto montgomery = [&](mpz_ptr out, mpz_srcptr a, mpz_srcptr b, int l) {
    mpz_mul(out, a, b);
    mpz_mul(out, out, r_inverse[l]);
    mpz_mod(out, out, modulus[l]);
  };
  const auto set_value = [&](Value& value, int l, mpz_srcptr x) {
    std::array<mp_limb_t, (LANE_DIGIT_BITS * Shape::DIGITS_MAX + 63) / 64> limbs{};
    std::size_t size = 0;
    mpz_export(limbs.data(), &size, -1, sizeof(mp_limb_t), 0, 0, x);
    Shape::set_lane(value, D, l, limbs.data(), limbs.size());
  };
  const auto expect_lanes = [&](const Value& raw, const std::array<BigInt, LANES>& want, const std::string& what) {
    next_row = 6;
    Value reduced{};
    bind(reduced);
    assign(reduced, raw);
    kernels.canonical(n_digit, reduced);
    for (int l = 0; l < LANES; ++l) {
      lane_value(got, raw, l);
      ASSERT_LT(mpz_cmp(got, bound[l]), 0) << c.name << " lane " << l << ": a result beyond its bound, " << what;
      lane_value(got, reduced, l);
      ASSERT_EQ(mpz_cmp(got, want[l]), 0) << c.name << " lane " << l << ": " << what;
    }
  };
  std::array<BigInt, LANES> want;
  for (const uint32_t squarings : {0U, 1U, 2U, 5U}) {
    for (std::size_t i = 0; i < count; i += 5) {
      next_row = 1;
      Value a{};
      bind(a);
      load(a, i, i % 2 == 1);
      kernels.sqr_times(lanes, a, squarings);
      for (int l = 0; l < LANES; ++l) {
        mpz_mod(want[l], *operands[l][i], modulus[l]);
        for (uint32_t s = 0; s < squarings; ++s) montgomery(want[l], want[l], want[l], l);
      }
      expect_lanes(a, want, std::to_string(squarings) + " squarings of operand " + std::to_string(i));
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  std::mt19937_64 random(20261226);
  for (std::size_t i = 0; i < count; i += 7) {
    next_row = 1;
    Value a{};
    Value window[4]{};
    bind(a);
    for (Value& w : window) bind(w);
    std::array<std::array<BigInt, 4>, LANES> plain;
    for (int l = 0; l < LANES; ++l) {
      // R mod N, w, and the Montgomery square and cube of w.
      mpz_set_ui(plain[l][0], 1);
      mpz_mul_2exp(plain[l][0], plain[l][0], LANE_DIGIT_BITS * D);
      mpz_mod(plain[l][0], plain[l][0], modulus[l]);
      mpz_set(plain[l][1], *operands[l][i]);
      montgomery(plain[l][2], plain[l][1], plain[l][1], l);
      montgomery(plain[l][3], plain[l][2], plain[l][1], l);
      for (int w = 0; w < 4; ++w) set_value(window[w], l, plain[l][w]);
    }
    alignas(32) std::array<uint64_t, LANES> k{};
    // All bits set, one bit, and random k of up to 64 bits.
    for (int l = 0; l < LANES; ++l) k[l] = l == 0 ? TOP : l == 1 ? 1 : random() >> (random() % 64);
    for (const int shift : {0, 2, 62}) {
      kernels.window_power(lanes, a, window, k.data(), shift);
      for (int l = 0; l < LANES; ++l) {
        mpz_set(want[l], plain[l][(k[l] >> shift) & 3U]);
        for (int s = shift - 2; s >= 0; s -= 2) {
          montgomery(want[l], want[l], want[l], l);
          montgomery(want[l], want[l], want[l], l);
          montgomery(want[l], want[l], plain[l][(k[l] >> s) & 3U], l);
        }
        mpz_mod(want[l], want[l], modulus[l]);
      }
      expect_lanes(a, want, "window powering from bit " + std::to_string(shift) + " of operand " + std::to_string(i));
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

template <int D, int KD, int E = 0, int V = 1>
void check_lane_products(const ModulusCase& c) {
  static_assert(D >= LANE_DIGITS_MIN && D <= (E == 0 ? LANE_RUN_SIZED_DIGITS_MAX : LANE_DIGITS_MAX), "digits the shape holds");
  check_lane_products_of<V, E == 0>(D, KD, E, c);
}

// One register a value: each pair (KD, E) that K = k*2^(n mod 28) of KD digits leaves (E is KD
// or KD + 1), at digit counts from three to the widest written out.
TEST(LaneProducts, MatchGmp) {
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "the four-lane form needs AVX2";
  // Each on the registers a value the table gives its digit count (three up to four digits, two
  // up to nine, one beyond); the last lane's k is k + 2(4V - 1).
  check_lane_products<3, 2, 2, 3>(ModulusCase{"ThreeDigits", 40, (1ULL << 28) - 31});
  // 2^n in the top digit (W = D - 1): m*K lands on the top columns; N just below R/4.
  check_lane_products<3, 1, 1, 3>(ModulusCase{"TwoToTheNInTheTopDigit", 56, (1ULL << 26) - 25});
  check_lane_products<5, 2, 2, 2>(ModulusCase{"FiveDigits", 100, (1ULL << 20) - 15});
  // n mod 28 + bits(k) = 28: K of one digit, N of two from W on (three limbs: on two the
  // fixed-width form takes it).
  check_lane_products<6, 1, 2, 2>(ModulusCase{"KOneDigitTwoAboveW", 128, 4081});
  // K of 56 bits: N's digits W .. W + 1 with W = D - 3.
  check_lane_products<6, 2, 3, 2>(ModulusCase{"SixDigitsThreeAboveW", 84, (1ULL << 56) - 21});
  // n + bits(k) + 2 = 28D: N just below R/4.
  check_lane_products<8, 1, 1, 2>(ModulusCase{"JustBelowQuarterR", 198, (1ULL << 24) - 17});
  // K = k*2^27 just below 2^56, its top digit all ones.
  check_lane_products<8, 2, 3, 2>(ModulusCase{"KTopDigitFull", 167, (1ULL << 29) - 17});
  // n mod 28 + bits(k) = 84: K of three digits, N of four from W on.
  check_lane_products<9, 3, 4, 2>(ModulusCase{"KThreeDigitsFourAboveW", 167, (1ULL << 57) - 17});
  check_lane_products<19, 2, 2>(ModulusCase{"NineteenDigits", 500, 1200001});
  check_lane_products<20, 3, 3>(ModulusCase{"TwentyDigitsKThreeDigits", 500, 100000000001});
  // n + bits(k) + 2 = 28*31.
  check_lane_products<31, 1, 1>(ModulusCase{"WidestLanes", 846, (1ULL << 20) - 7});
}

// n with 2^n in digit d - e, r bits up: K = k*2^r.
constexpr uint32_t lane_n_of(int d, int e, uint32_t r) { return static_cast<uint32_t>(LANE_DIGIT_BITS * (d - e)) + r; }

// The products the written-out shapes take: on a digit fewer than LANE_PRODUCT_K_OF_E_DIGITS_MIN
// each (KD, E) its own, from there K of KD = E - 1 digits in the product of KD = E, and from
// LANE_RUN_SIZED_PRODUCT_DIGITS_MIN the run-sized loops on the fixed values, at each D mod 4.
TEST(LaneProducts, ProductsOfTheWrittenOutShapesMatchGmp) {
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "the four-lane form needs AVX2";
  constexpr int D0 = LANE_PRODUCT_K_OF_E_DIGITS_MIN;
  constexpr int D1 = LANE_RUN_SIZED_PRODUCT_DIGITS_MIN;
  constexpr uint64_t TOP = 18446744073709551615ULL;
  // Two registers a value below D0 (k + 14 in the last lane keeps the bits of k); with KD = E
  // the product is the shape's own on either side (NineDigitsTwoRegisters, TwentyDigitsKThreeDigits).
  check_lane_products<D0 - 1, 1, 2, 2>(ModulusCase{"LastOwnProductKOneDigitTwoAboveW", lane_n_of(D0 - 1, 2, 10), (1ULL << 18) - 17});
  check_lane_products<D0, 1, 2>(ModulusCase{"KOfEKOneDigitTwoAboveW", lane_n_of(D0, 2, 10), (1ULL << 18) - 9});
  check_lane_products<D0, 2, 3>(ModulusCase{"KOfEKTwoDigitsThreeAboveW", lane_n_of(D0, 3, 20), (1ULL << 36) - 9});
  check_lane_products<D1 - 1, 2, 3>(ModulusCase{"LastWrittenOutProductKTwoDigitsThreeAboveW", lane_n_of(D1 - 1, 3, 20), (1ULL << 36) - 9});
  check_lane_products<D1, 1, 2>(ModulusCase{"FirstRunSizedProductOfFixedKOneDigit", lane_n_of(D1, 2, 10), (1ULL << 18) - 9});
  check_lane_products<D1 + 1, 2, 2>(ModulusCase{"RunSizedProductOfFixedNextDigits", lane_n_of(D1 + 1, 2, 10), (1ULL << 30) - 9});
  check_lane_products<D1 + 2, 3, 4>(ModulusCase{"RunSizedProductOfFixedTwoPastTheFirst", lane_n_of(D1 + 2, 4, 20), TOP - 6});
  check_lane_products<D1 + 3, 3, 3>(ModulusCase{"RunSizedProductOfFixedThreePastTheFirst", lane_n_of(D1 + 3, 3, 0), (1ULL << 61) - 9});
}

// Several registers a value, each register's lanes with their own moduli: at the digit counts on
// both sides of each bound of the registers a value takes.
TEST(LaneProducts, OnSeveralRegistersMatchGmp) {
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "the four-lane form needs AVX2";
  check_lane_products<3, 2, 2, 3>(ModulusCase{"ThreeDigitsThreeRegisters", 40, (1ULL << 26) - 7});
  check_lane_products<4, 2, 2, 3>(ModulusCase{"FourDigitsThreeRegisters", 60, (1ULL << 37) - 5});
  check_lane_products<5, 2, 2, 2>(ModulusCase{"FiveDigitsTwoRegisters", 100, (1ULL << 28) + 1});
  // N just below R/4.
  check_lane_products<9, 2, 2, 2>(ModulusCase{"NineDigitsTwoRegisters", 220, (1ULL << 30) - 21});
}

// The run-sized products, past the widest written out: K of one, two and three digits (the last
// with k near 2^64, N just below R/4), up to the widest; digit counts of every remainder modulo
// the rows a block holds in registers (32 = 0, 37 = 1, 38 = 2, 39 = 3 mod 4).
TEST(LaneProducts, InLoopsMatchGmp) {
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "the four-lane form needs AVX2";
  check_lane_products<32, 1>(ModulusCase{"FirstInLoops", 847, (1ULL << 20) - 7});
  check_lane_products<38, 2>(ModulusCase{"ThirtyEightDigits", 1000, (1ULL << 36) - 15});
  check_lane_products<37, 2>(ModulusCase{"ThirtySevenDigits", 984, (1ULL << 42) - 7});
  check_lane_products<41, 1>(ModulusCase{"FortyOneDigitsKOneDigit", 1100, (1ULL << 20) - 7});
  check_lane_products<39, 3>(ModulusCase{"ThirtyNineDigitsKNearTop", 1000, TOP - 7});
  check_lane_products<112, 3>(ModulusCase{"WidestInLoops", 3070, TOP - 7});
}

}  // namespace
