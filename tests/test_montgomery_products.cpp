// The fixed-width Montgomery products on operands chosen to make every carry run: zero, one,
// words of all ones, N - 1 and, where results may stay below 2N, N .. 2N - 1. Random residues
// seldom reach those, and a carry lost there would change a residue without any other sign.
#include <gtest/gtest.h>

#include <gmp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "divisibility.hpp"
#include "montgomery_fixed.hpp"
#include "montgomery_lanes.hpp"
#include "montgomery_one_word.hpp"

using namespace dorvik;

namespace {

// A modulus N = k*2^n + 1 given by its parts. Each check builds N from them in GMP, hands the same
// n and k to the arithmetic under test and multiplies pairs of operands chosen for that N. A
// result must lie below its bound as it comes, and then, once canonical, equal x*y*R^(-1) mod N
// worked out by GMP alone.
struct ModulusCase {
  const char* name;
  uint32_t n;
  uint64_t k;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const ModulusCase& c, std::ostream* os) { *os << c.name; }

template <std::size_t L>
void to_mpz(mpz_ptr z, const std::array<mp_limb_t, L>& v) {
  mpz_import(z, L, -1, sizeof(mp_limb_t), 0, 0, v.data());
}

// z must be nonnegative and fit in L limbs, since mpz_export writes as many as z needs. It leaves
// the higher ones alone, and writes none for zero, so the array starts zeroed.
template <std::size_t L>
std::array<mp_limb_t, L> from_mpz(mpz_srcptr z) {
  std::array<mp_limb_t, L> v{};
  std::size_t count = 0;
  mpz_export(v.data(), &count, -1, sizeof(mp_limb_t), 0, 0, z);
  return v;
}

// Operands below bound (N, or 2N when products may stay below 2N) that set off long carries, for
// words of word_bits bits.
std::vector<BigInt*> edge_operands(mpz_srcptr modulus, mpz_srcptr bound, std::size_t limbs,
                                   std::vector<std::unique_ptr<BigInt>>& store, unsigned word_bits = 64) {
  std::vector<BigInt*> out;
  // Keeps a candidate only if it lies in [0, bound), so the list's length depends on the modulus:
  // with bound = N, N itself and N + 1 drop out. The store owns each value, kept or not, and must
  // outlive the returned pointers; its growth moves the unique_ptrs, not the numbers they point
  // to.
  const auto add = [&](const auto& set) {
    auto value = std::make_unique<BigInt>();
    set(value->get());
    if (mpz_sgn(value->get()) >= 0 && mpz_cmp(value->get(), bound) < 0) out.push_back(value.get());
    store.push_back(std::move(value));
  };
  for (unsigned long small : {0UL, 1UL, 2UL, 3UL}) add([&](mpz_ptr z) { mpz_set_ui(z, small); });
  // With bound = N both lines give the same values, but as separate objects, so the callers that
  // compare pointers also send equal operands through mul, not just through sqr.
  for (unsigned long below : {1UL, 2UL}) {
    add([&](mpz_ptr z) { mpz_sub_ui(z, modulus, below); });
    add([&](mpz_ptr z) { mpz_sub_ui(z, bound, below); });
  }
  add([&](mpz_ptr z) { mpz_set(z, modulus); });
  add([&](mpz_ptr z) { mpz_add_ui(z, modulus, 1); });
  add([&](mpz_ptr z) { mpz_fdiv_q_2exp(z, modulus, 1); });
  // For 28-bit words and words = 2 this adds 2^56 - 1, 2^56 - 2^28 and 2^28: both digits full,
  // only the top one full, and a lone 1 in the top one.
  for (std::size_t words = 1; words <= limbs; ++words) {
    // 2^(64 words) - 1: all ones, and 2^(64 words) - 2^(64 (words - 1)): a top word of ones.
    add([&](mpz_ptr z) { mpz_set_ui(z, 1); mpz_mul_2exp(z, z, word_bits * words); mpz_sub_ui(z, z, 1); });
    add([&](mpz_ptr z) {
      mpz_set_ui(z, 1);
      mpz_mul_2exp(z, z, word_bits * words);
      BigInt low(1);
      mpz_mul_2exp(low, low, word_bits * (words - 1));
      mpz_sub(z, z, low);
    });
    add([&](mpz_ptr z) { mpz_set_ui(z, 1); mpz_mul_2exp(z, z, word_bits * (words - 1)); });
  }
  gmp_randstate_t random;
  gmp_randinit_default(random);
  // A fixed seed, so that a failing pair comes up again on the next run. mpz_urandomm stays below
  // bound, so these 24 always pass the filter and keep the list above the 20 operands the callers
  // ask for.
  gmp_randseed_ui(random, 20261222);
  for (int i = 0; i < 24; ++i) add([&](mpz_ptr z) { mpz_urandomm(z, random, bound); });
  gmp_randclear(random);
  return out;
}

// L is the limb count, with R = 2^(64L). W is the limb that holds 2^n, n / 64, or -1 for the
// general form. A fatal assertion returns from this function only, so a test's later calls still
// run.
template <int L, int W>
void check_products(const ModulusCase& c) {
  using Arith = MontgomeryFixed<L, W>;
  using Value = typename Arith::Value;
  Arith arith(c.n, c.k);
  arith.set_modulus(c.k);

  BigInt modulus, bound, r_inverse, expected, got, product;
  mpz_set_candidate(modulus, c.k, c.n);
  // Products may be left below 2N exactly when N < R/4.
  BigInt quarter_r(1);
  mpz_mul_2exp(quarter_r, quarter_r, 64 * L - 2);
  // The comparison is strict: for L = 2, R/4 is 2^126, so N = 2^126 + 1 already counts as not lazy
  // and its products must come out below N.
  const bool lazy = mpz_cmp(modulus, quarter_r) < 0;
  mpz_mul_ui(bound, modulus, lazy ? 2 : 1);
  BigInt r(1);
  mpz_mul_2exp(r, r, 64 * L);
  // R is a power of two and N is odd for n >= 1, so the inverse exists.
  ASSERT_NE(mpz_invert(r_inverse, r, modulus), 0);

  std::vector<std::unique_ptr<BigInt>> store;
  const std::vector<BigInt*> operands = edge_operands(modulus, bound, L, store);
  ASSERT_GT(operands.size(), 20U);
  for (BigInt* x : operands) {
    for (BigInt* y : operands) {
      const Value a = from_mpz<L>(*x);
      const Value b = from_mpz<L>(*y);
      // Pointers are compared, not values: the square is taken where both loops stand on the same
      // operand.
      const Value raw = x == y ? arith.sqr(a) : arith.mul(a, b);
      to_mpz(got, raw);
      ASSERT_LT(mpz_cmp(got, bound), 0) << c.name << ": a result beyond its bound";
      // The raw result may be N too large where the bound is 2N, while mpz_mod gives the residue
      // below N, so only the canonical form can be compared.
      to_mpz(got, arith.canonical(raw));
      mpz_mul(product, *x, *y);
      mpz_mul(product, product, r_inverse);
      mpz_mod(expected, product, modulus);
      ASSERT_EQ(mpz_cmp(got, expected), 0) << c.name << (x == y ? " square of " : " product of ")
                                           << mpz_get_str(nullptr, 16, *x) << " and " << mpz_get_str(nullptr, 16, *y);
    }
    // The plain value of a residue, always fully reduced.
    to_mpz(got, arith.from_montgomery(from_mpz<L>(*x)));
    mpz_mul(product, *x, r_inverse);
    mpz_mod(expected, product, modulus);
    ASSERT_EQ(mpz_cmp(got, expected), 0) << c.name << " plain value of " << mpz_get_str(nullptr, 16, *x);
  }
}

constexpr uint64_t TOP = 18446744073709551615ULL;

class TwoLimbProducts : public ::testing::TestWithParam<ModulusCase> {};

TEST_P(TwoLimbProducts, MatchGmp) {
  const ModulusCase& c = GetParam();
  // Below 64, 2^n lies in the lowest limb and the general form is used; n from 64 to 127 puts it
  // in limb 1. The cases at n = 63 and n = 64 sit on either side of this switch.
  if (c.n < 64) {
    check_products<2, -1>(c);
  } else {
    check_products<2, 1>(c);
  }
}

// GoogleTest builds the test names from the case names, so these must be unique and hold no spaces
// or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Moduli, TwoLimbProducts,
    ::testing::Values(ModulusCase{"GeneralSmallK", 40, (1ULL << 24) + 1},      // results below 2N
                      ModulusCase{"GeneralNearTwoTo127", 63, TOP},             // N near 2^127: fully reduced
                      ModulusCase{"GeneralTwoWordK", 20, (1ULL << 60) + 3},    // n < 64, N over 2^64
                      ModulusCase{"SpecialSmallK", 100, 3},
                      ModulusCase{"SpecialNearTwoTo128", 64, TOP},             // N near 2^128
                      ModulusCase{"SpecialAtQuarterR", 126, 1}),               // N = 2^126 + 1, just R/4
    [](const ::testing::TestParamInfo<ModulusCase>& info) { return std::string(info.param.name); });

TEST(WiderProducts, MatchGmp) {
  // N = 2^190 + 2^150 + 1 is just past R/4 = 2^190, so these products must be fully reduced.
  check_products<3, 2>(ModulusCase{"ThreeLimbsSmallK", 150, (1ULL << 40) + 1});
  check_products<4, 3>(ModulusCase{"FourLimbsSmallK", 200, 5});
  // 2^191 is the top bit of limb 2, so the 64 bits of k run from there into limb 3.
  check_products<4, 2>(ModulusCase{"FourLimbsKOverTwoWords", 191, TOP});
  check_products<9, 8>(ModulusCase{"NineLimbs", 540, 7});
  check_products<16, 15>(ModulusCase{"SixteenLimbsKNearTop", 960, TOP});
}

// The one-word form: fully reduced for N near 2^64, below 2N otherwise.
TEST(OneWordProducts, MatchGmp) {
  for (const ModulusCase& c : {ModulusCase{"Lazy", 20, (1ULL << 30) + 1}, ModulusCase{"NearTwoTo64", 40, (1ULL << 24) - 1}}) {
    // n plus the bit length of k at most 62 means N < 2^62 = R/4: 20 + 31 = 51 is lazy, 40 + 24 =
    // 64 is not. k must not be 0, for which __builtin_clzll is undefined.
    const bool lazy = c.n + (64 - __builtin_clzll(c.k)) <= 62;
    BigInt modulus, bound, r_inverse, expected, got;
    mpz_set_candidate(modulus, c.k, c.n);
    mpz_mul_ui(bound, modulus, lazy ? 2 : 1);
    BigInt r(1);
    mpz_mul_2exp(r, r, 64);
    ASSERT_NE(mpz_invert(r_inverse, r, modulus), 0);
    std::vector<std::unique_ptr<BigInt>> store;
    const std::vector<BigInt*> operands = edge_operands(modulus, bound, 1, store);
    const auto run = [&](const auto& arith) {
      for (BigInt* x : operands) {
        for (BigInt* y : operands) {
          const auto raw = arith.mul({mpz_get_ui(*x)}, {mpz_get_ui(*y)});
          ASSERT_GT(mpz_cmp_ui(bound.get(), raw[0]), 0) << c.name << ": a result beyond its bound";
          mpz_mul(expected, *x, *y);
          mpz_mul(expected, expected, r_inverse);
          mpz_mod(expected, expected, modulus);
          ASSERT_EQ(mpz_cmp_ui(expected.get(), arith.canonical(raw)[0]), 0) << c.name;
        }
      }
    };
    // The form is a template argument but lazy is known only at run time, so both are compiled and
    // the generic lambda takes either.
    if (lazy) {
      MontgomeryOneWord<true> arith(c.n);
      arith.set_modulus(c.k);
      run(arith);
    } else {
      MontgomeryOneWord<false> arith(c.n);
      arith.set_modulus(c.k);
      run(arith);
    }
  }
}

// Four lanes, each with its own modulus k*2^n + 1 (k, k + 2, k + 4, k + 6) and its own operands.
// E = D - W fixed at compile time, or 0 for W read from the modulus.
template <int D, int KD, int E = 0>
void check_lane_products(const ModulusCase& c) {
  constexpr int LANES = LANE_COUNT;
  LaneModulus lanes{};
  LaneValue n_digit{};
  std::array<BigInt, LANES> modulus, bound, r_inverse;
  std::array<std::vector<std::unique_ptr<BigInt>>, LANES> store;
  std::array<std::vector<BigInt*>, LANES> operands;
  std::size_t count = SIZE_MAX;
  for (int l = 0; l < LANES; ++l) {
    // Steps of 2 keep k odd in each lane if it starts odd. The last lane has k + 6, which must
    // still meet the bound on N checked below.
    const uint64_t k = c.k + 2 * static_cast<uint64_t>(l);
    set_lane_modulus(lanes, n_digit, D, l, k, c.n);
    mpz_set_candidate(modulus[l], k, c.n);
    BigInt r(1);
    mpz_mul_2exp(r, r, LANE_DIGIT_BITS * D);
    BigInt quarter_r;
    mpz_fdiv_q_2exp(quarter_r, r, 2);
    ASSERT_LT(mpz_cmp(modulus[l], quarter_r), 0) << c.name << ": products below 2N need N < R/4";
    mpz_mul_ui(bound[l], modulus[l], 2);
    ASSERT_NE(mpz_invert(r_inverse[l], r, modulus[l]), 0);
    operands[l] = edge_operands(modulus[l], bound[l], D, store[l], LANE_DIGIT_BITS);
    // One index serves all lanes at once, so the loops stop at the shortest list; the filter may
    // drop different candidates for different moduli.
    count = std::min(count, operands[l].size());
  }
  ASSERT_GT(count, 20U);
  const auto load = [&](LaneValue& value, std::size_t index) {
    for (int l = 0; l < LANES; ++l) {
      // Limbs enough for 28D bits, rounded up: 84 bits for D = 3 take two. Zeroed, because
      // mpz_export fills only those the operand needs.
      std::array<mp_limb_t, (LANE_DIGIT_BITS * D + 63) / 64> limbs{};
      std::size_t size = 0;
      mpz_export(limbs.data(), &size, -1, sizeof(mp_limb_t), 0, 0, *operands[l][index]);
      set_lane(value, D, l, limbs.data(), limbs.size());
    }
  };
  BigInt got, expected;
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t j = 0; j < count; ++j) {
      LaneValue a{}, b{}, raw{};
      load(a, i);
      load(b, j);
      if (i == j) {
        lanes_sqr<D, KD, E>(lanes, raw, a);
      } else {
        lanes_mul<D, KD, E>(lanes, raw, a, b);
      }
      // lanes_canonical works in place, and the raw digits are still needed for the carry and
      // bound checks.
      LaneValue reduced = raw;
      lanes_canonical<D>(n_digit, reduced);
      for (int l = 0; l < LANES; ++l) {
        std::array<uint64_t, D> digits{};
        for (int d = 0; d < D; ++d) {
          // This has to come before the import, which skips the upper 36 bits of each word as
          // nails and would hide a digit that was not carried.
          ASSERT_LE(raw.digit[d][l], LANE_DIGIT_MASK) << c.name << ": a digit not carried";
          // The lanes lie side by side within a digit, so one lane's digits are gathered into a
          // row for mpz_import.
          digits[d] = raw.digit[d][l];
        }
        mpz_import(got, D, -1, sizeof(uint64_t), 0, 64 - LANE_DIGIT_BITS, digits.data());
        ASSERT_LT(mpz_cmp(got, bound[l]), 0) << c.name << ": a result beyond its bound";
        for (int d = 0; d < D; ++d) digits[d] = reduced.digit[d][l];
        mpz_import(got, D, -1, sizeof(uint64_t), 0, 64 - LANE_DIGIT_BITS, digits.data());
        mpz_mul(expected, *operands[l][i], *operands[l][j]);
        mpz_mul(expected, expected, r_inverse[l]);
        mpz_mod(expected, expected, modulus[l]);
        ASSERT_EQ(mpz_cmp(got, expected), 0)
            << c.name << " lane " << l << (i == j ? " square of " : " product of ")
            << mpz_get_str(nullptr, 16, *operands[l][i]) << " and " << mpz_get_str(nullptr, 16, *operands[l][j]);
      }
    }
  }
}

TEST(LaneProducts, MatchGmp) {
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "the four-lane form needs AVX2";
  check_lane_products<3, 2, 2>(ModulusCase{"ThreeDigits", 40, (1ULL << 26) - 7});
  // The same modulus twice, first with W read from the modulus, then with E fixed: n = 100 gives W
  // = 100 / 28 = 3, so E = 5 - 3 = 2.
  check_lane_products<5, 2>(ModulusCase{"FiveDigits", 100, (1ULL << 28) + 1});
  check_lane_products<5, 2, 2>(ModulusCase{"FiveDigitsFixedWord", 100, (1ULL << 28) + 1});
  // K of 56 bits: N's digits W .. W + 1 with W = D - 3.
  check_lane_products<6, 2, 3>(ModulusCase{"SixDigitsThreeAboveW", 84, (1ULL << 56) - 11});
  // n + bits(k) + 2 = 28D: N just below R/4.
  check_lane_products<8, 1>(ModulusCase{"JustBelowQuarterR", 198, (1ULL << 24) - 7});
  // K = k*2^27 just below 2^56, its top digit all ones.
  check_lane_products<8, 2>(ModulusCase{"KTopDigitFull", 167, (1ULL << 29) - 7});
  check_lane_products<19, 2>(ModulusCase{"NineteenDigits", 500, 1200001});
  // n + bits(k) + 2 = 930 + 20 + 2 = 28*34, so N is again just below R/4; k + 6 = 2^20 - 1 in the
  // last lane still has 20 bits.
  check_lane_products<34, 1>(ModulusCase{"WidestLanes", 930, (1ULL << 20) - 7});
}

}  // namespace
