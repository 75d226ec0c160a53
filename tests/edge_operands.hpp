// Operands for Montgomery product tests that make every carry run: zero, one, words of all ones,
// N - 1 and, where results may stay below 2N, N .. 2N - 1. Random residues seldom reach those,
// and a carry lost there would change a residue without any other sign.
#pragma once

#include <gmp.h>

#include <array>
#include <cstddef>
#include <memory>
#include <ostream>
#include <vector>

#include "divisibility.hpp"

namespace dorvik_test {

// A modulus k*2^n + 1 of a product test.
struct ModulusCase {
  const char* name;
  uint32_t n;
  uint64_t k;
};

inline void PrintTo(const ModulusCase& c, std::ostream* os) { *os << c.name; }

template <std::size_t L>
void to_mpz(mpz_ptr z, const std::array<mp_limb_t, L>& v) {
  mpz_import(z, L, -1, sizeof(mp_limb_t), 0, 0, v.data());
}

template <std::size_t L>
std::array<mp_limb_t, L> from_mpz(mpz_srcptr z) {
  std::array<mp_limb_t, L> v{};
  std::size_t count = 0;
  mpz_export(v.data(), &count, -1, sizeof(mp_limb_t), 0, 0, z);
  return v;
}

// Operands below bound (N, or 2N when products may stay below 2N) that set off long carries, for
// words of word_bits bits: the values stay owned by store.
std::vector<dorvik::BigInt*> edge_operands(mpz_srcptr modulus, mpz_srcptr bound, std::size_t words,
                                           std::vector<std::unique_ptr<dorvik::BigInt>>& store,
                                           unsigned word_bits = 64);

// R^(-1) mod N for R = 2^r_bits.
void montgomery_inverse(mpz_ptr r_inverse, mpz_srcptr modulus, unsigned long r_bits);

}  // namespace dorvik_test
