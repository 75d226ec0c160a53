// The search loop's threads, stops and checkpoints, on the real program: any thread count and
// chunk size gives the single-threaded run's summary and lines; a run stopped by a signal and
// resumed (from its checkpoint, or as the command it prints) adds up to the uninterrupted run.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process_runner.hpp"
#include "search_model.hpp"

using namespace dorvik_test;

namespace {

// The three header lines.
std::string header_of(const std::string& out) {
  std::size_t end = 0;
  for (int line = 0; line < 3 && end != std::string::npos; ++line) end = out.find('\n', end) + 1;
  return out.substr(0, end);
}

struct Single {
  ProcessResult result;
  std::string factors;
};

Single single_run(const std::vector<std::string>& args) {
  TempDir dir;
  Single single{run_process(dorvik_binary(), args, dir.path()), ""};
  single.factors = read_file(dir.file("factors.txt"));
  return single;
}

struct ThreadCase {
  const char* name;
  std::vector<std::string> range;
  const char* chunk_size;  // odd k per chunk: boundaries inside the range; 0 for the program's own
  const char* sieve_depth = nullptr;  // for the threaded runs; the single run picks its own
};

void PrintTo(const ThreadCase& c, std::ostream* os) { *os << c.name; }

class ThreadCounts : public ::testing::TestWithParam<ThreadCase> {};

TEST_P(ThreadCounts, SameSummaryAndLinesAsOneThread) {
  const ThreadCase& c = GetParam();
  const Single single = single_run(c.range);
  ASSERT_EQ(single.result.exit_status, 0);
  setenv("DORVIK_TEST_CHUNK_SIZE", c.chunk_size, 1);
  for (const char* threads : {"1", "2", "3", "8"}) {
    SCOPED_TRACE(std::string(threads) + " threads, chunks of " + c.chunk_size + " odd k");
    TempDir dir;
    std::vector<std::string> args = {"--threads", threads};
    if (c.sieve_depth != nullptr) args.insert(args.end(), {"--sieve-depth", c.sieve_depth});
    args.insert(args.end(), c.range.begin(), c.range.end());
    const ProcessResult result = run_process(chunked_binary(), args, dir.path());
    EXPECT_EQ(result.exit_status, 0);
    // A deep depth on a short range may cost far more than it saves: one line says so.
    EXPECT_EQ(c.sieve_depth != nullptr ? without_far_too_deep_line(result.err, c.sieve_depth) : result.err, "");
    EXPECT_EQ(header_of(result.out), header_of(single.result.out));
    EXPECT_EQ(summary_of(result.out), summary_of(single.result.out));
    const std::string factors = read_file(dir.file("factors.txt"));
    if (std::string(threads) == "1") {
      // One thread takes the chunks in order: the very output of the plain run.
      EXPECT_EQ(result.out, single.result.out);
      EXPECT_EQ(factors, single.factors);
    }
    EXPECT_EQ(sorted_lines(factors), sorted_lines(single.factors));
  }
  unsetenv("DORVIK_TEST_CHUNK_SIZE");
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, ThreadCounts,
    ::testing::Values(ThreadCase{"SelfHitsAtFour", {"1", "100001", "4"}, "1237"},
                      ThreadCase{"SmallRange", {"1", "99", "10"}, "7"},
                      ThreadCase{"AboveThirtyTwo", {"3", "40001", "100"}, "997"},
                      // 0: the program's own chunks, parts of a block here, and whole blocks below.
                      ThreadCase{"DefaultChunksInsideABlock", {"1", "100001", "4"}, "0"},
                      ThreadCase{"DefaultChunksOfWholeBlocks", {"1", "40000001", "22"}, "0"},
                      ThreadCase{"ThreeBlocksWholeBlockChunks", {"1", "1572863", "18"}, "262144"},
                      ThreadCase{"ThreeBlocksChunksAcrossBlocks", {"1", "1572863", "18"}, "100003"},
                      ThreadCase{"EndsAtTheLargestK", {"18446744073708978175", "18446744073709551615", "64"}, "65537"},
                      // The deep sieve's windows shared by threads whose chunks end inside blocks.
                      ThreadCase{"DeepSieveChunksAcrossBlocks", {"1", "1572863", "18"}, "100003", "10000000"},
                      ThreadCase{"DeepSieveAboveThirtyTwo", {"3", "40001", "100"}, "997", "4294967296"},
                      ThreadCase{"DeepSieveEndsAtTheLargestK", {"18446744073708978175", "18446744073709551615", "64"},
                                 "65537", "100000000"}),
    [](const ::testing::TestParamInfo<ThreadCase>& info) { return std::string(info.param.name); });

// A run that lasts a few tenths of a second, with factors throughout its first blocks. From n = 22
// on k*2^n + 1 exceeds every table prime, so no prime skips a first hit (a prime never strikes
// itself) in the run or in any part of it, and the parts' counts add up.
const std::vector<std::string> STOP_RANGE = {"1", "40000001", "22"};

const Single& uninterrupted() {
  static const Single single = single_run(STOP_RANGE);
  return single;
}

struct Stopped {
  ProcessResult result;
  int delay_us;
};

// Starts the program in dir, waits until its search has begun (the search line is out), then
// sends sig after a random delay.
Stopped stop_run(const std::vector<std::string>& args, const std::string& dir, int sig, std::mt19937& random,
                 const std::string& binary = dorvik_binary()) {
  const std::string out = dir + "/out", err = dir + "/err";
  const int pid = start_process(binary, args, dir, out, err);
  const auto start = std::chrono::steady_clock::now();
  while (read_file(out).find("Searching") == std::string::npos &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const int delay = std::uniform_int_distribution<int>(0, 150000)(random);
  std::this_thread::sleep_for(std::chrono::microseconds(delay));
  kill(pid, sig);
  Stopped stopped{wait_process(pid), delay};
  stopped.result.out = read_file(out);
  stopped.result.err = read_file(err);
  return stopped;
}

// "Stopped at k = K; the rest of the range is: dorvik K k1 n": K, or 0 when the line is missing.
uint64_t stopped_at(const std::string& out, const std::string& k1, const std::string& n) {
  const std::size_t at = out.find("Stopped at k = ");
  if (at == std::string::npos) return 0;
  const uint64_t k = std::stoull(out.substr(at + 15));
  const std::string line = "Stopped at k = " + std::to_string(k) + "; the rest of the range is: dorvik " +
                           std::to_string(k) + " " + k1 + " " + n + "\n";
  EXPECT_EQ(out.substr(at, line.size()), line);
  return k;
}

uint64_t count_in(const std::string& summary, const std::string& label) {
  const std::size_t at = summary.find(label + " (");
  return at == std::string::npos ? 0 : std::stoull(summary.substr(at + label.size() + 2));
}

struct StopCase {
  int sig;
  const char* threads;
  bool checkpoint;
  // A depth whose first window takes about a second: the signal comes while it is computed.
  const char* sieve_depth = nullptr;
};

void PrintTo(const StopCase& c, std::ostream* os) {
  *os << "signal " << c.sig << ", " << c.threads << " threads" << (c.sieve_depth != nullptr ? ", deep" : "");
}

class StopAndResume : public ::testing::TestWithParam<StopCase> {};

// Stopped at a random moment (fixed, printed seed), then resumed: from the checkpoint the whole
// output is the uninterrupted run's; without one, the printed command searches the rest, and the
// two summaries add up to the uninterrupted one. Either way factors.txt holds every line.
TEST_P(StopAndResume, AddsUpToTheUninterruptedRun) {
  const StopCase& c = GetParam();
  const unsigned seed = 20261224U + static_cast<unsigned>(c.sig) * 7U + (c.checkpoint ? 1U : 0U);
  std::mt19937 random(seed);
  ASSERT_EQ(uninterrupted().result.exit_status, 0);
  const std::string& k1 = STOP_RANGE[1];
  const std::string& n = STOP_RANGE[2];
  int stopped_early = 0;
  for (int round = 0; round < 4; ++round) {
    TempDir dir;
    std::vector<std::string> options = {"--threads", c.threads};
    if (c.checkpoint) options.insert(options.end(), {"--checkpoint", dir.file("run.checkpoint")});
    if (c.sieve_depth != nullptr) options.insert(options.end(), {"--sieve-depth", c.sieve_depth});
    std::vector<std::string> args = options;
    args.insert(args.end(), STOP_RANGE.begin(), STOP_RANGE.end());
    const Stopped stopped = stop_run(args, dir.path(), c.sig, random);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round) + ", stopped " +
                 std::to_string(stopped.delay_us) + " us into the search");
    if (stopped.result.exit_status == 0) {
      // The search was done before the signal came.
      EXPECT_EQ(summary_of(stopped.result.out), summary_of(uninterrupted().result.out));
      EXPECT_EQ(sorted_lines(read_file(dir.file("factors.txt"))), sorted_lines(uninterrupted().factors));
      continue;
    }
    ++stopped_early;
    ASSERT_EQ(stopped.result.exit_status, 128 + c.sig) << stopped.result.out;
    EXPECT_EQ(c.sieve_depth != nullptr ? without_far_too_deep_line(stopped.result.err, c.sieve_depth)
                                       : stopped.result.err,
              "");
    const uint64_t k = stopped_at(stopped.result.out, k1, n);
    ASSERT_NE(k, 0U) << stopped.result.out;
    EXPECT_EQ(count_in(summary_of(stopped.result.out), "total candidates"), (k - 1) / 2);

    ProcessResult rest;
    if (c.checkpoint) {
      ASSERT_TRUE(file_exists(dir.file("run.checkpoint")));
      rest = run_process(dorvik_binary(), args, dir.path());
      EXPECT_EQ(header_of(rest.out), header_of(uninterrupted().result.out));
      EXPECT_EQ(summary_of(rest.out), summary_of(uninterrupted().result.out));
      EXPECT_FALSE(file_exists(dir.file("run.checkpoint"))) << "a finished run removes its checkpoint";
    } else {
      rest = run_process(dorvik_binary(), {std::to_string(k), k1, n}, dir.path());
      for (const char* label : {"total candidates", "removed by sieve", "removed by PRP test", "tested"}) {
        EXPECT_EQ(count_in(summary_of(stopped.result.out), label) + count_in(summary_of(rest.out), label),
                  count_in(summary_of(uninterrupted().result.out), label))
            << label;
      }
    }
    EXPECT_EQ(rest.exit_status, 0);
    // Threads above K may have reported lines before the stop that the rest finds again; every
    // other line is there exactly once.
    std::vector<std::string> lines = sorted_lines(read_file(dir.file("factors.txt")));
    for (std::size_t i = 1; i < lines.size(); ++i) {
      if (lines[i] == lines[i - 1]) {
        EXPECT_GE(std::stoull(lines[i]), k) << "a line below the stop twice: " << lines[i];
      }
    }
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    EXPECT_EQ(lines, sorted_lines(uninterrupted().factors));
  }
  std::printf("signal %d, %s threads: %d of 4 runs stopped before their end\n", c.sig, c.threads, stopped_early);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopAndResume,
                         ::testing::Values(StopCase{SIGINT, "1", true}, StopCase{SIGTERM, "4", true},
                                           StopCase{SIGHUP, "1", false}, StopCase{SIGINT, "3", false},
                                           StopCase{SIGINT, "4", true, "4294967296"},
                                           StopCase{SIGTERM, "1", false, "4294967296"}));

// kill -9 at random moments of an eight-thread run that writes a checkpoint every 20 ms: only
// whole lines of the uninterrupted run in factors.txt, and a resume from the checkpoint completes
// the uninterrupted run's summary and lines.
TEST(KilledRun, LeavesWholeLinesAndResumesFromItsCheckpoint) {
  const unsigned seed = 20261225U;
  std::mt19937 random(seed);
  ASSERT_EQ(uninterrupted().result.exit_status, 0);
  const std::vector<std::string> known = sorted_lines(uninterrupted().factors);
  setenv("DORVIK_TEST_CHECKPOINT_MS", "20", 1);
  int resumed = 0;
  for (int round = 0; round < 6; ++round) {
    TempDir dir;
    std::vector<std::string> args = {"--threads", "8", "--checkpoint", "run.checkpoint"};
    args.insert(args.end(), STOP_RANGE.begin(), STOP_RANGE.end());
    const Stopped killed = stop_run(args, dir.path(), SIGKILL, random, chunked_binary());
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round) + ", killed " +
                 std::to_string(killed.delay_us) + " us into the search");
    if (killed.result.signal != SIGKILL) continue;
    const std::string factors = read_file(dir.file("factors.txt"));
    EXPECT_TRUE(factors.empty() || factors.back() == '\n') << "a torn last line";
    for (const std::string& line : sorted_lines(factors)) {
      EXPECT_TRUE(std::binary_search(known.begin(), known.end(), line)) << "not a line of the run: " << line;
    }
    resumed += file_exists(dir.file("run.checkpoint")) ? 1 : 0;
    const ProcessResult rest = run_process(chunked_binary(), args, dir.path());
    EXPECT_EQ(rest.exit_status, 0);
    EXPECT_EQ(summary_of(rest.out), summary_of(uninterrupted().result.out));
    std::vector<std::string> lines = sorted_lines(read_file(dir.file("factors.txt")));
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    EXPECT_EQ(lines, known);
  }
  unsetenv("DORVIK_TEST_CHECKPOINT_MS");
  std::printf("%d of 6 killed runs resumed from a checkpoint\n", resumed);
}

}  // namespace
