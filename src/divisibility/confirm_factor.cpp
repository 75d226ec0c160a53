// Finding m for a pair that passed the screen, the final probable-prime test and the report.
#include "divisibility.hpp"
#include "search_request.hpp"

namespace dorvik {

namespace {

thread_local uint64_t last_line_k = 0;

void report_factor(uint64_t k, uint32_t n, uint32_t a, uint32_t b, uint32_t m) {
  // One thread at a time: the line goes whole to the file and whole to the console.
  const std::lock_guard<std::mutex> lock(console_mutex());
  const FactorLine line = format_factor_line(k, n, a, b, m);
  last_line_k = k;
  // Flushed after each line, so a log read through a pipe keeps pace with factors.txt.
  deliver_results_line(line.text, line.length);
}

}  // namespace

uint64_t last_results_line_k() { return last_line_k; }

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
    poll_search_request();
    mpz_add(sum, p, q);
    if (mpz_cmp(sum, modulus) >= 0) mpz_sub(sum, sum, modulus);
    if (mpz_sgn(sum.get()) != 0) continue;
    BigInt candidate;
    mpz_set_candidate(candidate, k, n);
    if (mpz_probab_prime_p(candidate, CONFIRM_REPS) > 0) report_factor(k, n, a, b, m);
  }
}

FactorLine format_factor_line(uint64_t k, uint32_t n, uint32_t a, uint32_t b, uint32_t m) {
  FactorLine line{};
  int head = 0;
  if (k == 1) {
    head = std::snprintf(line.text, sizeof line.text, "2^%u+1", n);
  } else {
    head = std::snprintf(line.text, sizeof line.text, "%llu*2^%u+1", static_cast<unsigned long long>(k), n);
  }
  char* tail = line.text + head;
  const std::size_t room = sizeof line.text - static_cast<std::size_t>(head);
  const int tail_length = b == 1 ? std::snprintf(tail, room, " | %u^2^%u+1\n", a, m)
                                 : std::snprintf(tail, room, " | %u^2^%u+%u^2^%u\n", a, m, b, m);
  line.length = static_cast<std::size_t>(head + tail_length);
  return line;
}

}  // namespace dorvik
