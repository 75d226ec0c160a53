// Finds primes N = k*2^n + 1 for the transform form's fixtures (test_ntt_form_primes.cpp): the
// table's survivors among the odd k from k0 on, eight at a time through the transform's base-2 test
// (ntt_fermat_base2), each probable prime then confirmed by GMP's mpz_probab_prime_p (a
// Baillie-PSW test and Miller-Rabin rounds), independent of the transform.
//
// Usage: find-transform-primes n k0 [survivors], survivors 800 by default; prints each prime as
// "k n" and how many survivors it tried.
#include <gmp.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "divisibility.hpp"
#include "ntt_square.hpp"
#include "self_test.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: find-transform-primes n k0 [survivors]\n");
    return 2;
  }
  const auto n = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
  const uint64_t k0 = std::strtoull(argv[2], nullptr, 10) | 1;
  const uint64_t count = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 800;
  const std::vector<uint64_t> ks = dorvik::window_survivors(k0, UINT64_MAX, n, count, false);
  mpz_t modulus;
  mpz_init(modulus);
  for (std::size_t first = 0; first + dorvik::NTT_LANES <= ks.size(); first += dorvik::NTT_LANES) {
    uint64_t k[dorvik::NTT_LANES];
    for (unsigned l = 0; l < dorvik::NTT_LANES; ++l) k[l] = ks[first + l];
    const uint32_t passed = dorvik::ntt_fermat_base2(n, k);
    for (unsigned l = 0; l < dorvik::NTT_LANES; ++l) {
      if (((passed >> l) & 1U) == 0) continue;
      dorvik::mpz_set_candidate(modulus, k[l], n);
      const int prime = mpz_probab_prime_p(modulus, 25);
      std::printf("%llu %u base-2 probable prime, GMP says %s\n", static_cast<unsigned long long>(k[l]), n,
                  prime == 0 ? "composite" : "prime");
      std::fflush(stdout);
    }
  }
  std::printf("tried %zu survivors from k = %llu to %llu\n", ks.size(), static_cast<unsigned long long>(ks.front()),
              static_cast<unsigned long long>(ks.back()));
  mpz_clear(modulus);
  return 0;
}
