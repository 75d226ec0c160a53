// The deep sieve's first-hit kernels against GMP on fixed windows of primes and starts, shared by
// the test suite and dorvik --self-test.
#include <gmp.h>
#include <primesieve.hpp>

#include <random>
#include <string>
#include <vector>

#include "divisibility.hpp"
#include "self_test.hpp"

namespace dorvik {

// Two regions begin 200 below a power of two, so that their forty primes fall on both sides of it.
const std::vector<FirstHitRegion> FIRST_HIT_REGIONS = {{"AboveTheTable", SIEVE_PRIME_MAX},
                                                       {"NearTwoToThe32", (uint64_t{1} << 32) - 200},
                                                       {"NearTwoToThe40", (uint64_t{1} << 40) - 200},
                                                       {"TopOfTheRange", SIEVE_DEPTH_MAX - 1600}};

// Exponents on both sides of 52, 64, 104 and 128, then large ones up to the greatest a uint32_t
// holds.
const std::vector<uint32_t> FIRST_HIT_EXPONENTS = {2,   3,   51,  52,  53,   63,   64,   65,      103,        104,
                                                   105, 127, 128, 129, 130, 1000, 3000, 5000, 1048577, 4294967295U};

std::vector<uint64_t> first_hit_primes(const FirstHitRegion& region) {
  std::vector<uint64_t> primes;
  // Starting at from + 1 keeps the bound itself out, even where it is prime.
  primesieve::generate_n_primes(40, region.from + 1, &primes);
  while (!primes.empty() && primes.back() > SIEVE_DEPTH_MAX) primes.pop_back();
  return primes;
}

std::vector<uint64_t> first_hit_starts(const std::vector<uint64_t>& primes, uint64_t seed) {
  // The starts reach both ends of the 64-bit range and both neighbours of the smallest prime;
  // primes must not be empty.
  std::vector<uint64_t> starts = {0, 1, UINT64_MAX, primes[0] - 1, primes[0] + 1, primes[0] * 1000003};
  std::mt19937_64 random(seed);
  for (int i = 0; i < 4; ++i) starts.push_back(random());
  return starts;
}

// Builds k = k0 + 2j and reduces k*2^n + 1 through 2^n mod p, so even the largest n stays cheap.
// With p = 7, k0 = 1, j = 2, n = 2: k = 5 and 5*4 + 1 = 21, which 7 divides.
bool divides_candidate(uint64_t p, uint64_t k0, uint64_t j, uint32_t n) {
  mpz_t modulus, k, power, two, exponent;
  mpz_inits(modulus, k, power, two, exponent, nullptr);
  mpz_set_u64(modulus, p);
  mpz_set_u64(k, k0);
  mpz_set_u64(exponent, j);
  // The sum is formed in GMP because k0 + 2j can pass 2^64, as with k0 = UINT64_MAX.
  mpz_addmul_ui(k, exponent, 2);
  mpz_set_ui(two, 2);
  // j is already added into k, so its variable can now hold n.
  mpz_set_ui(exponent, n);
  mpz_powm(power, two, exponent, modulus);
  mpz_mul(power, power, k);
  mpz_add_ui(power, power, 1);
  const bool divides = mpz_divisible_p(power, modulus) != 0;
  mpz_clears(modulus, k, power, two, exponent, nullptr);
  return divides;
}

// Returns the first mismatch in words, or an empty string when every offset agrees. The same seed
// gives the same starts for each n, so a failure can be repeated.
std::string first_hit_difference(FirstHitKernel kernel, const FirstHitRegion& region, uint64_t seed) {
  const std::vector<uint64_t> primes = first_hit_primes(region);
  if (primes.size() < 30) return std::string("only ") + std::to_string(primes.size()) + " primes in " + region.name;
  std::vector<uint64_t> offsets(primes.size());
  for (const uint32_t n : FIRST_HIT_EXPONENTS) {
    const FirstHitPlan plan = make_first_hit_plan(n, kernel);
    for (const uint64_t k0 : first_hit_starts(primes, seed)) {
      first_hits(plan, k0, primes.data(), primes.size(), offsets.data());
      for (std::size_t i = 0; i < primes.size(); ++i) {
        // The hits are one class modulo p, so the one below p is the least.
        if (offsets[i] < primes[i] && divides_candidate(primes[i], k0, offsets[i], n)) continue;
        return "p = " + std::to_string(primes[i]) + ", k0 = " + std::to_string(k0) + ", n = " + std::to_string(n) +
               ": first hit " + std::to_string(offsets[i]) + " is not the least j with p | (k0 + 2j)*2^n + 1";
      }
    }
  }
  return "";
}

}  // namespace dorvik
