// Tuning and format constants of the search, each with what bounds it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dorvik {

// Bits per sieve block; bit j stands for k_b + 2j, so a block spans 2^19 values of k.
// Offsets are 32-bit, so SIEVE_BITS + the largest sieving prime must stay below 2^32.
constexpr uint32_t SIEVE_BITS = 262144;
constexpr uint32_t SIEVE_WORDS = SIEVE_BITS / 32;
// Values of k covered by one block.
constexpr uint64_t SIEVE_SPAN = 2 * static_cast<uint64_t>(SIEVE_BITS);
// Odd primes in the sieving table; the largest lies below 2^22, which bounds the self-hit rule to n < 22.
constexpr uint32_t SIEVE_PRIME_COUNT = 196608;
// Seconds between progress lines.
constexpr unsigned PROGRESS_INTERVAL_SECONDS = 15;
// Repetitions of the final probable-prime test of a reported factor.
constexpr int CONFIRM_REPS = 25;
// Printed in the version line.
constexpr const char* PROGRAM_VERSION = "1.0.8";
// Appended to, one results line per factor, in the current directory.
constexpr const char* RESULTS_FILE_NAME = "factors.txt";
// Exit statuses: the help, the version, or a run whose every results line was saved; a usage
// error; a run that could not append some results line to factors.txt. A run refused or ended
// for want of memory gives 1, and a signal 128 + its number as the shell reports it.
constexpr int EXIT_OK = 0;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_RESULTS_NOT_SAVED = 3;
// Written before a results line on the console: overwrites the 40 leftmost columns of a progress line.
constexpr const char* BLANKING_TEXT = "                                        \r";
// Largest limb count given to the fixed-width Montgomery code; above it the special-form code on
// GMP's mpn layer takes over (it needs n >= 64, which holds beyond 2 limbs).
constexpr std::size_t FIXED_LIMBS_MAX = 16;
// Most survivors one batch of the fast candidate test takes; a batch fits the bits of a uint32_t.
constexpr unsigned MAX_CANDIDATE_BATCH = 4;
// Largest base of a^(2^m) + b^(2^m).
constexpr uint32_t MAX_BASE = 12;

}  // namespace dorvik
