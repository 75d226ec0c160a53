// The candidate test's steps shared by every Montgomery form: a batch's base-2 tests, then each
// probable prime's screen and pair walk in increasing k.
#pragma once

#include <array>
#include <string>
#include <utility>

#include "arithmetic.hpp"
#include "divisibility.hpp"
#include "search_request.hpp"

namespace dorvik {

// An array of count copies of value, for types without a default constructor.
template <class T, std::size_t... I>
std::array<T, sizeof...(I)> copies(const T& value, std::index_sequence<I...> /*count*/) {
  return {{((void)I, value)...}};
}

// count squarings as runs of at most per_poll, run(steps) each, with a poll for the search's
// requests between two runs: a stop or a checkpoint then waits for one run, not for the batch.
template <class Run>
inline void polled_squarings(uint32_t count, uint32_t per_poll, Run&& run) {
  while (count > per_poll) {
    run(per_poll);
    count -= per_poll;
    poll_search_request();
  }
  run(count);
}

// The composite bases in rounds of one product in WIDTH places (lanes or pairs of lanes) of a modulus: a round takes, in
// COMPOSITE_BASES' order, those whose operands the prime bases or earlier rounds made, and
// repeats its own in the lanes it leaves over.
template <int WIDTH>
struct CompositeRounds {
  struct Round {
    std::array<CompositeBase, WIDTH> product;
    std::array<unsigned, WIDTH> base;  // product[q].a
  };
  std::array<Round, COMPOSITE_BASE_COUNT> round{};
  std::size_t count = 0;
};
template <int WIDTH>
constexpr CompositeRounds<WIDTH> composite_rounds() {
  CompositeRounds<WIDTH> rounds{};
  std::array<bool, MAX_BASE + 1> made{};
  for (const uint32_t p : PRIME_BASES) made[p] = true;
  std::array<bool, COMPOSITE_BASE_COUNT> taken{};
  for (std::size_t left = COMPOSITE_BASE_COUNT; left > 0;) {
    auto& round = rounds.round[rounds.count++];
    int filled = 0;
    for (std::size_t c = 0; c < COMPOSITE_BASE_COUNT && filled < WIDTH; ++c) {
      const CompositeBase& base = COMPOSITE_BASES[c];
      if (taken[c] || !made[base.u] || !made[base.v]) continue;
      taken[c] = true;
      --left;
      round.product[filled++] = base;
    }
    for (int q = filled; q < WIDTH; ++q) round.product[q] = round.product[q - filled];
    for (int q = 0; q < WIDTH; ++q) {
      round.base[q] = round.product[q].a;
      made[round.base[q]] = true;
    }
  }
  return rounds;
}

// The steps every form shares, in test_candidate's order: the base-2 tests of a batch, then for
// each probable prime in increasing k the screen's residues and the pair walk. Derived supplies
// BATCH, base_two_tests, compute_screen_residues, residue_equal, export_residue and residue_word
// (or may_match), or screens of its own (screen_batch, finish_screens, export_batch_residues).
// Every residue compared is fully reduced (canonical), so equal values have equal limbs; 1 is
// R mod N.
template <class Derived>
class ScreenedForm : public MontgomeryForm {
 public:
  ScreenedForm(uint32_t n, std::string name) : n_(n), name_(std::move(name)) {}

  unsigned batch_size() const final { return Derived::BATCH; }

  uint32_t test_batch(const uint64_t* k, unsigned count) final {
    Derived& self = static_cast<Derived&>(*this);
    const uint32_t passed = self.base_two_tests(k, count);
    self.screen_batch(k, count, passed);
    return passed;
  }

  void finish() final { static_cast<Derived&>(*this).finish_screens(); }

  uint32_t compute_residues(const uint64_t* k, unsigned count, std::array<BigInt, MAX_BASE + 1>* residues) final {
    Derived& self = static_cast<Derived&>(*this);
    const uint32_t passed = self.base_two_tests(k, count);
    self.export_batch_residues(count, passed, residues);
    return passed;
  }

  const char* name() const final { return name_.c_str(); }

  // The screens of the batch's probable primes and their pair walks, one after another. A form may
  // hide these three (with finish_screens) to keep probable primes waiting across batches.
  void screen_batch(const uint64_t* k, unsigned count, uint32_t passed) {
    Derived& self = static_cast<Derived&>(*this);
    for (unsigned i = 0; i < count; ++i) {
      if (((passed >> i) & 1U) == 0) continue;
      self.compute_screen_residues(i);
      if (!self.may_match(i)) continue;
      walk_pair_table([&](unsigned a, unsigned b) { return self.residue_equal(a, b); },
                      [&](unsigned a, unsigned b) { confirm_factor(k[i], n_, a, b); });
    }
  }
  void finish_screens() {}
  void export_batch_residues(unsigned count, uint32_t passed, std::array<BigInt, MAX_BASE + 1>* residues) {
    Derived& self = static_cast<Derived&>(*this);
    for (unsigned i = 0; i < count; ++i) {
      if (((passed >> i) & 1U) == 0) continue;
      self.compute_screen_residues(i);
      for (unsigned a = 1; a <= MAX_BASE; ++a) self.export_residue(a, residues[i][a]);
    }
  }

  // Whether a pair of the screen can match for the probable prime in slot, judged by one word of
  // each residue. A form may hide it with a test of all its survivors at once.
  bool may_match(unsigned /*slot*/) {
    Derived& self = static_cast<Derived&>(*this);
    return pair_table_may_match([&](unsigned a) { return self.residue_word(a); });
  }

 private:
  uint32_t n_;
  std::string name_;
};

}  // namespace dorvik
