// The progress line, refreshed on block boundaries after each 15-second alarm.
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>

#include "config.hpp"
#include "run.hpp"

namespace dorvik {

ProgressState progress_state = {0, 0.0};
volatile std::sig_atomic_t alarm_fired = 0;

void on_alarm(int sig) {
  if (sig == SIGALRM) alarm_fired = 1;
}

void arm_progress_alarm() {
  alarm_fired = 0;
  std::signal(SIGALRM, on_alarm);
  alarm(PROGRESS_INTERVAL_SECONDS);
}

void report_progress_at(uint64_t k_start, uint64_t k_end, uint64_t k_now, double t) {
  ProgressState& state = progress_state;
  if (state.last_k != 0) {
    // k only grows, so a k_now below the previous sample has passed 2^64 (the k after a range
    // that ends at 2^64 - 1). The span from k_start is exact modulo 2^64, and misses 2^64 itself
    // only when the wrapped k_now is back at or above k_start.
    double span = static_cast<double>(k_now - k_start);
    if (k_now < state.last_k && k_now >= k_start) span += 18446744073709551616.0;
    const double rate = static_cast<double>(k_now - state.last_k) / (t - state.last_time_us);
    // A single-value range has no width to divide by; its one report comes after the whole range.
    const double percent = k_end == k_start ? 100.0 : span * 100.0 / static_cast<double>(k_end - k_start);
    std::printf("k=%llu, %.2f%%, %.2f Mk/s\r", static_cast<unsigned long long>(k_now), percent, rate);
    std::fflush(stdout);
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
