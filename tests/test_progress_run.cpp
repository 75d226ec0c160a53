// A run long enough to show a real progress line: over 15 seconds, sized from a measured block.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "process_runner.hpp"
#include "search_model.hpp"

using namespace dorvik_test;

namespace {

constexpr uint32_t N = 300;
constexpr uint64_t BLOCK_SPAN = 524288;

double seconds_to_run(uint64_t blocks, const std::string& dir) {
  const auto start = std::chrono::steady_clock::now();
  run_process(dorvik_binary(), {"1", std::to_string(blocks * BLOCK_SPAN - 1), std::to_string(N)}, dir);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(ProgressRun, LongRunShowsProgressLinesEndedByTheSummary) {
  TempDir dir;
  // The start-up (the prime table) cancels out of the difference of two runs. The load of the
  // machine can change between calibration and run, so a run that ends too soon is redone
  // longer.
  const double block_seconds = std::max(0.05, seconds_to_run(3, dir.path()) - seconds_to_run(1, dir.path())) / 2;
  uint64_t blocks = static_cast<uint64_t>(std::ceil(24.0 / block_seconds)) + 1;
  uint64_t k_last = 0;
  ProcessResult result;
  double seconds = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    k_last = blocks * BLOCK_SPAN - 1;
    const auto start = std::chrono::steady_clock::now();
    result = run_process(dorvik_binary(), {"1", std::to_string(k_last), std::to_string(N)}, dir.path());
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds > 16.0) break;
    blocks = static_cast<uint64_t>(std::ceil(static_cast<double>(blocks) * 24.0 / seconds));
  }
  ASSERT_EQ(result.exit_status, 0);
  ASSERT_EQ(result.err, "");
  ASSERT_GT(seconds, 16.0) << "the run was too short to show progress";

  const std::string header = version_line() + sieve_line() + search_line(N, 1, k_last);
  ASSERT_EQ(result.out.substr(0, header.size()), header);
  const std::size_t summary = result.out.find("\n100.00% total candidates");
  ASSERT_NE(summary, std::string::npos);
  std::string progress = result.out.substr(header.size(), summary - header.size());
  // Results lines may stand between progress lines; each ends in a newline, progress lines do not.
  std::string lines_without_results;
  for (std::size_t at = 0; at < progress.size();) {
    const std::size_t blank = progress.find(std::string(40, ' ') + "\r", at);
    const std::size_t end = blank == std::string::npos ? progress.size() : blank;
    lines_without_results += progress.substr(at, end - at);
    at = blank == std::string::npos ? end : progress.find('\n', blank) + 1;
  }

  int count = 0;
  uint64_t previous_k = 1;
  for (std::size_t at = 0; at < lines_without_results.size(); ++count) {
    const std::size_t cr = lines_without_results.find('\r', at);
    ASSERT_NE(cr, std::string::npos) << "a progress line without its carriage return";
    const std::string line = lines_without_results.substr(at, cr + 1 - at);
    unsigned long long k = 0;
    double percent = 0, rate = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "k=%llu, %lf%%, %lf Mk/s\r", &k, &percent, &rate), 3) << line;
    // k is the lowest k not yet searched, or the range's last k once all are: odd, never past it.
    EXPECT_TRUE(k % 2 == 1 && k <= k_last) << line;
    EXPECT_GT(k, previous_k);
    char expected[96];
    std::snprintf(expected, sizeof expected, "k=%llu, %.2f%%, %.2f Mk/s\r", k,
                  static_cast<double>(k - 1) * 100.0 / static_cast<double>(k_last - 1), rate);
    EXPECT_EQ(line, expected);
    EXPECT_GT(rate, 0.0);
    previous_k = k;
    at = cr + 1;
  }
  // At most one line per 15 seconds, and at least one in a run of over 16.
  EXPECT_GE(count, 1);
  EXPECT_LE(count, static_cast<int>(seconds / 15.0));
  EXPECT_EQ(result.out[summary - 1], '\r') << "the summary's newline ends the last progress line";
}

}  // namespace
