// Operands that make every carry of a Montgomery product run.
#include "edge_operands.hpp"

using dorvik::BigInt;

namespace dorvik_test {

// Every candidate goes into store, even a rejected one, so the returned pointers hold only while
// store keeps its values; growing store moves the unique_ptrs, not the numbers.
std::vector<BigInt*> edge_operands(mpz_srcptr modulus, mpz_srcptr bound, std::size_t limbs,
                                   std::vector<std::unique_ptr<BigInt>>& store, unsigned word_bits) {
  std::vector<BigInt*> out;
  const auto add = [&](const auto& set) {
    auto value = std::make_unique<BigInt>();
    set(value->get());
    // This filter lets the candidates below ignore the range: bound = N drops N and N + 1, bound =
    // 2N keeps both.
    if (mpz_sgn(value->get()) >= 0 && mpz_cmp(value->get(), bound) < 0) out.push_back(value.get());
    store.push_back(std::move(value));
  };
  for (unsigned long small : {0UL, 1UL, 2UL, 3UL}) add([&](mpz_ptr z) { mpz_set_ui(z, small); });
  for (unsigned long below : {1UL, 2UL}) {
    add([&](mpz_ptr z) { mpz_sub_ui(z, modulus, below); });
    add([&](mpz_ptr z) { mpz_sub_ui(z, bound, below); });
  }
  add([&](mpz_ptr z) { mpz_set(z, modulus); });
  add([&](mpz_ptr z) { mpz_add_ui(z, modulus, 1); });
  add([&](mpz_ptr z) { mpz_fdiv_q_2exp(z, modulus, 1); });
  for (std::size_t words = 1; words <= limbs; ++words) {
    // 2^(64 words) - 1: all ones, and 2^(64 words) - 2^(64 (words - 1)): a top word of ones.
    add([&](mpz_ptr z) { mpz_set_ui(z, 1); mpz_mul_2exp(z, z, word_bits * words); mpz_sub_ui(z, z, 1); });
    // With word_bits = 52 and words = 2: 2^104 - 2^52, a zero word under one of ones.
    add([&](mpz_ptr z) {
      mpz_set_ui(z, 1);
      mpz_mul_2exp(z, z, word_bits * words);
      BigInt low(1);
      mpz_mul_2exp(low, low, word_bits * (words - 1));
      mpz_sub(z, z, low);
    });
    // For words = 1 this repeats the operand 1.
    add([&](mpz_ptr z) { mpz_set_ui(z, 1); mpz_mul_2exp(z, z, word_bits * (words - 1)); });
  }
  gmp_randstate_t random;
  gmp_randinit_default(random);
  // A fixed seed repeats the same operands for a given bound, so failures can be reproduced.
  gmp_randseed_ui(random, 20261222);
  for (int i = 0; i < 24; ++i) add([&](mpz_ptr z) { mpz_urandomm(z, random, bound); });
  gmp_randclear(random);
  return out;
}

// The modulus must be odd, or a power of two has no inverse.
void montgomery_inverse(mpz_ptr r_inverse, mpz_srcptr modulus, unsigned long r_bits) {
  BigInt r(1);
  mpz_mul_2exp(r, r, r_bits);
  mpz_invert(r_inverse, r, modulus);
}

}  // namespace dorvik_test
