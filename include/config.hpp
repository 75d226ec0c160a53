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
// The largest of them, the 196608th odd prime: the sieve of Eratosthenes that builds the table
// runs over the odd numbers up to it, and the large primes' next hits lie at most
// 2*SIEVE_PRIME_MAX bits ahead, which sizes the bucket ring.
constexpr uint32_t SIEVE_PRIME_MAX = 2699461;
// Primes up to this one are struck by precomputed patterns of their combined periods instead of
// one by one: 3..59 make about 314000 of the 644000 strikes a block takes.
constexpr uint32_t PATTERN_PRIME_MAX = 59;
// Most bits in one pattern's period. Primes join a pattern in increasing order while the product
// stays within it: 3*5*7*11*13*17 = 255255, 19*23*29*31 = 392863, 37*41*43, 47*53*59. Each pattern
// costs one pass over the block and its period plus a block of bits (at most 81 KiB).
constexpr uint32_t PATTERN_PERIOD_MAX = 400000;
// Strike-loop primes below this one strike four hits a step; the larger ones hit a block too few
// times for the unrolled step to pay for its second loop exit (measured: 5% of the loop's time).
constexpr uint32_t UNROLLED_STRIKE_PRIME_MAX = SIEVE_BITS / 16;
// Primes above SIEVE_BITS hit a block at most once and wait in buckets for the block of their
// next hit; smaller ones are struck by a loop over each prime in every block.
constexpr uint32_t BUCKET_PRIME_MIN = SIEVE_BITS + 1;
// Buckets, one per future block, indexed by block number modulo this power of two. It must exceed
// the farthest next hit in blocks, (2*SIEVE_PRIME_MAX - 1)/SIEVE_BITS = 20.
constexpr uint32_t BUCKET_RING_BLOCKS = 32;
// Entries per bucket chunk (8 bytes each); a bucket is a list of chunks taken from a fixed pool.
constexpr uint32_t BUCKET_CHUNK_ENTRIES = 1024;
// Seconds between progress lines.
constexpr unsigned PROGRESS_INTERVAL_SECONDS = 15;
// Repetitions of the final probable-prime test of a reported factor.
constexpr int CONFIRM_REPS = 25;
// Printed in the version line.
constexpr const char* PROGRAM_VERSION = "1.0.8";
// Appended to, one results line per factor, in the current directory.
constexpr const char* RESULTS_FILE_NAME = "factors.txt";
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
