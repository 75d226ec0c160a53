// The arithmetic forms against GMP on two windows of consecutive sieve survivors per row, one
// from k_first and one ending at k_last, shared by the test suite (every survivor count of a row)
// and dorvik --self-test (a few of them). The rows sit on both sides of every bound a form's
// correctness rests on; a bound bites at the largest N of the run, which only the window at
// k_last reaches.
#include <gmp.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "arithmetic.hpp"
#include "divisibility.hpp"
#include "self_test.hpp"
#include "sieve.hpp"

namespace dorvik {

namespace {

constexpr uint64_t TOP = 18446744073709551615ULL;

// b bits of ones: the largest k of b bits, 2^64 - 1 for 64. With 28-bit lane digits, 52-bit IFMA
// digits and 64-bit limbs, the sizes each row's bound names.
constexpr uint64_t bits(unsigned b) { return b == 64 ? TOP : (uint64_t{1} << b) - 1; }
// The limbs of N = k*2^n + 1 with k of b bits, for the rows whose n follows a measured bound.
constexpr std::size_t limbs_of(uint32_t n, unsigned b) { return (std::size_t{n} + b + 63) / 64; }

// Compares the form with GMP's test (GmpChains) on ks, in the form's batches as in a run (the
// last one may be short, as at the end of a block): the first difference in words, or empty.
// A factor's k (and factor, else 0) has its decision shown by the factor.
std::string compare(MontgomeryForm& form, GmpChains& chains, const std::vector<uint64_t>& ks, uint32_t n,
                    uint64_t factors_k, uint32_t factor, uint64_t& probable_primes) {
  const unsigned batch = form.batch_size();
  if (batch > MAX_CANDIDATE_BATCH) return "a batch of " + std::to_string(batch) + " survivors is too large";
  auto residues = std::make_unique<std::array<std::array<BigInt, MAX_BASE + 1>, MAX_CANDIDATE_BATCH>>();
  auto reference_residues = std::make_unique<std::array<BigInt, MAX_BASE + 1>>();
  BigInt modulus;
  for (std::size_t first = 0; first < ks.size(); first += batch) {
    const auto held = static_cast<unsigned>(std::min<std::size_t>(batch, ks.size() - first));
    const uint64_t* k = ks.data() + first;
    const uint32_t passed = form.compute_residues(k, held, residues->data());
    if (uint64_t{passed} >> held != 0) return "a base-2 decision beyond the batch";
    for (unsigned i = 0; i < held; ++i) {
      const std::string where = "k " + std::to_string(k[i]) + " n " + std::to_string(n);
      bool reference = false;
      if (factor != 0 && k[i] == factors_k) {
        mpz_set_candidate(modulus, k[i], n);
        if (mpz_divisible_ui_p(modulus, factor) == 0) {
          return std::to_string(factor) + " does not divide the N of " + where;
        }
      } else {
        reference = chains.residues(k[i], *reference_residues);
      }
      if (((passed >> i) & 1U) != (reference ? 1U : 0U)) return "base-2 test of " + where + " differs from GMP's";
      if (!reference) continue;
      ++probable_primes;
      for (unsigned a = 1; a <= MAX_BASE; ++a) {
        if (mpz_cmp((*residues)[i][a].get(), (*reference_residues)[a].get()) != 0) {
          return "A" + std::to_string(a) + " of " + where + " differs from GMP's";
        }
      }
    }
  }
  return "";
}

}  // namespace

GmpChains::GmpChains(uint32_t n) : n_(n) { mpz_setbit(r_, n); }

void GmpChains::reduce(mpz_ptr out, mpz_srcptr x) {
  mpz_tdiv_r_2exp(low_, x, n_);
  mpz_tdiv_q_2exp(out, x, n_);
  if (mpz_sgn(low_.get()) != 0) {
    mpz_add_ui(out, out, 1);
    mpz_sub(low_, r_, low_);
    mpz_addmul(out, low_, k_);
  }
  mpz_tdiv_r(out, out, modulus_);
}

void GmpChains::set_candidate(uint64_t k) {
  mpz_set_u64(k_, k);
  mpz_set_candidate(modulus_, k, n_);
}

void GmpChains::square(mpz_ptr x, uint32_t steps) {
  mpz_mul_2exp(t_, x, n_);
  mpz_mod(t_, t_, modulus_);  // x*R mod N
  for (uint32_t i = 0; i < steps; ++i) {
    mpz_mul(x_, t_, t_);
    reduce(t_, x_);
  }
  reduce(x, t_);  // out of Montgomery form
}

bool GmpChains::residues(uint64_t k, std::array<BigInt, MAX_BASE + 1>& a) {
  set_candidate(k);
  mpz_set_ui(a[2], 2);
  square(a[2], n_);
  mpz_powm(x_, a[2], k_, modulus_);
  if (mpz_cmp_ui(x_.get(), 1) != 0) return false;
  mpz_set_ui(a[1], 1);
  for (std::size_t i = 1; i < PRIME_BASES.size(); ++i) {
    mpz_set_ui(a[PRIME_BASES[i]], PRIME_BASES[i]);
    square(a[PRIME_BASES[i]], n_);
  }
  for (const CompositeBase& base : COMPOSITE_BASES) {
    mpz_mul(a[base.a], a[base.u], a[base.v]);
    mpz_mod(a[base.a], a[base.a], modulus_);
  }
  return true;
}

// The factors of the rows at the transform's bound are those of n = 106222 and 106223.
static_assert(NTT_IFMA_N_MIN == 106223, "the rows at the transform's bound need their survivors' factors found again");

const std::vector<FormWindowRow> FORM_WINDOW_ROWS = {
        // One word, R = 2^64: results below 2N while n + bits(k) + 2 <= 64; one word while
        // n + bits(k) <= 64, two limbs at 65.
        {"OneWordLazyAtItsBound", 1, bits(42), 20, RowCpu::avx2, FormKind::one_word, 1, 20000},
        {"OneWordPastTheLazyBound", 1, bits(41), 22, RowCpu::avx2, FormKind::one_word, 1, 20000},
        {"OneWordFullWidth", bits(23) + 2, bits(24), 40, RowCpu::avx2, FormKind::one_word, 1, 20000},
        {"TwoLimbsOnePastOneWord", bits(24) + 2, bits(25), 40, RowCpu::avx2, FormKind::lanes, 2, 20000},
        // Two limbs below n = 64. Four lanes need n >= 28 (N = 1 mod 2^28) and k*2^(n%28) in two
        // digits; the fixed-width general modulus is lazy while n + bits(k) + 2 <= 128.
        {"TwoLimbsLanesThreeDigits", bits(24) + 2, bits(26), 40, RowCpu::avx2, FormKind::lanes, 2, 20000},
        {"TwoLimbsLanesAtNTwentyEight", bits(37) + 2, bits(38), 28, RowCpu::avx2, FormKind::lanes, 2, 20000},
        // 2^n in the top digit (D - W = 1), where K fits one digit: n = 56, n + bits(k) + 2 = 84.
        {"TwoLimbsLanesTwoToTheNInTheTopDigit", bits(25) + 2, bits(26), 56, RowCpu::avx2, FormKind::lanes, 2, 20000},
        {"TwoLimbsBelowNTwentyEight", bits(38) + 2, bits(39), 27, RowCpu::avx2, FormKind::fixed, 2, 20000},
        {"TwoLimbsLanesKAtTwoDigits", bits(43) + 2, bits(44), 40, RowCpu::avx2, FormKind::lanes, 2, 20000},
        {"TwoLimbsLanesKPastTwoDigits", bits(44) + 2, bits(45), 40, RowCpu::avx2, FormKind::lanes, 2, 20000},
        // K of three digits up to n % 28 + bits(k) = 84, then the fixed width.
        {"TwoLimbsLanesKAtThreeDigits", TOP - (1ULL << 23), TOP, 48, RowCpu::avx2, FormKind::lanes, 2, 20000},
        {"TwoLimbsKPastThreeDigits", TOP - (1ULL << 23), TOP, 49, RowCpu::avx2, FormKind::fixed, 2, 20000},
        {"TwoLimbsGeneralLazy", bits(24) + 2, bits(26), 40, RowCpu::no_avx2, FormKind::fixed, 2, 20000},
        {"TwoLimbsGeneralLazyAtItsBound", bits(62) + 2, bits(63), 63, RowCpu::no_avx2, FormKind::fixed, 2, 20000},
        {"TwoLimbsGeneralKNearTop", TOP - (1ULL << 23), TOP, 63, RowCpu::no_avx2, FormKind::fixed, 2, 20000},
        {"TwoLimbsLanesKNearTopBelowSixtyFour", TOP - (1ULL << 23), TOP, 63, RowCpu::avx2, FormKind::lanes, 2, 20000},
        // Two limbs from n = 64 on: the special form, written-out products; lazy below R/4.
        {"TwoLimbsSpecialAtNSixtyFour", TOP - (1ULL << 23), TOP, 64, RowCpu::avx2, FormKind::fixed, 2, 20000},
        {"TwoLimbsSpecialLazyAtItsBound", bits(25) + 2, bits(26), 100, RowCpu::avx2, FormKind::fixed, 2, 20000},
        {"TwoLimbsSpecialPastTheLazyBound", bits(26) + 2, bits(27), 100, RowCpu::avx2, FormKind::fixed, 2, 20000},
        // Four lanes from three limbs on: D digits with n + bits(k) + 2 <= 28D, so R > 4N; on
        // both sides of a digit count, at n % 28 = 0, where K = k*2^(n%28) takes a second digit
        // (28 bits and 29), where columns end at a barrier (24), at the widest.
        {"ThreeLimbsLanesFiveDigits", bits(28) + 2, bits(30), 100, RowCpu::avx2, FormKind::lanes, 3, 20000},
        {"LanesAtNMultipleOfTwentyEight", bits(29) + 2, bits(30), 112, RowCpu::avx2, FormKind::lanes, 3, 20000},
        {"LanesSixDigits", bits(29) + 2, bits(30), 136, RowCpu::avx2, FormKind::lanes, 3, 20000},
        {"LanesSevenDigits", bits(29) + 2, bits(30), 150, RowCpu::avx2, FormKind::lanes, 3, 20000},
        {"LanesTenDigits", bits(29) + 2, bits(30), 230, RowCpu::avx2, FormKind::lanes, 5, 10000},
        {"LanesDigitsFullAtQuarterR", bits(23) + 2, bits(24), 198, RowCpu::avx2, FormKind::lanes, 4, 20000},
        {"LanesOneDigitPastQuarterR", bits(23) + 2, bits(24), 199, RowCpu::avx2, FormKind::lanes, 4, 20000},
        {"LanesOneDigitPastQuarterRShortK", bits(22) + 2, bits(23), 200, RowCpu::avx2, FormKind::lanes, 4, 20000},
        {"LanesKOneDigit", 1, bits(24), 200, RowCpu::avx2, FormKind::lanes, 4, 20000},
        {"LanesKOneBitPastOneDigit", bits(24) + 2, bits(25), 200, RowCpu::avx2, FormKind::lanes, 4, 20000},
        // Three registers a value up to four digits, two up to nine, one beyond.
        {"LanesLastDigitsOnThreeVectors", bits(36) + 2, bits(37), 60, RowCpu::avx2, FormKind::lanes, 2, 20000},
        {"LanesFirstDigitsOnTwoVectors", bits(50) + 2, bits(51), 60, RowCpu::avx2, FormKind::lanes, 2, 20000},
        {"LanesLastDigitsOnTwoVectors", bits(29) + 2, bits(30), 220, RowCpu::avx2, FormKind::lanes, 4, 10000},
        {"LanesFirstDigitsOnOneVector", bits(29) + 2, bits(30), 221, RowCpu::avx2, FormKind::lanes, 4, 10000},
        {"LanesNineteenDigits", 1, bits(30), 500, RowCpu::avx2, FormKind::lanes, 9, 5000},
        {"LanesLastDigitsWithoutBarrier", bits(29) + 2, bits(30), 640, RowCpu::avx2, FormKind::lanes, 11, 3000},
        {"LanesFirstDigitsWithBarrier", bits(29) + 2, bits(30), 650, RowCpu::avx2, FormKind::lanes, 11, 3000},
        // The widest products written out (n + bits(k) + 2 = 28*31), then the products in loops,
        // on as few limbs as the fixed width takes and on more.
        {"LanesWidest", bits(19) + 2, bits(20), 846, RowCpu::avx2, FormKind::lanes, 14, 2000},
        {"LanesFirstInLoops", bits(19) + 2, bits(20), 847, RowCpu::avx2, FormKind::lanes, 14, 2000},
        {"LanesInLoopsFifteenLimbs", bits(19) + 2, bits(20), 931, RowCpu::avx2, FormKind::lanes, 15, 2000},
        // Fixed width from three limbs on: 2^n in word L - 1 or L - 2, k*2^(n%64) in one word or
        // two, lazy while n + bits(k) + 2 <= 64L; at n % 64 = 0; the widest and one past it.
        {"FixedThreeLimbsLazyAtItsBound", bits(39) + 2, bits(40), 150, RowCpu::no_avx2, FormKind::fixed, 3, 20000},
        {"FixedThreeLimbsPastTheLazyBound", bits(40) + 2, bits(41), 150, RowCpu::no_avx2, FormKind::fixed, 3, 20000},
        {"FixedKInOneWordAtItsBound", bits(55) + 2, bits(56), 200, RowCpu::no_avx2, FormKind::fixed, 4, 20000},
        {"FixedKSpansTwoWords", bits(56) + 2, bits(57), 200, RowCpu::no_avx2, FormKind::fixed, 5, 20000},
        {"FixedFiveLimbsLazyKNearTop", TOP - (1ULL << 25), TOP, 254, RowCpu::no_avx2, FormKind::fixed, 5, 20000},
        {"FixedFiveLimbsKNearTop", TOP - (1ULL << 25), TOP, 255, RowCpu::no_avx2, FormKind::fixed, 5, 20000},
        // The same K on four lanes, in three digits from 57 bits on.
        {"LanesKInThreeDigits", bits(56) + 2, bits(57), 200, RowCpu::avx2, FormKind::lanes, 5, 20000},
        {"LanesKInThreeDigitsNearTop", TOP - (1ULL << 25), TOP, 255, RowCpu::avx2, FormKind::lanes, 5, 20000},
        // n % 28 + bits(k) = 84 on more limbs, and one past it, where the fixed width takes over.
        {"LanesKAtThreeDigitsFourLimbs", TOP - (1ULL << 25), TOP, 160, RowCpu::avx2, FormKind::lanes, 4, 10000},
        {"FixedKPastThreeLaneDigits", TOP - (1ULL << 25), TOP, 161, RowCpu::avx2, FormKind::fixed, 4, 10000},
        {"FixedNineLimbs", 1, bits(30), 540, RowCpu::no_avx2, FormKind::fixed, 9, 5000},
        {"FixedElevenLimbsKSpansTwoWords", bits(40) + 2, bits(42), 600, RowCpu::no_avx2, FormKind::fixed, 11, 3000},
        {"FixedSixteenLimbsAtNMultipleOfSixtyFour", TOP - (1ULL << 25), TOP, 960, RowCpu::no_avx2, FormKind::fixed, 16, 2000},
        {"LanesInLoopsSixteenLimbsKNearTop", TOP - (1ULL << 25), TOP, 960, RowCpu::avx2, FormKind::lanes, 16, 2000},
        // GMP's mpn layer beyond sixteen limbs, where AVX2 is missing: k near 2^64 (the largest
        // carries, results near 2N), n % 64 = 0, n % 64 = 63.
        {"MpnSeventeenLimbs", bits(40) + 2, bits(42), 984, RowCpu::no_avx2, FormKind::mpn, 17, 1000},
        {"MpnSeventeenLimbsKNearTop", TOP - (1ULL << 25), TOP, 1000, RowCpu::no_avx2, FormKind::mpn, 17, 1000},
        {"MpnAtNMultipleOfSixtyFour", TOP - (1ULL << 25), TOP, 1024, RowCpu::no_avx2, FormKind::mpn, 17, 1000},
        {"MpnAtNSixtyThreeModSixtyFour", 1, bits(30), 1087, RowCpu::no_avx2, FormKind::mpn, 18, 1000},
        {"MpnThirtyTwoLimbs", 1, bits(30), 2000, RowCpu::no_avx2, FormKind::mpn, 32, 500},
        {"MpnFortyEightLimbs", 1, bits(30), 3000, RowCpu::no_avx2, FormKind::mpn, 48, 300},
        // With AVX2, four lanes in loops up to 112 digits (n + bits(k) + 2 <= 3136), then GMP's
        // mpn layer; K of one, two and three digits.
        {"WideLanesSeventeenLimbs", bits(40) + 2, bits(42), 984, RowCpu::avx2, FormKind::lanes, 17, 1000},
        {"WideLanesSeventeenLimbsKNearTop", TOP - (1ULL << 25), TOP, 1000, RowCpu::avx2, FormKind::lanes, 17, 1000},
        {"WideLanesKOneDigit", 1, bits(20), 1100, RowCpu::avx2, FormKind::lanes, 18, 1000},
        {"WideLanesFortyEightLimbs", 1, bits(30), 3000, RowCpu::avx2, FormKind::lanes, 48, 300},
        {"WideLanesWidest", TOP - (1ULL << 25), TOP, 3070, RowCpu::avx2, FormKind::lanes, 49, 200},
        {"MpnPastTheWidestLanes", TOP - (1ULL << 25), TOP, 3071, RowCpu::avx2, FormKind::mpn, 49, 200},
        // Eight lanes of 52-bit digits where the CPU has IFMA: D digits with n + bits(k) + 2 <=
        // 52D. Below n = 52 a general modulus of up to three digits: at R/4 on one digit and one
        // bit past it, at n = 51; from n = 52 K = k*2^(n%52) of E = D - n/52 digits, one to three.
        {"IfmaOneDigitAtQuarterR", bits(29) + 2, bits(30), 20, RowCpu::ifma, FormKind::ifma, 1, 20000},
        {"IfmaTwoDigitsPastQuarterR", bits(30) + 2, bits(31), 20, RowCpu::ifma, FormKind::ifma, 1, 20000},
        {"IfmaOneDigitSmallN", bits(39) + 2, bits(40), 8, RowCpu::ifma, FormKind::ifma, 1, 20000},
        {"IfmaGeneralTwoDigitsAtNFiftyOne", bits(50) + 2, bits(51), 51, RowCpu::ifma, FormKind::ifma, 2, 20000},
        {"IfmaGeneralThreeDigitsKNearTop", TOP - (1ULL << 23), TOP, 51, RowCpu::ifma, FormKind::ifma, 2, 20000},
        {"IfmaSpecialAtNFiftyTwo", bits(49) + 2, bits(50), 52, RowCpu::ifma, FormKind::ifma, 2, 20000},
        {"IfmaSpecialAtNFiftyTwoKNearTop", TOP - (1ULL << 23), TOP, 52, RowCpu::ifma, FormKind::ifma, 2, 20000},
        {"IfmaKOfThreeDigits", TOP - (1ULL << 23), TOP, 103, RowCpu::ifma, FormKind::ifma, 3, 20000},
        // Four registers a value up to three digits, two up to six, one beyond.
        {"IfmaLastDigitsOnFourVectors", bits(29) + 2, bits(30), 100, RowCpu::ifma, FormKind::ifma, 3, 20000},
        {"IfmaFirstDigitsOnTwoVectors", bits(29) + 2, bits(30), 150, RowCpu::ifma, FormKind::ifma, 3, 20000},
        {"IfmaLastDigitsOnTwoVectors", bits(29) + 2, bits(30), 280, RowCpu::ifma, FormKind::ifma, 5, 10000},
        {"IfmaFirstDigitsOnOneVector", bits(29) + 2, bits(30), 300, RowCpu::ifma, FormKind::ifma, 6, 10000},
        {"IfmaDigitsFullAtQuarterR", bits(57) + 2, bits(58), 200, RowCpu::ifma, FormKind::ifma, 5, 10000},
        {"IfmaOneDigitPastQuarterR", bits(58) + 2, bits(59), 200, RowCpu::ifma, FormKind::ifma, 5, 10000},
        // The digit counts at either side of IFMA_ROLLED_DIGITS (24) and of
        // IFMA_RUN_SIZED_PRODUCT_DIGITS_MIN (33, the products run-sized from there), K of one
        // digit and of three (k near 2^64), n = 3000, the last fixed digit count (60 digits, k
        // near 2^64) and one digit past it, where the digit count is read at run time.
        {"IfmaTwentyFourDigits", bits(19) + 2, bits(20), 1220, RowCpu::ifma, FormKind::ifma, 20, 1000},
        {"IfmaTwentyFiveDigits", bits(19) + 2, bits(20), 1260, RowCpu::ifma, FormKind::ifma, 20, 1000},
        {"IfmaLastCompiledProductsKOfThreeDigits", TOP - (1ULL << 25), TOP, 1553, RowCpu::ifma, FormKind::ifma, 26, 1000},
        {"IfmaFirstRunSizedProductsKOfThreeDigits", TOP - (1ULL << 25), TOP, 1605, RowCpu::ifma, FormKind::ifma, 27, 1000},
        {"IfmaFortyEightLimbs", 1, bits(30), 3000, RowCpu::ifma, FormKind::ifma, 48, 300},
        {"IfmaLastFixedDigits", TOP - (1ULL << 25), TOP, 3054, RowCpu::ifma, FormKind::ifma, 49, 500},
        {"IfmaFirstWideDigits", TOP - (1ULL << 25), TOP, 3055, RowCpu::ifma, FormKind::ifma, 49, 500},
        // Past 60 digits: K of one digit (E = 1), n % 52 = 0 with k near 2^64 (E = 2); the last n
        // before the transform (NTT_IFMA_N_MIN - 1 with k near 2^64: the most digits the dispatch
        // gives the lanes) and its first, where the transform squaring takes over (the lanes'
        // widest, 2044 digits, are compared on their own in the suite); without
        // IFMA the floating-point transform there, as the transform's portable kernel is never
        // chosen; and without IFMA the last n of the mpn form and the first of the floating-point
        // transform (FFT_N_MIN).
        {"IfmaFirstWideKOfOneDigit", bits(19) + 2, bits(20), 3130, RowCpu::ifma, FormKind::ifma, 50, 500},
        {"IfmaWideAtNMultipleOfFiftyTwoKNearTop", TOP - (1ULL << 25), TOP, 5200, RowCpu::ifma, FormKind::ifma, 83, 600},
        // The squares split by Karatsuba from 61 digits (IFMA_KARATSUBA_DIGITS_MIN, the first
        // wide count above), again while above 32 (IFMA_KARATSUBA_BASE_DIGITS_MAX), k near 2^64:
        // the last n of 128 digits (split twice) and the first of 129 (three times). Each range
        // ends at a probable prime, so that its window compares residues too: the first odd k
        // down from 2^64 - 1 with k*2^n + 1 a probable prime by GMP's mpz_probab_prime_p (25
        // rounds).
        {"IfmaLastSquaresSplitTwice", TOP - (1ULL << 25), 18446744073709548817ULL, 6590, RowCpu::ifma, FormKind::ifma, 104, 100},
        {"IfmaFirstSquaresSplitThrice", TOP - (1ULL << 25), 18446744073709550657ULL, 6591, RowCpu::ifma, FormKind::ifma, 104, 100},
        // The lanes at the most digits their columns hold (2044: n = 106222 with k near 2^64), the
        // last n before the transform, and the transform's first. Each range ends at a survivor
        // near 2^64 whose N a prime above the table divides (the first such down from 2^64 - 1,
        // found by the sieve's congruence k = -2^-n mod p for the primes up to 10^9), so that
        // its decision needs no chain on GMP: at n = 106222 the top survivor, 2^64 - 123, which
        // 6352201 divides; at n = 106223 the survivor after the top one, 2^64 - 119 (10050641).
        {"IfmaLastBelowTheTransform", TOP - (1ULL << 25), 18446744073709551493ULL, NTT_IFMA_N_MIN - 1, RowCpu::ifma,
         FormKind::ifma, limbs_of(NTT_IFMA_N_MIN - 1, 64), 1, true, 6352201},
        {"TransformFirstN", TOP - (1ULL << 25), 18446744073709551497ULL, NTT_IFMA_N_MIN, RowCpu::ifma, FormKind::ntt,
         limbs_of(NTT_IFMA_N_MIN, 64), 1, true, 10050641},
        {"FftWithoutIfmaAtTheTransformsFirstN", TOP - (1ULL << 25), 18446744073709551497ULL, NTT_IFMA_N_MIN,
         RowCpu::avx2, FormKind::fft, limbs_of(NTT_IFMA_N_MIN, 64), 1, true, 10050641},
        {"MpnWithoutIfmaBelowTheFft", TOP - (1ULL << 25), TOP, FFT_N_MIN - 1, RowCpu::avx2, FormKind::mpn,
         limbs_of(FFT_N_MIN - 1, 64), 1, true},
        {"FftFirstN", TOP - (1ULL << 25), TOP, FFT_N_MIN, RowCpu::avx2, FormKind::fft, limbs_of(FFT_N_MIN, 64), 1, true},
        {"FftFirstNSmallK", 1, bits(30), FFT_N_MIN, RowCpu::avx2, FormKind::fft, limbs_of(FFT_N_MIN, 30), 8, true},
};

const std::vector<FormWindowRow> TRANSFORM_WINDOW_ROWS = {
    {"TransformSmallK", 1, bits(30), 1000, RowCpu::ifma, FormKind::ntt, 17, 100},
    {"TransformKNearTopAtNMultipleOfSixtyFour", TOP - (1ULL << 25), TOP, 1024, RowCpu::ifma, FormKind::ntt, 17, 100},
    {"TransformAtNSixtyThreeModSixtyFour", 1, bits(40), 1087, RowCpu::ifma, FormKind::ntt, 18, 100},
};

WindowOutcome check_transform_windows(const FormWindowRow& row, uint64_t count) {
  const SearchRange range{row.k_first, row.k_last, row.n};
  FormChoice choice{FormKind::ntt, modulus_limbs(range)};
  choice.digits = static_cast<int>(row.n / 64 + 2);
  choice.vectors = 1;
  if (choice.limbs != row.limbs) {
    WindowOutcome outcome;
    outcome.form = form_name(choice);
    outcome.difference = "the range's N has " + std::to_string(choice.limbs) + " limbs, not the row's";
    return outcome;
  }
  return check_chosen_form_windows(row, choice, count);
}

bool row_cpu(const FormWindowRow& row, const CpuFeatures& machine, CpuFeatures& cpu) {
  cpu = machine;
  if (row.cpu != RowCpu::ifma) cpu.ifma = cpu.ifma_vl = false;
  if (row.cpu == RowCpu::no_avx2) cpu.avx2 = false;
  if (row.cpu == RowCpu::ifma && !machine.ifma) return false;
  return !(row.kind == FormKind::lanes && !cpu.avx2);
}

std::vector<uint64_t> window_survivors(uint64_t from, uint64_t to, uint32_t n, uint64_t count, bool last) {
  const SievePrimeTable table = eratosthenes_table(from, n);
  BlockSieve sieve(table, Algorithms::fast);
  auto bitmap = std::make_unique<SieveBitmap>();
  std::vector<uint64_t> found;
  uint64_t remaining = odd_k_count({from, to, n});
  for (uint64_t block = from; remaining != 0 && (last || found.size() < count); block += SIEVE_SPAN) {
    sieve.sieve_next(*bitmap);
    const auto bits = static_cast<uint32_t>(std::min<uint64_t>(remaining, SIEVE_BITS));
    for (uint32_t j = 0; j < bits; ++j) {
      if (bit_is_set(*bitmap, j)) found.push_back(block + 2 * uint64_t{j});
    }
    remaining -= bits;
  }
  if (found.size() > count) {
    if (last) {
      found.erase(found.begin(), found.end() - static_cast<std::ptrdiff_t>(count));
    } else {
      found.resize(count);
    }
  }
  return found;
}

WindowOutcome check_form_windows(const FormWindowRow& row, const CpuFeatures& cpu, uint64_t count) {
  WindowOutcome outcome;
  const SearchRange range{row.k_first, row.k_last, row.n};
  const FormChoice choice = choose_form(range, cpu);
  outcome.form = form_name(choice);
  if (choice.kind != row.kind || choice.limbs != row.limbs) {
    outcome.difference = "the dispatch chose " + outcome.form + ", not the row's form and size";
    return outcome;
  }
  return check_chosen_form_windows(row, choice, count);
}

WindowOutcome check_chosen_form_windows(const FormWindowRow& row, const FormChoice& choice, uint64_t count) {
  WindowOutcome outcome;
  const SearchRange range{row.k_first, row.k_last, row.n};
  outcome.form = form_name(choice);
  auto powers = std::make_unique<BasePowers>();
  prepare_base_powers(range, *powers);
  GmpChains chains(row.n);
  const std::unique_ptr<MontgomeryForm> form = make_form(choice, range, *powers);
  // The window at the top starts far enough below k_last to hold count survivors (about one odd
  // k in thirteen survives the table).
  const uint64_t reach = 2 * (32 * count + 4096);
  const uint64_t top_from = row.k_last - row.k_first > reach ? row.k_last - reach : row.k_first;
  for (const bool last : {false, true}) {
    if (!last && row.top_window_only) continue;
    const std::vector<uint64_t> ks = last ? window_survivors(top_from, row.k_last, row.n, count, true)
                                          : window_survivors(row.k_first, row.k_last, row.n, count, false);
    if (ks.size() != count) {
      outcome.difference = "the window holds " + std::to_string(ks.size()) + " survivors, not " + std::to_string(count);
      return outcome;
    }
    if (last && row.last_factor != 0 && ks.back() != row.k_last) {
      outcome.difference = "k_last is not a survivor, and its factor shows no decision";
      return outcome;
    }
    outcome.difference = compare(*form, chains, ks, row.n, row.k_last, last ? row.last_factor : 0,
                                 outcome.probable_primes);
    if (!outcome.difference.empty()) {
      outcome.difference += last ? " (window ending at k_last)" : " (window from k_first)";
      return outcome;
    }
  }
  return outcome;
}

}  // namespace dorvik
