// The search loop's testers: GMP's mpz layer one survivor at a time, or the run's Montgomery
// form in batches of the form's size.
#include <algorithm>
#include <array>
#include <memory>

#include "arithmetic.hpp"
#include "divisibility.hpp"

namespace dorvik {

namespace {

class GmpTester final : public CandidateTester {
 public:
  explicit GmpTester(const BasePowers& powers) { prepare_candidate_test(powers, *context_); }

  void test(uint64_t k) override {
    in_flight_ = k;
    lines_before_ = results_lines_of_this_thread();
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
  bool reported_in_flight() const override { return in_flight_ != 0 && results_lines_of_this_thread() != lines_before_; }

 private:
  uint64_t in_flight_ = 0;  // the k being tested (k >= 1), or 0
  uint64_t lines_before_ = 0;
  // The context is large, so it is kept off the stack.
  std::unique_ptr<CandidateContext> context_ = std::make_unique<CandidateContext>();
};

// Survivors wait until a batch is full; batches go in increasing k, so the factors of each
// survivor are reported in the order test_candidate would report them.
class BatchTester final : public CandidateTester {
 public:
  explicit BatchTester(std::unique_ptr<MontgomeryForm> form)
      : form_(std::move(form)), batch_(std::min(form_->batch_size(), MAX_CANDIDATE_BATCH)) {}

  void test(uint64_t k) override {
    waiting_[held_++] = k;
    if (held_ == batch_) test_held();
  }
  void flush() override {
    test_held();
    take_off();
    form_->finish();
    in_flight_ = false;
  }
  const char* name() const override { return form_->name(); }
  unsigned batch_size() const override { return batch_; }

  // In flight, the state the tests started from: the probable primes then waiting for their
  // screens come first, then the batch held (empty in finish()).
  bool unfinished(uint64_t& first_k, uint64_t& probable_primes) const override {
    uint64_t first_waiting = 0;
    const unsigned waiting = in_flight_ ? waiting_before_ : form_->waiting_screens(first_waiting);
    if (in_flight_) first_waiting = first_waiting_before_;
    if (waiting != 0) {
      first_k = first_waiting;
    } else if (held_ != 0) {
      first_k = waiting_[0];
    } else {
      return false;
    }
    probable_primes = probable_primes_ - waiting;
    return true;
  }
  bool reported_in_flight() const override { return in_flight_ && results_lines_of_this_thread() != lines_before_; }

 private:
  void take_off() {
    in_flight_ = true;
    waiting_before_ = form_->waiting_screens(first_waiting_before_);
    lines_before_ = results_lines_of_this_thread();
  }
  void test_held() {
    if (held_ == 0) return;
    take_off();
    probable_primes_ += static_cast<uint64_t>(__builtin_popcount(form_->test_batch(waiting_.data(), held_)));
    held_ = 0;
    in_flight_ = false;
  }

  std::unique_ptr<MontgomeryForm> form_;
  unsigned batch_;
  std::array<uint64_t, MAX_CANDIDATE_BATCH> waiting_{};
  unsigned held_ = 0;
  // While test_batch or finish runs: the screens waiting when it began and the least of their
  // k, and the thread's results lines then.
  bool in_flight_ = false;
  unsigned waiting_before_ = 0;
  uint64_t first_waiting_before_ = 0;
  uint64_t lines_before_ = 0;
};

}  // namespace

std::unique_ptr<CandidateTester> make_candidate_tester(const SearchRange& range, const BasePowers& powers,
                                                       Arithmetic arithmetic) {
  if (arithmetic == Arithmetic::reference) return std::make_unique<GmpTester>(powers);
  return std::make_unique<BatchTester>(make_form(choose_form(range, detect_cpu_features()), range, powers));
}

}  // namespace dorvik
