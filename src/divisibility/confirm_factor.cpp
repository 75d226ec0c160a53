// Finding m for a pair that passed the screen, the final probable-prime test and the report.
#include "divisibility.hpp"

namespace dorvik {

namespace {

void report_factor(uint64_t k, uint32_t n, uint32_t a, uint32_t b, uint32_t m) {
  const std::lock_guard<std::mutex> lock(console_mutex());
  std::printf("%s", BLANKING_TEXT);
  write_factor_line(stdout, k, n, a, b, m);
  // Opened and closed per report, so each line is whole in the file before the search goes on.
  if (FILE* results = std::fopen(RESULTS_FILE_NAME, "a")) {
    write_factor_line(results, k, n, a, b, m);
    std::fclose(results);
  }
}

}  // namespace

std::mutex& console_mutex() {
  static std::mutex mutex;
  return mutex;
}

void confirm_factor(uint64_t k, uint32_t n, uint32_t a, uint32_t b) {
  BigInt p(a);
  BigInt q(b);
  BigInt modulus;
  mpz_set_candidate(modulus, k, n);
  BigInt sum;
  // After step m, p = a^(2^m) and q = b^(2^m) mod N. The loop runs to n - 1 even after a match:
  // for prime N a later m cannot match again, since then p = q and the sum is 2q, not 0.
  for (uint32_t m = 1; m < n; ++m) {
    mpz_powm_ui(p, p, 2, modulus);
    mpz_powm_ui(q, q, 2, modulus);
    mpz_add(sum, p, q);
    if (mpz_cmp(sum, modulus) >= 0) mpz_sub(sum, sum, modulus);
    if (mpz_sgn(sum.get()) != 0) continue;
    BigInt candidate;
    mpz_set_candidate(candidate, k, n);
    if (mpz_probab_prime_p(candidate, CONFIRM_REPS) > 0) report_factor(k, n, a, b, m);
  }
}

void write_factor_line(FILE* stream, uint64_t k, uint32_t n, uint32_t a, uint32_t b, uint32_t m) {
  if (k == 1) {
    std::fprintf(stream, "2^%u+1", n);
  } else {
    std::fprintf(stream, "%llu*2^%u+1", static_cast<unsigned long long>(k), n);
  }
  if (b == 1) {
    std::fprintf(stream, " | %u^2^%u+1\n", a, m);
  } else {
    std::fprintf(stream, " | %u^2^%u+%u^2^%u\n", a, m, b, m);
  }
}

}  // namespace dorvik
