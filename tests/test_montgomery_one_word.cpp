// The one-word Montgomery products against GMP on operands chosen to make every carry run.
#include <gtest/gtest.h>

#include <gmp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "divisibility.hpp"
#include "edge_operands.hpp"
#include "montgomery_one_word.hpp"

using namespace dorvik;
using namespace dorvik_test;

namespace {

constexpr uint64_t TOP = 18446744073709551615ULL;

// The one-word form: below 2N while N < 2^62 (at that bound, results reach the top of [0, 2N)),
// fully reduced from 2^62 on (one bit past it, and near 2^64).
TEST(OneWordProducts, MatchGmp) {
  for (const ModulusCase& c : {ModulusCase{"Lazy", 20, (1ULL << 30) + 1}, ModulusCase{"LazyAtItsBound", 20, (1ULL << 42) - 3},
                               ModulusCase{"PastTheLazyBound", 22, (1ULL << 41) - 1},
                               ModulusCase{"NearTwoTo64", 40, (1ULL << 24) - 1}}) {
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
          ASSERT_EQ(mpz_cmp_ui(expected.get(), arith.canonical(raw)[0]), 0)
              << c.name << " product of " << mpz_get_str(nullptr, 16, *x) << " and " << mpz_get_str(nullptr, 16, *y);
        }
      }
    };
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

}  // namespace
