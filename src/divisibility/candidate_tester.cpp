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
    if (test_candidate(*context_, k)) ++probable_primes_;
  }
  void flush() override {}
  const char* name() const override { return "gmp"; }
  unsigned batch_size() const override { return 1; }

 private:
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
    form_->finish();
  }
  const char* name() const override { return form_->name(); }
  unsigned batch_size() const override { return batch_; }

 private:
  void test_held() {
    if (held_ == 0) return;
    probable_primes_ += static_cast<uint64_t>(__builtin_popcount(form_->test_batch(waiting_.data(), held_)));
    held_ = 0;
  }

  std::unique_ptr<MontgomeryForm> form_;
  unsigned batch_;
  std::array<uint64_t, MAX_CANDIDATE_BATCH> waiting_{};
  unsigned held_ = 0;
};

}  // namespace

std::unique_ptr<CandidateTester> make_candidate_tester(const SearchRange& range, const BasePowers& powers,
                                                       Algorithms algorithms) {
  if (algorithms == Algorithms::reference) return std::make_unique<GmpTester>(powers);
  return std::make_unique<BatchTester>(make_form(choose_form(range, detect_cpu_features()), range, powers));
}

}  // namespace dorvik
