// Values and moduli of the lane forms: LANES moduli side by side, one per 64-bit lane of a vector
// register, every value held as digits of DIGIT_BITS bits in the low bits of a lane.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "divisibility.hpp"
#include "odd_inverse.hpp"

namespace dorvik {

// RUN_SIZED values keep their digits in rows the form allocates once for the run's digit count,
// where DIGITS_MAX of them would be far more than the run needs.
template <int LANES_, int DIGIT_BITS_, int DIGITS_MAX_, int K_DIGITS_MAX_, bool RUN_SIZED_ = false>
struct LaneShape {
  static constexpr int LANES = LANES_;
  static constexpr int DIGIT_BITS = DIGIT_BITS_;
  static constexpr uint64_t DIGIT_MASK = (uint64_t{1} << DIGIT_BITS) - 1;
  // Most digits a value holds; the arithmetic reads the first D.
  static constexpr int DIGITS_MAX = DIGITS_MAX_;
  // Most digits of K = k*2^(n mod DIGIT_BITS), and of N itself below n = DIGIT_BITS.
  static constexpr int K_DIGITS_MAX = K_DIGITS_MAX_;
  static_assert(DIGIT_BITS < 64 && LANES * 8 % 32 == 0, "digits leave headroom, lanes fill registers");

  static constexpr bool RUN_SIZED = RUN_SIZED_;

  // LANES values; digit[i][lane].
  struct alignas(64) FixedValue {
    uint64_t digit[DIGITS_MAX][LANES];
  };
  struct RunSizedValue {
    uint64_t (*digit)[LANES] = nullptr;
    int digits = 0;
  };
  using Value = std::conditional_t<RUN_SIZED, RunSizedValue, FixedValue>;

  // Rows of digits for run-sized values, zero, a vector register's width apart and aligned to it.
  class Rows {
   public:
    explicit Rows(std::size_t count)
        : rows_(static_cast<uint64_t(*)[LANES]>(::operator new(count * sizeof(uint64_t[LANES]), ALIGNMENT))) {
      std::fill_n(&rows_[0][0], count * LANES, uint64_t{0});
    }
    Rows(const Rows&) = delete;
    Rows& operator=(const Rows&) = delete;
    ~Rows() { ::operator delete(rows_, ALIGNMENT); }
    uint64_t (*get())[LANES] { return rows_; }

   private:
    static constexpr std::align_val_t ALIGNMENT{64};
    uint64_t (*rows_)[LANES];
  };

  // The moduli N = k*2^n + 1 of the lanes. From n = DIGIT_BITS on, N = 1 + K*2^(DIGIT_BITS*W)
  // with W = word >= 1 and K by digits in k_digit. Below it, word is 0, k_digit holds N itself
  // and inverse the digit -N^(-1) mod 2^DIGIT_BITS that a reduction digit needs.
  struct alignas(64) Modulus {
    uint64_t k_digit[K_DIGITS_MAX][LANES];
    uint64_t inverse[LANES];
    int word;
  };

  // The products and the final reduction for one digit count and one position of 2^n.
  struct Kernels {
    void (*sqr)(const Modulus& modulus, Value& out, const Value& a);
    using Mul = void (*)(const Modulus& modulus, Value& out, const Value& a, const Value& b);
    Mul mul;
    void (*canonical)(const Value& n_digit, Value& a);
    // a = a^(2^count)*R^(1 - 2^count), a below 2N.
    void (*sqr_times)(const Modulus& modulus, Value& a, uint32_t count);
    // Left-to-right powering of each lane by its own k[lane] over 2-bit windows from bit shift
    // (even) down; window[w] holds the lane's base to the power w, all below 2N.
    void (*window_power)(const Modulus& modulus, Value& result, const Value (&window)[4], const uint64_t* k,
                         int shift);
    // Bit l set where some pair (values[a], values[b]) of pairs[0 .. count) has equal lowest
    // digits in lane l: a necessary condition of equal values. Pairs index values[1 .. MAX_BASE].
    uint32_t (*any_equal)(const Value* const* values, const BasePair* pairs, int count);
  };

  // Lane l of the modulus N = k*2^n + 1 on digits digits: into modulus, and N by digits into
  // n_digit. K (or N below n = DIGIT_BITS) must fit K_DIGITS_MAX digits, and N those digits.
  static void set_modulus(Modulus& modulus, Value& n_digit, int digits, int lane, uint64_t k, uint32_t n) {
    const bool special = n >= static_cast<uint32_t>(DIGIT_BITS);
    modulus.word = special ? static_cast<int>(n / DIGIT_BITS) : 0;
    // K < 2^(64 + DIGIT_BITS - 1), and below n = DIGIT_BITS, N < 2^(64 + DIGIT_BITS): both fit 128 bits.
    const unsigned __int128 shifted = static_cast<unsigned __int128>(k) << (special ? n % DIGIT_BITS : n);
    const unsigned __int128 spread = special ? shifted : shifted | 1U;
    for (int i = 0; i < digits; ++i) n_digit.digit[i][lane] = 0;
    n_digit.digit[0][lane] = 1;
    for (int q = 0; q < K_DIGITS_MAX; ++q) {
      modulus.k_digit[q][lane] = static_cast<uint64_t>(spread >> (q * DIGIT_BITS)) & DIGIT_MASK;
      if (modulus.word + q < digits) n_digit.digit[modulus.word + q][lane] = modulus.k_digit[q][lane];
    }
    // N^(-1) mod 2^DIGIT_BITS, from 1, right to n bits as N = 1 mod 2^n (or from N itself, right
    // to 3 bits as N*N = 1 mod 8, below n = 3). This runs for every survivor: from n = 26 one
    // step does it, from n = DIGIT_BITS none.
    const auto low = static_cast<uint64_t>(spread) | 1U;
    const uint64_t inverse = n >= 3 ? refine_odd_inverse(low, 1, n, DIGIT_BITS) : refine_odd_inverse(low, low, 3, DIGIT_BITS);
    modulus.inverse[lane] = (0 - inverse) & DIGIT_MASK;
  }

  // The value of count limbs into one lane by digits; digits beyond the value are zero.
  static void set_lane(Value& value, int digits, int lane, const uint64_t* limbs, std::size_t count) {
    for (int i = 0; i < digits; ++i) {
      const std::size_t bit = static_cast<std::size_t>(i) * DIGIT_BITS;
      const std::size_t word = bit / 64;
      const unsigned offset = static_cast<unsigned>(bit % 64);
      uint64_t digit = word < count ? limbs[word] >> offset : 0;
      if (offset > 64 - DIGIT_BITS && word + 1 < count) digit |= limbs[word + 1] << (64 - offset);
      value.digit[i][lane] = digit & DIGIT_MASK;
    }
  }
};

}  // namespace dorvik
