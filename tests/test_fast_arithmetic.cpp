// The Montgomery form against the GMP reference, decision by decision and residue by residue,
// over consecutive sieve survivors for every limb count the dispatch can choose.
#include <gtest/gtest.h>

#include <ostream>

#include <memory>
#include <string>

#include "divisibility.hpp"
#include "process_runner.hpp"
#include "screened_candidate_test.hpp"
#include "run.hpp"
#include "sieve.hpp"

using namespace dorvik;

namespace {

// Sanitized builds run about five times slower; they compare a tenth of the survivors.
#ifdef DORVIK_SANITIZED
constexpr uint64_t SURVIVOR_SHARE_DIVISOR = 10;
#else
constexpr uint64_t SURVIVOR_SHARE_DIVISOR = 1;
#endif

// How the names of the forms begin.
constexpr const char* ONE_WORD = "one word";
constexpr const char* FIXED = "fixed";
constexpr const char* LANES = "four lanes";
constexpr const char* MPN = "mpn";

struct ComparisonCase {
  const char* name;
  uint64_t k_first;
  uint64_t k_last;
  uint32_t n;
  std::size_t limbs;      // what the dispatch must choose for the range
  uint64_t survivors;     // consecutive survivors compared
  const char* form;       // how the chosen form's name begins
  bool fixed_width = false;  // the fixed-width form itself, which the four lanes take over from
};

void PrintTo(const ComparisonCase& c, std::ostream* os) { *os << c.name; }

class FastAgainstReference : public ::testing::TestWithParam<ComparisonCase> {};

TEST_P(FastAgainstReference, SameDecisionsAndResidues) {
  const ComparisonCase& c = GetParam();
  const SearchRange range{c.k_first, c.k_last, c.n};
  auto context = std::make_unique<CandidateContext>();
  prepare_candidate_test(range, *context);
  const bool lanes = std::string(c.form) == LANES;
  if (lanes && !__builtin_cpu_supports("avx2")) GTEST_SKIP() << "the four-lane form needs AVX2";
  const std::unique_ptr<FastCandidateTest> fast =
      !c.fixed_width ? make_fast_candidate_test(range, *context)
      : c.limbs <= NARROW_LIMBS_MAX ? make_narrow_fixed_width_test(c.limbs, range, *context)
                                    : make_wide_fixed_width_test(c.limbs, range, *context);
  ASSERT_EQ(modulus_limbs(range), c.limbs);
  const std::string name = fast->name();
  ASSERT_EQ(name.rfind(c.form, 0), 0U) << name << " for " << c.form;
  ASSERT_NE(name.find(" " + std::to_string(c.limbs) + " limbs"), std::string::npos) << name;

  SievePrimeTable table;
  dorvik_test::TempDir dir;
  dorvik_test::capture_stdout(dir.path(), [&] { build_sieve_primes(range, table, Arithmetic::fast); });
  BlockSieve sieve(table, Arithmetic::fast);
  auto bitmap = std::make_unique<SieveBitmap>();
  // Survivors go to the fast test in full batches, as in a run, and one at a time to the reference.
  const unsigned batch = fast->batch_size();
  ASSERT_LE(batch, MAX_CANDIDATE_BATCH);
  std::array<uint64_t, MAX_CANDIDATE_BATCH> k{};
  std::array<std::array<BigInt, MAX_BASE + 1>, MAX_CANDIDATE_BATCH> residues;
  unsigned held = 0;
  uint64_t compared = 0, probable_primes = 0;
  const auto compare_batch = [&] {
    const uint32_t passed = fast->compute_residues(k.data(), held, residues.data());
    for (unsigned i = 0; i < held; ++i) {
      const bool reference = compute_candidate_residues(*context, k[i]);
      ASSERT_EQ(((passed >> i) & 1U) != 0, reference) << "k " << k[i] << " n " << c.n << " slot " << i;
      if (!reference) continue;
      ++probable_primes;
      for (unsigned a = 1; a <= MAX_BASE; ++a) {
        ASSERT_EQ(mpz_cmp(residues[i][a], context->residues.a[a]), 0) << "A" << a << " of k " << k[i] << " n " << c.n;
      }
    }
    ASSERT_EQ(passed >> held, 0U) << "a bit beyond the batch";
    held = 0;
  };
  const uint64_t survivors = c.survivors / SURVIVOR_SHARE_DIVISOR;
  for (uint64_t block = c.k_first; compared < survivors; block += SIEVE_SPAN) {
    sieve.sieve_next(*bitmap);
    for (uint32_t j = 0; j < SIEVE_BITS && compared < survivors; ++j) {
      const uint64_t candidate = block + 2 * uint64_t{j};
      ASSERT_LE(candidate, c.k_last) << "the range holds too few survivors";
      if (!bit_is_set(*bitmap, j)) continue;
      ++compared;
      k[held++] = candidate;
      if (held == batch) compare_batch();
    }
  }
  // The last batch may be short, as at the end of a block.
  if (held != 0) compare_batch();
  EXPECT_GT(probable_primes, 0U);
  std::printf("%s: %llu survivors, %llu probable primes, %s\n", c.name, static_cast<unsigned long long>(compared),
              static_cast<unsigned long long>(probable_primes), fast->name());
}

constexpr uint64_t TOP = 18446744073709551615ULL;

INSTANTIATE_TEST_SUITE_P(
    LimbCounts, FastAgainstReference,
    ::testing::Values(
        ComparisonCase{"OneLimbSmallK", 1, 1ULL << 30, 20, 1, 100000, ONE_WORD},
        // N just below 2^64, then just above it with n < 64 (two limbs: four lanes of three digits,
        // and the fixed-width general modulus they take over from).
        ComparisonCase{"OneLimbBelowBoundary", (1ULL << 24) - (1ULL << 23) + 1, (1ULL << 24) - 1, 40, 1, 100000, ONE_WORD},
        ComparisonCase{"TwoLimbsAboveBoundary", (1ULL << 24) + 1, 1ULL << 26, 40, 2, 100000, LANES},
        ComparisonCase{"TwoLimbsGeneralFixedWidth", (1ULL << 24) + 1, 1ULL << 26, 40, 2, 100000, FIXED, true},
        ComparisonCase{"TwoLimbsFourDigits", 1, 1ULL << 30, 60, 2, 100000, LANES},
        ComparisonCase{"TwoLimbsKNearTop", TOP - (1ULL << 23), TOP, 64, 2, 100000, FIXED},
        // N near 2^127: too close to R = 2^128 for results left below 2N, general modulus.
        ComparisonCase{"TwoLimbsGeneralKNearTop", TOP - (1ULL << 23), TOP, 63, 2, 100000, FIXED},
        ComparisonCase{"TwoLimbsBelowBoundary", (1ULL << 28) - (1ULL << 23) + 1, (1ULL << 28) - 1, 100, 2, 100000, FIXED},
        // Four lanes from three limbs on while k*2^(n%28) fits two digits: K of one digit and of
        // two, N just below R/4 (n + bits(k) + 2 a multiple of 28), the widest lanes.
        ComparisonCase{"ThreeLimbsAboveBoundary", (1ULL << 28) + 1, 1ULL << 30, 100, 3, 100000, LANES},
        ComparisonCase{"FourLimbs", 1, 1ULL << 30, 200, 4, 100000, LANES},
        ComparisonCase{"FourLimbsKOneDigit", 1, 1ULL << 24, 200, 4, 100000, LANES},
        ComparisonCase{"FourLimbsJustBelowQuarterR", (1ULL << 23) + 1, (1ULL << 24) - 1, 198, 4, 100000, LANES},
        ComparisonCase{"SixLimbs", 1, 1ULL << 30, 350, 6, 100000, LANES},
        ComparisonCase{"SevenLimbs", 1, 1ULL << 30, 400, 7, 100000, LANES},
        ComparisonCase{"EightLimbs", 1, 1ULL << 30, 480, 8, 100000, LANES},
        ComparisonCase{"NineLimbs", 1, 1ULL << 30, 540, 9, 10000, LANES},
        ComparisonCase{"ElevenLimbs", (1ULL << 40) + 1, 1ULL << 42, 600, 11, 10000, LANES},
        ComparisonCase{"FifteenLimbsWidestLanes", 1, (1ULL << 20) - 1, 930, 15, 3000, LANES},
        // Fixed width where k*2^(n%28) needs three digits or more, and where four lanes take over:
        // 2^n in the top word or the one below, k*2^(n%64) in one word or spanning two, the
        // widest lanes' range.
        ComparisonCase{"FiveLimbsKNearTop", TOP - (1ULL << 25), TOP, 255, 5, 100000, FIXED},
        ComparisonCase{"ElevenLimbsKSpansTwoWords", (1ULL << 40) + 1, 1ULL << 42, 600, 11, 10000, FIXED, true},
        ComparisonCase{"SixteenLimbsKNearTop", TOP - (1ULL << 25), TOP, 960, 16, 3000, FIXED},
        ComparisonCase{"ThreeLimbsFixedWidth", (1ULL << 28) + 1, 1ULL << 30, 100, 3, 100000, FIXED, true},
        ComparisonCase{"FourLimbsFixedWidth", 1, 1ULL << 30, 200, 4, 100000, FIXED, true},
        ComparisonCase{"EightLimbsFixedWidth", 1, 1ULL << 30, 480, 8, 100000, FIXED, true},
        ComparisonCase{"NineLimbsFixedWidth", 1, 1ULL << 30, 540, 9, 10000, FIXED, true},
        ComparisonCase{"FifteenLimbsFixedWidth", 1, (1ULL << 20) - 1, 930, 15, 3000, FIXED, true},
        ComparisonCase{"SeventeenLimbsAboveBoundary", (1ULL << 40) + 1, 1ULL << 42, 984, 17, 1000, MPN},
        ComparisonCase{"ThirtyTwoLimbs", 1, 1ULL << 30, 2000, 32, 1000, MPN},
        ComparisonCase{"FortyEightLimbs", 1, 1ULL << 30, 3000, 48, 1000, MPN}),
    [](const ::testing::TestParamInfo<ComparisonCase>& info) { return std::string(info.param.name); });

}  // namespace
