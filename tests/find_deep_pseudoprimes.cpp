// Finds base-2 pseudoprimes N = K*2^n + 1 whose smallest prime factor lies above the table, for the
// fixtures of test_sieve_depth_runs.cpp, and prints them as the table's rows.
//
// A prime p dividing 2^(2^m) + 1 has ord_p(2) = 2^(m+1), so a product of such primes p_i, each
// p_i - 1 divisible by every other's order, satisfies 2^(N-1) = 1 (mod p_i) for each and is a
// base-2 pseudoprime; so is every composite Fermat number. The primes come from the program
// itself: dorvik's own search over k*2^n + 1 < 2^bits, n = 7..bits-1, reports every prime dividing
// some 2^(2^m) + 1 as a line "k*2^n+1 | 2^2^m+1". Each candidate is then checked independently with
// GMP: 2^(N-1) = 1 (mod N), mpz_probab_prime_p(N) = 0, each factor prime, and no prime up to the
// smallest factor (SIEVE_PRIME_MAX at least) dividing N.
//
// Usage: find-deep-pseudoprimes [bits], bits 34 by default (about a minute on all cores).
#include <gmp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "config.hpp"
#include "divisibility.hpp"
#include "process_runner.hpp"
#include "run.hpp"
#include "search_model.hpp"

namespace {

struct FermatFactor {
  uint64_t p;
  uint32_t m;  // p | 2^(2^m) + 1
  uint32_t v;  // 2^v exactly divides p - 1
};

// The primes below 2^bits above the table that dorvik reports as dividing some 2^(2^m) + 1.
std::vector<FermatFactor> fermat_factors(unsigned bits) {
  std::vector<FermatFactor> factors;
  for (unsigned n = 7; n < bits; ++n) {
    dorvik_test::TempDir dir;
    const std::string k1 = std::to_string((uint64_t{1} << (bits - n)) - 1);
    const std::string exponent = std::to_string(n);
    const char* argv[] = {"dorvik", "--threads", "0", "--sieve-depth", "0", "1", k1.c_str(), exponent.c_str()};
    dorvik_test::capture_stdout(dir.path(), [&] {
      dorvik::run_program(8, argv, dorvik::Algorithms::fast);
    });
    std::ifstream lines(dir.file("factors.txt"));
    for (std::string line; std::getline(lines, line);) {
      unsigned long long k = 0;
      unsigned line_n = 0, m = 0;
      if (std::sscanf(line.c_str(), "%llu*2^%u+1 | 2^2^%u+1", &k, &line_n, &m) != 3) continue;
      const uint64_t p = (static_cast<uint64_t>(k) << line_n) + 1;
      if (p > dorvik::SIEVE_PRIME_MAX) factors.push_back({p, m, line_n});
    }
    std::fprintf(stderr, "n = %u: %zu factors so far\n", n, factors.size());
  }
  return factors;
}

struct Mpz {
  mpz_t z;
  Mpz() { mpz_init(z); }
  ~Mpz() { mpz_clear(z); }
};

// The independent checks: N a base-2 probable prime and composite, its factors prime and dividing
// it, and no prime below the smallest of them dividing it. complete: N is the product of the
// factors, so the smallest is its smallest prime factor, and trial division up to the table's
// primes is the check; otherwise trial division goes up to the smallest factor itself.
bool checked_pseudoprime(const mpz_t n, const std::vector<uint64_t>& factors, bool complete) {
  Mpz exponent, residue, two, product, p;
  mpz_set_ui(two.z, 2);
  mpz_sub_ui(exponent.z, n, 1);
  mpz_powm(residue.z, two.z, exponent.z, n);
  if (mpz_cmp_ui(residue.z, 1) != 0 || mpz_probab_prime_p(n, 25) != 0) return false;
  mpz_set_ui(product.z, 1);
  for (const uint64_t factor : factors) {
    mpz_set_ui(p.z, factor);
    if (mpz_probab_prime_p(p.z, 25) == 0 || !mpz_divisible_p(n, p.z)) return false;
    mpz_mul(product.z, product.z, p.z);
  }
  if (complete && mpz_cmp(product.z, n) != 0) return false;
  const uint64_t smallest = *std::min_element(factors.begin(), factors.end());
  // 4000000 odd primes reach 67867979.
  const std::vector<uint32_t>& primes = dorvik_test::odd_primes(4000000);
  if (!complete && smallest > primes.back()) return false;
  for (const uint32_t q : primes) {
    if (q >= smallest) break;
    if (mpz_divisible_ui_p(n, q)) return false;
  }
  return true;
}

void print_row(const mpz_t n, const std::vector<uint64_t>& factors, const std::string& how) {
  Mpz k;
  mpz_sub_ui(k.z, n, 1);
  const auto e = static_cast<unsigned>(mpz_scan1(k.z, 0));
  mpz_tdiv_q_2exp(k.z, k.z, e);
  if (mpz_sizeinbase(k.z, 2) > 64) return;
  const uint64_t smallest = *std::min_element(factors.begin(), factors.end());
  gmp_printf("    {%Zdull, %u, %lluull},  // %s\n", k.z, e, static_cast<unsigned long long>(smallest), how.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned bits = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 34;
  const std::vector<FermatFactor> factors = fermat_factors(bits);
  std::printf("// {K, n, smallest prime factor}: N = K*2^n + 1\n");
  // Two factors, each p - 1 divisible by the other's order 2^(m+1).
  for (std::size_t i = 0; i < factors.size(); ++i) {
    for (std::size_t j = i + 1; j < factors.size(); ++j) {
      const FermatFactor& a = factors[i];
      const FermatFactor& b = factors[j];
      if (b.m + 1 > a.v || a.m + 1 > b.v) continue;
      Mpz n;
      mpz_set_ui(n.z, a.p);
      mpz_mul_ui(n.z, n.z, b.p);
      const std::vector<uint64_t> pair = {a.p, b.p};
      if (checked_pseudoprime(n.z, pair, true)) {
        print_row(n.z, pair,
                  std::to_string(a.p) + " (F" + std::to_string(a.m) + ") * " + std::to_string(b.p) + " (F" +
                      std::to_string(b.m) + ")");
      }
    }
  }
  // Fermat numbers F_m whose smallest factor lies above the table: the smallest below 2^bits.
  for (uint32_t m = 5; m <= 12; ++m) {
    std::vector<uint64_t> own;
    for (const FermatFactor& f : factors) {
      if (f.m == m) own.push_back(f.p);
    }
    if (own.empty()) continue;
    Mpz n;
    mpz_ui_pow_ui(n.z, 2, uint64_t{1} << m);
    mpz_add_ui(n.z, n.z, 1);
    const std::vector<uint64_t> smallest = {*std::min_element(own.begin(), own.end())};
    if (checked_pseudoprime(n.z, smallest, false)) print_row(n.z, smallest, "F" + std::to_string(m));
  }
  return 0;
}
