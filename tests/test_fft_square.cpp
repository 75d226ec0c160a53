// The floating-point transform squaring (fft_square.hpp) against GMP, and the bounds it rests on:
// every transform length at both ends of the limbs it takes, the digit bits of each length (the
// largest whose round-off stays within the target), the round-off limit and the coefficients'
// rounding bound past which a squaring is redone exactly, and the Gerbicz-Li check of a chain,
// which must catch a fault of one transform and give the exact chain's residue all the same.
#include <gtest/gtest.h>

#include <gmp.h>
#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "arithmetic.hpp"
#include "divisibility.hpp"
#include "fft_square.hpp"
#include "montgomery_mpn.hpp"

using namespace dorvik;

namespace {

// A modulus of exactly limbs limbs: n = 64 (limbs - 1) and k of 64 bits.
struct Modulus {
  uint32_t n;
  uint64_t k;
  std::size_t limbs;
};
Modulus modulus_of(std::size_t limbs, std::mt19937_64& random) {
  return {static_cast<uint32_t>(64 * (limbs - 1)), random() | (uint64_t{1} << 63) | 1, limbs};
}

std::vector<mp_limb_t> random_residue(std::size_t limbs, std::mt19937_64& random) {
  std::vector<mp_limb_t> x(limbs);
  for (auto& limb : x) limb = random();
  x[limbs - 1] >>= 1;  // below 2^(64 L - 1) <= N
  return x;
}

void to_mpz(mpz_ptr z, const std::vector<mp_limb_t>& x) { mpz_import(z, x.size(), -1, sizeof(mp_limb_t), 0, 0, x.data()); }

// r is a*b*R^(-1) mod N, below N: r*R = a*b (mod N), R = 2^(n+64); GMP alone, no inverse.
bool is_montgomery_product(const Modulus& m, const std::vector<mp_limb_t>& r, const std::vector<mp_limb_t>& a,
                           const std::vector<mp_limb_t>& b) {
  BigInt modulus, left, right, factor;
  mpz_set_candidate(modulus, m.k, m.n);
  to_mpz(left, r);
  if (mpz_cmp(left, modulus) >= 0) return false;
  mpz_mul_2exp(left, left, m.n + 64);
  mpz_mod(left, left, modulus);
  to_mpz(right, a);
  to_mpz(factor, b);
  mpz_mul(right, right, factor);
  mpz_mod(right, right, modulus);
  return mpz_cmp(left, right) == 0;
}

// The most limbs a length holds at its digit bits, and the fewest: one more than the length before.
// (Counted here by adding limbs, not as the squarer's header does.)
std::size_t top_limbs(const FftLength& length) {
  std::size_t limbs = 1;
  while (fft_length_holds(length, limbs + 1)) ++limbs;
  return limbs;
}
constexpr std::size_t FIRST_LIMBS = 17;  // past the fixed-width forms

class EachLength : public ::testing::TestWithParam<std::size_t> {};

std::string length_name(const ::testing::TestParamInfo<std::size_t>& info) {
  return "Points" + std::to_string(FFT_LENGTHS[info.param].length);
}

// Squares and products at the fewest and the most limbs of each length, by the transform itself
// (nothing redone), against GMP: a length taking one limb more than its digits hold, or the
// digits' carries lost at a length's end, shows here.
TEST_P(EachLength, SquaresAndMultipliesAtBothEndsOfItsLimbs) {
  const std::size_t i = GetParam();
  std::mt19937_64 random(1000 + i);
  const std::size_t first = i == 0 ? FIRST_LIMBS : top_limbs(FFT_LENGTHS[i - 1]) + 1;
  const std::size_t last = top_limbs(FFT_LENGTHS[i]);
  ASSERT_LE(first, last);
  EXPECT_EQ(fft_length_index(first), i);
  EXPECT_EQ(fft_length_index(last), i);
  EXPECT_EQ(fft_length_index(last + 1), i + 1);
  for (const std::size_t limbs : {first, last}) {
    const Modulus m = modulus_of(limbs, random);
    FftSquarer squarer(m.n, limbs);
    squarer.set_modulus(m.k);
    ASSERT_EQ(squarer.length().length, FFT_LENGTHS[i].length);
    const std::vector<mp_limb_t> a = random_residue(limbs, random), b = random_residue(limbs, random);
    std::vector<mp_limb_t> r(limbs);
    squarer.sqr(r.data(), a.data());
    EXPECT_TRUE(is_montgomery_product(m, r, a, a)) << limbs << " limbs: square";
    squarer.mul(r.data(), a.data(), b.data());
    EXPECT_TRUE(is_montgomery_product(m, r, a, b)) << limbs << " limbs: product";
    EXPECT_EQ(squarer.counts().redone, 0U) << limbs << " limbs: the transform's own results";
  }
}

// The digit bits of each length are the largest whose round-off, over a chain of 64 squarings at
// the most limbs the length then holds, stays within FFT_DIGIT_ROUNDOFF_TARGET: one bit more
// passes it. bench/fft_digit_bits makes the same measurement, from the same random values, to
// find them.
TEST_P(EachLength, DigitBitsAreTheLargestWithinTheRoundoffTarget) {
  const FftLength length = FFT_LENGTHS[GetParam()];
  EXPECT_LE(fft_chain_roundoff(length, top_limbs(length)), FFT_DIGIT_ROUNDOFF_TARGET) << length.digit_bits << " bits";
  const FftLength wider{length.length, length.digit_bits + 1};
  EXPECT_GT(fft_chain_roundoff(wider, top_limbs(wider)), FFT_DIGIT_ROUNDOFF_TARGET) << wider.digit_bits << " bits";
}

INSTANTIATE_TEST_SUITE_P(FftLengths, EachLength, ::testing::Range<std::size_t>(0, FFT_LENGTHS.size()), length_name);

TEST(FftLengths, EndAtTheMostLimbsTheLongestHolds) {
  for (const FftLength& length : FFT_LENGTHS) EXPECT_EQ(top_limbs(length), fft_top_limbs(length));
  EXPECT_EQ(fft_length_index(FFT_LIMBS_MAX), FFT_LENGTHS.size() - 1);
  EXPECT_EQ(fft_length_index(FFT_LIMBS_MAX + 1), FFT_LENGTHS.size());
  EXPECT_EQ(fft_squarer_bytes(FFT_LIMBS_MAX + 1), 0U);
  for (std::size_t i = 1; i < FFT_LENGTHS.size(); ++i) {
    EXPECT_LT(FFT_LENGTHS[i - 1].length, FFT_LENGTHS[i].length);
    EXPECT_LT(top_limbs(FFT_LENGTHS[i - 1]), top_limbs(FFT_LENGTHS[i])) << "a length that holds no more limbs";
  }
}

// Digit widths outside the table's: the loops of the widths without groups of their own (below
// 18 bits) and the grouped ones no length takes (18, 23), on both kinds of transform (the real
// ones below FFT_HALF_LENGTH_MIN, the half length's from it), at the most limbs the width holds,
// squares and products against GMP, nothing redone. A shift or a group's limb count wrong for
// one width shows here, as the table's lengths take only 19 to 22 bits.
TEST(FftDigitWidths, EveryLoopMatchesGmp) {
  struct Width {
    uint32_t length;
    int bits;
    std::size_t limbs;  // 0: the most the width holds
  };
  for (const Width& w : {Width{4096, 16, 0}, Width{4096, 17, 0}, Width{2048, 18, 0}, Width{1024, 23, 40},
                         Width{98304, 16, 0}, Width{102400, 18, 0}, Width{98304, 23, 40}, Width{102400, 13, 0}}) {
    const FftLength length{w.length, w.bits};
    std::mt19937_64 random(w.length + static_cast<uint64_t>(w.bits));
    const Modulus m = modulus_of(w.limbs != 0 ? w.limbs : top_limbs(length), random);
    FftSquarer squarer(m.n, m.limbs, length);
    squarer.set_modulus(m.k);
    const std::vector<mp_limb_t> a = random_residue(m.limbs, random), b = random_residue(m.limbs, random);
    std::vector<mp_limb_t> r(m.limbs);
    squarer.sqr(r.data(), a.data());
    EXPECT_TRUE(is_montgomery_product(m, r, a, a)) << w.length << " points, " << w.bits << " bits: square";
    squarer.mul(r.data(), a.data(), b.data());
    EXPECT_TRUE(is_montgomery_product(m, r, a, b)) << w.length << " points, " << w.bits << " bits: product";
    EXPECT_EQ(squarer.counts().redone, 0U) << w.length << " points, " << w.bits << " bits";
  }
}

// The AVX2 loops (the rounding, the half length's squaring) make the same operations as the
// SSE2 and scalar ones, so that the round-off the table was measured with is that of every CPU
// with the same FFTW: a chain of squarings on each, every output of every inverse transform the
// same to the bit, and the same residues and largest round-off, on both kinds of transform.
TEST(FftVectorPaths, AvxTwoAndSseTwoGiveTheSameBits) {
  for (const std::size_t i : {fft_length_index(1500), fft_length_index(15626), fft_length_index(60000)}) {
    const FftLength length = FFT_LENGTHS[i];
    std::mt19937_64 random(length.length);
    const Modulus m = modulus_of(top_limbs(length), random);
    FftSquarer wide(m.n, m.limbs), narrow(m.n, m.limbs);
    wide.set_modulus(m.k);
    narrow.set_modulus(m.k);
    wide.use_avx2(true);
    narrow.use_avx2(false);
    if (!wide.uses_avx2()) GTEST_SKIP() << "no AVX2 on this CPU";
    ASSERT_FALSE(narrow.uses_avx2());
    std::vector<mp_limb_t> x = random_residue(m.limbs, random), y = x;
    for (int step = 0; step < 3; ++step) {
      wide.sqr(x.data(), x.data());
      narrow.sqr(y.data(), y.data());
      ASSERT_EQ(wide.output_count(), narrow.output_count());
      EXPECT_EQ(std::memcmp(wide.outputs(), narrow.outputs(), wide.output_count() * sizeof(double)), 0)
          << length.length << " points, squaring " << step;
    }
    EXPECT_EQ(x, y) << length.length << " points";
    const double a = wide.counts().largest_roundoff, b = narrow.counts().largest_roundoff;
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << length.length << " points: " << a << " against " << b;
    EXPECT_GT(a, 0.0);
    EXPECT_EQ(wide.counts().redone + narrow.counts().redone, 0U);
  }
}

// A squaring whose round-off passes the limit is redone exactly; one at the limit is the
// transform's. The limit lowered to the round-off a squaring had, then just below it.
TEST(FftRoundoff, PastTheLimitTheSquaringIsRedoneExactly) {
  std::mt19937_64 random(3);
  const Modulus m = modulus_of(300, random);
  FftSquarer squarer(m.n, m.limbs);
  squarer.set_modulus(m.k);
  const std::vector<mp_limb_t> a = random_residue(m.limbs, random);
  std::vector<mp_limb_t> r(m.limbs), exact(m.limbs);
  squarer.exact().sqr(exact.data(), a.data());
  squarer.sqr(r.data(), a.data());
  const double roundoff = squarer.counts().largest_roundoff;
  ASSERT_GT(roundoff, 0.0);
  ASSERT_LE(roundoff, FFT_ROUNDOFF_LIMIT);
  EXPECT_EQ(squarer.counts().redone, 0U);

  squarer.reset_counts();
  squarer.set_roundoff_limit(roundoff);
  squarer.sqr(r.data(), a.data());
  EXPECT_EQ(squarer.counts().redone, 0U) << "at the limit";
  EXPECT_EQ(r, exact);

  squarer.reset_counts();
  squarer.set_roundoff_limit(std::nextafter(roundoff, 0.0));
  std::fill(r.begin(), r.end(), 0);
  squarer.sqr(r.data(), a.data());
  EXPECT_EQ(squarer.counts().redone, 1U) << "just past the limit";
  EXPECT_EQ(r, exact);
  EXPECT_TRUE(is_montgomery_product(m, r, a, a));

  // A product past the limit (of 0) too.
  const std::vector<mp_limb_t> b = random_residue(m.limbs, random);
  squarer.set_roundoff_limit(0.0);
  squarer.mul(r.data(), a.data(), b.data());
  EXPECT_EQ(squarer.counts().redone, 2U) << "a product past the limit";
  EXPECT_TRUE(is_montgomery_product(m, r, a, b));
}

// The most a coefficient can be: every balanced digit 2^(b-1) - 1, at the most limbs of the first
// length, where the middle coefficients come to about M 2^(2b-2), past FFT_COEFFICIENT_LIMIT;
// such a square is redone, and right.
TEST(FftRoundoff, CoefficientsPastTheRoundingBoundAreRedone) {
  const FftLength length = FFT_LENGTHS[0];
  std::mt19937_64 random(4);
  const Modulus m = modulus_of(top_limbs(length), random);
  FftSquarer squarer(m.n, m.limbs);
  squarer.set_modulus(m.k);
  const unsigned b = static_cast<unsigned>(length.digit_bits);
  BigInt x, digit;
  const std::size_t digits = (64 * m.limbs - 1) / b;
  mpz_set_ui(digit, (1UL << (b - 1)) - 1);
  for (std::size_t i = 0; i < digits; ++i) {
    mpz_mul_2exp(x, x, b);
    mpz_add(x, x, digit);
  }
  const double largest = static_cast<double>(digits) * std::ldexp(1.0, 2 * static_cast<int>(b) - 2);
  ASSERT_GT(largest, FFT_COEFFICIENT_LIMIT) << "the operand reaches past the bound";
  std::vector<mp_limb_t> a(m.limbs, 0), r(m.limbs);
  mpz_export(a.data(), nullptr, -1, sizeof(mp_limb_t), 0, 0, x);
  squarer.sqr(r.data(), a.data());
  EXPECT_EQ(squarer.counts().redone, 1U);
  EXPECT_TRUE(is_montgomery_product(m, r, a, a));
}

// A chain of squarings with the Gerbicz-Li check against the same chain made exactly.
struct ChainCase {
  const char* name;
  std::size_t limbs;
  uint32_t count;      // squarings
  uint64_t fault_at;   // the transform (from 1) whose product a fault changes; 0: none
  uint64_t blocks;     // blocks verified
  uint64_t mismatches; // blocks squared again exactly
};
void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

class GerbiczChain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(GerbiczChain, GivesTheExactChainsResidue) {
  const ChainCase& c = GetParam();
  std::mt19937_64 random(5);
  const Modulus m = modulus_of(c.limbs, random);
  FftSquarer squarer(m.n, m.limbs);
  squarer.set_modulus(m.k);
  const std::vector<mp_limb_t> start = random_residue(m.limbs, random);
  std::vector<mp_limb_t> expected = start, x = start;
  for (uint32_t i = 0; i < c.count; ++i) squarer.exact().sqr(expected.data(), expected.data());
  CheckedChain chain(m.limbs);
  squarer.inject_fault_at(c.fault_at);
  chain.square(squarer, x.data(), c.count, [] {});
  EXPECT_EQ(x, expected);
  EXPECT_EQ(chain.counts().blocks, c.blocks);
  EXPECT_EQ(chain.counts().mismatches, c.mismatches);
  const uint32_t g = FFT_GERBICZ_SPACING;
  const uint32_t checked = c.count / g >= 2 ? c.count / g * g : 0;
  EXPECT_EQ(chain.counts().exact, c.count - checked) << "the tail, exactly";
  EXPECT_EQ(squarer.counts().redone, 0U);
}

// Transforms of a block of t spacings: G squarings and a product each, then G squarings and a
// product of the verification: with G = 256 and t = 3, the squarings 1-256, the product 257, ...,
// the verification's squarings 772-1027 and its product 1028.
constexpr uint32_t G = FFT_GERBICZ_SPACING;
INSTANTIATE_TEST_SUITE_P(
    Faults, GerbiczChain,
    ::testing::Values(ChainCase{"NoFault", 40, 3 * G + 100, 0, 1, 0},
                      ChainCase{"FirstSquaring", 40, 3 * G + 100, 1, 1, 1},
                      ChainCase{"LastSquaringOfASpacing", 40, 3 * G + 100, 2 * (G + 1) - 1, 1, 1},
                      ChainCase{"ChecksumProduct", 40, 3 * G + 100, G + 1, 1, 1},
                      ChainCase{"VerificationSquaring", 40, 3 * G + 100, 3 * (G + 1) + 30, 1, 1},
                      ChainCase{"VerificationProduct", 40, 3 * G + 100, 3 * (G + 1) + G + 1, 1, 1},
                      ChainCase{"OneSpacingIsExact", 40, 2 * G - 1, 0, 0, 0},
                      ChainCase{"TwoSpacingsAreChecked", 40, 2 * G, 1, 1, 1},
                      // G + 1 spacings: two blocks, of G/2 and G/2 + 1 spacings; a fault in the second.
                      ChainCase{"SecondBlock", 20, G * G + G, (G / 2 + 1) * (G + 1) + (G + 1) + 5, 2, 1}),
    [](const ::testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.name); });

// With the limit at 0 every transform is redone exactly, the chain's checks included: the
// exact path alone, the same residue.
TEST(GerbiczChainLimit, AtALimitOfZeroEveryTransformIsRedone) {
  std::mt19937_64 random(6);
  const Modulus m = modulus_of(40, random);
  FftSquarer squarer(m.n, m.limbs);
  squarer.set_modulus(m.k);
  squarer.set_roundoff_limit(0.0);
  std::vector<mp_limb_t> expected = random_residue(m.limbs, random), x = expected;
  for (uint32_t i = 0; i < 2 * G + 7; ++i) squarer.exact().sqr(expected.data(), expected.data());
  CheckedChain chain(m.limbs);
  chain.square(squarer, x.data(), 2 * G + 7, [] {});
  EXPECT_EQ(x, expected);
  EXPECT_EQ(chain.counts().mismatches, 0U);
  EXPECT_EQ(squarer.counts().redone, squarer.counts().transforms);
  EXPECT_EQ(squarer.counts().transforms, uint64_t{2 * G + 2 + G + 1});
}

}  // namespace

namespace {

// Bytes the process has from malloc, in its heap and in mapped blocks.
std::size_t allocated_now() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// What a squarer allocates (its points, spectra, FFTW's plans, the product and the mpn
// arithmetic) is within its figure, and the form's figure, which the memory guard counts, holds
// it; the figures at n = 10^5, 10^6 and 10^7 are those the man page gives.
TEST(FftMemory, FigureHoldsWhatTheSquarerAllocatesAndTheGuardCountsIt) {
  for (const uint32_t n : {20000U, 100000U, 1000000U, 10000000U}) {
    const std::size_t limbs = n / 64 + 2;
    const std::size_t before = allocated_now();
    std::size_t used = 0;
    {
      FftSquarer squarer(n, limbs);
      used = allocated_now() - before;
    }
    EXPECT_LE(used, fft_squarer_bytes(limbs)) << "n = " << n;
    EXPECT_GE(fft_form_memory_bytes(n), fft_squarer_bytes(limbs)) << "n = " << n;
    EXPECT_GE(candidate_test_memory_bytes(n), fft_form_memory_bytes(n)) << "n = " << n;
    std::printf("n = %u: squarer %.2f MiB allocated, figure %.2f MiB, the form %.2f MiB\n", n,
                static_cast<double>(used) / (1 << 20), static_cast<double>(fft_squarer_bytes(limbs)) / (1 << 20),
                static_cast<double>(fft_form_memory_bytes(n)) / (1 << 20));
  }
  // The last n where k = 1 still fits the longest length, and the first where none does.
  EXPECT_GT(fft_form_memory_bytes(static_cast<uint32_t>(64 * FFT_LIMBS_MAX - 1)), 0U);
  EXPECT_EQ(fft_form_memory_bytes(static_cast<uint32_t>(64 * FFT_LIMBS_MAX)), 0U);
}

}  // namespace
