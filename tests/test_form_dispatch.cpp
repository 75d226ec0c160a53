// The dispatch table's forms against the GMP reference, decision by decision and residue by
// residue, on two windows of consecutive sieve survivors per row: one from k_first and one ending
// at k_last. The rows sit on both sides of every bound a form's correctness rests on; a bound
// bites at the largest N of the run, which only the window at k_last reaches.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "arithmetic.hpp"
#include "divisibility.hpp"
#include "sieve.hpp"

using namespace dorvik;

namespace {

// Sanitized builds run about five times slower; they compare a tenth of the survivors.
#ifdef DORVIK_SANITIZED
constexpr uint64_t SURVIVOR_SHARE_DIVISOR = 10;
#else
constexpr uint64_t SURVIVOR_SHARE_DIVISOR = 1;
#endif

constexpr uint64_t TOP = 18446744073709551615ULL;

// The CPU a row is dispatched for: with AVX-512 IFMA (the row is skipped where this machine lacks
// it), as a machine with AVX2 and no IFMA, or without either, where the fixed-width forms take
// over the four lanes' ranges.
enum class Cpu { ifma, avx2, no_avx2 };

struct DispatchRow {
  const char* name;
  uint64_t k_first;
  uint64_t k_last;
  uint32_t n;
  Cpu cpu;
  FormKind kind;            // what the dispatch must choose
  std::size_t limbs;        // the limbs of the largest N
  uint64_t survivors;       // compared in each window
  // Only the window at k_last, and probable primes not looked for: at the widest sizes a candidate
  // test takes seconds and one survivor in thousands is a probable prime, so the row compares
  // base-2 decisions there, and the products are compared with GMP operand by operand in the
  // product tests.
  bool top_window_only = false;
};

void PrintTo(const DispatchRow& row, std::ostream* os) { *os << row.name; }

// The sieve's survivors among the odd k of [from, to], the first count of them or the last.
std::vector<uint64_t> survivors(uint64_t from, uint64_t to, uint32_t n, uint64_t count, bool last) {
  const SievePrimeTable table = eratosthenes_table(from, n);
  BlockSieve sieve(table, Algorithms::fast);
  auto bitmap = std::make_unique<SieveBitmap>();
  std::vector<uint64_t> found;
  uint64_t remaining = (to - from) / 2 + 1;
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

// Compares the form with the GMP test on ks, in the form's batches as in a run (the last one may
// be short, as at the end of a block); returns the probable primes met.
uint64_t compare(MontgomeryForm& form, CandidateContext& context, const std::vector<uint64_t>& ks, uint32_t n) {
  const unsigned batch = form.batch_size();
  EXPECT_LE(batch, MAX_CANDIDATE_BATCH);
  std::array<std::array<BigInt, MAX_BASE + 1>, MAX_CANDIDATE_BATCH> residues;
  uint64_t probable_primes = 0;
  for (std::size_t first = 0; first < ks.size(); first += batch) {
    const auto held = static_cast<unsigned>(std::min<std::size_t>(batch, ks.size() - first));
    const uint64_t* k = ks.data() + first;
    const uint32_t passed = form.compute_residues(k, held, residues.data());
    EXPECT_EQ(uint64_t{passed} >> held, 0U) << "a bit beyond the batch";
    for (unsigned i = 0; i < held; ++i) {
      const bool reference = compute_candidate_residues(context, k[i]);
      EXPECT_EQ(((passed >> i) & 1U) != 0, reference) << "base-2 test of k " << k[i] << " n " << n;
      if (!reference || ((passed >> i) & 1U) == 0) continue;
      ++probable_primes;
      for (unsigned a = 1; a <= MAX_BASE; ++a) {
        EXPECT_EQ(mpz_cmp(residues[i][a], context.residues.a[a]), 0) << "A" << a << " of k " << k[i] << " n " << n;
      }
    }
    if (::testing::Test::HasFailure()) break;
  }
  return probable_primes;
}

class FormAgainstGmp : public ::testing::TestWithParam<DispatchRow> {};

TEST_P(FormAgainstGmp, BothEndsOfTheRange) {
  const DispatchRow& row = GetParam();
  const SearchRange range{row.k_first, row.k_last, row.n};
  CpuFeatures cpu = detect_cpu_features();
  if (row.cpu != Cpu::ifma) cpu.ifma = false;
  if (row.cpu == Cpu::no_avx2) cpu.avx2 = false;
  if (row.cpu == Cpu::ifma && !cpu.ifma) GTEST_SKIP() << "the eight-lane form needs AVX-512 IFMA";
  if (row.kind == FormKind::lanes && !cpu.avx2) GTEST_SKIP() << "the four-lane form needs AVX2";
  const FormChoice choice = choose_form(range, cpu);
  ASSERT_EQ(static_cast<int>(choice.kind), static_cast<int>(row.kind)) << form_name(choice);
  ASSERT_EQ(choice.limbs, row.limbs) << form_name(choice);

  auto powers = std::make_unique<BasePowers>();
  prepare_base_powers(range, *powers);
  auto context = std::make_unique<CandidateContext>();
  prepare_candidate_test(*powers, *context);
  const std::unique_ptr<MontgomeryForm> form = make_form(choice, range, *powers);
  ASSERT_NE(form, nullptr) << form_name(choice);

  // At least enough survivors that the windows hold probable primes (one survivor in about
  // 1.25 n / 16 is one), so their residues are compared too.
  const uint64_t count = std::max<uint64_t>(row.survivors / SURVIVOR_SHARE_DIVISOR, std::min<uint64_t>(row.survivors, 256));
  // The window at the top starts far enough below k_last to hold count survivors (about one odd
  // k in thirteen survives the table).
  const uint64_t reach = 2 * (32 * count + 4096);
  const uint64_t top_from = row.k_last - row.k_first > reach ? row.k_last - reach : row.k_first;
  uint64_t probable_primes = 0;
  for (const bool last : {false, true}) {
    if (!last && row.top_window_only) continue;
    const std::vector<uint64_t> ks =
        last ? survivors(top_from, row.k_last, row.n, count, true) : survivors(row.k_first, row.k_last, row.n, count, false);
    ASSERT_EQ(ks.size(), count) << "the window holds too few survivors";
    SCOPED_TRACE(last ? "window ending at k_last" : "window from k_first");
    probable_primes += compare(*form, *context, ks, row.n);
    if (HasFailure()) return;
  }
  if (!row.top_window_only) {
    EXPECT_GT(probable_primes, 0U) << "no residue was compared";
  }
  std::printf("%s: %s, %llu probable primes\n", row.name, form->name(), static_cast<unsigned long long>(probable_primes));
}

// Two digits of k*2^(n%28), 28-bit digits and 64-bit limbs: the sizes each row's bound names.
constexpr uint64_t bits(unsigned b) { return b == 64 ? TOP : (uint64_t{1} << b) - 1; }

INSTANTIATE_TEST_SUITE_P(
    Bounds, FormAgainstGmp,
    ::testing::Values(
        // One word, R = 2^64: results below 2N while n + bits(k) + 2 <= 64; one word while
        // n + bits(k) <= 64, two limbs at 65.
        DispatchRow{"OneWordLazyAtItsBound", 1, bits(42), 20, Cpu::avx2, FormKind::one_word, 1, 20000},
        DispatchRow{"OneWordPastTheLazyBound", 1, bits(41), 22, Cpu::avx2, FormKind::one_word, 1, 20000},
        DispatchRow{"OneWordFullWidth", bits(23) + 2, bits(24), 40, Cpu::avx2, FormKind::one_word, 1, 20000},
        DispatchRow{"TwoLimbsOnePastOneWord", bits(24) + 2, bits(25), 40, Cpu::avx2, FormKind::lanes, 2, 20000},
        // Two limbs below n = 64. Four lanes need n >= 28 (N = 1 mod 2^28) and k*2^(n%28) in two
        // digits; the fixed-width general modulus is lazy while n + bits(k) + 2 <= 128.
        DispatchRow{"TwoLimbsLanesThreeDigits", bits(24) + 2, bits(26), 40, Cpu::avx2, FormKind::lanes, 2, 20000},
        DispatchRow{"TwoLimbsLanesAtNTwentyEight", bits(37) + 2, bits(38), 28, Cpu::avx2, FormKind::lanes, 2, 20000},
        // 2^n in the top digit (D - W = 1), where K fits one digit: n = 56, n + bits(k) + 2 = 84.
        DispatchRow{"TwoLimbsLanesTwoToTheNInTheTopDigit", bits(25) + 2, bits(26), 56, Cpu::avx2, FormKind::lanes, 2, 20000},
        DispatchRow{"TwoLimbsBelowNTwentyEight", bits(38) + 2, bits(39), 27, Cpu::avx2, FormKind::fixed, 2, 20000},
        DispatchRow{"TwoLimbsLanesKAtTwoDigits", bits(43) + 2, bits(44), 40, Cpu::avx2, FormKind::lanes, 2, 20000},
        DispatchRow{"TwoLimbsLanesKPastTwoDigits", bits(44) + 2, bits(45), 40, Cpu::avx2, FormKind::lanes, 2, 20000},
        // K of three digits up to n % 28 + bits(k) = 84, then the fixed width.
        DispatchRow{"TwoLimbsLanesKAtThreeDigits", TOP - (1ULL << 23), TOP, 48, Cpu::avx2, FormKind::lanes, 2, 20000},
        DispatchRow{"TwoLimbsKPastThreeDigits", TOP - (1ULL << 23), TOP, 49, Cpu::avx2, FormKind::fixed, 2, 20000},
        DispatchRow{"TwoLimbsGeneralLazy", bits(24) + 2, bits(26), 40, Cpu::no_avx2, FormKind::fixed, 2, 20000},
        DispatchRow{"TwoLimbsGeneralLazyAtItsBound", bits(62) + 2, bits(63), 63, Cpu::no_avx2, FormKind::fixed, 2, 20000},
        DispatchRow{"TwoLimbsGeneralKNearTop", TOP - (1ULL << 23), TOP, 63, Cpu::no_avx2, FormKind::fixed, 2, 20000},
        DispatchRow{"TwoLimbsLanesKNearTopBelowSixtyFour", TOP - (1ULL << 23), TOP, 63, Cpu::avx2, FormKind::lanes, 2, 20000},
        // Two limbs from n = 64 on: the special form, written-out products; lazy below R/4.
        DispatchRow{"TwoLimbsSpecialAtNSixtyFour", TOP - (1ULL << 23), TOP, 64, Cpu::avx2, FormKind::fixed, 2, 20000},
        DispatchRow{"TwoLimbsSpecialLazyAtItsBound", bits(25) + 2, bits(26), 100, Cpu::avx2, FormKind::fixed, 2, 20000},
        DispatchRow{"TwoLimbsSpecialPastTheLazyBound", bits(26) + 2, bits(27), 100, Cpu::avx2, FormKind::fixed, 2, 20000},
        // Four lanes from three limbs on: D digits with n + bits(k) + 2 <= 28D, so R > 4N; on
        // both sides of a digit count, at n % 28 = 0, where K = k*2^(n%28) takes a second digit
        // (28 bits and 29), where columns end at a barrier (24), at the widest.
        DispatchRow{"ThreeLimbsLanesFiveDigits", bits(28) + 2, bits(30), 100, Cpu::avx2, FormKind::lanes, 3, 20000},
        DispatchRow{"LanesAtNMultipleOfTwentyEight", bits(29) + 2, bits(30), 112, Cpu::avx2, FormKind::lanes, 3, 20000},
        DispatchRow{"LanesSixDigits", bits(29) + 2, bits(30), 136, Cpu::avx2, FormKind::lanes, 3, 20000},
        DispatchRow{"LanesSevenDigits", bits(29) + 2, bits(30), 150, Cpu::avx2, FormKind::lanes, 3, 20000},
        DispatchRow{"LanesTenDigits", bits(29) + 2, bits(30), 230, Cpu::avx2, FormKind::lanes, 5, 10000},
        DispatchRow{"LanesDigitsFullAtQuarterR", bits(23) + 2, bits(24), 198, Cpu::avx2, FormKind::lanes, 4, 20000},
        DispatchRow{"LanesOneDigitPastQuarterR", bits(23) + 2, bits(24), 199, Cpu::avx2, FormKind::lanes, 4, 20000},
        DispatchRow{"LanesOneDigitPastQuarterRShortK", bits(22) + 2, bits(23), 200, Cpu::avx2, FormKind::lanes, 4, 20000},
        DispatchRow{"LanesKOneDigit", 1, bits(24), 200, Cpu::avx2, FormKind::lanes, 4, 20000},
        DispatchRow{"LanesKOneBitPastOneDigit", bits(24) + 2, bits(25), 200, Cpu::avx2, FormKind::lanes, 4, 20000},
        // Three registers a value up to four digits, two up to nine, one beyond.
        DispatchRow{"LanesLastDigitsOnThreeVectors", bits(36) + 2, bits(37), 60, Cpu::avx2, FormKind::lanes, 2, 20000},
        DispatchRow{"LanesFirstDigitsOnTwoVectors", bits(50) + 2, bits(51), 60, Cpu::avx2, FormKind::lanes, 2, 20000},
        DispatchRow{"LanesLastDigitsOnTwoVectors", bits(29) + 2, bits(30), 220, Cpu::avx2, FormKind::lanes, 4, 10000},
        DispatchRow{"LanesFirstDigitsOnOneVector", bits(29) + 2, bits(30), 221, Cpu::avx2, FormKind::lanes, 4, 10000},
        DispatchRow{"LanesNineteenDigits", 1, bits(30), 500, Cpu::avx2, FormKind::lanes, 9, 5000},
        DispatchRow{"LanesLastDigitsWithoutBarrier", bits(29) + 2, bits(30), 640, Cpu::avx2, FormKind::lanes, 11, 3000},
        DispatchRow{"LanesFirstDigitsWithBarrier", bits(29) + 2, bits(30), 650, Cpu::avx2, FormKind::lanes, 11, 3000},
        // The widest products written out (n + bits(k) + 2 = 28*31), then the products in loops,
        // on as few limbs as the fixed width takes and on more.
        DispatchRow{"LanesWidest", bits(19) + 2, bits(20), 846, Cpu::avx2, FormKind::lanes, 14, 2000},
        DispatchRow{"LanesFirstInLoops", bits(19) + 2, bits(20), 847, Cpu::avx2, FormKind::lanes, 14, 2000},
        DispatchRow{"LanesInLoopsFifteenLimbs", bits(19) + 2, bits(20), 931, Cpu::avx2, FormKind::lanes, 15, 2000},
        // Fixed width from three limbs on: 2^n in word L - 1 or L - 2, k*2^(n%64) in one word or
        // two, lazy while n + bits(k) + 2 <= 64L; at n % 64 = 0; the widest and one past it.
        DispatchRow{"FixedThreeLimbsLazyAtItsBound", bits(39) + 2, bits(40), 150, Cpu::no_avx2, FormKind::fixed, 3, 20000},
        DispatchRow{"FixedThreeLimbsPastTheLazyBound", bits(40) + 2, bits(41), 150, Cpu::no_avx2, FormKind::fixed, 3, 20000},
        DispatchRow{"FixedKInOneWordAtItsBound", bits(55) + 2, bits(56), 200, Cpu::no_avx2, FormKind::fixed, 4, 20000},
        DispatchRow{"FixedKSpansTwoWords", bits(56) + 2, bits(57), 200, Cpu::no_avx2, FormKind::fixed, 5, 20000},
        DispatchRow{"FixedFiveLimbsLazyKNearTop", TOP - (1ULL << 25), TOP, 254, Cpu::no_avx2, FormKind::fixed, 5, 20000},
        DispatchRow{"FixedFiveLimbsKNearTop", TOP - (1ULL << 25), TOP, 255, Cpu::no_avx2, FormKind::fixed, 5, 20000},
        // The same K on four lanes, in three digits from 57 bits on.
        DispatchRow{"LanesKInThreeDigits", bits(56) + 2, bits(57), 200, Cpu::avx2, FormKind::lanes, 5, 20000},
        DispatchRow{"LanesKInThreeDigitsNearTop", TOP - (1ULL << 25), TOP, 255, Cpu::avx2, FormKind::lanes, 5, 20000},
        // n % 28 + bits(k) = 84 on more limbs, and one past it, where the fixed width takes over.
        DispatchRow{"LanesKAtThreeDigitsFourLimbs", TOP - (1ULL << 25), TOP, 160, Cpu::avx2, FormKind::lanes, 4, 10000},
        DispatchRow{"FixedKPastThreeLaneDigits", TOP - (1ULL << 25), TOP, 161, Cpu::avx2, FormKind::fixed, 4, 10000},
        DispatchRow{"FixedNineLimbs", 1, bits(30), 540, Cpu::no_avx2, FormKind::fixed, 9, 5000},
        DispatchRow{"FixedElevenLimbsKSpansTwoWords", bits(40) + 2, bits(42), 600, Cpu::no_avx2, FormKind::fixed, 11, 3000},
        DispatchRow{"FixedSixteenLimbsAtNMultipleOfSixtyFour", TOP - (1ULL << 25), TOP, 960, Cpu::no_avx2, FormKind::fixed, 16, 2000},
        DispatchRow{"LanesInLoopsSixteenLimbsKNearTop", TOP - (1ULL << 25), TOP, 960, Cpu::avx2, FormKind::lanes, 16, 2000},
        // GMP's mpn layer beyond sixteen limbs, where AVX2 is missing: k near 2^64 (the largest
        // carries, results near 2N), n % 64 = 0, n % 64 = 63.
        DispatchRow{"MpnSeventeenLimbs", bits(40) + 2, bits(42), 984, Cpu::no_avx2, FormKind::mpn, 17, 1000},
        DispatchRow{"MpnSeventeenLimbsKNearTop", TOP - (1ULL << 25), TOP, 1000, Cpu::no_avx2, FormKind::mpn, 17, 1000},
        DispatchRow{"MpnAtNMultipleOfSixtyFour", TOP - (1ULL << 25), TOP, 1024, Cpu::no_avx2, FormKind::mpn, 17, 1000},
        DispatchRow{"MpnAtNSixtyThreeModSixtyFour", 1, bits(30), 1087, Cpu::no_avx2, FormKind::mpn, 18, 1000},
        DispatchRow{"MpnThirtyTwoLimbs", 1, bits(30), 2000, Cpu::no_avx2, FormKind::mpn, 32, 500},
        DispatchRow{"MpnFortyEightLimbs", 1, bits(30), 3000, Cpu::no_avx2, FormKind::mpn, 48, 300},
        // With AVX2, four lanes in loops up to 112 digits (n + bits(k) + 2 <= 3136), then GMP's
        // mpn layer; K of one, two and three digits.
        DispatchRow{"WideLanesSeventeenLimbs", bits(40) + 2, bits(42), 984, Cpu::avx2, FormKind::lanes, 17, 1000},
        DispatchRow{"WideLanesSeventeenLimbsKNearTop", TOP - (1ULL << 25), TOP, 1000, Cpu::avx2, FormKind::lanes, 17, 1000},
        DispatchRow{"WideLanesKOneDigit", 1, bits(20), 1100, Cpu::avx2, FormKind::lanes, 18, 1000},
        DispatchRow{"WideLanesFortyEightLimbs", 1, bits(30), 3000, Cpu::avx2, FormKind::lanes, 48, 300},
        DispatchRow{"WideLanesWidest", TOP - (1ULL << 25), TOP, 3070, Cpu::avx2, FormKind::lanes, 49, 200},
        DispatchRow{"MpnPastTheWidestLanes", TOP - (1ULL << 25), TOP, 3071, Cpu::avx2, FormKind::mpn, 49, 200},
        // Eight lanes of 52-bit digits where the CPU has IFMA: D digits with n + bits(k) + 2 <=
        // 52D. Below n = 52 a general modulus of up to three digits: at R/4 on one digit and one
        // bit past it, at n = 51; from n = 52 K = k*2^(n%52) of E = D - n/52 digits, one to three.
        DispatchRow{"IfmaOneDigitAtQuarterR", bits(29) + 2, bits(30), 20, Cpu::ifma, FormKind::ifma, 1, 20000},
        DispatchRow{"IfmaTwoDigitsPastQuarterR", bits(30) + 2, bits(31), 20, Cpu::ifma, FormKind::ifma, 1, 20000},
        DispatchRow{"IfmaOneDigitSmallN", bits(39) + 2, bits(40), 8, Cpu::ifma, FormKind::ifma, 1, 20000},
        DispatchRow{"IfmaGeneralTwoDigitsAtNFiftyOne", bits(50) + 2, bits(51), 51, Cpu::ifma, FormKind::ifma, 2, 20000},
        DispatchRow{"IfmaGeneralThreeDigitsKNearTop", TOP - (1ULL << 23), TOP, 51, Cpu::ifma, FormKind::ifma, 2, 20000},
        DispatchRow{"IfmaSpecialAtNFiftyTwo", bits(49) + 2, bits(50), 52, Cpu::ifma, FormKind::ifma, 2, 20000},
        DispatchRow{"IfmaSpecialAtNFiftyTwoKNearTop", TOP - (1ULL << 23), TOP, 52, Cpu::ifma, FormKind::ifma, 2, 20000},
        DispatchRow{"IfmaKOfThreeDigits", TOP - (1ULL << 23), TOP, 103, Cpu::ifma, FormKind::ifma, 3, 20000},
        // Four registers a value up to three digits, two up to six, one beyond.
        DispatchRow{"IfmaLastDigitsOnFourVectors", bits(29) + 2, bits(30), 100, Cpu::ifma, FormKind::ifma, 3, 20000},
        DispatchRow{"IfmaFirstDigitsOnTwoVectors", bits(29) + 2, bits(30), 150, Cpu::ifma, FormKind::ifma, 3, 20000},
        DispatchRow{"IfmaLastDigitsOnTwoVectors", bits(29) + 2, bits(30), 280, Cpu::ifma, FormKind::ifma, 5, 10000},
        DispatchRow{"IfmaFirstDigitsOnOneVector", bits(29) + 2, bits(30), 300, Cpu::ifma, FormKind::ifma, 6, 10000},
        DispatchRow{"IfmaDigitsFullAtQuarterR", bits(57) + 2, bits(58), 200, Cpu::ifma, FormKind::ifma, 5, 10000},
        DispatchRow{"IfmaOneDigitPastQuarterR", bits(58) + 2, bits(59), 200, Cpu::ifma, FormKind::ifma, 5, 10000},
        // The digit counts at either side of IFMA_ROLLED_DIGITS (24), n = 3000, the last fixed
        // digit count (60 digits, k near 2^64) and one digit past it, where the digit count is
        // read at run time.
        DispatchRow{"IfmaTwentyFourDigits", bits(19) + 2, bits(20), 1220, Cpu::ifma, FormKind::ifma, 20, 1000},
        DispatchRow{"IfmaTwentyFiveDigits", bits(19) + 2, bits(20), 1260, Cpu::ifma, FormKind::ifma, 20, 1000},
        DispatchRow{"IfmaFortyEightLimbs", 1, bits(30), 3000, Cpu::ifma, FormKind::ifma, 48, 300},
        DispatchRow{"IfmaLastFixedDigits", TOP - (1ULL << 25), TOP, 3054, Cpu::ifma, FormKind::ifma, 49, 500},
        DispatchRow{"IfmaFirstWideDigits", TOP - (1ULL << 25), TOP, 3055, Cpu::ifma, FormKind::ifma, 49, 500},
        // Past 60 digits: K of one digit (E = 1), n % 52 = 0 with k near 2^64 (E = 2); the widest
        // the columns hold (2044 digits: n + bits(k) + 2 = 52 * 2044) and one bit past it, where
        // GMP's mpn layer takes over.
        DispatchRow{"IfmaFirstWideKOfOneDigit", bits(19) + 2, bits(20), 3130, Cpu::ifma, FormKind::ifma, 50, 500},
        DispatchRow{"IfmaWideAtNMultipleOfFiftyTwoKNearTop", TOP - (1ULL << 25), TOP, 5200, Cpu::ifma, FormKind::ifma, 83, 600},
        DispatchRow{"IfmaWidestWide", TOP - (1ULL << 25), TOP, 106222, Cpu::ifma, FormKind::ifma, 1661, 1, true},
        DispatchRow{"MpnPastTheWidestWide", TOP - (1ULL << 25), TOP, 106223, Cpu::ifma, FormKind::mpn, 1661, 1, true}),
    [](const ::testing::TestParamInfo<DispatchRow>& info) { return std::string(info.param.name); });

// A form the CPU lacks is never chosen: without IFMA no range gets the eight lanes, without AVX2
// none the four lanes.
TEST(FormChoice, NoEightLanesWithoutIfma) {
  CpuFeatures cpu;
  cpu.avx2 = true;
  for (const uint32_t n : {1U, 20U, 40U, 52U, 100U, 500U, 1000U, 3000U}) {
    for (const unsigned b : {1U, 20U, 30U, 44U, 64U}) {
      const FormChoice choice = choose_form(SearchRange{1, bits(b), n}, cpu);
      EXPECT_NE(static_cast<int>(choice.kind), static_cast<int>(FormKind::ifma)) << "n " << n << " bits(k) " << b;
    }
  }
}

TEST(FormChoice, NoLanesWithoutAvx2) {
  CpuFeatures cpu;
  cpu.avx2 = false;
  for (const uint32_t n : {28U, 40U, 100U, 200U, 500U, 930U}) {
    for (const unsigned b : {1U, 20U, 30U, 44U}) {
      const FormChoice choice = choose_form(SearchRange{1, bits(b), n}, cpu);
      EXPECT_NE(static_cast<int>(choice.kind), static_cast<int>(FormKind::lanes)) << "n " << n << " bits(k) " << b;
    }
  }
}

}  // namespace
