// The transform squaring against GMP: its bounds on both sides, the exact squares (mpn_sqr) at
// each switch of the transform length, the Garner step at the ends of its range, the special-form
// reduction (mpz_mod) on the products that take each of its paths, whole squarings and chains of
// them (mpz_powm), and the base-2 Fermat test. Each test runs on both kernels; the IFMA one is
// skipped on a CPU without AVX-512 IFMA. Random operands come from a fixed seed, printed.
#include <gtest/gtest.h>

#include <gmp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "arithmetic.hpp"
#include "ntt_kernel.hpp"
#include "ntt_square.hpp"
#include "self_test.hpp"

using namespace dorvik;

namespace {

constexpr uint64_t SEED = 20261226;
constexpr uint64_t TOP = ~uint64_t{0};
constexpr uint64_t K_LARGEST = TOP - 9918;  // 2^64 - 9919: see FermatTestAgreesWithPowm

std::mt19937_64& random_words() {
  static std::mt19937_64 g = [] {
    std::printf("random operands from seed %llu\n", static_cast<unsigned long long>(SEED));
    return std::mt19937_64(SEED);
  }();
  return g;
}

// Eight k of every kind: 1, small, odd and even, near 2^32 and 2^64, the largest, random.
void lane_ks(uint64_t (&k)[NTT_LANES]) {
  const uint64_t fixed[NTT_LANES - 1] = {1, 3, TOP, TOP - 2, (uint64_t{1} << 32) + 1, 1000000006, TOP - 58};
  for (unsigned l = 0; l + 1 < NTT_LANES; ++l) k[l] = fixed[l];
  k[NTT_LANES - 1] = random_words()() | 1;
}

struct Mpz {
  mpz_t z;
  Mpz() { mpz_init(z); }
  ~Mpz() { mpz_clear(z); }
  Mpz(const Mpz&) = delete;
  Mpz& operator=(const Mpz&) = delete;
};

void set_limbs(mpz_ptr z, const uint64_t* limbs, std::size_t count) {
  mpz_import(z, count, -1, sizeof(uint64_t), 0, 0, limbs);
}
// z (0 <= z < 2^(64 count)) into count limbs.
void get_limbs(mpz_srcptr z, uint64_t* limbs, std::size_t count) {
  ASSERT_LE(mpz_sizeinbase(z, 2), 64 * count);
  for (std::size_t i = 0; i < count; ++i) limbs[i] = 0;
  mpz_export(limbs, nullptr, -1, sizeof(uint64_t), 0, 0, z);
}
void set_modulus(mpz_ptr z, uint32_t n, uint64_t k) {
  mpz_import(z, 1, -1, sizeof(uint64_t), 0, 0, &k);
  mpz_mul_2exp(z, z, n);
  mpz_add_ui(z, z, 1);
}
std::string hex(mpz_srcptr z) {
  char* s = mpz_get_str(nullptr, 16, z);
  std::string r(s);
  void (*free_function)(void*, std::size_t);
  mp_get_memory_functions(nullptr, nullptr, &free_function);
  free_function(s, r.size() + 1);
  return r.size() > 80 ? r.substr(0, 40) + "..." + r.substr(r.size() - 40) : r;
}

const char* kernel_label(NttKernel kernel) { return kernel == NttKernel::ifma ? "ifma" : "portable"; }

class NttKernels : public testing::TestWithParam<NttKernel> {
 protected:
  void SetUp() override {
    if (GetParam() == NttKernel::ifma && !ntt_ifma_available()) GTEST_SKIP() << "the IFMA kernel needs AVX-512 IFMA";
  }
};

// Operands of one lane below bound: 0, 1, bound - 1, bound - 2, all-ones low limbs with the top
// of bound - 1, 2^(bits - 1), random.
enum class Operand { zero, one, bound_minus_1, bound_minus_2, ones_below, half, random };
constexpr Operand OPERANDS[] = {Operand::zero,     Operand::one,  Operand::bound_minus_1, Operand::bound_minus_2,
                                Operand::ones_below, Operand::half, Operand::random};

void make_operand(mpz_ptr x, mpz_srcptr bound, Operand kind) {
  switch (kind) {
    case Operand::zero:
      mpz_set_ui(x, 0);
      break;
    case Operand::one:
      mpz_set_ui(x, 1);
      break;
    case Operand::bound_minus_1:
      mpz_sub_ui(x, bound, 1);
      break;
    case Operand::bound_minus_2:
      mpz_sub_ui(x, bound, 2);
      break;
    case Operand::ones_below: {  // every bit below bound's top bit set
      mpz_set_ui(x, 0);
      mpz_setbit(x, mpz_sizeinbase(bound, 2) - 1);
      mpz_sub_ui(x, x, 1);
      break;
    }
    case Operand::half:
      mpz_set_ui(x, 0);
      mpz_setbit(x, mpz_sizeinbase(bound, 2) - 1);
      if (mpz_cmp(x, bound) >= 0) mpz_sub_ui(x, bound, 1);
      break;
    case Operand::random: {
      const std::size_t limbs = mpz_size(bound);
      std::vector<uint64_t> w(limbs);
      for (auto& v : w) v = random_words()();
      set_limbs(x, w.data(), limbs);
      mpz_mod(x, x, bound);
      break;
    }
  }
}

// ---- The bounds, each on both sides.

TEST(NttBounds, PrimesBelowTheirBitBoundWhichLeavesFourPInTheMultipliers) {
  for (uint64_t p : NTT_PRIMES) {
    Mpz z;
    mpz_set_ui(z.z, p);
    EXPECT_GT(mpz_probab_prime_p(z.z, 40), 0) << p;
    EXPECT_LT(p, uint64_t{1} << NTT_PRIME_BITS) << p;
  }
  // The bound is the one the lazy ranges need: 4p <= 2^52.
  EXPECT_LE(NTT_PRIME_BITS + 2, 52);
}

TEST(NttBounds, PrimesHaveRootsOfExactlyTheTwoAdicOrder) {
  bool exact = false;
  for (uint64_t p : NTT_PRIMES) {
    EXPECT_EQ((p - 1) % (uint64_t{1} << NTT_PRIME_TWO_ADIC), 0u) << p;
    EXPECT_EQ((p - 1) % 3, 0u) << p << ": no cube root of unity for the lengths 3*2^m";
    exact = exact || ((p - 1) >> NTT_PRIME_TWO_ADIC) % 2 == 1;
  }
  EXPECT_TRUE(exact) << "2^(NTT_PRIME_TWO_ADIC + 1) divides every p - 1";
}

// p1*p2*p3 and (2^b - 1)^2 as GMP integers.
void primes_product(mpz_ptr product) {
  mpz_set_ui(product, 1);
  for (uint64_t p : NTT_PRIMES) mpz_mul_ui(product, product, p);
}
void largest_term(mpz_ptr term, int bits) {
  mpz_set_ui(term, 0);
  mpz_setbit(term, static_cast<mp_bitcnt_t>(bits));
  mpz_sub_ui(term, term, 1);
  mpz_mul(term, term, term);
}

TEST(NttBounds, CoefficientTermsMaxIsTheLargestBelowThePrimesProduct) {
  Mpz product, term, bound;
  primes_product(product.z);
  for (int b = 64; b <= NTT_DIGIT_BITS_MAX; ++b) {
    largest_term(term.z, b);  // the largest product of two digits of b bits
    mpz_mul_ui(bound.z, term.z, NTT_COEFFICIENT_TERMS_MAX[b - 64]);
    EXPECT_LT(mpz_cmp(bound.z, product.z), 0) << b << " bits: NTT_COEFFICIENT_TERMS_MAX digit products reach p1*p2*p3";
    mpz_add(bound.z, bound.z, term.z);
    EXPECT_GE(mpz_cmp(bound.z, product.z), 0) << b << " bits: one more digit product stays below p1*p2*p3";
  }
}

// The digits' bits at every D (the last D of each b has its largest T): T digits of b bits hold
// D limbs, T (2^b - 1)^2 < p1*p2*p3, and b + 1 bits (up to NTT_DIGIT_BITS_MAX) would break it.
TEST(NttBounds, DigitBitsAreTheMostTheCoefficientBoundAllows) {
  Mpz product, term, bound;
  primes_product(product.z);
  int switches = 0, previous = 0;
  for (std::size_t d = 2; d <= NTT_DIGITS_MAX; ++d) {
    const uint32_t n = static_cast<uint32_t>(64 * (d - 2) + 63);
    const int b = ntt_digit_bits(n);
    if (d > 2) {
      ASSERT_EQ(ntt_digit_bits(static_cast<uint32_t>(64 * (d - 2))), b) << "one D, one b";
    }
    ASSERT_GE(b, NTT_DIGIT_BITS_MIN);
    ASSERT_LE(b, NTT_DIGIT_BITS_MAX);
    const std::size_t t = ntt_points(n);
    ASSERT_GE(t * b, 64 * d) << n;
    ASSERT_LT((t - 1) * b, 64 * d) << n;
    switches += b != previous;
    previous = b;
    largest_term(term.z, b);
    mpz_mul_ui(bound.z, term.z, t);
    ASSERT_LT(mpz_cmp(bound.z, product.z), 0) << "n = " << n << ": " << t << " digits of " << b << " bits";
    if (b < NTT_DIGIT_BITS_MAX) {
      largest_term(term.z, b + 1);
      mpz_mul_ui(bound.z, term.z, (64 * d + b) / (b + 1));
      ASSERT_GE(mpz_cmp(bound.z, product.z), 0) << "n = " << n << ": " << b + 1 << " bits would do";
    }
  }
  EXPECT_EQ(switches, NTT_DIGIT_BITS_MAX - NTT_DIGIT_BITS_MIN + 1) << "every b from the most to the least is taken";
}

// The lengths, from 4 up to 2^20: 2^m, and 3*2^m from 12 on.
std::vector<std::size_t> transform_lengths() {
  std::vector<std::size_t> lengths;
  for (std::size_t l = 4; l <= (std::size_t{1} << NTT_LOG_LENGTH_MAX); l *= 2) {
    lengths.push_back(l);
    if (l >= 8 && l < (std::size_t{1} << NTT_LOG_LENGTH_MAX)) lengths.push_back(3 * l / 2);
  }
  std::sort(lengths.begin(), lengths.end());
  return lengths;
}

// The last n of each length (its D's largest n, 64 (D - 2) + 63) that the lengths reach up to D
// limbs, in order.
std::vector<uint32_t> last_ns_of_lengths(std::size_t d_max) {
  std::vector<uint32_t> last;
  for (std::size_t d = 2; d < d_max; ++d) {
    const uint32_t n = static_cast<uint32_t>(64 * (d - 2) + 63);
    if (ntt_length(n) != ntt_length(n + 1)) last.push_back(n);
  }
  return last;
}

TEST(NttBounds, LargestNTakesTheLongestTransformAndOneMoreIsRefused) {
  EXPECT_EQ(ntt_digits(NTT_N_MAX), NTT_DIGITS_MAX);
  EXPECT_EQ(ntt_length(NTT_N_MAX), std::size_t{1} << NTT_LOG_LENGTH_MAX);
  EXPECT_EQ(ntt_length(NTT_N_MAX + 1), 0u);
  EXPECT_EQ(ntt_digit_bits(NTT_N_MAX + 1), 0);
  EXPECT_EQ(ntt_length(0), 0u);
  EXPECT_EQ(ntt_length(1), 4u);  // D = 2: two digits of 72 bits, 3 coefficients, length 4
  const uint64_t k[NTT_LANES] = {3, 3, 3, 3, 3, 3, 3, 3};
  EXPECT_THROW(NttSquarer(NTT_N_MAX + 1, k, NttKernel::portable), std::invalid_argument);
  EXPECT_THROW(NttSquarer(0, k, NttKernel::portable), std::invalid_argument);
  const uint64_t k0[NTT_LANES] = {3, 3, 3, 0, 3, 3, 3, 3};
  EXPECT_THROW(NttSquarer(1000, k0, NttKernel::portable), std::invalid_argument);
}

TEST(NttKernelChoice, BestIsIfmaExactlyWhereTheCpuHasIt) {
  const uint64_t k[NTT_LANES] = {3, 5, 7, 9, 11, 13, 15, 17};
  NttSquarer best(1000, k);
  EXPECT_STREQ(best.kernel_name(), ntt_ifma_available() ? "ntt ifma" : "ntt portable");
  if (ntt_ifma_available()) {
    EXPECT_STREQ(NttSquarer(1000, k, NttKernel::ifma).kernel_name(), "ntt ifma");
  } else {
    EXPECT_THROW(NttSquarer(1000, k, NttKernel::ifma), std::invalid_argument);
  }
  EXPECT_STREQ(NttSquarer(1000, k, NttKernel::portable).kernel_name(), "ntt portable");
}

// Each length holds the 2T - 1 coefficients of every n it takes, the length before it does not,
// every length is taken, in order, and each holds the most n it can: at the first n past it
// 2T - 1 > M.
TEST(NttBounds, EachLengthEndsWhereTwoTMinusOneCoefficientsFill) {
  const std::vector<std::size_t> lengths = transform_lengths();
  const std::vector<uint32_t> last = last_ns_of_lengths(NTT_DIGITS_MAX);
  ASSERT_EQ(last.size() + 1, lengths.size());
  EXPECT_EQ(ntt_length(1), lengths.front());
  for (std::size_t i = 0; i < last.size(); ++i) {
    const uint32_t n = last[i];
    EXPECT_EQ(ntt_length(n), lengths[i]) << n;
    EXPECT_LE(2 * ntt_points(n) - 1, lengths[i]) << n;
    if (i > 0) {
      EXPECT_GT(2 * ntt_points(n) - 1, lengths[i - 1]) << n;
    }
    EXPECT_EQ(ntt_length(n + 1), lengths[i + 1]) << n + 1;
    EXPECT_GT(2 * ntt_points(n + 1) - 1, lengths[i]) << n + 1;
  }
}

// The last n of each digit size b (from 72 bits down) and the first of the next.
std::vector<uint32_t> last_ns_of_digit_bits() {
  std::vector<uint32_t> last;
  for (std::size_t d = 2; d < NTT_DIGITS_MAX; ++d) {
    const uint32_t n = static_cast<uint32_t>(64 * (d - 2) + 63);
    if (ntt_digit_bits(n) != ntt_digit_bits(n + 1)) last.push_back(n);
  }
  return last;
}

// ---- The exact squares against mpn_sqr, on every kind of digits, at both sides of each
// length switch up to 2^13 and at the top of the tested range.

void expect_exact_squares(NttKernel kernel, uint32_t n, const char* what) {
  uint64_t k[NTT_LANES];
  lane_ks(k);
  NttSquarer squarer(n, k, kernel);
  const std::size_t d = squarer.digits();
  std::vector<uint64_t> x(NTT_LANES * d), product(NTT_LANES * 2 * d), expected(2 * d);
  // Lanes: all-ones digits (the largest coefficients), zero, one, one top digit, alternating
  // digits, random digits, random digits below 2^52 apart from ones at both ends, random.
  for (unsigned l = 0; l < NTT_LANES; ++l)
    for (std::size_t i = 0; i < d; ++i) {
      uint64_t& v = x[l * d + i];
      switch (l) {
        case 0: v = TOP; break;
        case 1: v = 0; break;
        case 2: v = i == 0; break;
        case 3: v = i + 1 == d ? TOP : 0; break;
        case 4: v = i % 2 ? TOP : 0; break;
        case 5: v = i == 0 || i + 1 == d ? TOP : random_words()() >> 12; break;
        default: v = random_words()();
      }
    }
  squarer.exact_square(x.data(), product.data());
  for (unsigned l = 0; l < NTT_LANES; ++l) {
    mpn_sqr(expected.data(), x.data() + l * d, d);
    for (std::size_t j = 0; j < 2 * d; ++j)
      ASSERT_EQ(product[l * 2 * d + j], expected[j])
          << what << ": n = " << n << ", D = " << d << ", M = " << squarer.length() << ", lane " << l << ", limb "
          << j << " (" << kernel_label(kernel) << ")";
  }
}

TEST_P(NttKernels, ExactSquaresOnBothSidesOfEachLengthSwitch) {
  for (const uint32_t n : last_ns_of_lengths(1 << 13)) {
    expect_exact_squares(GetParam(), n, "last n of its length");
    expect_exact_squares(GetParam(), n + 1, "first n of the next length");
  }
}

// All-ones digits give the largest coefficients: at the last n of each digit size the middle one
// is nearest p1*p2*p3; the first n of the next (one bit fewer) is its other side. Past 2^15
// limbs (b = 66 and 65) a transform of 2^17 points or more, the slow tests' share.
TEST_P(NttKernels, ExactSquaresOnBothSidesOfEachDigitSize) {
  for (const uint32_t n : last_ns_of_digit_bits()) {
    if (n > 64 * (1 << 15)) break;
    expect_exact_squares(GetParam(), n, "last n of its digit size");
    expect_exact_squares(GetParam(), n + 1, "first n of the next digit size");
  }
}

// The longest transform, with all-ones digits (the largest coefficients it is allowed); one n
// more is refused (NttBounds above).
TEST_P(NttKernels, ExactSquaresAtTheLargestN) { expect_exact_squares(GetParam(), NTT_N_MAX, "largest n"); }

TEST_P(NttKernels, ExactSquaresAtLargeN) {
  for (uint32_t n : {10000u, 50000u, 100000u, 300000u}) expect_exact_squares(GetParam(), n, "large n");
}

// ---- Garner's form on both sides of p1*p2*p3.

uint64_t mul_mod_u64(uint64_t a, uint64_t b, uint64_t p) {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(a) * b % p);
}

// c from its residues and Garner's digits x2, x3: c = r1 + x2*p1 + x3*p1*p2, its residue modulo
// p3 set to r3 by x3.
void value_of_digits(mpz_ptr c, uint64_t r1, uint64_t x2, uint64_t r3) {
  const uint64_t p1 = NTT_PRIMES[0], p2 = NTT_PRIMES[1], p3 = NTT_PRIMES[2];
  Mpz m, inverse;
  mpz_set_ui(c, x2);
  mpz_mul_ui(c, c, p1);
  mpz_add_ui(c, c, r1);  // below p1*p2
  mpz_set_ui(m.z, p1);
  mpz_mul_ui(m.z, m.z, p2);
  // x3 = (r3 - c) / (p1*p2) mod p3
  mpz_set_ui(inverse.z, p3);
  mpz_invert(inverse.z, m.z, inverse.z);
  Mpz x3;
  mpz_ui_sub(x3.z, r3, c);
  mpz_mul(x3.z, x3.z, inverse.z);
  mpz_mod_ui(x3.z, x3.z, p3);
  mpz_addmul(c, x3.z, m.z);
}

TEST_P(NttKernels, GarnerRecoversEveryValueBelowThePrimesProductAndWrapsAtIt) {
  const uint64_t k[NTT_LANES] = {1, 1, 1, 1, 1, 1, 1, 1};
  NttSquarer squarer(64, k, GetParam());
  const uint64_t p1 = NTT_PRIMES[0], p2 = NTT_PRIMES[1];
  Mpz product, value, residue;
  mpz_set_ui(product.z, 1);
  for (uint64_t p : NTT_PRIMES) mpz_mul_ui(product.z, product.z, p);
  // Values: 0, 1, P - 1, P - 2, 2^149, random below P; c mod p1 = p1 - 1 with c mod p2 = 0 and
  // c mod p3 = 0 (the largest r1 against the smallest r2, r3); x2 = p2 - 1 with c mod p3 = 0;
  // x2 = p2 - 1 with r1 = p1 - 1; then P and P + 1, past the bound, which wrap to 0 and 1.
  // Third row: r1 = 0, x2 = p2 - 1 and c mod p3 = p1*y mod p3, so that the lazy
  // y3 = (c3 - r1)/p1 mod p3 is y or y + p3: Shoup's product leaves y itself from about
  // y = 65531 on (below, y + p3), the smallest y3 against the largest x2.
  constexpr int COUNT = 3 * NTT_LANES;
  Mpz values[COUNT];
  mpz_set_ui(values[0].z, 0);
  mpz_set_ui(values[1].z, 1);
  mpz_sub_ui(values[2].z, product.z, 1);
  mpz_sub_ui(values[3].z, product.z, 2);
  mpz_setbit(values[4].z, 149);
  for (int i = 5; i < 8; ++i) {
    const uint64_t w[3] = {random_words()(), random_words()(), random_words()()};
    set_limbs(values[i].z, w, 3);
    mpz_mod(values[i].z, values[i].z, product.z);
  }
  {
    Mpz m23, inverse;  // c = p2*p3*t, t = -(p2*p3)^(-1) mod p1
    mpz_set_ui(m23.z, p2);
    mpz_mul_ui(m23.z, m23.z, NTT_PRIMES[2]);
    mpz_set_ui(inverse.z, p1);
    mpz_invert(inverse.z, m23.z, inverse.z);
    mpz_ui_sub(inverse.z, p1, inverse.z);
    mpz_mul(values[8].z, m23.z, inverse.z);
  }
  value_of_digits(values[9].z, 0, p2 - 1, 0);
  value_of_digits(values[10].z, p1 - 1, p2 - 1, 0);
  value_of_digits(values[11].z, p1 - 1, p2 - 1, NTT_PRIMES[2] - 1);
  value_of_digits(values[12].z, 0, 0, NTT_PRIMES[2] - 1);
  mpz_set(values[13].z, product.z);
  mpz_add_ui(values[14].z, product.z, 1);
  mpz_mul_2exp(values[15].z, product.z, 1);
  for (unsigned y = 0; y < NTT_LANES; ++y)
    value_of_digits(values[2 * NTT_LANES + y].z, 0, p2 - 1, mul_mod_u64(p1, 65530 + y, NTT_PRIMES[2]));
  auto below = [&](int v) { return v < 13 || v >= 16; };  // values 13..15 are P and past it
  const NttTables& t = squarer.tables();
  // Each row twice: the residues reduced, and c mod p2, c mod p3 plus p (Garner's form takes them
  // below 2p, as the inverse transform's outputs reduced once come).
  for (int pass = 0; pass < 2 * COUNT / static_cast<int>(NTT_LANES); ++pass) {
    const int row = pass / 2;
    alignas(64) uint64_t residues[3 * NTT_LANES], limbs[3 * NTT_LANES];
    for (unsigned l = 0; l < NTT_LANES; ++l)
      for (int i = 0; i < 3; ++i)
        residues[i * NTT_LANES + l] =
            mpz_fdiv_ui(values[row * NTT_LANES + l].z, NTT_PRIMES[i]) + (pass % 2 == 1 && i > 0 ? NTT_PRIMES[i] : 0);
    if (GetParam() == NttKernel::ifma)
      ntt_garner_rows_ifma(t, residues, limbs);
    else
      ntt_garner_rows_portable(t, residues, limbs);
    for (unsigned l = 0; l < NTT_LANES; ++l) {
      const int v = row * NTT_LANES + l;
      const uint64_t got_limbs[3] = {limbs[l], limbs[NTT_LANES + l], limbs[2 * NTT_LANES + l]};
      set_limbs(value.z, got_limbs, 3);
      mpz_mod(residue.z, values[v].z, product.z);  // c >= P leaves c mod P
      EXPECT_EQ(mpz_cmp(value.z, residue.z), 0)
          << "value " << v << (pass % 2 == 1 ? " (residues modulo p2, p3 plus p)" : "") << ": " << hex(value.z) << " for "
          << hex(values[v].z);
      EXPECT_EQ(mpz_cmp(values[v].z, product.z) < 0, below(v)) << "value " << v;
    }
  }
}

// ---- The butterflies' lazy ranges: forward, inputs below 2p give outputs below 2p; inverse,
// inputs below 4p give outputs below 4p; each congruent to the exact butterfly's.

TEST_P(NttKernels, ButterfliesKeepTheirValuesInRange) {
  for (uint64_t p : NTT_PRIMES) {
    const uint64_t two_p = 2 * p;
    // Twiddles 1 (by Shoup's product and by the butterfly without one), p - 1 (= -1), a random
    // one; inputs at both ends of [0, 2p) forward, [0, 4p) inverse, and random.
    const uint64_t ws[4] = {1, 1, p - 1, random_words()() % p};
    for (int i = 0; i < 4; ++i) {
      const uint64_t w = ws[i];
      const bool by_one = i == 1;
      const uint64_t w_shoup = static_cast<uint64_t>((static_cast<unsigned __int128>(w) << 52) / p);
      for (bool inverse : {false, true}) {
        for (int round = 0; round < 64; ++round) {
          alignas(64) uint64_t x[NTT_LANES], y[NTT_LANES], x0[NTT_LANES], y0[NTT_LANES];
          const uint64_t bound = inverse ? 2 * two_p : two_p;
          const uint64_t ends[NTT_LANES] = {0, 1, p - 1, p, two_p - 1, two_p, bound - 2, bound - 1};
          for (unsigned l = 0; l < NTT_LANES; ++l) {
            x[l] = x0[l] = round < 8 ? ends[l] % bound : (l % 2 ? bound - 1 - random_words()() % 16 : random_words()() % bound);
            y[l] = y0[l] = round < 8 ? ends[(l + round) % NTT_LANES] % bound : random_words()() % bound;
          }
          if (GetParam() == NttKernel::ifma)
            ntt_butterfly_rows_ifma(p, w, w_shoup, inverse, by_one, x, y);
          else
            ntt_butterfly_rows_portable(p, w, w_shoup, inverse, by_one, x, y);
          for (unsigned l = 0; l < NTT_LANES; ++l) {
            const uint64_t a = x0[l] % p, b = y0[l] % p;
            const uint64_t bw = mul_mod_u64(b, w, p);
            const uint64_t ex = inverse ? (a + bw) % p : (a + b) % p;
            const uint64_t ey = inverse ? (a + p - bw) % p : mul_mod_u64((a + p - b) % p, w, p);
            EXPECT_LT(x[l], bound) << "x = " << x0[l] << ", y = " << y0[l] << ", w = " << w << (by_one ? " by one" : "")
                                   << (inverse ? " inverse" : " forward");
            EXPECT_LT(y[l], bound) << "x = " << x0[l] << ", y = " << y0[l] << ", w = " << w << (by_one ? " by one" : "")
                                   << (inverse ? " inverse" : " forward");
            ASSERT_EQ(x[l] % p, ex);
            ASSERT_EQ(y[l] % p, ey);
          }
        }
      }
    }
  }
}

// ---- The reduction, on products that take each of its paths.

TEST_P(NttKernels, ReductionOfProductsBelowNSquared) {
  // The reduction divides by k's odd part k' = k / 2^t, N = k' 2^(n + t) + 1, taking H from bit
  // n + t, within three rows of P from row n / 64: the second set of k has t = 1 to 63, so that
  // n + t - 64 (n / 64) reaches 126 (n = 63, 127: n mod 64 = 63), and k' = 1.
  const uint64_t even[NTT_LANES] = {uint64_t{1} << 63, uint64_t{3} << 62, (TOP - 2) << 1, uint64_t{5} << 40,
                                    (uint64_t{1} << 32) + (uint64_t{1} << 33), uint64_t{1} << 1, 1000000006ULL << 20,
                                    (K_LARGEST >> 31) << 31};
  for (int set = 0; set < 2; ++set) {
    for (uint32_t n : {1u, 2u, 63u, 64u, 65u, 127u, 128u, 1000u, 10007u}) {
      uint64_t k[NTT_LANES];
      if (set == 0)
        lane_ks(k);
      else
        std::copy(std::begin(even), std::end(even), std::begin(k));
      NttSquarer squarer(n, k, GetParam());
      const std::size_t d = squarer.digits();
      std::vector<uint64_t> products(NTT_LANES * 2 * d), plain(d), results(NTT_LANES * d);
      Mpz modulus[NTT_LANES], p[NTT_LANES], expected, got, h, t;
      for (unsigned l = 0; l < NTT_LANES; ++l) set_modulus(modulus[l].z, n, k[l]);
      // Products P = H*2^n + L, H = q*k + r: 0, N, (N - 1)^2 (the largest square), those whose
      // r*2^n + L - q is -(N - 1), -1 and 0, random below N^2 - 1, N^2 - 2 (the largest product
      // the reduction takes: q = N, the difference -N), then N^2 - 1, the first past it.
      constexpr int PAST = 8;
      for (int c = 0; c <= PAST; ++c) {
        for (unsigned l = 0; l < NTT_LANES; ++l) {
          mpz_import(t.z, 1, -1, 8, 0, 0, &k[l]);
          switch (c) {
            case 0: mpz_set_ui(p[l].z, 0); break;
            case 1: mpz_set(p[l].z, modulus[l].z); break;
            case 2:
              mpz_sub_ui(p[l].z, modulus[l].z, 1);
              mpz_mul(p[l].z, p[l].z, p[l].z);
              break;
            case 3:  // P = (N - 1)*k*2^n: q = N - 1, r = 0, L = 0
              mpz_sub_ui(h.z, modulus[l].z, 1);
              mpz_mul(p[l].z, h.z, t.z);
              mpz_mul_2exp(p[l].z, p[l].z, n);
              break;
            case 4:  // P = k*2^n: q = 1, r = 0, L = 0
              mpz_mul_2exp(p[l].z, t.z, n);
              break;
            case 5:  // P = k*2^n + 1: q = 1, r = 0, L = 1
              mpz_mul_2exp(p[l].z, t.z, n);
              mpz_add_ui(p[l].z, p[l].z, 1);
              break;
            case 6:
              mpz_mul(h.z, modulus[l].z, modulus[l].z);
              mpz_sub_ui(h.z, h.z, 1);
              make_operand(p[l].z, h.z, Operand::random);
              break;
            default:  // N^2 - 2, N^2 - 1
              mpz_mul(p[l].z, modulus[l].z, modulus[l].z);
              mpz_sub_ui(p[l].z, p[l].z, c == PAST ? 1 : 2);
          }
          get_limbs(p[l].z, products.data() + l * 2 * d, 2 * d);
        }
        squarer.reduce_all(products.data(), results.data());
        for (unsigned l = 0; l < NTT_LANES; ++l) {
          mpz_mod(expected.z, p[l].z, modulus[l].z);
          if (c == PAST) {  // -1: 2^(64 D) - 1, the one result above N
            mpz_set_ui(expected.z, 0);
            mpz_setbit(expected.z, 64 * d);
            mpz_sub_ui(expected.z, expected.z, 1);
          }
          squarer.reduce(l, products.data() + l * 2 * d, plain.data());
          set_limbs(got.z, plain.data(), d);
          ASSERT_EQ(mpz_cmp(got.z, expected.z), 0)
              << "mpn: n = " << n << ", k = " << k[l] << ", case " << c << ": " << hex(got.z) << " for "
              << hex(expected.z);
          set_limbs(got.z, results.data() + l * d, d);
          ASSERT_EQ(mpz_cmp(got.z, expected.z), 0) << "interleaved: n = " << n << ", k = " << k[l] << ", case " << c
                                                   << ": " << hex(got.z) << " for " << hex(expected.z);
        }
      }
    }
  }
}

// ---- Whole squarings and chains against mpz.

void expect_squares(NttKernel kernel, uint32_t n, unsigned chain) {
  uint64_t k[NTT_LANES];
  lane_ks(k);
  NttSquarer squarer(n, k, kernel);
  const std::size_t d = squarer.digits();
  std::vector<uint64_t> x(NTT_LANES * d);
  Mpz modulus[NTT_LANES], start[NTT_LANES], expected, got, exponent;
  for (Operand kind : OPERANDS) {
    for (unsigned l = 0; l < NTT_LANES; ++l) {
      set_modulus(modulus[l].z, n, k[l]);
      make_operand(start[l].z, modulus[l].z, kind);
      get_limbs(start[l].z, x.data() + l * d, d);
    }
    squarer.square_repeatedly(x.data(), chain);
    mpz_set_ui(exponent.z, 1);
    mpz_mul_2exp(exponent.z, exponent.z, chain);
    for (unsigned l = 0; l < NTT_LANES; ++l) {
      mpz_powm(expected.z, start[l].z, exponent.z, modulus[l].z);
      set_limbs(got.z, x.data() + l * d, d);
      ASSERT_EQ(mpz_cmp(got.z, expected.z), 0) << "n = " << n << ", k = " << k[l] << ", operand "
                                               << static_cast<int>(kind) << ", " << chain << " squarings ("
                                               << kernel_label(kernel) << ")";
    }
  }
}

TEST_P(NttKernels, SquaresModuloNOnEdgeOperands) {
  // Around the switch from 2048 to 3072 points (a power of two to a radix-3 length), and the
  // transform's first n where the CPU has IFMA.
  const std::vector<uint32_t> last = last_ns_of_lengths(1 << 12);
  uint32_t switch_n = 0;
  for (const uint32_t n : last)
    if (ntt_length(n) == 2048) switch_n = n;
  ASSERT_NE(switch_n, 0u);
  for (uint32_t n : {1u, 2u, 63u, 64u, 65u, 1000u, 10000u, switch_n, switch_n + 1, NTT_IFMA_N_MIN, 100003u})
    expect_squares(GetParam(), n, 1);
}

TEST_P(NttKernels, ChainsOfSquaringsMatchPowm) {
  for (uint32_t n : {5u, 4099u, 20000u}) expect_squares(GetParam(), n, 24);
}

// ---- The base-2 Fermat test on primes and composites k*2^n + 1.

// Fixtures: 3*2^2208 + 1, prime; 357*2^10007 + 1, the least k of that n with 2^(N-1) = 1 mod N
// (found by a sieve to 2^16 and Python's pow), and (2^64 - 9919)*2^10007 + 1, the largest k
// below 2^64 with it (found from 2^64 - 1 down by the same sieve and mpz_powm, and checked by
// Python's pow to bases 2 and 3); both confirmed here by mpz_powm. The other lanes are
// composites beside them (k below and above, 1, 2^64 - 1), each decided by mpz_powm too.
struct FermatCase {
  uint32_t n;
  uint64_t k[NTT_LANES];
  uint32_t fixtures;  // lanes that must come out probable primes
};

TEST_P(NttKernels, FermatTestAgreesWithPowm) {
  const FermatCase cases[] = {
      {2208, {3, 1, 5, 7, 9, 11, 13, TOP}, 1u << 0},
      {10007, {355, 357, 359, K_LARGEST - 2, K_LARGEST, 1, TOP, 3}, (1u << 1) | (1u << 4)},
  };
  for (const FermatCase& c : cases) {
    // The long chain on the best kernel alone: the portable one computes the same values by the
    // same steps, some thirty times slower.
    if (c.n > 5000 && GetParam() == NttKernel::portable && ntt_ifma_available()) continue;
    const std::size_t d = ntt_digits(c.n);
    std::vector<uint64_t> residues(NTT_LANES * d);
    ntt_fermat_residues(c.n, c.k, residues.data(), GetParam());
    uint32_t expected = 0;
    Mpz modulus, exponent, power, residue;
    for (unsigned l = 0; l < NTT_LANES; ++l) {
      set_modulus(modulus.z, c.n, c.k[l]);
      mpz_sub_ui(exponent.z, modulus.z, 1);
      mpz_set_ui(power.z, 2);
      mpz_powm(power.z, power.z, exponent.z, modulus.z);
      if (mpz_cmp_ui(power.z, 1) == 0) expected |= 1u << l;
      // The whole residue: on a prime N, 2^((N-1)/2) is 1 as well (2 is a square modulo
      // N = 1 mod 8), so only the composites' residues show a chain one squaring short.
      set_limbs(residue.z, residues.data() + l * d, d);
      EXPECT_EQ(mpz_cmp(residue.z, power.z), 0) << "n = " << c.n << ", k = " << c.k[l];
    }
    EXPECT_EQ(expected & c.fixtures, c.fixtures) << "n = " << c.n << ": a fixture is not a base-2 probable prime";
    // The decision on top of the residues (one chain of n squarings more; the shorter n only).
    if (c.n < 5000) {
      EXPECT_EQ(ntt_fermat_base2(c.n, c.k, GetParam()), expected) << "n = " << c.n;
    }
  }
}

// ---- Memory.

// What a squarer allocates is its figure, at each length; the memory guard's figure of a run
// (the larger of GMP's and the forms') holds the transform form's, with its squarer, everywhere
// the transform can be chosen.
TEST(NttMemory, FigureIsWhatTheSquarerAllocatesAndTheGuardCountsIt) {
  uint64_t k[NTT_LANES];
  lane_ks(k);
  for (const uint32_t n : {1U, 64U, 2000U, 32703U, 32704U, 50000U, 100000U, 1000000U}) {
    const NttSquarer squarer(n, k, NttKernel::portable);
    EXPECT_EQ(squarer.allocated_bytes(), ntt_squarer_bytes(n)) << "n = " << n;
  }
  for (const uint32_t n : {NTT_IFMA_N_MIN, 100000U, 1000000U, 10000000U, NTT_N_MAX}) {
    EXPECT_GT(transform_form_memory_bytes(n), ntt_squarer_bytes(n)) << "n = " << n;
    EXPECT_GE(candidate_test_memory_bytes(n), transform_form_memory_bytes(n)) << "n = " << n;
    std::printf("n = %u: transform form %.1f MiB, the guard's figure %.1f MiB a thread\n", n,
                static_cast<double>(transform_form_memory_bytes(n)) / (1 << 20),
                static_cast<double>(candidate_test_memory_bytes(n)) / (1 << 20));
  }
  EXPECT_EQ(transform_form_memory_bytes(NTT_N_MAX + 1), 0U);
}

// ---- The form on the transform, against GMP's test.

// 2^e mod N for exponents of every length, against mpz_powm: the form's start of the base-2
// test (2^k), from its top bits placed at once to the last bit's doubling.
TEST_P(NttKernels, PowersOfTwoMatchPowm) {
  for (const uint32_t n : {1U, 2U, 17U, 64U, 127U, 2000U}) {
    uint64_t k[NTT_LANES];
    lane_ks(k);
    NttSquarer squarer(n, k, GetParam());
    const uint64_t e[NTT_LANES] = {0, 1, 2, n - 1 + 1, TOP, k[5], uint64_t{1} << 63, random_words()()};
    const std::size_t d = squarer.digits();
    std::vector<uint64_t> x(NTT_LANES * d);
    squarer.power_of_two(e, x.data());
    Mpz modulus, power, exponent, residue;
    for (unsigned l = 0; l < NTT_LANES; ++l) {
      set_modulus(modulus.z, n, k[l]);
      mpz_set_ui(power.z, 2);
      mpz_import(exponent.z, 1, -1, sizeof(uint64_t), 0, 0, &e[l]);
      mpz_powm(power.z, power.z, exponent.z, modulus.z);
      set_limbs(residue.z, x.data() + l * d, d);
      EXPECT_EQ(mpz_cmp(residue.z, power.z), 0) << "n = " << n << ", k = " << k[l] << ", e = " << e[l];
    }
  }
}

// The transform form against GMP's test below its bound in the dispatch, where runs are short:
// every base-2 decision and, for each probable prime, A1 .. A12 (its screen: five chains of
// squarings in the lanes and the composite bases as differences of squares), on both windows of
// each range, in batches as a run makes them (the last one short): TRANSFORM_WINDOW_ROWS, which
// dorvik --self-test runs too. The kernel is the CPU's (the suite runs again with AVX-512 masked
// for the portable one).
TEST(NttForm, MatchesGmpOnBothEndsOfTheRange) {
  for (const FormWindowRow& row : TRANSFORM_WINDOW_ROWS) {
    const WindowOutcome outcome = check_transform_windows(row, row.survivors);
    EXPECT_EQ(outcome.difference, "") << row.name << ": " << outcome.form;
    EXPECT_GT(outcome.probable_primes, 0U) << row.name << ": no residue was compared";
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, NttKernels, testing::Values(NttKernel::portable, NttKernel::ifma),
                         [](const testing::TestParamInfo<NttKernel>& info) { return std::string(kernel_label(info.param)); });

}  // namespace
