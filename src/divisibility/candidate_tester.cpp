// The search loop's testers: GMP's mpz layer one survivor at a time, or the run's Montgomery
// form in batches of the form's size.
#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "arithmetic.hpp"
#include "divisibility.hpp"

namespace dorvik {

namespace {

class GmpTester final : public CandidateTester {
 public:
  explicit GmpTester(const BasePowers& powers) { prepare_candidate_test(powers, *context_); }

  void test(uint64_t k) override {
    in_flight_ = k;
    if (test_candidate(*context_, k)) ++probable_primes_;
    in_flight_ = 0;
  }
  void flush() override {}
  const char* name() const override { return "gmp"; }
  unsigned batch_size() const override { return 1; }
  bool unfinished(uint64_t& first_k, uint64_t& probable_primes) const override {
    if (in_flight_ == 0) return false;
    first_k = in_flight_;
    probable_primes = probable_primes_;
    return true;
  }
  bool reported_in_flight() const override { return in_flight_ != 0 && last_results_line_k() >= in_flight_; }

 private:
  uint64_t in_flight_ = 0;  // the k being tested (k >= 1), or 0
  // The context is large, so it is kept off the stack.
  std::unique_ptr<CandidateContext> context_ = std::make_unique<CandidateContext>();
};

// Survivors wait until a batch is full; batches go in increasing k, so the factors of each
// survivor are reported in the order test_candidate would report them. A partly filled batch of
// at most alone_most survivors goes to the one-candidate form, one survivor at a time, after the
// batch form's waiting screens, where they cost less than the batch's lanes would.
class BatchTester final : public CandidateTester {
 public:
  BatchTester(std::unique_ptr<MontgomeryForm> form, std::unique_ptr<MontgomeryForm> alone, unsigned alone_most)
      : form_(std::move(form)), alone_(std::move(alone)), alone_most_(alone_ ? alone_most : 0),
        batch_(std::min(form_->batch_size(), MAX_CANDIDATE_BATCH)) {}

  void test(uint64_t k) override {
    waiting_[held_++] = k;
    if (held_ == batch_) test_held();
  }
  void flush() override {
    if (held_ != 0 && held_ <= alone_most_ && held_ < batch_) {
      form_->finish();
      test_alone();
    } else {
      test_held();
      form_->finish();
    }
    // A resumed batch lies in one block, tested by its end: past it the resume's state is none.
    resumed_ = nullptr;
  }
  const char* name() const override { return form_->name(); }
  unsigned batch_size() const override { return batch_; }

  // The screens waiting come first, then the batch held. Inside a batch's tests or finish(), the
  // form still holds every screen that waited before them: a screen's lines are reported, and its
  // waiting emptied, only after its last chain.
  bool unfinished(uint64_t& first_k, uint64_t& probable_primes) const override {
    uint64_t first_waiting = 0;
    const unsigned waiting = form_->waiting_screens(held_ != 0 ? waiting_[first_held_] : UINT64_MAX, first_waiting);
    if (waiting != 0) {
      first_k = first_waiting;
    } else if (held_ != 0) {
      first_k = waiting_[first_held_];
    } else {
      return false;
    }
    probable_primes = probable_primes_ - waiting;
    return true;
  }
  // A thread reports its lines in increasing k, each after the whole test of its k.
  bool reported_in_flight() const override {
    uint64_t first_k = 0;
    uint64_t probable = 0;
    return unfinished(first_k, probable) && last_results_line_k() >= first_k;
  }
  // Only inside the batch form's tests of the batch held, with no screen waiting before it, or
  // inside the one-candidate form's test of the first held survivor not yet whole (the batch
  // form's screens are all done before those), or before a resumed batch begins.
  bool batch_state(BatchState& into) const override {
    // The state a resume gave, until a batch begins (which takes it or drops it) or the first
    // block ends: the first chunk's position is still its batch's first k, so a checkpoint then
    // must keep it.
    if (resumed_ != nullptr) {
      into = *resumed_;
      return true;
    }
    if (alone_in_flight_) {
      if (!alone_->batch_state(into) || into.count != 1 || into.k[0] != waiting_[first_held_]) return false;
      into.form = BatchState::one_candidate_form;
      return true;
    }
    uint64_t first_waiting = 0;
    if (!batch_in_flight_ || form_->waiting_screens(UINT64_MAX, first_waiting) != 0) return false;
    if (!form_->batch_state(into) || into.count != held_ || into.k[0] != waiting_[0]) return false;
    into.form = BatchState::batch_form;
    return true;
  }
  std::size_t batch_state_limbs() const override {
    return std::max(form_->batch_state_limbs(), alone_ ? alone_->batch_state_limbs() : 0);
  }
  // The state goes to the form that held it; the other form drops any state it was given.
  void resume_batch(const BatchState* state) override {
    const auto of = [state](uint32_t form) { return state != nullptr && state->form == form ? state : nullptr; };
    form_->resume_batch(of(BatchState::batch_form));
    if (alone_) alone_->resume_batch(of(BatchState::one_candidate_form));
    resumed_ = state;
  }

 private:
  void test_held() {
    if (held_ == 0) return;
    resumed_ = nullptr;
    // Left set when a stop throws out of the batch: its state is then still the form's.
    batch_in_flight_ = true;
    probable_primes_ += static_cast<uint64_t>(__builtin_popcount(form_->test_batch(waiting_.data(), held_)));
    batch_in_flight_ = false;
    held_ = 0;
  }
  // The held survivors one at a time, each counted as done when its test is whole.
  void test_alone() {
    resumed_ = nullptr;
    for (; first_held_ < held_; ++first_held_) {
      // Left set when a stop throws out of the test: its state is then still the form's.
      alone_in_flight_ = true;
      probable_primes_ += alone_->test_batch(waiting_.data() + first_held_, 1);
      alone_->finish();
      alone_in_flight_ = false;
    }
    held_ = 0;
    first_held_ = 0;
  }

  std::unique_ptr<MontgomeryForm> form_;
  std::unique_ptr<MontgomeryForm> alone_;  // or null
  unsigned alone_most_;
  unsigned batch_;
  std::array<uint64_t, MAX_CANDIDATE_BATCH> waiting_{};
  unsigned held_ = 0;
  unsigned first_held_ = 0;  // the held survivors below it tested whole, one at a time
  bool batch_in_flight_ = false;  // inside form_->test_batch of the batch held
  bool alone_in_flight_ = false;  // inside alone_->test_batch of waiting_[first_held_]
  const BatchState* resumed_ = nullptr;  // the resume's state, until the first batch begins
};

}  // namespace

std::vector<BatchStateLayout> batch_state_layouts(const SearchRange& range, Algorithms algorithms,
                                                  uint32_t transform_from) {
  if (algorithms == Algorithms::reference) return {};
  const CpuFeatures cpu = detect_cpu_features();
  const FormChoice choice = choose_form(range, cpu, transform_from != 0 ? transform_from : transform_n_min(cpu));
  std::vector<BatchStateLayout> layouts{batch_state_layout(choice, range)};
  if (one_candidate_most(choice, range.n) != 0) layouts.push_back(batch_state_layout(one_candidate_form(choice), range));
  return layouts;
}

std::unique_ptr<CandidateTester> make_candidate_tester(const SearchRange& range, const BasePowers& powers,
                                                       Algorithms algorithms, uint32_t transform_from) {
  if (algorithms == Algorithms::reference) return std::make_unique<GmpTester>(powers);
  const CpuFeatures cpu = detect_cpu_features();
  const FormChoice choice = choose_form(range, cpu, transform_from != 0 ? transform_from : transform_n_min(cpu));
  const unsigned alone_most = one_candidate_most(choice, range.n);
  std::unique_ptr<MontgomeryForm> alone;
  if (alone_most != 0) alone = make_form(one_candidate_form(choice), range, powers);
  return std::make_unique<BatchTester>(make_form(choice, range, powers), std::move(alone), alone_most);
}

}  // namespace dorvik
