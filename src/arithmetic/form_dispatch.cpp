// The one table from (n, largest N, CPU features) to the arithmetic form of a run. Every bound a
// form's correctness rests on is decided here, once per run, from the range's largest N.
#include <string>

#include "arithmetic.hpp"
#include "fft_square.hpp"
#include "ntt_square.hpp"

namespace dorvik {

namespace {

// Every N of the run lies below 2^(n + bits(k_last)); it lies below R/4 = 2^(r_bits - 2), so
// that products of values below 2N stay below 2N ((2N)^2/R + N < 2N), exactly when
// n + bits(k_last) + 2 <= r_bits.
bool below_quarter_r(const SearchRange& range, uint64_t r_bits) {
  return uint64_t{range.n} + k_bits(range) + 2 <= r_bits;
}

uint64_t ceil_div(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

}  // namespace

std::size_t modulus_limbs(const SearchRange& range) {
  return static_cast<std::size_t>(ceil_div(uint64_t{range.n} + k_bits(range), 64));
}

uint32_t transform_n_min(const CpuFeatures& cpu) { return cpu.ifma ? NTT_IFMA_N_MIN : FFT_N_MIN; }

FormChoice choose_form(const SearchRange& range, const CpuFeatures& cpu) {
  return choose_form(range, cpu, transform_n_min(cpu));
}

FormChoice choose_form(const SearchRange& range, const CpuFeatures& cpu, uint32_t transform_from) {
  const uint32_t n = range.n;
  const std::size_t limbs = modulus_limbs(range);
  FormChoice choice{FormKind::fixed, limbs};

  // The transform squaring for the largest n, from its measured crossover with what the CPU
  // would run there, up to the longest transform: exact for every k, its D = n/64 + 2 digits
  // fixed by n alone.
  if (cpu.ifma && n >= transform_from && n <= NTT_N_MAX) {
    choice.kind = FormKind::ntt;
    choice.digits = static_cast<int>(ntt_digits(n));
    choice.vectors = 1;
    return choice;
  }

  // Without IFMA (where the exact transform's portable kernel measured slower than the mpn form at
  // every n), the floating-point transform squaring from its measured crossover with the mpn form,
  // up to the most limbs its longest length holds; it reduces as the mpn form does (n >= 64).
  if (!cpu.ifma && n >= transform_from && n >= SPECIAL_FORM_N_MIN && limbs <= FFT_LIMBS_MAX) {
    choice.kind = FormKind::fft;
    return choice;
  }

  // Eight lanes of 52-bit digits where the CPU has AVX-512 IFMA, which measured faster than every
  // other form at every n and N tried: D digits with R = 2^(52D) > 4N. From n = 52 on,
  // N = 1 mod 2^52 and K = k*2^(n mod 52) fills E = D - n/52 digits (at most three, as
  // K < 2^115); below, N itself has at most three digits and word 0 marks the general modulus.
  // Past IFMA_DIGITS_MAX (n > 3000, the special form) the digit count is read at run time, up to
  // IFMA_RUN_SIZED_CHOSEN_DIGITS_MAX; the transform above takes every n from NTT_IFMA_N_MIN on,
  // so the lanes end below it (1694 digits at n = 87999, k near 2^64).
  if (cpu.ifma) {
    const auto digits = static_cast<int>(ceil_div(uint64_t{n} + k_bits(range) + 2, IFMA_DIGIT_BITS));
    if (digits <= IFMA_RUN_SIZED_CHOSEN_DIGITS_MAX) {
      choice.kind = FormKind::ifma;
      choice.digits = digits;
      choice.lane_word = static_cast<int>(n / IFMA_DIGIT_BITS);
      choice.vectors = digits <= IFMA_FOUR_VECTORS_DIGITS_MAX ? 4 : digits <= IFMA_TWO_VECTORS_DIGITS_MAX ? 2 : 1;
      choice.run_sized = digits > IFMA_DIGITS_MAX;
      return choice;
    }
  }

  // N below 2^64: single words, R = 2^64.
  if (limbs == 1) {
    choice.kind = FormKind::one_word;
    choice.lazy = below_quarter_r(range, 64);
    return choice;
  }

  // Four lanes of 28-bit digits from three limbs on, and on two limbs below n = 64 (from n = 64
  // on the written-out two-limb products are faster). N = 1 mod 2^28 needs n >= 28; D digits with
  // R = 2^(28D) > 4N; K = k*2^(n mod 28) in at most LANE_K_DIGITS_MAX digits.
  if (cpu.avx2 && n >= LANE_DIGIT_BITS && (limbs >= 3 || n < SPECIAL_FORM_N_MIN)) {
    const auto digits = static_cast<int>(ceil_div(uint64_t{n} + k_bits(range) + 2, LANE_DIGIT_BITS));
    const auto k_digits = static_cast<int>(ceil_div(n % LANE_DIGIT_BITS + k_bits(range), LANE_DIGIT_BITS));
    // Past LANE_DIGITS_MAX the run-sized products, up to LANE_RUN_SIZED_DIGITS_MAX.
    if (k_digits <= LANE_K_DIGITS_MAX && digits >= LANE_DIGITS_MIN && digits <= LANE_RUN_SIZED_DIGITS_MAX) {
      choice.kind = FormKind::lanes;
      choice.digits = digits;
      choice.k_digits = k_digits;
      choice.lane_word = static_cast<int>(n / LANE_DIGIT_BITS);
      choice.vectors = digits <= LANE_THREE_VECTORS_DIGITS_MAX ? 3 : digits <= LANE_TWO_VECTORS_DIGITS_MAX ? 2 : 1;
      choice.run_sized = digits > LANE_DIGITS_MAX;
      return choice;
    }
  }

  // Beyond the fixed-width forms, any limb count on GMP's mpn layer (n >= 64 there, as
  // 64 * FIXED_LIMBS_MAX >= 128).
  if (limbs > FIXED_LIMBS_MAX) {
    choice.kind = FormKind::mpn;
    return choice;
  }

  // Fixed width: from n = 64 on the special form, with 2^n in word n / 64 (L - 1 or L - 2) and
  // k*2^(n mod 64) in one word or two; below, a general modulus on two limbs.
  choice.lazy = below_quarter_r(range, 64 * uint64_t{limbs});
  if (n >= SPECIAL_FORM_N_MIN) {
    choice.special_word = static_cast<int>(n / 64);
    choice.k_words = n % 64 != 0 && n % 64 + k_bits(range) > 64 ? 2 : 1;
  }
  return choice;
}

unsigned one_candidate_most(const FormChoice& choice, uint32_t n) {
  if (choice.kind == FormKind::ntt) return n >= NTT_ONE_ALONE_N_MIN ? 1 : 2;
  if (choice.kind == FormKind::ifma && choice.run_sized) return 1;
  return 0;
}

FormChoice one_candidate_form(const FormChoice& choice) { return FormChoice{FormKind::mpn, choice.limbs}; }

BatchStateLayout batch_state_layout(const FormChoice& choice, const SearchRange& range) {
  BatchStateLayout layout;
  switch (choice.kind) {
    case FormKind::ntt:
      // Eight survivors in the eight lanes (a short batch repeats its last k): their base-2
      // chains; in a screen the five prime bases' chains in all lanes, with the residues done.
      layout.limbs = ntt_digits(range.n);
      layout.count_most = BatchState::LANES;
      layout.lanes[BatchState::base_two] = BatchState::LANES;
      layout.lanes[BatchState::screen] = BatchState::LANES;
      layout.bases[BatchState::screen] = BATCH_STATE_BASES;
      break;
    case FormKind::mpn:
    case FormKind::fft:
      // One survivor: its base-2 chain; in its screen the five prime bases' chains (on the mpn
      // form each its residue once done; on the floating-point transform all at one verified
      // point, or one chain inside a checked block). Montgomery residues of R = 2^(n+64). The
      // two forms' states differ in their screens and in which steps they hold (the transform's
      // at its verified points, or inside a block with the block's start and checksum), and
      // each names its own arithmetic, so neither is read by the other.
      layout.limbs = choice.limbs;
      layout.count_most = 1;
      layout.lanes[BatchState::base_two] = 1;
      layout.lanes[BatchState::screen] = BATCH_STATE_BASES;
      // The floating-point transform's state inside a checked block of one of its chains.
      layout.blocks = choice.kind == FormKind::fft;
      break;
    default:
      return layout;
  }
  layout.form = form_name(choice);
  return layout;
}

std::string form_name(const FormChoice& choice) {
  const std::string limbs = std::to_string(choice.limbs) + " limbs";
  switch (choice.kind) {
    case FormKind::one_word:
      return "one word " + limbs;
    case FormKind::lanes:
      return "avx2 " + std::to_string(4 * choice.vectors) + " lanes " + std::to_string(choice.digits) + " digits " +
             limbs;
    case FormKind::ifma:
      return "ifma " + std::to_string(8 * choice.vectors) + " lanes " + std::to_string(choice.digits) + " digits " +
             limbs;
    case FormKind::mpn:
      return "mpn special form " + limbs;
    case FormKind::ntt:
      return "ntt 8 lanes " + std::to_string(choice.digits) + " digits " + limbs;
    case FormKind::fft: {
      const std::size_t i = fft_length_index(choice.limbs);
      if (i == FFT_LENGTHS.size()) return "fft " + limbs;
      return "fft " + std::to_string(FFT_LENGTHS[i].length) + " points " +
             std::to_string(FFT_LENGTHS[i].digit_bits) + "-bit digits " + limbs;
    }
    case FormKind::fixed:
      break;
  }
  return (choice.special_word >= 0 ? "fixed special form " : "fixed ") + limbs;
}

}  // namespace dorvik
