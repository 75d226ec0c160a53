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
// 2*SIEVE_PRIME_MAX bits ahead, which sizes the bucket ring. The deep sieve starts above it, and a
// depth at or below it is the table alone.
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
// The deepest sieve: the first-hit lanes keep residues below 2p on 52-bit digits, which needs
// 4p <= 2^52.
constexpr uint64_t SIEVE_DEPTH_MAX = uint64_t{1} << 50;
// Most blocks in one window of the deep sieve. A window's bitmaps take 32 KiB a block (8 MiB at
// most), DEEP_WINDOW_SLOTS of them live at once, and every deep prime is generated once per
// window, so a longer window spreads that cost over more blocks.
constexpr uint64_t DEEP_WINDOW_BLOCKS = 256;
constexpr unsigned DEEP_WINDOW_SLOTS = 2;
// Consecutive blocks one thread sieves with the table for a window: a thread's offsets are moved
// to a block by one division per table prime, which these blocks share.
constexpr uint64_t DEEP_TABLE_TASK_BLOCKS = 16;
// Widest piece of the deep primes a thread takes at once (about 50 ms of primes near 2^36); the
// pieces of a window are narrowed so that every thread gets several.
constexpr uint64_t DEEP_PIECE_WIDTH_MAX = uint64_t{1} << 28;
constexpr uint64_t DEEP_PIECE_WIDTH_MIN = uint64_t{1} << 20;
// Milliseconds a thread waits for a window before it answers the search's requests again.
constexpr unsigned DEEP_WAIT_MS = 2;
// The most a picked depth may cost (its deep primes, hits, Fermat checks and windows' table
// blocks, as modelled) against the modelled tests of the table's survivors. At the best depth of
// the runs measured (n = 1000 to 5000) the deep sieve costs 5% of the tests or less; a depth past
// this share would trust a test cost that a disturbed start-up timing may have inflated.
constexpr double DEEP_COST_SHARE_MAX = 0.25;
// The least one deep prime costs, generated and given its first hit: primesieve's generation alone
// takes 4 ns a prime near 2^32 and 6.7 ns near 2^40 (bench_deep_sieve). A run whose pick would be
// the table alone even at this cost times no deep prime.
constexpr double DEEP_PRIME_NS_FLOOR = 1;
// A depth asked for on the command line is reported as far too deep for its range when, with
// every deep cost at its floor and every test at its ceiling, it costs over this many times the
// tests it can save. In truth it costs more still: a deep prime 2 to 7 times the floor, and the
// ceiling is about 2 to 70 times a test.
constexpr double FAR_TOO_DEEP_FACTOR = 10;
// What timing a run's deep costs takes (35 to 60 ms measured on Zen 5, from n = 200 to 1000), and
// the most of the run's tests it may take: runs whose tests take less than four seconds keep the
// table alone untimed.
constexpr double DEEP_TIMING_NS = 40e6;
constexpr double DEEP_TIMING_SHARE_MAX = 0.01;
// Steps of a test besides the n + 1 + 2 bits(k) squarings and products of 2^(N-1) mod N: building
// N, the operands' conversions to and from the form. The ceiling on a test counts them.
constexpr unsigned TEST_STEPS_EXTRA = 16;
// The ceiling on a test is this many times its steps on GMP's mpz layer (a product, then a
// reduction). Measured, a test of the run's own form takes from 1/36 of them (n = 1000) and 1/3
// (n = 5000) to 0.88 (n = 12000 and 20000) and 1.14 (n = 40000, where the mpn form is slower
// than mpz's product and division): twice keeps the ceiling above the test.
constexpr double TEST_CEILING_SLACK = 2;

// Seconds between progress lines.
constexpr unsigned PROGRESS_INTERVAL_SECONDS = 15;
// Repetitions of the final probable-prime test of a reported factor.
constexpr int CONFIRM_REPS = 25;
// Printed in the version line: CMake's project version, the one place it is set.
constexpr const char* PROGRAM_VERSION = DORVIK_VERSION;
// Appended to, one results line per factor, in the current directory.
constexpr const char* RESULTS_FILE_NAME = "factors.txt";
// Exit statuses: the help, the version, or a run whose every results line was saved; a run
// refused or ended for want of memory or threads; a usage error or a run refused before its
// search; a run that could not append some results line to factors.txt; a run whose every
// results line was saved but whose standard output could not all be written. A signal gives
// 128 + its number as the shell reports it, unless some results line was not saved (3).
constexpr int EXIT_OK = 0;
constexpr int EXIT_NO_RESOURCES = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_RESULTS_NOT_SAVED = 3;
constexpr int EXIT_CONSOLE_NOT_WRITTEN = 4;
// Written before a results line on the console: overwrites the 40 leftmost columns of a progress line.
constexpr const char* BLANKING_TEXT = "                                        \r";
// Largest base of a^(2^m) + b^(2^m).
constexpr uint32_t MAX_BASE = 12;

// The environment variable that hides CPU features from the dispatch, read once: "avx512", "avx2"
// or both, comma-separated, so that this machine runs the forms of a CPU without them.
constexpr const char* CPU_MASK_VARIABLE = "DORVIK_CPU_MASK";

// ---- The arithmetic forms: the sizes the dispatch table reads, each with what bounds it. ----

// Most survivors one batch of a Montgomery form takes; a batch's results fit the bits of a uint32_t.
constexpr unsigned MAX_CANDIDATE_BATCH = 32;

// dorvik --self-test: survivors compared in each window of a form's row (the test suite compares
// hundreds to thousands), and the largest n of the rows it runs: the two rows at n = 106222 take
// a minute each on one core, and their forms' code is the same as at n = 5200 but for the digit
// count read at run time, so the suite alone checks them. The whole self-test then stays within
// about 30 s on one core.
constexpr uint64_t SELF_TEST_WINDOW_SURVIVORS = 32;
constexpr uint32_t SELF_TEST_N_MAX = 6000;
// Survivors per batch of the fixed-width forms. One word needs four chains in flight to keep the
// multiplier busy, and so do the written-out two-limb products; from three limbs on a product has
// enough independent work that two suffice, and more only spill registers.
constexpr unsigned ONE_WORD_BATCH = 4;
constexpr unsigned TWO_LIMBS_BATCH = 4;
constexpr unsigned LIMBS_BATCH = 2;
// A probable prime's screen squares its odd prime bases' chains in step: four on up to two limbs,
// two beyond (four would spill their words to memory). Each must divide the four odd prime bases.
constexpr unsigned NARROW_SCREEN_CHAINS = 4;
constexpr unsigned WIDE_SCREEN_CHAINS = 2;

// Largest limb count of the fixed-width Montgomery forms; above it the special form on GMP's mpn
// layer takes over (it needs n >= 64, which holds beyond 2 limbs).
constexpr std::size_t FIXED_LIMBS_MAX = 16;
// From this n on, N = k*2^n + 1 has a low word of 1: -N^(-1) = -1 mod 2^64 (the special form).
constexpr uint32_t SPECIAL_FORM_N_MIN = 64;

// Four lanes: digits of 28 bits, so a digit product is below 2^56 and a column of up to 60 of them
// (doubled cross products included) sums in one 64-bit lane; n >= 28 makes N = 1 mod 2^28.
constexpr int LANE_DIGIT_BITS = 28;
// Most digits of the lane products written out whole, by blocks of columns. Beyond them the
// products in loops, by rows held in registers. Written out, a square is still 1.2x faster at 40
// digits (0.75x at 56) and a product at 38 (0.8x from 44) on Zen 5, but the products up to 40
// digits took the compiler three minutes, where those up to 31 take under one.
constexpr int LANE_DIGITS_MAX = 31;
// Four lanes in loops (the products' code stays small) up to this many digits, N below
// 2^(28*112 - 2): every N of 48 limbs. Columns sum at most 112 products of digits up to
// 2^28 + 2^8 (below 2^56 (1 + 2^-19)^2) and three of the reduction, below 2^63.
constexpr int LANE_RUN_SIZED_DIGITS_MAX = 112;
// Fewest digits given to four lanes: two limbs with n < 64 (three digits); two limbs from n = 64
// on keep their written-out products, which four lanes do not beat.
constexpr int LANE_DIGITS_MIN = 3;
// Most digits of K = k*2^(n mod 28): k*2^(n mod 28) below 2^84. Each adds one product per column
// of the reduction, which the columns' headroom holds many times over.
constexpr int LANE_K_DIGITS_MAX = 3;
// Registers per value: on few digits a product is one dependent chain, and V registers side by
// side (4V survivors a batch) keep the vector units busy. Three up to this many digits, two up to
// the next, one beyond.
constexpr int LANE_THREE_VECTORS_DIGITS_MAX = 4;
constexpr int LANE_TWO_VECTORS_DIGITS_MAX = 9;
// Above this many digits each row of a block of columns of a lane product ends at a compiler
// barrier (see column_block), below it not (1.09x faster at 4 digits on three registers).
constexpr int LANE_ROW_BARRIER_DIGITS = 9;
// Above this many digits each column of a lane product ends at a compiler barrier, which keeps its
// operand loads beside its products (1.2x faster at 26 digits, 1.3x at 33, no change at 19).
constexpr int LANE_COLUMN_BARRIER_DIGITS = 24;

// Eight lanes per zmm register (AVX-512 IFMA): digits of 52 bits, the width vpmadd52luq/huq
// multiply. Each adds one half of a 104-bit product (below 2^52) to a 64-bit lane, so a column
// holds 2^12 of them before it can overflow; it takes at most 2D + 7 (2D products, six of the
// reduction and a carry). From n = IFMA_DIGIT_BITS on, N = 1 mod 2^52 (the special form).
constexpr int IFMA_DIGIT_BITS = 52;
// Most digits an eight-lane value holds: 60 digits hold N below R/4 up to 3118 bits, every N of
// 48 limbs.
constexpr int IFMA_DIGITS_MAX = 60;
// Most digits of K = k*2^(n mod 52) (below 2^115), and of N below n = 52 (below 2^116).
constexpr int IFMA_K_DIGITS_MAX = 3;
// Above this many digits each group of columns ends at a compiler barrier, which keeps its
// operand loads beside its products (1.9x faster at 58 digits).
constexpr int IFMA_BARRIER_DIGITS = 12;
// Above this many digits the rows of a column group that reach all its columns stay a loop, so
// that a product's code fits the instruction cache (1.2x faster at 58 digits, slower at 20).
constexpr int IFMA_ROLLED_DIGITS = 24;
// Up to this many digits a chain of products keeps its value in registers between products
// (1.3x faster on up to 6 digits; on 58 digits 1.35x slower than reading it from memory).
constexpr int IFMA_REGISTER_CHAIN_DIGITS = 12;
// From this many digits the eight lanes' products on one register (not their squares) read the
// digit count at run time: one instance per E serves every count, where the products compiled
// per count were a quarter of the program's machine code (1.6 of 2.3 MB from 33 digits on). A
// candidate test makes about one product every two squarings of its windowed powering of k and
// a few more in its set-up and screens: whole runs on this project's EPYC lost 6% to 7% with
// run-sized products at 13 to 20 digits, about 2% at 25 to 30, none measurable from 33, where they start. The
// run-sized product takes the reduction digits from earlier groups of columns, which needs
// W = D - E >= 8.
constexpr int IFMA_RUN_SIZED_PRODUCT_DIGITS_MIN = 33;
static_assert(IFMA_RUN_SIZED_PRODUCT_DIGITS_MIN - IFMA_K_DIGITS_MAX >= 8, "the reduction digits a group takes come from earlier groups");
// Registers per value: on few digits a product is one dependent chain, and V registers side by
// side (8V survivors a batch) keep the IFMA units busy. Four up to this many digits, two up to
// the next, one beyond.
constexpr int IFMA_FOUR_VECTORS_DIGITS_MAX = 3;
constexpr int IFMA_TWO_VECTORS_DIGITS_MAX = 6;
// Past IFMA_DIGITS_MAX the eight lanes take one register a value and read the digit count at run
// time (D = W + E with W = n / 52 from the modulus: the special form, as n > 52 * 57 there), one
// instance per E. A column takes at most 2D + 7 terms below 2^52, which a 64-bit lane holds while
// 2D + 7 <= 2^12: up to 2044 digits, N of up to about 106000 bits.
constexpr int IFMA_RUN_SIZED_DIGITS_MAX = 2044;
static_assert(2 * IFMA_RUN_SIZED_DIGITS_MAX + 7 <= 4096, "a column of the widest product fits 64 bits");
// The dispatch takes the wide products up to this many digits, the mpn form beyond. On this
// project's EPYC they measured faster than the mpn form at every digit count they hold (a
// squaring per candidate 6.0x faster at 63 digits, 3.2x at 1155, 1.6x to 1.8x from 1540 to 2040,
// the gap closing slowly as GMP's squaring is subquadratic), so the columns' bound is the
// dispatch's.
constexpr int IFMA_RUN_SIZED_CHOSEN_DIGITS_MAX = IFMA_RUN_SIZED_DIGITS_MAX;
static_assert(IFMA_RUN_SIZED_CHOSEN_DIGITS_MAX <= IFMA_RUN_SIZED_DIGITS_MAX, "the dispatch takes only digit counts the products hold");
// The run-sized square by Karatsuba (three squares of half the digits, kept as columns, the
// reduction after the whole square) from this many digits on, that is every run-sized square, each
// square split again while it has more than IFMA_KARATSUBA_BASE_DIGITS_MAX digits: the squares at
// the bottom, of 16 to 32 digits, are written out for their digit count (montgomery_ifma_run_sized.hpp),
// and at those sizes they take 0.16 to 0.17 ns an IFMA product against 0.4 to 0.8 for the
// run-sized loops. Measured on this project's EPYC (Zen 5, one core of a machine other tenants
// loaded, bench_wide_square's split_square: the schoolbook square's time over the split one's,
// alternating in one loop): the dispatch's level count 1.30 at 61 digits (split once), 1.41 at 128
// (twice), 1.29 at 129 (three times), 1.55 at 194 (n = 10^4), 1.75 at 386 (2*10^4, four
// times), 2.26 at 770 (4*10^4, five times), 2.59 at 963, 3.34 at 1700 (n = 88000, six times),
// 3.43 at 2044; one level fewer 1.03 to 2.52, one more 0.50 to 1.48 (the squares at the bottom
// then of 8 to 16 digits, or past 32 on the run-sized loops). With the bottom at 24 digits (the
// same comparison, the same sitting) 1.28 at 194 and 1.50 at 386 against 1.46 and 1.81 at 32; at
// 48 1.42 and 1.62, at 64 1.39 and 1.67. Each level costs a pass over its columns and one over
// its difference's digits: at 194 digits the squares at the bottom are 68% of the split square's
// time, the levels' passes 20%, the reduction 12%.
constexpr int IFMA_KARATSUBA_DIGITS_MIN = 61;
constexpr int IFMA_KARATSUBA_BASE_DIGITS_MAX = 32;
// The times a square of this many digits is split: none below IFMA_KARATSUBA_DIGITS_MIN, else
// until its squares have at most IFMA_KARATSUBA_BASE_DIGITS_MAX digits.
constexpr int ifma_karatsuba_levels_of(int digits) {
  int levels = 0;
  if (digits >= IFMA_KARATSUBA_DIGITS_MIN) {
    for (int d = digits; d > IFMA_KARATSUBA_BASE_DIGITS_MAX; d = (d + 1) / 2) ++levels;
  }
  return levels;
}
constexpr int IFMA_KARATSUBA_LEVELS_MAX = ifma_karatsuba_levels_of(IFMA_RUN_SIZED_DIGITS_MAX);
static_assert(IFMA_KARATSUBA_DIGITS_MIN > IFMA_DIGITS_MAX && IFMA_KARATSUBA_DIGITS_MIN > IFMA_KARATSUBA_BASE_DIGITS_MAX,
              "only run-sized squares split, and a split square splits at least once");

// The transform squaring (ntt_square.hpp, eight candidates a call) from this n on where the CPU
// has AVX-512 IFMA, in place of the eight IFMA lanes. The transform's time steps where its length
// grows (1536 points from n = 35776 to 53695, 2048 to 71487, 3072 to 105919, 4096 from there) and
// is flat over one length, while the lanes grow as D^2 (less with their Karatsuba squares).
// Measured on this project's EPYC (Zen 5, one core, bench_ntt_square, the lanes' time per
// squaring and candidate over the transform's in the same run, machine loaded to 20-30 on 15
// cores), with the Karatsuba squares split down to 32 digits: 0.47 at n = 30000 and 40000, 0.72
// at 50000, 0.71 at 60000, 0.83 at 70000, 0.67 at 80000, 0.65 to 0.81 at 88000, 0.79 to 0.90 at
// 95000, 0.82 to 0.97 at 10^5, 0.96 at 104000, 0.81 to 0.84 at 106000, 0.81 at 106222 (two
// sittings): the lanes win at every n they hold, so the transform takes the first n at which
// they cannot hold N = k*2^n + 1 for every k, n + 64 + 2 > 52 * 2044. (Before the Karatsuba
// squares went down to 32 digits the transform won from about 88000: 1.09 to 1.26 there.)
constexpr uint32_t NTT_IFMA_N_MIN = 106223;
static_assert(NTT_IFMA_N_MIN - 1 + 64 + 2 <= IFMA_DIGIT_BITS * uint64_t{IFMA_RUN_SIZED_CHOSEN_DIGITS_MAX},
              "the lanes hold every N below the transform's bound: no n between them goes to the mpn form");

// Few candidates: a batch's lanes cost the same when some idle, so a partly filled batch of c
// candidates (the last one of a range or of a chunk, or a range with fewer survivors than lanes)
// goes to the mpn form one candidate at a time when c of its tests cost less than the batch:
// c < 8 t / t1, t the batch form's squaring per candidate, t1 the mpn form's (bench_ntt_square,
// "batch/mpnf", and the lanes' and mpn form's columns, the same sittings as the transform's bound).
// The eight IFMA lanes past 60 digits with their Karatsuba squares split down to 32 digits:
// 8 t / t1 = 0.88 at n = 10^4, 0.98 at 15000, 0.93 at 20000, 1.04 at 30000, 1.09 at 40000, 1.26
// at 50000, 1.31 at 60000, 1.36 at 70000, 1.31 to 1.39 at 88000, 1.33 to 1.40 at 10^5, 1.48 at
// 106222: never 2, so at most one alone. Below 30000, measured again from the lanes' first
// run-sized n (one core, load 40 on 15): 1.11 at 3200, 1.00 at 5000, 0.98 at 7000, 1.00 at 10^4,
// 1.11 at 15000, 1.07 at 20000, 1.09 at 25000: one alone costs at most about 2% more than the
// batch there (the 0.88 above at 10^4 was another sitting's), within this machine's noise, so
// one alone wherever the lanes are run-sized. The transform: 1.84 to
// 1.85 at 106000 and 106222, 1.45 to 1.63 at 10^5, 1.4 to 1.9 at 3*10^5 and 10^6: one from 10^5
// on, two below (the transform takes n below its bound only where a test lowers it, and is
// dearer there).
// The most candidates of a batch that go one at a time, from each n on:
constexpr uint32_t NTT_ONE_ALONE_N_MIN = 100000;   // the transform: two below, one from here

// The floating-point transform squaring (fft_square.hpp), for CPUs without AVX-512 IFMA.
// Bound: a transform's output is taken as its nearest integer only when every output lies within
// this distance of it; past it the squaring is redone exactly. The digit bits of each length keep
// the largest distance within FFT_DIGIT_ROUNDOFF_TARGET on random residues, so the limit is twice
// what the lengths' own measurement allows: one bit more digits (four times the round-off) passes it.
constexpr double FFT_ROUNDOFF_LIMIT = 0.25;
constexpr double FFT_DIGIT_ROUNDOFF_TARGET = 0.125;
static_assert(FFT_DIGIT_ROUNDOFF_TARGET < FFT_ROUNDOFF_LIMIT && FFT_ROUNDOFF_LIMIT < 0.5,
              "the limit lies between the lengths' measured round-off and a wrong rounding");
// Bound: outputs are rounded by adding 1.5*2^52, exact below 2^51 in size; a coefficient at or
// past 2^50 (far beyond what random residues give, about 2^47 at the widest digits) has the
// squaring redone exactly.
constexpr double FFT_COEFFICIENT_LIMIT = 1125899906842624.0;  // 2^50

// The Gerbicz-Li check of the transform's chains (fft_square.hpp): a checksum product every this
// many squarings, verified by as many squarings at the end of a block of at most this many
// spacings (65536 squarings). Its cost is about 2.5 transforms a spacing and the tail (fewer than
// this many squarings, on the exact squaring) a chain: about 1% at n = 10^6.
constexpr uint32_t FFT_GERBICZ_SPACING = 256;
// The floating-point transform form from this n on where the CPU has no IFMA, in place of the mpn
// form. The exact transform's portable kernel (the same steps on 64-bit words, products of 128
// bits) measured slower than the mpn form at every n it takes (mpn form/ntt 0.05 at n = 3000,
// 0.15 at 10^5, 0.23 at 10^6, 0.18 at 3*10^6), so such a CPU never gets it. The floating-point
// squaring against the mpn form's (bench_fft_square, mpn/fft per squaring, same run, one core of
// this project's EPYC with AVX-512 hidden from the program and other tenants loading it), with
// the in-place half-length transforms and the rounding in vector registers: 0.71 to 0.85 at
// n = 8000, 0.96 to 1.04 at 10000, 1.10 to 1.16 at 12000, 0.97 to 1.31 at 14000, 1.34 to 1.54
// at 16000, 1.58 at 20000 (three sittings, load 40 on 15 cores). A chain adds the Gerbicz-Li
// check (about 1%) and up to 255 exact squarings (its tail) and 2^k's powering, 1 to 2% at these
// n. Whole runs `1001 2000 n` side by side on two cores, swapped between two rounds (user CPU
// time, geometric mean of the rounds' mpn/fft): 0.97 at 10000, 1.43 at 11000, 0.90 and 1.10 at
// 12000 (two sittings), 1.12 at 13000, 1.38 at 14000. Every round won from 13000 on; 14000 leaves
// a margin over this machine's noise, which at 12000 still gives either form the lead.
constexpr uint32_t FFT_N_MIN = 14000;

}  // namespace dorvik
