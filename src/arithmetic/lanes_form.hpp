// The candidate test on a lane form: the base-2 tests of one survivor per lane side by side, each
// lane with its own modulus; then the screens of the probable primes, gathered across batches
// into lanes of their own, each odd prime base for all of them at once or, for a few, four lanes
// each (the bases 3, 5, 7, 11 of one modulus side by side). The
// products are chosen once per run (digit count, position of 2^n); the steps around them loop
// over the run's digits. Compiled for the four AVX2 lanes and for the eight-lane IFMA form.
#pragma once

#include <gmp.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <utility>

#include "power_of_two_residue.hpp"
#include "screened_form.hpp"

namespace dorvik {

// The odd prime bases, one a lane of a modulus's WIDTH lanes.
template <int WIDTH>
constexpr std::array<unsigned, WIDTH> odd_prime_bases() {
  static_assert(PRIME_BASES.size() == 1 + WIDTH, "one odd prime base a lane");
  std::array<unsigned, WIDTH> bases{};
  for (int q = 0; q < WIDTH; ++q) bases[q] = PRIME_BASES[1 + q];
  return bases;
}

template <class Shape>
class LanesForm final : public ScreenedForm<LanesForm<Shape>> {
  using Value = typename Shape::Value;
  using Modulus = typename Shape::Modulus;
  using Kernels = typename Shape::Kernels;
  static constexpr int LANES = Shape::LANES;
  static constexpr int DIGIT_BITS = Shape::DIGIT_BITS;
  static constexpr int DIGITS_MAX = Shape::DIGITS_MAX;
  // The odd prime bases take four lanes of one modulus; a screen takes GROUP probable primes.
  static constexpr int BASE_LANES = 4;
  static constexpr int GROUP = LANES / BASE_LANES;
  static_assert(LANES % BASE_LANES == 0 && PRIME_BASES.size() == 1 + BASE_LANES, "the screen fills whole lanes");
  static_assert(LANES <= MAX_CANDIDATE_BATCH, "a batch fits the search loop's buffer");
  // Limbs for N below R = 2^(DIGIT_BITS D), and one more. 2R mod N takes 2^(DIGIT_BITS D + 1)
  // with DIGIT_BITS D + 1 - n < bits(k) + 3 + DIGIT_BITS <= 127, as D is the fewest digits for
  // R > 4N.
  static constexpr std::size_t LIMBS_MAX = (DIGIT_BITS * DIGITS_MAX) / 64 + 2;
  static_assert(LIMBS_MAX <= POWER_OF_TWO_RESIDUE_LIMBS_MAX && 64 + 3 + DIGIT_BITS <= 127, "2R mod N by words");

 public:
  static constexpr unsigned BATCH = LANES;

  LanesForm(const Kernels& kernels, int digits, const BasePowers& powers, std::string name)
      : ScreenedForm<LanesForm<Shape>>(powers.n, std::move(name)), kernels_(kernels), digits_(digits), n_(powers.n) {
    if constexpr (Shape::RUN_SIZED) bind_values();
    for (std::size_t i = 0; i < PRIME_BASES.size(); ++i) {
      // X < k_first*2^n + 1 < R; Y = 2^squarings.
      mpz_srcptr x = powers.bases[i].x;
      Shape::set_lane(x_[i], digits_, 0, mpz_limbs_read(x), mpz_size(x));
      broadcast_lane(x_[i], 0);
      squarings_[i] = static_cast<uint32_t>(mpz_sizeinbase(powers.bases[i].y, 2) - 1);
    }
    // The odd prime bases, one per lane of each group of four, for the screen.
    for (int l = 0; l < LANES; ++l) copy_lane(screen_x_, l, x_[1 + l % BASE_LANES], 0);
    for (int l = 0; l < LANES; ++l) unit_.digit[0][l] = 1;
  }

  // The residues of the waiting probable prime in lane member_.
  bool residue_equal(unsigned a, unsigned b) const {
    const Value& x = residue(a);
    const Value& y = residue(b);
    uint64_t difference = 0;
    for (int i = 0; i < digits_; ++i) difference |= x.digit[i][member_] ^ y.digit[i][member_];
    return difference == 0;
  }
  // The plain value: a product by 1 in the waiting lanes.
  void export_residue(unsigned a, mpz_ptr plain) {
    kernels_.mul(queue_.modulus, result_, residue(a), unit_);
    kernels_.canonical(queue_.n_digit, result_);
    std::array<uint64_t, DIGITS_MAX> digits{};
    for (int i = 0; i < digits_; ++i) digits[i] = result_.digit[i][member_];
    mpz_import(plain, static_cast<std::size_t>(digits_), -1, sizeof(uint64_t), 0, 64 - DIGIT_BITS, digits.data());
  }

 private:
  friend class ScreenedForm<LanesForm<Shape>>;

  // Every value of the form: 36 of them.
  template <class F>
  void for_each_value(F&& f) {
    for (Value& x : x_) f(x);
    for (Value& v : window_) f(v);
    for (Value& r : residue_) f(r);
    for (Value* v : {&screen_x_, &unit_, &n_digit_, &two_, &r_squared_, &a2_, &one_, &result_, &factor_, &screen_n_,
                     &queue_.n_digit, &queue_.r_squared, &queue_.one, &queue_.a2}) {
      f(*v);
    }
  }
  // Run-sized values take D rows each of one block.
  void bind_values() {
    std::size_t values = 0;
    for_each_value([&](Value& /*value*/) { ++values; });
    rows_ = std::make_unique<typename Shape::Rows>(values * static_cast<std::size_t>(digits_));
    std::size_t next = 0;
    for_each_value([&](Value& value) {
      if constexpr (Shape::RUN_SIZED) {
        value.digit = rows_->get() + digits_ * next++;
        value.digits = digits_;
      }
    });
  }

  void copy_lane(Value& to, int to_lane, const Value& from, int from_lane) const {
    for (int i = 0; i < digits_; ++i) to.digit[i][to_lane] = from.digit[i][from_lane];
  }
  void broadcast_lane(Value& value, int lane) const {
    for (int i = 0; i < digits_; ++i) {
      for (int l = 0; l < LANES; ++l) value.digit[i][l] = value.digit[i][lane];
    }
  }
  // Whole values are copied over the run's digits only.
  void copy(Value& to, const Value& from) const {
    for (int i = 0; i < digits_; ++i) {
      for (int l = 0; l < LANES; ++l) to.digit[i][l] = from.digit[i][l];
    }
  }

  // Lane l's modulus N = k*2^n + 1 by digits, and 2R mod N, the Montgomery form of 2.
  void set_modulus(int lane, uint64_t k) {
    Shape::set_modulus(modulus_, n_digit_, digits_, lane, k, n_);
    mp_limb_t two[LIMBS_MAX];
    const std::size_t limbs = power_of_two_residue(k, n_, static_cast<uint32_t>(DIGIT_BITS * digits_ + 1), two);
    Shape::set_lane(two_, digits_, lane, two, limbs);
  }

  // R^2 mod N in every lane, below 2N: the Montgomery form of R = 2^(DIGIT_BITS D), the form of 2
  // raised to DIGIT_BITS D by left-to-right binary powering (at most 2 log2(DIGIT_BITS D) products
  // for all lanes at once, where a division would take one per lane).
  void set_r_squared() {
    const uint32_t exponent = static_cast<uint32_t>(DIGIT_BITS * digits_);
    copy(r_squared_, two_);
    for (int bit = 30 - __builtin_clz(exponent); bit >= 0; --bit) {
      kernels_.sqr(modulus_, r_squared_, r_squared_);
      if (((exponent >> bit) & 1U) != 0) kernels_.mul(modulus_, r_squared_, r_squared_, two_);
    }
  }

  // The base-2 test of one survivor per lane, as the fixed-width form's: A2 = X^(2^squarings),
  // then A2^k = 2^(N-1) over 2-bit windows of each lane's k. A short batch repeats its last k;
  // the repeats are not reported.
  uint32_t base_two_tests(const uint64_t* ks, unsigned count) {
    uint64_t all_bits = 0;
    for (int l = 0; l < LANES; ++l) {
      k_[l] = ks[static_cast<unsigned>(l) < count ? l : count - 1];
      all_bits |= k_[l];
      set_modulus(l, k_[l]);
    }
    set_r_squared();
    kernels_.mul(modulus_, window_[0], r_squared_, unit_);  // R mod N
    Value& square = window_[1];
    kernels_.mul(modulus_, square, x_[0], r_squared_);
    sqr_times_polled(modulus_, square, squarings_[0]);
    copy(a2_, square);
    kernels_.canonical(n_digit_, a2_);
    kernels_.sqr(modulus_, window_[2], square);
    kernels_.mul(modulus_, window_[3], window_[2], square);

    // The top window holds the leading bits of the longest k; a shorter k starts at 1 there.
    const int bits = 64 - __builtin_clzll(all_bits);
    kernels_.window_power(modulus_, result_, window_, k_.data(), (bits - 1) & ~1);
    kernels_.canonical(n_digit_, result_);
    copy(one_, window_[0]);
    kernels_.canonical(n_digit_, one_);
    // Without a branch on each lane's outcome: whether a survivor passes is close to a coin toss
    // at small n, where most survivors are prime.
    uint32_t passed = 0;
    for (unsigned l = 0; l < count; ++l) {
      uint64_t difference = 0;
      for (int i = 0; i < digits_; ++i) difference |= result_.digit[i][l] ^ one_.digit[i][l];
      passed |= static_cast<uint32_t>(difference == 0) << l;
    }
    return passed;
  }

  // value = value^(2^count) in every lane, with polls for the search's requests between runs of
  // squarings of about the same time at every digit count.
  void sqr_times_polled(const Modulus& modulus, Value& value, uint32_t count) {
    polled_squarings(count, squarings_per_poll_, [&](uint32_t steps) { kernels_.sqr_times(modulus, value, steps); });
  }

  // A[a] of the waiting lanes; residues are fully reduced.
  const Value& residue(unsigned a) const { return a == 1 ? queue_.one : a == 2 ? queue_.a2 : residue_[a]; }

  // Probable primes wait for their screens one per lane, in increasing k, so that a screen fills
  // its lanes: at small n, where most survivors are prime, a batch's own lanes would leave a
  // third of the screen's work to composites. Each takes its modulus and the values its screen
  // starts from (R^2, A1 = R mod N and A2) out of the batch's lanes.
  void screen_batch(const uint64_t* /*k*/, unsigned count, uint32_t passed) {
    for (unsigned s = 0; s < count; ++s) {
      if (((passed >> s) & 1U) == 0) continue;
      enqueue(static_cast<int>(s));
      if (queue_.count == LANES) screen_queue();
    }
  }
  void finish_screens() {
    if (queue_.count != 0) screen_queue();
  }
  unsigned waiting_screens(uint64_t k_below, uint64_t& first_k) const override {
    unsigned below = 0;
    while (static_cast<int>(below) < queue_.count && queue_.k[below] < k_below) ++below;
    if (below != 0) first_k = queue_.k[0];
    return below;
  }
  // The residues of one batch's probable primes, screened on their own once those waiting are done.
  void export_batch_residues(unsigned count, uint32_t passed, std::array<BigInt, MAX_BASE + 1>* residues) {
    finish_screens();
    std::array<unsigned, LANES> slot{};
    for (unsigned s = 0; s < count; ++s) {
      if (((passed >> s) & 1U) == 0) continue;
      slot[static_cast<std::size_t>(queue_.count)] = s;
      enqueue(static_cast<int>(s));
    }
    if (queue_.count == 0) return;
    compute_queue_residues();
    for (int m = 0; m < queue_.count; ++m) {
      member_ = m;
      for (unsigned a = 1; a <= MAX_BASE; ++a) export_residue(a, residues[slot[static_cast<std::size_t>(m)]][a]);
    }
    queue_.count = 0;
  }

  // The batch's lane slot into the next waiting lane.
  void enqueue(int slot) {
    const int lane = queue_.count++;
    for (int q = 0; q < Shape::K_DIGITS_MAX; ++q) queue_.modulus.k_digit[q][lane] = modulus_.k_digit[q][slot];
    queue_.modulus.inverse[lane] = modulus_.inverse[slot];
    queue_.modulus.word = modulus_.word;
    copy_lane(queue_.n_digit, lane, n_digit_, slot);
    copy_lane(queue_.r_squared, lane, r_squared_, slot);
    copy_lane(queue_.one, lane, one_, slot);
    copy_lane(queue_.a2, lane, a2_, slot);
    queue_.k[static_cast<std::size_t>(lane)] = k_[static_cast<std::size_t>(slot)];
  }

  // The screens of the waiting probable primes, then their pair walks in increasing k.
  void screen_queue() {
    compute_queue_residues();
    for (int m = 0; m < queue_.count; ++m) {
      if (((may_match_ >> m) & 1U) == 0) continue;
      member_ = m;
      walk_pair_table([&](unsigned a, unsigned b) { return residue_equal(a, b); },
                      [&](unsigned a, unsigned b) { confirm_factor(queue_.k[static_cast<std::size_t>(m)], n_, a, b); });
    }
    queue_.count = 0;
  }

  // The residues of every waiting probable prime, and in may_match_ those whose pairs may match.
  // More than BASE_LANES - 2 groups of them are screened in their own lanes, each odd prime base
  // for all lanes at once: BASE_LANES chains and no gathering, which measured faster from three
  // groups on (1.5x at n = 20, where most survivors are prime). The lanes past the last waiting
  // one hold what an earlier screen left there, or zeros: every step is the same fixed sequence
  // of operations in each lane, so they cost time but cannot reach another lane, and their
  // outcomes are masked off. Fewer go GROUP at a time, in four lanes each.
  void compute_queue_residues() {
    const int count = queue_.count;
    if (count > GROUP * (BASE_LANES - 2)) {
      screen_in_place();
      may_match_ = lanes_may_match() & static_cast<uint32_t>((uint64_t{1} << count) - 1);
      return;
    }
    may_match_ = 0;
    for (int first = 0; first < count; first += GROUP) {
      const int members = std::min(GROUP, count - first);
      for (int g = 0; g < members; ++g) group_slot_[static_cast<std::size_t>(g)] = first + g;
      screen_group(members);
    }
  }

  // A3, A5, A7, A11, then the composite bases, in every waiting lane.
  void screen_in_place() {
    for (int q = 0; q < BASE_LANES; ++q) {
      Value& power = residue_[PRIME_BASES[1 + q]];
      kernels_.mul(queue_.modulus, power, x_[1 + q], queue_.r_squared);
      sqr_times_polled(queue_.modulus, power, squarings_[1 + q]);
      kernels_.canonical(queue_.n_digit, power);
    }
    for (const CompositeBase& base : COMPOSITE_BASES) {
      kernels_.mul(queue_.modulus, residue_[base.a], residue(base.u), residue(base.v));
      kernels_.canonical(queue_.n_digit, residue_[base.a]);
    }
  }

  // A3, A5, A7, A11 of each probable prime of the group in the four lanes of its modulus, then the
  // composite bases. Groups short of GROUP repeat their first member in the lanes left over.
  void screen_group(int members) {
    for (int g = 0; g < GROUP; ++g) {
      const int s = group_slot_[g < members ? g : 0];
      for (int lane = BASE_LANES * g; lane < BASE_LANES * (g + 1); ++lane) {
        for (int q = 0; q < Shape::K_DIGITS_MAX; ++q) screen_modulus_.k_digit[q][lane] = queue_.modulus.k_digit[q][s];
        screen_modulus_.inverse[lane] = queue_.modulus.inverse[s];
        copy_lane(screen_n_, lane, queue_.n_digit, s);
        copy_lane(factor_, lane, queue_.r_squared, s);
      }
    }
    screen_modulus_.word = queue_.modulus.word;

    Value& power = result_;
    kernels_.mul(screen_modulus_, power, screen_x_, factor_);
    uint32_t common = UINT32_MAX;
    uint32_t most = 0;
    for (int q = 0; q < BASE_LANES; ++q) {
      common = std::min(common, squarings_[1 + q]);
      most = std::max(most, squarings_[1 + q]);
    }
    sqr_times_polled(screen_modulus_, power, common);
    Value& squared = factor_;
    for (uint32_t step = common; step < most; ++step) {
      kernels_.sqr(screen_modulus_, squared, power);
      for (int l = 0; l < LANES; ++l) {
        if (step < squarings_[1 + l % BASE_LANES]) copy_lane(power, l, squared, l);
      }
    }
    kernels_.canonical(screen_n_, power);
    static constexpr std::array<unsigned, BASE_LANES> lane_base = odd_prime_bases<BASE_LANES>();
    take_residues(members, lane_base, power);

    // The composite bases a round of products at a time: for bases up to 12, A4, A6, A9 and A10,
    // then A8 and A12 (twice).
    static constexpr CompositeRounds<BASE_LANES> rounds = composite_rounds<BASE_LANES>();
    Value& left = window_[0];
    Value& right = window_[1];
    Value& product = window_[2];
    for (std::size_t r = 0; r < rounds.count; ++r) {
      put_residues(left, right, rounds.round[r].product, members);
      kernels_.mul(screen_modulus_, product, left, right);
      kernels_.canonical(screen_n_, product);
      take_residues(members, rounds.round[r].base, product);
    }
    uint32_t group = 0;
    for (int g = 0; g < members; ++g) group |= 1U << group_slot_[g];
    may_match_ |= lanes_may_match() & group;
  }

  // The lanes where some row of the screen may match: row 1 by (8, 1) (A2 = 1 gives A8 = 1), the
  // others by their own pair.
  uint32_t lanes_may_match() const {
    static constexpr std::array<BasePair, PAIR_TABLE.size() + 1> pairs = [] {
      std::array<BasePair, PAIR_TABLE.size() + 1> all{};
      all[0] = {8, 1};
      for (std::size_t p = 0; p < PAIR_TABLE.size(); ++p) all[p + 1] = PAIR_TABLE[p];
      return all;
    }();
    std::array<const Value*, MAX_BASE + 1> values{};
    for (unsigned a = 1; a <= MAX_BASE; ++a) values[a] = &residue(a);
    return kernels_.any_equal(values.data(), pairs.data(), static_cast<int>(pairs.size()));
  }

  // Lane q of each member's four into the member's batch lane of residue base[q].
  void take_residues(int members, const std::array<unsigned, BASE_LANES>& base, const Value& value) {
    for (int g = 0; g < members; ++g) {
      for (int q = 0; q < BASE_LANES; ++q) copy_lane(residue_[base[q]], group_slot_[g], value, BASE_LANES * g + q);
    }
  }
  // Each member's operands of the products into its four lanes; the lanes of members beyond the
  // group's take its first member's.
  void put_residues(Value& left, Value& right, const std::array<CompositeBase, BASE_LANES>& products,
                    int members) const {
    for (int l = 0; l < LANES; ++l) {
      const int slot = group_slot_[l / BASE_LANES < members ? l / BASE_LANES : 0];
      const CompositeBase& base = products[l % BASE_LANES];
      copy_lane(left, l, residue(base.u), slot);
      copy_lane(right, l, residue(base.v), slot);
    }
  }

  Kernels kernels_;
  int digits_;
  uint32_t squarings_per_poll_ = std::max<uint32_t>(LANE_SQUARINGS_PER_POLL_MIN,
                                                    LANE_DIGIT_SQUARINGS_PER_POLL / static_cast<uint32_t>(digits_));
  std::unique_ptr<typename Shape::Rows> rows_;  // run-sized values' digits
  uint32_t n_;
  std::array<Value, PRIME_BASES.size()> x_{};  // each base's X in every lane
  Value screen_x_{};
  std::array<uint32_t, PRIME_BASES.size()> squarings_{};
  Value unit_{};
  // The batch: one survivor per lane. The windows 1, A2, A2^2, A2^3 of each lane's powering,
  // reused by the screen as work space once the batch's base-2 tests are done.
  alignas(64) std::array<uint64_t, LANES> k_{};
  Modulus modulus_{};
  Value n_digit_{};
  Value two_{};
  Value r_squared_{};
  Value a2_{};
  Value one_{};
  Value window_[4]{};
  Value result_{};
  Value factor_{};
  // The probable primes waiting for their screens, one per lane in increasing k: their moduli,
  // R^2, A1 and A2. Then the screen: the residues A3 .. A12 of the waiting lanes, the lanes whose
  // pairs may match, the lane the pair walk reads; the group being screened, its members' lanes
  // and their moduli in four lanes each.
  struct Waiting {
    Modulus modulus{};
    Value n_digit{};
    Value r_squared{};
    Value one{};
    Value a2{};
    std::array<uint64_t, LANES> k{};
    int count = 0;
  } queue_;
  std::array<Value, MAX_BASE + 1> residue_{};
  uint32_t may_match_ = 0;
  int member_ = 0;
  std::array<int, GROUP> group_slot_{};
  Modulus screen_modulus_{};
  Value screen_n_{};
};

}  // namespace dorvik
