// An independent model of a whole run, built from direct arithmetic rather than the program's
// own steps: trial division by an Eratosthenes table for the sieve, a direct Fermat test, and a
// direct search over every pair and every m for the factors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "divisibility.hpp"

namespace dorvik_test {

// 2^n mod p by repeated doubling, and (k*2^n + 1) mod p from it: the plain arithmetic the sieve
// tests check offsets with.
uint64_t two_power_mod(uint32_t n, uint64_t p);
uint64_t candidate_mod(uint64_t k, uint32_t n, uint64_t p);
// "Fast" or "Reference", for test names.
const char* name_of(dorvik::Algorithms algorithms);

// The first count odd primes, by the sieve of Eratosthenes.
const std::vector<uint32_t>& odd_primes(std::size_t count = 196608);

struct ModelRun {
  std::vector<std::string> factor_lines;  // each ending in "\n", in the program's order
  uint64_t total = 0;
  uint64_t survivors = 0;
  uint64_t probable_primes = 0;
};

// Every odd k in [k_first, k_last] (k_last < k_first: none).
ModelRun model_search(uint64_t k_first, uint64_t k_last, uint32_t n);

// The factor lines alone, for prime N = k*2^n + 1: every pair of bases (the first pair (2,1), or
// (8,1) when 2^(2^n) != 1, then the rest in order of a and b) and every m < n with
// N | a^(2^m) + b^(2^m), checked by direct powering.
std::vector<std::string> direct_factor_lines(uint64_t k, uint32_t n);

// The lines a run prints, put together from their parts.
std::string version_line();
std::string sieve_line();
std::string search_line(uint32_t n, uint64_t k_first, uint64_t k_last);
std::string summary_lines(uint64_t total, uint64_t survivors, uint64_t probable_primes);
std::string usage_text();
// Header, every factor line behind the blanking text, and the summary of the model.
std::string expected_output(uint64_t k_first, uint64_t k_last, uint32_t n, const ModelRun& model);
// The lines of text, sorted: factors.txt of runs whose lines may come in any order.
std::vector<std::string> sorted_lines(const std::string& text);
// A run's summary: everything from the newline before "100.00% total candidates", or "".
std::string summary_of(const std::string& out);
// Standard output without its progress lines ("k=K, P%, R Mk/s" and a carriage return), which a
// run prints every 15 seconds: what two runs of one range print whatever their speed.
std::string without_progress_lines(const std::string& out);
std::string joined(const std::vector<std::string>& lines, const std::string& prefix = "");
// Whether line (with its newline) is what a run prints on standard error when its --sieve-depth
// is far too deep for its range; the two times in it are the machine's.
bool is_far_too_deep_line(const std::string& line, const std::string& depth);
// Standard error without that line, when it is the first: what else a run at an explicit depth
// printed there. A depth on a short range may cost far more than the tests it saves, or not,
// depending on the machine's timings.
std::string without_far_too_deep_line(const std::string& err, const std::string& depth);

}  // namespace dorvik_test
