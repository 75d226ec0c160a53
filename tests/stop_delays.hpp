// The delays of the signals a test sends to runs of the real program, and the wait for the moment
// they are counted from.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "process_runner.hpp"

namespace dorvik_test {

// Microseconds from the moment a round's run reached the state the test waits for (its search
// begun, its first factor or checkpoint written) to its signal: drawn at random (a fixed seed)
// from [0, top], where top starts at about the span the run lasts there and comes down to the
// delay of every round whose run had ended before its signal came. However fast the machine, the
// signals then go on landing inside the runs, and a test goes on with rounds until as many as it
// needs were stopped there; however slow, the first top leaves stops near the run's end to
// chance, as on a machine of the speed it was chosen for.
class StopDelays {
 public:
  StopDelays(unsigned seed, int top_us) : random_(seed), top_us_(top_us) {}
  int next() { return std::uniform_int_distribution<int>(0, top_us_)(random_); }
  // The run had ended before the signal sent delay_us after its moment.
  void ended_before(int delay_us) { top_us_ = std::min(top_us_, delay_us); }
  int top_us() const { return top_us_; }

 private:
  std::mt19937 random_;
  int top_us_;
};

// Waits until reached() holds, the child pid has ended, or a limit far past any run's set-up on a
// loaded machine has passed: whether reached() held (checked once more after the child's end, as
// it may have come just before).
inline bool wait_until(int pid, const std::function<bool()>& reached) {
  const auto start = std::chrono::steady_clock::now();
  while (!reached()) {
    if (!still_running(pid)) return reached();
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(120)) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

}  // namespace dorvik_test
