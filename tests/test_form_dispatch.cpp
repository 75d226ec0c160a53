// The dispatch table's forms against the GMP reference, decision by decision and residue by
// residue, on the rows dorvik --self-test checks (src/check/form_windows.cpp: both sides of every
// bound a form's correctness rests on), with each row's whole survivor count here; and the CPUs
// a form needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>

#include "arithmetic.hpp"
#include "fft_square.hpp"
#include "ntt_square.hpp"
#include "self_test.hpp"

namespace dorvik {
// A row is named in a failure by its name, not its bytes.
void PrintTo(const FormWindowRow& row, std::ostream* os) { *os << row.name; }
}  // namespace dorvik

using namespace dorvik;

namespace {

// Sanitized builds run about five times slower; they compare a tenth of the survivors. The grid's
// forms (one word, fixed width, the four and the eight lanes) are the release build's very kernel
// objects there, uninstrumented, and so is every step of their chains: what is instrumented is the
// set-up and the comparison around them, the same for one batch as for many. So a sanitized build
// compares one batch of each of their windows; the release build's run of this suite compares
// every survivor of the row on the same objects.
#ifdef DORVIK_SANITIZED
constexpr uint64_t SURVIVOR_SHARE_DIVISOR = 10;
constexpr bool GRID_ROWS_ONE_BATCH = true;
#else
constexpr uint64_t SURVIVOR_SHARE_DIVISOR = 1;
constexpr bool GRID_ROWS_ONE_BATCH = false;
#endif

// The grid's widest batch: the eight lanes.
constexpr uint64_t GRID_BATCH_MOST = 8;

bool grid_form(FormKind kind) {
  return kind == FormKind::one_word || kind == FormKind::fixed || kind == FormKind::lanes || kind == FormKind::ifma;
}

constexpr uint64_t TOP = 18446744073709551615ULL;

class FormAgainstGmp : public ::testing::TestWithParam<FormWindowRow> {};

TEST_P(FormAgainstGmp, BothEndsOfTheRange) {
  const FormWindowRow& row = GetParam();
  CpuFeatures cpu;
  if (!row_cpu(row, detect_cpu_features(), cpu)) GTEST_SKIP() << "this CPU cannot run the row's form";
  // At least enough survivors that the windows hold probable primes (one survivor in about
  // 1.25 n / 16 is one), so their residues are compared too.
  const bool one_batch = GRID_ROWS_ONE_BATCH && grid_form(row.kind);
  const uint64_t count = one_batch ? std::min<uint64_t>(row.survivors, GRID_BATCH_MOST)
                                   : std::max<uint64_t>(row.survivors / SURVIVOR_SHARE_DIVISOR,
                                                        std::min<uint64_t>(row.survivors, 256));
  const WindowOutcome outcome = check_form_windows(row, cpu, count);
  EXPECT_EQ(outcome.difference, "") << outcome.form;
  if (!row.top_window_only && !one_batch) {
    EXPECT_GT(outcome.probable_primes, 0U) << "no residue was compared";
  }
  std::printf("%s: %s, %llu probable primes\n", row.name, outcome.form.c_str(),
              static_cast<unsigned long long>(outcome.probable_primes));
}

INSTANTIATE_TEST_SUITE_P(Bounds, FormAgainstGmp, ::testing::ValuesIn(FORM_WINDOW_ROWS),
                         [](const ::testing::TestParamInfo<FormWindowRow>& info) { return std::string(info.param.name); });

// b bits of ones, the largest k of b bits.
constexpr uint64_t bits(unsigned b) { return b == 64 ? TOP : (uint64_t{1} << b) - 1; }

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

// The transform squaring from its measured bound (NTT_IFMA_N_MIN) on where the CPU has IFMA, for
// every bit length of k, up to the longest transform; the eight lanes just below it (never the
// mpn form in between: the lanes hold every k there); past NTT_N_MAX the mpn form.
TEST(FormChoice, TransformFromItsBoundWithIfma) {
  const CpuFeatures cpu{true, true, true};
  for (unsigned b = 1; b <= 64; ++b) {
    const auto kind = [&](uint32_t n) { return static_cast<int>(choose_form(SearchRange{1, bits(b), n}, cpu).kind); };
    EXPECT_EQ(kind(NTT_IFMA_N_MIN - 1), static_cast<int>(FormKind::ifma)) << "bits(k) " << b;
    EXPECT_EQ(kind(NTT_IFMA_N_MIN), static_cast<int>(FormKind::ntt)) << "bits(k) " << b;
    EXPECT_EQ(kind(NTT_N_MAX), static_cast<int>(FormKind::ntt)) << "bits(k) " << b;
    EXPECT_EQ(kind(NTT_N_MAX + 1), static_cast<int>(FormKind::mpn)) << "bits(k) " << b;
  }
  // The transform's digits follow n alone: n / 64 + 2 of them for every k.
  const FormChoice choice = choose_form(SearchRange{1, 1, 200000}, cpu);
  EXPECT_EQ(choice.digits, static_cast<int>(ntt_digits(200000)));
  EXPECT_EQ(form_name(choice), "ntt 8 lanes 3127 digits 3126 limbs");
}

// Without IFMA the transform's portable kernel is slower than the mpn form at every n: such a CPU
// takes the floating-point transform from its measured crossover (n = 14000, FFT_N_MIN) for every bit length
// of k, the mpn form just below it, and the mpn form again past the most limbs its longest length
// holds (FFT_LIMBS_MAX).
TEST(FormChoice, FloatingPointTransformWithoutIfma) {
  for (const CpuFeatures cpu : {CpuFeatures{true, false, false}, CpuFeatures{}}) {
    for (unsigned b = 1; b <= 64; ++b) {
      const auto kind = [&](uint32_t n) { return static_cast<int>(choose_form(SearchRange{1, bits(b), n}, cpu).kind); };
      EXPECT_EQ(kind(13999), static_cast<int>(FormKind::mpn)) << "bits(k) " << b;
      EXPECT_EQ(kind(14000), static_cast<int>(FormKind::fft)) << "bits(k) " << b;
      // The last n whose largest N has FFT_LIMBS_MAX limbs, and the next.
      const auto top = static_cast<uint32_t>(64 * FFT_LIMBS_MAX - b);
      EXPECT_EQ(kind(top), static_cast<int>(FormKind::fft)) << "bits(k) " << b;
      EXPECT_EQ(kind(top + 1), static_cast<int>(FormKind::mpn)) << "bits(k) " << b;
      EXPECT_EQ(kind(NTT_N_MAX), static_cast<int>(FormKind::mpn)) << "bits(k) " << b;
    }
  }
  const FormChoice choice = choose_form(SearchRange{1, 1, FFT_N_MIN}, CpuFeatures{true, false, false});
  EXPECT_EQ(form_name(choice), "fft " + std::to_string(FFT_LENGTHS[fft_length_index(choice.limbs)].length) +
                                   " points " + std::to_string(FFT_LENGTHS[fft_length_index(choice.limbs)].digit_bits) +
                                   "-bit digits " + std::to_string(choice.limbs) + " limbs");
}

// Few candidates: how many of a partly filled batch go to the mpn form one at a time: one on the
// run-sized eight lanes up to the transform's bound; on the transform two below config.hpp's
// measured 100000 (which a test's lowered bound reaches) and one from there; none for the forms
// whose batches are cheap.
TEST(FormChoice, FewCandidatesGoAloneWhereTheyCostLessThanTheBatch) {
  const CpuFeatures ifma{true, true, true};
  struct Case {
    uint32_t n;
    uint64_t k_last;
    unsigned most;
    uint32_t transform_from = NTT_IFMA_N_MIN;
  };
  const Case cases[] = {
      {3000, bits(30), 0},  // 60 digits: the written-out lanes
      {3100, bits(30), 1},
      {NTT_IFMA_N_MIN - 1, TOP, 1},
      {NTT_IFMA_N_MIN, bits(30), 1},
      {NTT_N_MAX, TOP, 1},
      {3313, bits(30), 2, 3000},
      {99999, TOP, 2, 3000},
      {100000, bits(30), 1, 3000},
  };
  for (const Case& c : cases) {
    const FormChoice choice = choose_form(SearchRange{1, c.k_last, c.n}, ifma, c.transform_from);
    EXPECT_EQ(one_candidate_most(choice, c.n), c.most) << "n " << c.n << ": " << form_name(choice);
    if (c.most != 0) {
      const FormChoice alone = one_candidate_form(choice);
      EXPECT_EQ(static_cast<int>(alone.kind), static_cast<int>(FormKind::mpn));
      EXPECT_EQ(alone.limbs, choice.limbs);
    }
  }
  // Without IFMA: the four lanes (at most 112 digits), fixed width, mpn: none.
  for (const uint32_t n : {1000U, 3000U, 100000U}) {
    const FormChoice choice = choose_form(SearchRange{1, bits(30), n}, CpuFeatures{true, false, false});
    EXPECT_EQ(one_candidate_most(choice, n), 0U) << "n " << n << ": " << form_name(choice);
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
