// Finds primes N = k*2^n + 1 for the floating-point transform form's fixtures
// (test_fft_form_primes.cpp): the table's survivors among the odd k from k0 on, one at a time
// through the form's base-2 test (its transform squarings with their round-off checks and
// Gerbicz-Li checks), each probable prime then confirmed by GMP's mpz_probab_prime_p (a
// Baillie-PSW test and Miller-Rabin rounds), independent of the transform.
//
// Usage: find-fft-primes n k0 [survivors], survivors 300 by default; prints each probable prime
// as "k n" and how many survivors it tried.
#include <gmp.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "arithmetic.hpp"
#include "divisibility.hpp"
#include "self_test.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: find-fft-primes n k0 [survivors]\n");
    return 2;
  }
  const auto n = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
  const uint64_t k0 = std::strtoull(argv[2], nullptr, 10) | 1;
  const uint64_t count = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 300;
  const std::vector<uint64_t> ks = dorvik::window_survivors(k0, UINT64_MAX, n, count, false);
  const dorvik::SearchRange range{ks.front(), ks.back(), n};
  auto powers = std::make_unique<dorvik::BasePowers>();
  dorvik::prepare_base_powers(range, *powers);
  const dorvik::FormChoice choice{dorvik::FormKind::fft, dorvik::modulus_limbs(range)};
  const std::unique_ptr<dorvik::MontgomeryForm> form = dorvik::make_form(choice, range, *powers);
  auto residues = std::make_unique<std::array<dorvik::BigInt, dorvik::MAX_BASE + 1>>();
  mpz_t modulus;
  mpz_init(modulus);
  for (const uint64_t k : ks) {
    if (form->compute_residues(&k, 1, residues.get()) == 0) continue;
    dorvik::mpz_set_candidate(modulus, k, n);
    const int prime = mpz_probab_prime_p(modulus, 25);
    std::printf("%llu %u base-2 probable prime, GMP says %s\n", static_cast<unsigned long long>(k), n,
                prime == 0 ? "composite" : "prime");
    std::fflush(stdout);
  }
  std::printf("tried %zu survivors from k = %llu to %llu through %s\n", ks.size(),
              static_cast<unsigned long long>(ks.front()), static_cast<unsigned long long>(ks.back()), form->name());
  mpz_clear(modulus);
  return 0;
}
