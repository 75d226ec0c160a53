// The independent model of a run.
#include "search_model.hpp"

#include <gmp.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <sstream>

namespace dorvik_test {

// Predicts what a run should print, using plain 64-bit and GMP arithmetic. model_search walks the
// odd k, strikes those whose N has a small prime divisor, gives the survivors a base-2 Fermat test
// and passes those GMP also takes for prime to direct_factor_lines. Counts and lines gather in a
// ModelRun, which expected_output joins with the header and summary text. The last functions take
// apart printed text for comparison.
uint64_t two_power_mod(uint32_t n, uint64_t p) {
  uint64_t power = 1;
  for (uint32_t i = 0; i < n; ++i) power = power * 2 % p;
  return power;
}

// For k = 5, n = 7, p = 641: 5 * 128 + 1 = 641, so the result is 0 and p divides the candidate.
uint64_t candidate_mod(uint64_t k, uint32_t n, uint64_t p) { return (k % p * two_power_mod(n, p) + 1) % p; }

const char* name_of(dorvik::Algorithms algorithms) {
  return algorithms == dorvik::Algorithms::fast ? "Fast" : "Reference";
}

namespace {

// The bases of a^(2^m) + b^(2^m) with coprime a > b, without the squares of other pairs:
// (4,1), (9,1) and (9,4) are (2,1), (3,1) and (3,2) one exponent up.
bool is_base_pair(uint32_t a, uint32_t b) {
  if (std::gcd(a, b) != 1) return false;
  return !((a == 4 && b == 1) || (a == 9 && b == 1) || (a == 9 && b == 4));
}

// Frees its number at scope end. Pass z on and don't copy the struct: a copy would share the
// limbs, and both destructors would clear them.
struct Mpz {
  mpz_t z;
  Mpz() { mpz_init(z); }
  ~Mpz() { mpz_clear(z); }
};

void set_modulus(mpz_t z, uint64_t k, uint32_t n) {
  // Imports k as one native-order word, since unsigned long, which mpz_set_ui takes, can be
  // narrower than 64 bits.
  mpz_import(z, 1, 1, sizeof k, 0, 0, &k);
  mpz_mul_2exp(z, z, n);
  mpz_add_ui(z, z, 1);
}

// Whether N | a^(2^m) + b^(2^m), by powering with the exponent 2^m itself.
bool divides(const mpz_t modulus, uint32_t a, uint32_t b, uint32_t m) {
  Mpz exponent, x, y;
  mpz_ui_pow_ui(exponent.z, 2, m);
  mpz_set_ui(x.z, a);
  mpz_powm(x.z, x.z, exponent.z, modulus);
  mpz_set_ui(y.z, b);
  mpz_powm(y.z, y.z, exponent.z, modulus);
  // Both residues are below N, so the sum can be N itself: for N = 13 and 3^2 + 2^2 it is 9 + 4 =
  // 13. Hence a divisibility test, not a comparison with 0.
  mpz_add(x.z, x.z, y.z);
  return mpz_divisible_p(x.z, modulus) != 0;
}

// A k or b of 1 is left out of the text: (5, 7, 2, 1, 5) gives "5*2^7+1 | 2^2^5+1".
std::string factor_line(uint64_t k, uint32_t n, uint32_t a, uint32_t b, uint32_t m) {
  char text[160];
  const std::string head = k == 1 ? "2^" + std::to_string(n) + "+1"
                                  : std::to_string(k) + "*2^" + std::to_string(n) + "+1";
  if (b == 1) {
    std::snprintf(text, sizeof text, " | %u^2^%u+1\n", a, m);
  } else {
    std::snprintf(text, sizeof text, " | %u^2^%u+%u^2^%u\n", a, m, b, m);
  }
  return head + text;
}

}  // namespace

// The table is kept between calls, so a smaller count can get more primes than it asked for, and a
// larger one refills the vector that earlier references point to.
const std::vector<uint32_t>& odd_primes(std::size_t count) {
  static std::vector<uint32_t> primes;
  if (primes.size() >= count) return primes;
  primes.clear();
  // Each pass sieves afresh up to a doubled limit; the default count needs 2^22, as its last
  // prime, 2699461, lies above 2^21.
  for (uint32_t limit = 1U << 16;; limit *= 2) {
    std::vector<bool> composite(limit, false);
    for (uint32_t i = 2; static_cast<uint64_t>(i) * i < limit; ++i) {
      if (!composite[i]) {
        for (uint32_t j = i * i; j < limit; j += i) composite[j] = true;
      }
    }
    for (uint32_t i = 3; i < limit && primes.size() < count; i += 2) {
      if (!composite[i]) primes.push_back(i);
    }
    if (primes.size() >= count) return primes;
    primes.clear();
  }
}

std::vector<std::string> direct_factor_lines(uint64_t k, uint32_t n) {
  Mpz modulus, two_power;
  set_modulus(modulus.z, k, n);
  std::vector<std::string> lines;
  // 2^(2^n) = 1 mod N makes (8,1) the same divisibility as (2,1), with the same m.
  Mpz exponent;
  mpz_ui_pow_ui(exponent.z, 2, n);
  mpz_set_ui(two_power.z, 2);
  mpz_powm(two_power.z, two_power.z, exponent.z, modulus.z);
  // If 2^(2^n) is not 1, no m < n can give 2^(2^m) = -1, but 8 may still do so: for N = 13, n = 2,
  // 2^4 = 3 mod 13, while 8^2 + 1 = 65 = 5 * 13.
  const uint32_t first_a = mpz_cmp_ui(two_power.z, 1) == 0 ? 2 : 8;
  const auto add_pair = [&](uint32_t a, uint32_t b) {
    for (uint32_t m = 1; m < n; ++m) {
      if (divides(modulus.z, a, b, m)) lines.push_back(factor_line(k, n, a, b, m));
    }
  };
  add_pair(first_a, 1);
  for (uint32_t a = 3; a <= 12; ++a) {
    for (uint32_t b = 1; b < a; ++b) {
      // (8,1) is left out here because the first pair has already covered it.
      if (is_base_pair(a, b) && !(a == 8 && b == 1)) add_pair(a, b);
    }
  }
  return lines;
}

ModelRun model_search(uint64_t k_first, uint64_t k_last, uint32_t n) {
  ModelRun run;
  if (k_last < k_first) return run;
  const std::vector<uint32_t>& primes = odd_primes();
  // Squaring and multiplying takes at most 32 rounds per prime, where the function of the same
  // name takes n steps.
  std::vector<uint64_t> two_power_mod(primes.size());  // 2^n mod p
  for (std::size_t i = 0; i < primes.size(); ++i) {
    uint64_t r = 1, base = 2 % primes[i];
    for (uint32_t e = n; e != 0; e >>= 1) {
      if (e & 1U) r = r * base % primes[i];
      base = base * base % primes[i];
    }
    two_power_mod[i] = r;
  }
  // A prime at least the least N skips its first hit in the range, the one within 2p of k_first.
  const bool self_hit = n <= 31 && (k_first >> (64 - n)) == 0;
  // self_hit ensures that this shift loses no bits.
  const uint64_t least_modulus_minus_one = self_hit ? k_first << n : 0;
  Mpz modulus, fermat, exponent, two;
  mpz_set_ui(two.z, 2);
  for (uint64_t k = k_first;; k += 2) {
    ++run.total;
    bool struck = false;
    for (std::size_t i = 0; i < primes.size() && !struck; ++i) {
      const uint64_t p = primes[i];
      if ((k % p * two_power_mod[i] + 1) % p != 0) continue;
      // With k_first = 3, n = 2, p = 13, k = 3 (N = 13) is spared, but k = 29 (N = 117) is struck,
      // as (29 - 3) / 2 = 13 is not below p. Other primes may still strike a spared k.
      const bool first_hit_skipped = self_hit && p > least_modulus_minus_one && (k - k_first) / 2 < p;
      struck = !first_hit_skipped;
    }
    if (!struck) {
      ++run.survivors;
      set_modulus(modulus.z, k, n);
      mpz_sub_ui(exponent.z, modulus.z, 1);
      mpz_powm(fermat.z, two.z, exponent.z, modulus.z);
      if (mpz_cmp_ui(fermat.z, 1) == 0) {
        // Counted before GMP's own test, so a base-2 pseudoprime adds to this count but yields no
        // factor lines.
        ++run.probable_primes;
        if (mpz_probab_prime_p(modulus.z, 25) > 0) {
          for (std::string& line : direct_factor_lines(k, n)) run.factor_lines.push_back(std::move(line));
        }
      }
    }
    // Leaving on equality, before the step, keeps k from wrapping near 2^64; it needs k_first and
    // k_last both odd.
    if (k == k_last) break;
  }
  return run;
}

std::string version_line() { return std::string("Version " DORVIK_VERSION ", using GMP ") + gmp_version + ".\n"; }

// 2699461 is the 196609th prime, so the 196608th odd one (pi(2699461) = 196609).
std::string sieve_line() {
  return "Sieve length 262144 bits (32 Kb), sieving with 196608 primes 3-2699461.\n";
}

std::string search_line(uint32_t n, uint64_t k_first, uint64_t k_last) {
  return "Searching k*2^" + std::to_string(n) + "+1, " + std::to_string(k_first) +
         " <= k <= " + std::to_string(k_last) + ".\n";
}

// Needs probable_primes <= survivors <= total, or the unsigned differences wrap. Counts 8, 3, 1
// give shares of 62.50, 25.00 and 12.50; a total of 0 prints 0.00 rather than dividing by zero.
std::string summary_lines(uint64_t total, uint64_t survivors, uint64_t probable_primes) {
  const auto share = [total](uint64_t count) {
    char text[32];
    std::snprintf(text, sizeof text, "%6.2f", total == 0 ? 0.0 : 100.0 * static_cast<double>(count) / static_cast<double>(total));
    return std::string(text);
  };
  return "\n100.00% total candidates (" + std::to_string(total) + ").\n" +
         share(total - survivors) + "% removed by sieve (" + std::to_string(total - survivors) + ").\n" +
         share(survivors - probable_primes) + "% removed by PRP test (" +
         std::to_string(survivors - probable_primes) + ").\n" + share(probable_primes) + "% tested (" +
         std::to_string(probable_primes) + ").\n";
}

std::string usage_text() {
  return "Usage: dorvik k0 k1 n\n"
         "Searches for k*2^n+1, k0<=k<=k1, dividing a^2^m+b^2^m, 1<=b<a<=12, m<n.\n"
         "Any found factors will be appended to `factors.txt'.\n";
}

// Adds no separators: the lines must bring their own newlines.
std::string joined(const std::vector<std::string>& lines, const std::string& prefix) {
  std::string text;
  for (const std::string& line : lines) text += prefix + line;
  return text;
}

std::string expected_output(uint64_t k_first, uint64_t k_last, uint32_t n, const ModelRun& model) {
  return version_line() + sieve_line() + search_line(n, k_first, k_last) +
         joined(model.factor_lines, std::string(40, ' ') + "\r") +
         summary_lines(model.total, model.survivors, model.probable_primes);
}

std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops the newline, so a last line without one compares equal to one that has it.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The summary: everything from the newline before "100.00% total candidates".
std::string summary_of(const std::string& out) {
  const std::size_t at = out.find("\n100.00% total candidates");
  return at == std::string::npos ? "" : out.substr(at);
}

}  // namespace dorvik_test
