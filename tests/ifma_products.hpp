// What the eight-lane product tests share: the moduli of one case in every lane, the check of a
// kernel set's products, squarings and window powering against GMP, and the fixture that skips
// them where the CPU has no AVX-512 IFMA. The kernels are the table's (shipped_kernels.hpp): the
// tests instantiate none of their own.
#pragma once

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
#include "montgomery_ifma.hpp"
#include "shipped_kernels.hpp"

namespace dorvik_test {

using namespace dorvik;

constexpr uint64_t TOP = 18446744073709551615ULL;

// k with b bits, its top bit set and its low bits all ones: the widest N of that size.
constexpr uint64_t k_of_bits(unsigned b) { return b == 64 ? TOP : (uint64_t{1} << b) - 1; }

// The moduli of one test: lane l holds k - 2l, so the case's k is the largest. The kernels are the
// table's for the shape (D digits, E, V registers a value); D and E are read at run time, so that
// the harness is compiled once for each V, not once for each shape.
template <int V>
class IfmaLanes {
 public:
  using Shape = IfmaShape<V>;
  static constexpr int LANES = Shape::LANES;

  IfmaLanes(int digits, int e, const ModulusCase& c)
      : D(digits), E(e), c_(c), kernels_(shipped_kernels<Shape>(KernelShape{KernelFamily::ifma, D, 0, E, V})) {
    for (int l = 0; l < LANES; ++l) {
      const uint64_t k = c.k - 2 * static_cast<uint64_t>(l);
      Shape::set_modulus(modulus_, n_digit_, D, l, k, c.n);
      mpz_set_candidate(n_[l], k, c.n);
      mpz_mul_ui(bound_[l], n_[l], 2);
      montgomery_inverse(r_inverse_[l], n_[l], IFMA_DIGIT_BITS * D);
    }
  }

  // The sizes the dispatch decides must hold for every lane: N < R/4, and the position of 2^n
  // the products were compiled for.
  void check_sizes() const {
    BigInt quarter_r(1);
    mpz_mul_2exp(quarter_r, quarter_r, IFMA_DIGIT_BITS * D - 2);
    for (int l = 0; l < LANES; ++l) {
      ASSERT_LT(mpz_cmp(n_[l], quarter_r), 0) << c_.name << ": products below 2N need N < R/4";
      if (D == 1) continue;
      // N at or above 2^(52(D - 1) - 2): the dispatch would give it no fewer digits.
      BigInt below(1);
      mpz_mul_2exp(below, below, IFMA_DIGIT_BITS * (D - 1) - 2);
      ASSERT_GE(mpz_cmp(n_[l], below), 0) << c_.name << ": N fits fewer digits than the test's";
    }
    if (E == 0) {
      ASSERT_LT(c_.n, static_cast<uint32_t>(IFMA_DIGIT_BITS)) << c_.name << ": the general modulus is for n < 52";
    } else {
      ASSERT_GE(c_.n, static_cast<uint32_t>(IFMA_DIGIT_BITS)) << c_.name;
      ASSERT_EQ(static_cast<int>(c_.n / IFMA_DIGIT_BITS), D - E) << c_.name << ": 2^n is not in digit D - E";
    }
  }

  void set(typename Shape::Value& value, int lane, mpz_srcptr x) const {
    std::array<mp_limb_t, (IFMA_DIGIT_BITS * ifma_digits_max<V>() + 63) / 64 + 1> limbs{};
    std::size_t size = 0;
    mpz_export(limbs.data(), &size, -1, sizeof(mp_limb_t), 0, 0, x);
    Shape::set_lane(value, D, lane, limbs.data(), limbs.size());
  }

  // Lane l of value as an integer; every digit must be carried below 2^52.
  void get(mpz_ptr x, const typename Shape::Value& value, int lane) const {
    std::array<uint64_t, ifma_digits_max<V>()> digits{};
    for (int d = 0; d < D; ++d) {
      EXPECT_LE(value.digit[d][lane], IFMA_DIGIT_MASK) << c_.name << ": a digit not carried";
      digits[d] = value.digit[d][lane];
    }
    mpz_import(x, D, -1, sizeof(uint64_t), 0, 64 - IFMA_DIGIT_BITS, digits.data());
  }

  // Checks lane l of a raw result (below 2N) and its canonical form against expected.
  void expect(const typename Shape::Value& raw, int l, mpz_srcptr expected, const std::string& what) const {
    typename Shape::Value reduced = raw;
    kernels_.canonical(n_digit_, reduced);
    BigInt got;
    get(got, raw, l);
    EXPECT_LT(mpz_cmp(got, bound_[l]), 0) << c_.name << " lane " << l << ": a result beyond 2N, " << what;
    get(got, reduced, l);
    EXPECT_EQ(mpz_cmp(got, expected), 0) << c_.name << " lane " << l << ": " << what;
  }

  // a*b*R^(-1) mod N in lane l.
  void montgomery(mpz_ptr out, mpz_srcptr a, mpz_srcptr b, int l) const {
    mpz_mul(out, a, b);
    mpz_mul(out, out, r_inverse_[l]);
    mpz_mod(out, out, n_[l]);
  }

  const int D;
  const int E;
  const ModulusCase& c_;
  const typename Shape::Kernels& kernels_;
  typename Shape::Modulus modulus_{};
  typename Shape::Value n_digit_{};
  std::array<BigInt, LANES> n_, bound_, r_inverse_;
};

inline std::string hex(mpz_srcptr x) {
  char* text = mpz_get_str(nullptr, 16, x);
  std::string s(text);
  void (*free_function)(void*, std::size_t) = nullptr;
  mp_get_memory_functions(nullptr, nullptr, &free_function);
  free_function(text, s.size() + 1);
  return s;
}

// Every product and square of each lane's edge operands (below 2N), then a chain of squarings and
// the window powering from some of them: the kernels of D digits, E, V registers a value.
template <int V>
void check_ifma_products_of(const int D, const int E, const ModulusCase& c) {
  using Lanes = IfmaLanes<V>;
  using Value = typename Lanes::Shape::Value;
  constexpr int LANES = Lanes::LANES;
  const Lanes lanes(D, E, c);
  lanes.check_sizes();
  // The kernels the table gives this shape, the code that ships.
  const typename Lanes::Shape::Kernels& kernels = lanes.kernels_;
  if (::testing::Test::HasFatalFailure()) return;

  std::array<std::vector<std::unique_ptr<BigInt>>, LANES> store;
  std::array<std::vector<BigInt*>, LANES> operands;
  std::size_t count = SIZE_MAX;
  for (int l = 0; l < LANES; ++l) {
    operands[l] = edge_operands(lanes.n_[l], lanes.bound_[l], D, store[l], IFMA_DIGIT_BITS);
    count = std::min(count, operands[l].size());
  }
  ASSERT_GT(count, 20U);
  // The operand list is long on many digits; products of every pair on up to 24 digits, on more
  // each operand with a spread of partners.
  const std::size_t partners = D <= 24 ? count : 12;
  const auto load = [&](Value& value, std::size_t index) {
    for (int l = 0; l < LANES; ++l) lanes.set(value, l, *operands[l][index % count]);
  };
  auto a = std::make_unique<Value>();
  auto b = std::make_unique<Value>();
  auto raw = std::make_unique<Value>();
  BigInt expected;
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t step = 0; step < partners; ++step) {
      const std::size_t j = partners == count ? step : (i + step * 7) % count;
      load(*a, i);
      load(*b, j);
      if (i == j) {
        kernels.sqr(lanes.modulus_, *raw, *a);
      } else {
        kernels.mul(lanes.modulus_, *raw, *a, *b);
      }
      for (int l = 0; l < LANES; ++l) {
        lanes.montgomery(expected, *operands[l][i], *operands[l][j], l);
        lanes.expect(*raw, l, expected,
                     (i == j ? "square of " : "product of ") + hex(*operands[l][i]) + " and " + hex(*operands[l][j]));
      }
      if (::testing::Test::HasFailure()) return;
    }
  }

  // a^(2^count)*R^(1 - 2^count): the chain, squaring by squaring in GMP.
  for (const uint32_t squarings : {0U, 1U, 2U, 5U}) {
    for (std::size_t i = 0; i < count; i += 5) {
      load(*a, i);
      kernels.sqr_times(lanes.modulus_, *a, squarings);
      for (int l = 0; l < LANES; ++l) {
        mpz_mod(expected, *operands[l][i], lanes.n_[l]);
        for (uint32_t s = 0; s < squarings; ++s) lanes.montgomery(expected, expected, expected, l);
        lanes.expect(*a, l, expected, std::to_string(squarings) + " squarings of " + hex(*operands[l][i]));
      }
      if (::testing::Test::HasFailure()) return;
    }
  }

  // Windows 1, w, w^2, w^3 (Montgomery forms) from an edge operand w, each lane's own k; the
  // powering replayed in GMP window by window. Seeded for replay.
  std::mt19937_64 random(20261223);
  for (std::size_t i = 0; i < count; i += 7) {
    std::array<Value, 4> window_storage;
    Value (&window)[4] = *reinterpret_cast<Value(*)[4]>(window_storage.data());
    std::array<std::array<BigInt, 4>, LANES> plain;
    for (int l = 0; l < LANES; ++l) {
      // R mod N, w, and the Montgomery square and cube of w.
      mpz_set_ui(plain[l][0], 1);
      mpz_mul_2exp(plain[l][0], plain[l][0], IFMA_DIGIT_BITS * D);
      mpz_mod(plain[l][0], plain[l][0], lanes.n_[l]);
      mpz_set(plain[l][1], *operands[l][i]);
      lanes.montgomery(plain[l][2], plain[l][1], plain[l][1], l);
      lanes.montgomery(plain[l][3], plain[l][2], plain[l][1], l);
      for (int w = 0; w < 4; ++w) lanes.set(window[w], l, plain[l][w]);
    }
    alignas(64) std::array<uint64_t, LANES> k{};
    // All bits set, one bit, and random k of up to 64 bits.
    for (int l = 0; l < LANES; ++l) k[l] = l == 0 ? TOP : l == 1 ? 1 : random() >> (random() % 64);
    for (const int shift : {0, 2, 62}) {
      kernels.window_power(lanes.modulus_, *a, window, k.data(), shift);
      for (int l = 0; l < LANES; ++l) {
        mpz_set(expected, plain[l][(k[l] >> shift) & 3U]);
        for (int s = shift - 2; s >= 0; s -= 2) {
          lanes.montgomery(expected, expected, expected, l);
          lanes.montgomery(expected, expected, expected, l);
          lanes.montgomery(expected, expected, plain[l][(k[l] >> s) & 3U], l);
        }
        mpz_mod(expected, expected, lanes.n_[l]);
        lanes.expect(*a, l, expected,
                     "window powering by k " + std::to_string(k[l]) + " from bit " + std::to_string(shift) +
                         " of " + hex(*operands[l][i]));
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
}

template <int D, int E, int V>
void check_ifma_products(const ModulusCase& c) {
  static_assert(D >= 1 && D <= ifma_digits_max<V>(), "values of V registers hold D digits");
  check_ifma_products_of<V>(D, E, c);
}

class IfmaProducts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!detect_cpu_features().ifma) GTEST_SKIP() << "the eight-lane form needs AVX-512 IFMA";
  }
};

}  // namespace dorvik_test
