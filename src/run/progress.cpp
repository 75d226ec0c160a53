// The progress line, refreshed every 15 seconds by the search's waiting loop.
#include <sys/time.h>

#include <cstdio>
#include <mutex>

#include "config.hpp"
#include "divisibility.hpp"
#include "run.hpp"

namespace dorvik {

ProgressState progress_state = {0, 0.0};
void report_progress_at(uint64_t k_start, uint64_t k_end, uint64_t k_now, double t) {
  ProgressState& state = progress_state;
  if (state.last_k != 0) {
    // After the last block k_now is k_end + 2, and k only grows: a k_now below the previous
    // sample has passed 2^64 (the k after a range that ends at 2^64 - 1). Either way the whole
    // range is done, and the line shows its last k and 100.00%, never a k or a share past them.
    const bool done = k_now < state.last_k || k_now > k_end;
    const uint64_t shown = done ? k_end : k_now;
    // The rate covers the span of k searched since the previous sample, the last k's included.
    const double rate = static_cast<double>(k_now - state.last_k) / (t - state.last_time_us);
    const double percent = done ? 100.0
                           : k_end == k_start
                               ? 0.0
                               : static_cast<double>(k_now - k_start) * 100.0 / static_cast<double>(k_end - k_start);
    // Results lines of other threads go to the same console: one line at a time.
    const std::lock_guard<std::mutex> lock(console_mutex());
    std::printf("k=%llu, %.2f%%, %.2f Mk/s\r", static_cast<unsigned long long>(shown), percent, rate);
    flush_console();
  }
  state.last_k = k_now;
  state.last_time_us = t;
}

void report_progress(uint64_t k_start, uint64_t k_end, uint64_t k_now) {
  timeval now{};
  gettimeofday(&now, nullptr);
  const double t = static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_usec);
  report_progress_at(k_start, k_end, k_now, t);
}

}  // namespace dorvik
