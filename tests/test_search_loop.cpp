// The search loop's threads, stops and checkpoints, on the real program: any thread count and
// chunk size gives the single-threaded run's summary and lines; a run stopped by a signal and
// resumed (from its checkpoint, or as the command it prints) adds up to the uninterrupted run.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process_runner.hpp"
#include "search_model.hpp"
#include "stop_delays.hpp"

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
      // One thread takes the chunks in order: the very output of the plain run, but for the
      // progress lines a slow machine (or a sanitizer) gives one of the two runs.
      EXPECT_EQ(without_progress_lines(result.out), without_progress_lines(single.result.out));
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

// Lines at its first survivor, then batches of tests of some milliseconds each, so that a stop
// or a checkpoint comes inside a batch, during the half second the run lasts.
const std::vector<std::string> LONG_BATCH_RANGE = {"1", "100001", "1947"};

const Single& uninterrupted(const std::vector<std::string>& range = STOP_RANGE) {
  static std::map<std::vector<std::string>, Single> runs;
  auto it = runs.find(range);
  if (it == runs.end()) it = runs.emplace(range, single_run(range)).first;
  return it->second;
}

struct Stopped {
  ProcessResult result;
  int delay_us;
  bool reached;  // the moment the delay counts from came before the run's end
};

// Whether the search of the program writing to out has begun (the search line is out).
bool searching(const std::string& out) { return read_file(out).find("Searching") != std::string::npos; }

// Waits until the search of the program writing to out has begun: false when the program ended
// first or the wait outlasted any set-up.
bool wait_for_search(int pid, const std::string& out) {
  return wait_until(pid, [&] { return searching(out); });
}

// Starts the program in dir, waits until its search has begun (and, with wait_for set, until
// the file dir/wait_for exists), then sends sig after the next of the delays.
Stopped stop_run(const std::vector<std::string>& args, const std::string& dir, int sig, StopDelays& delays,
                 const std::string& binary = dorvik_binary(), const std::string& wait_for = "") {
  const std::string out = dir + "/out", err = dir + "/err";
  const int pid = start_process(binary, args, dir, out, err);
  bool reached = wait_for_search(pid, out);
  if (reached && !wait_for.empty()) reached = wait_until(pid, [&] { return file_exists(dir + "/" + wait_for); });
  const int delay = delays.next();
  std::this_thread::sleep_for(std::chrono::microseconds(delay));
  kill(pid, sig);
  Stopped stopped{wait_process(pid), delay, reached};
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
  const std::vector<std::string>* range = &STOP_RANGE;
  int max_delay_us = 150000;  // the delays' first top (StopDelays)
};

void PrintTo(const StopCase& c, std::ostream* os) {
  *os << "signal " << c.sig << ", " << c.threads << " threads" << (c.sieve_depth != nullptr ? ", deep" : "")
      << ", n = " << (*c.range)[2];
}

class StopAndResume : public ::testing::TestWithParam<StopCase> {};

// Stopped at a random moment (fixed, printed seed), then resumed: from the checkpoint the whole
// output is the uninterrupted run's; without one, the printed command searches the rest, and the
// two summaries add up to the uninterrupted one. Either way factors.txt holds every line. A run
// that ended before its signal is checked whole, and another round is run, until four were
// stopped inside their search.
TEST_P(StopAndResume, AddsUpToTheUninterruptedRun) {
  const StopCase& c = GetParam();
  const unsigned seed = 20261224U + static_cast<unsigned>(c.sig) * 7U + (c.checkpoint ? 1U : 0U);
  StopDelays delays(seed, c.max_delay_us);
  const std::vector<std::string>& range = *c.range;
  const Single& whole = uninterrupted(range);
  ASSERT_EQ(whole.result.exit_status, 0);
  const std::string& k1 = range[1];
  const std::string& n = range[2];
  constexpr int STOPPED_ROUNDS = 4;
  constexpr int MOST_ROUNDS = 16;
  int stopped_early = 0;
  int round = 0;
  for (; round < MOST_ROUNDS && stopped_early < STOPPED_ROUNDS; ++round) {
    TempDir dir;
    std::vector<std::string> options = {"--threads", c.threads};
    if (c.checkpoint) options.insert(options.end(), {"--checkpoint", dir.file("run.checkpoint")});
    if (c.sieve_depth != nullptr) options.insert(options.end(), {"--sieve-depth", c.sieve_depth});
    std::vector<std::string> args = options;
    args.insert(args.end(), range.begin(), range.end());
    const Stopped stopped = stop_run(args, dir.path(), c.sig, delays);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round) + ", stopped " +
                 std::to_string(stopped.delay_us) + " us into the search");
    ASSERT_TRUE(stopped.reached) << "the search did not begin: " << stopped.result.out << stopped.result.err;
    if (stopped.result.exit_status == 0) {
      // The search was done before the signal came.
      EXPECT_EQ(summary_of(stopped.result.out), summary_of(whole.result.out));
      EXPECT_EQ(sorted_lines(read_file(dir.file("factors.txt"))), sorted_lines(whole.factors));
      delays.ended_before(stopped.delay_us);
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
      EXPECT_EQ(header_of(rest.out), header_of(whole.result.out));
      EXPECT_EQ(summary_of(rest.out), summary_of(whole.result.out));
      EXPECT_FALSE(file_exists(dir.file("run.checkpoint"))) << "a finished run removes its checkpoint";
    } else {
      rest = run_process(dorvik_binary(), {std::to_string(k), k1, n}, dir.path());
      for (const char* label : {"total candidates", "removed by sieve", "removed by PRP test", "tested"}) {
        EXPECT_EQ(count_in(summary_of(stopped.result.out), label) + count_in(summary_of(rest.out), label),
                  count_in(summary_of(whole.result.out), label))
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
    EXPECT_EQ(lines, sorted_lines(whole.factors));
    // One thread reports no line above K before the stop, even from the batch it gave up.
    if (std::string(c.threads) == "1") {
      EXPECT_EQ(read_file(dir.file("factors.txt")), whole.factors);
    }
  }
  EXPECT_EQ(stopped_early, STOPPED_ROUNDS) << "of " << round << " runs, only " << stopped_early
                                           << " were stopped before their end; the last signals came at most "
                                           << delays.top_us() << " us into the search";
  std::printf("signal %d, %s threads: %d of %d runs stopped before their end\n", c.sig, c.threads, stopped_early,
              round);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopAndResume,
                         ::testing::Values(StopCase{SIGINT, "1", true}, StopCase{SIGTERM, "4", true},
                                           StopCase{SIGHUP, "1", false}, StopCase{SIGINT, "3", false},
                                           StopCase{SIGINT, "4", true, "4294967296"},
                                           StopCase{SIGTERM, "1", false, "4294967296"},
                                           // Stops inside batches of tests, which are given up.
                                           StopCase{SIGTERM, "1", true, nullptr, &LONG_BATCH_RANGE, 500000},
                                           StopCase{SIGINT, "3", true, nullptr, &LONG_BATCH_RANGE, 200000},
                                           StopCase{SIGHUP, "1", false, nullptr, &LONG_BATCH_RANGE, 500000}));

// kill -9 at random moments of an eight-thread run that writes a checkpoint every 5 ms: only
// whole lines of the uninterrupted run in factors.txt, and a resume from the checkpoint completes
// the uninterrupted run's summary and lines. With long batches the checkpoints are taken inside
// them, and name the state before them. Every other round's kill comes after the run's first
// checkpoint, so that a resume from one is there whatever the machine's speed; a round whose run
// ended before its kill is run again.
struct KillCase {
  const char* name;
  const std::vector<std::string>* range;
  int max_delay_us;  // the delays' first top (StopDelays)
};

class KilledRun : public ::testing::TestWithParam<KillCase> {};

TEST_P(KilledRun, LeavesWholeLinesAndResumesFromItsCheckpoint) {
  const KillCase& c = GetParam();
  const unsigned seed = 20261225U;
  // From the search's start, and from the first checkpoint.
  StopDelays delays[2] = {{seed, c.max_delay_us}, {seed + 1, c.max_delay_us}};
  const Single& whole = uninterrupted(*c.range);
  ASSERT_EQ(whole.result.exit_status, 0);
  const std::vector<std::string> known = sorted_lines(whole.factors);
  setenv("DORVIK_TEST_CHECKPOINT_MS", "5", 1);
  constexpr int KILLED_ROUNDS = 3;  // of each kind
  constexpr int MOST_ROUNDS = 32;
  int killed_rounds[2] = {0, 0};
  int resumed = 0;
  int round = 0;
  for (; round < MOST_ROUNDS && std::min(killed_rounds[0], killed_rounds[1]) < KILLED_ROUNDS; ++round) {
    const int kind = killed_rounds[0] < KILLED_ROUNDS && (round % 2 == 0 || killed_rounds[1] >= KILLED_ROUNDS) ? 0 : 1;
    TempDir dir;
    std::vector<std::string> args = {"--threads", "8", "--checkpoint", "run.checkpoint"};
    args.insert(args.end(), c.range->begin(), c.range->end());
    const Stopped killed =
        stop_run(args, dir.path(), SIGKILL, delays[kind], chunked_binary(), kind == 1 ? "run.checkpoint" : "");
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round) + ", killed " +
                 std::to_string(killed.delay_us) + " us into the search" + (kind == 1 ? " after its first checkpoint" : ""));
    // A run may end before its first checkpoint on a fast machine; that round tells nothing.
    if (kind == 0) {
      ASSERT_TRUE(killed.reached) << "the search did not begin: " << killed.result.out << killed.result.err;
    }
    if (killed.result.signal != SIGKILL) {
      EXPECT_EQ(killed.result.exit_status, 0) << killed.result.err;
      if (killed.reached) delays[kind].ended_before(killed.delay_us);
      continue;
    }
    // The checkpoint goes only once the whole range is searched, before the summary: a kill after
    // the first checkpoint that finds none came on the run's way out, after its end. Its lines
    // and the fresh run after it are checked all the same; a checkpoint that went early would
    // leave too few rounds killed after one, which the count below tells.
    if (kind == 1 && !file_exists(dir.file("run.checkpoint"))) {
      delays[kind].ended_before(killed.delay_us);
    } else {
      ++killed_rounds[kind];
    }
    const std::string factors = read_file(dir.file("factors.txt"));
    EXPECT_TRUE(factors.empty() || factors.back() == '\n') << "a torn last line";
    for (const std::string& line : sorted_lines(factors)) {
      EXPECT_TRUE(std::binary_search(known.begin(), known.end(), line)) << "not a line of the run: " << line;
    }
    resumed += file_exists(dir.file("run.checkpoint")) ? 1 : 0;
    const ProcessResult rest = run_process(chunked_binary(), args, dir.path());
    EXPECT_EQ(rest.exit_status, 0);
    EXPECT_EQ(summary_of(rest.out), summary_of(whole.result.out));
    std::vector<std::string> lines = sorted_lines(read_file(dir.file("factors.txt")));
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    EXPECT_EQ(lines, known);
  }
  unsetenv("DORVIK_TEST_CHECKPOINT_MS");
  EXPECT_EQ(killed_rounds[0], KILLED_ROUNDS) << "of " << round << " runs, only " << killed_rounds[0]
                                             << " were killed before their end; the last kills came at most "
                                             << delays[0].top_us() << " us into the search";
  EXPECT_EQ(killed_rounds[1], KILLED_ROUNDS) << "of " << round << " runs, only " << killed_rounds[1]
                                             << " were killed after a checkpoint and before their end; the last kills "
                                             << "came at most " << delays[1].top_us() << " us after it";
  std::printf("%s: %d of %d killed runs resumed from a checkpoint, in %d runs\n", c.name, resumed,
              killed_rounds[0] + killed_rounds[1], round);
}

INSTANTIATE_TEST_SUITE_P(Ranges, KilledRun,
                         ::testing::Values(KillCase{"ShortBatches", &STOP_RANGE, 150000},
                                           KillCase{"LongBatches", &LONG_BATCH_RANGE, 500000}),
                         [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

// At n = 100000 a batch of tests takes tens of seconds. A stop there ends the run at once, and
// the checkpoints, every 200 ms, come while the first batch is in flight; both name the batch's
// first k.
const std::vector<std::string> LARGE_N_RANGE = {"--sieve-depth", "0", "1", "2001", "100000"};

// The rest of the line after the first occurrence of marker, or "" without one.
std::string line_after(const std::string& text, const std::string& marker) {
  const std::size_t at = text.find(marker);
  if (at == std::string::npos) return "";
  const std::size_t from = at + marker.size();
  return text.substr(from, text.find('\n', from) - from);
}

// The value of a "name value" line of the checkpoint, or -1.
long long checkpoint_field(const std::string& checkpoint, const std::string& name) {
  const std::size_t at = checkpoint.find("\n" + name + " ");
  return at == std::string::npos ? -1 : std::stoll(checkpoint.substr(at + name.size() + 2));
}

// The run's own processor time measures how long it took: on a loaded machine its wall time can
// be many times that. The waits themselves end only when a run hangs.
TEST(LargeN, StopAndCheckpointDoNotWaitForTheBatch) {
  TempDir dir;
  setenv("DORVIK_TEST_CHECKPOINT_MS", "200", 1);
  std::vector<std::string> args = {"--threads", "2", "--checkpoint", "run.checkpoint"};
  args.insert(args.end(), LARGE_N_RANGE.begin(), LARGE_N_RANGE.end());
  const std::string out = dir.file("out"), err = dir.file("err");
  const int pid = start_process(chunked_binary(), args, dir.path(), out, err);
  unsetenv("DORVIK_TEST_CHECKPOINT_MS");
  const bool began = wait_for_search(pid, out);
  const double searching = cpu_seconds_so_far(pid);
  const bool checkpointed = began && wait_until(pid, [&] { return file_exists(dir.file("run.checkpoint")); });
  const double checkpointed_at = cpu_seconds_so_far(pid);
  if (!checkpointed || !still_running(pid)) kill(pid, SIGKILL);
  ASSERT_TRUE(began) << "the search did not begin: " << read_file(out) << read_file(err);
  ASSERT_TRUE(checkpointed) << "no checkpoint in the first batch: " << read_file(out) << read_file(err);
  EXPECT_LT(checkpointed_at - searching, 10.0) << "no checkpoint in the first 10 s of the search's work";
  ASSERT_TRUE(still_running(pid));
  const double signalled = cpu_seconds_so_far(pid);
  kill(pid, SIGTERM);
  ProcessResult result;
  ASSERT_TRUE(wait_process_for(pid, 120, result)) << "SIGTERM not honoured within 120 s";
  EXPECT_LT(result.cpu_seconds - signalled, 10.0) << "the stop waited for the batch";
  EXPECT_EQ(result.exit_status, 128 + SIGTERM);
  EXPECT_EQ(read_file(err), "");
  const uint64_t k = stopped_at(read_file(out), "2001", "100000");
  ASSERT_NE(k, 0U) << read_file(out);
  EXPECT_EQ(count_in(summary_of(read_file(out)), "total candidates"), (k - 1) / 2);
  EXPECT_EQ(checkpoint_field(read_file(dir.file("run.checkpoint")), "next_k"), static_cast<long long>(k));
}

// At n = 10^6 the transform squaring takes the run (where the CPU has IFMA; the floating-point
// transform without, "avx512" hidden): one squaring of its eight lanes takes milliseconds, a batch
// most of an hour (the floating-point one, a candidate, a millisecond and about 20 minutes). Their
// chains poll between squarings, so a stop a second into the first batch ends the run within
// about a second of its work (three allowed), naming the batch's first k. With the depth left to
// the program, a range of 10^5 odd k has it time whole batches of tests before the search (an
// hour or more at this n): a stop there ends the run as soon, at its first k.
struct LargeNStopCase {
  const char* name;
  const char* cpu_mask;  // DORVIK_CPU_MASK, or nullptr
  std::vector<std::string> operands;
};

void PrintTo(const LargeNStopCase& c, std::ostream* os) { *os << c.name; }

class LargeNStop : public ::testing::TestWithParam<LargeNStopCase> {};

TEST_P(LargeNStop, EndsWithinASecondAtAMillionBits) {
  const LargeNStopCase& c = GetParam();
  TempDir dir;
  const std::string out = dir.file("out"), err = dir.file("err");
  ProcessOptions options;
  if (c.cpu_mask != nullptr) options.environment = {std::string("DORVIK_CPU_MASK=") + c.cpu_mask};
  const int pid = start_process(dorvik_binary(), c.operands, dir.path(), out, err, options);
  if (!wait_for_search(pid, out)) kill(pid, SIGKILL);
  ASSERT_TRUE(still_running(pid)) << "the search did not begin: " << read_file(out) << read_file(err);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_TRUE(still_running(pid));
  const double signalled = cpu_seconds_so_far(pid);
  kill(pid, SIGINT);
  ProcessResult result;
  ASSERT_TRUE(wait_process_for(pid, 120, result)) << "SIGINT not honoured within 120 s";
  const double seconds = result.cpu_seconds - signalled;
  EXPECT_LT(seconds, 3.0) << "the stop waited for the chain";
  EXPECT_EQ(result.exit_status, 128 + SIGINT);
  EXPECT_EQ(read_file(err), "");
  const std::string& k1 = c.operands[c.operands.size() - 2];
  const uint64_t k = stopped_at(read_file(out), k1, "1000000");
  ASSERT_NE(k, 0U) << read_file(out);
  EXPECT_EQ(count_in(summary_of(read_file(out)), "total candidates"), (k - 1) / 2);
  std::printf("stopped after %.3f s of processor time from the signal on\n", seconds);
}

INSTANTIATE_TEST_SUITE_P(
    LargeN, LargeNStop,
    ::testing::Values(LargeNStopCase{"OwnCpu", nullptr, {"--sieve-depth", "0", "1", "2001", "1000000"}},
                      LargeNStopCase{"WithoutAvx512", "avx512", {"--sieve-depth", "0", "1", "2001", "1000000"}},
                      LargeNStopCase{"OwnCpuWhileTheDepthIsTimed", nullptr, {"1", "200001", "1000000"}},
                      LargeNStopCase{"WithoutAvx512WhileTheDepthIsTimed", "avx512", {"1", "200001", "1000000"}}),
    [](const ::testing::TestParamInfo<LargeNStopCase>& info) { return std::string(info.param.name); });

// A run resumed from a batch state and stopped before it is back in that batch leaves the state in
// its checkpoint: the batch has not moved, and the stop must not lose the squarings the state
// holds. Stopped while it times its depth (an hour's tests at this n), the search stops before a
// thread takes its first chunk; stopped while its first deep window is sieved (minutes to a depth
// of 10^12), the first chunk is taken and its batch not yet begun.
struct ResumedStopCase {
  const char* name;
  const char* cpu_mask;  // DORVIK_CPU_MASK, or nullptr
  std::vector<std::string> depth;  // the resumed run's depth option, none for the pick
  int stop_after_ms;
};

void PrintTo(const ResumedStopCase& c, std::ostream* os) { *os << c.name; }

class ResumedStop : public ::testing::TestWithParam<ResumedStopCase> {};

TEST_P(ResumedStop, BeforeTheBatchKeepsItsState) {
  const ResumedStopCase& c = GetParam();
  TempDir dir;
  ProcessOptions options;
  if (c.cpu_mask != nullptr) options.environment = {std::string("DORVIK_CPU_MASK=") + c.cpu_mask};
  const std::vector<std::string> range = {"--threads", "1", "--checkpoint", "run.checkpoint", "1", "200001", "1000000"};
  // The first run stopped once a checkpoint (every 200 ms) holds a batch state; the second
  // c.stop_after_ms after its header.
  const auto stopped_run = [&](const std::string& binary, std::vector<std::string> args, int after_ms,
                               const ProcessOptions& run_options) {
    args.insert(args.end(), range.begin(), range.end());
    const std::string out = dir.file("out"), err = dir.file("err");
    const int pid = start_process(binary, args, dir.path(), out, err, run_options);
    EXPECT_TRUE(wait_for_search(pid, out)) << "the search did not begin: " << read_file(out) << read_file(err);
    if (after_ms == 0) {
      EXPECT_TRUE(wait_until(pid, [&] {
        return read_file(dir.file("run.checkpoint")).find("\nbatch base_two\n") != std::string::npos;
      }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
    kill(pid, SIGTERM);
    const ProcessResult result = wait_process(pid);
    EXPECT_EQ(result.exit_status, 128 + SIGTERM);
    EXPECT_EQ(read_file(err), "");
    return read_file(dir.file("run.checkpoint"));
  };
  ProcessOptions often = options;
  often.environment.push_back("DORVIK_TEST_CHECKPOINT_MS=200");
  const std::string first = stopped_run(chunked_binary(), {"--sieve-depth", "0"}, 0, often);
  ASSERT_NE(first.find("\nbatch base_two\n"), std::string::npos) << first.substr(0, 300);
  const std::string second = stopped_run(dorvik_binary(), c.depth, c.stop_after_ms, options);
  EXPECT_NE(second.find("\nbatch base_two\n"), std::string::npos) << second.substr(0, 300);
  for (const char* field : {"next_k", "survivors", "probable_primes"}) {
    EXPECT_EQ(checkpoint_field(second, field), checkpoint_field(first, field)) << field;
  }
  // A sanitized build picks no depth and goes on in the batch: its state is then further on.
  EXPECT_GE(checkpoint_field(second, "step"), checkpoint_field(first, "step"));
  EXPECT_EQ(line_after(second, "\nk "), line_after(first, "\nk "));
}

INSTANTIATE_TEST_SUITE_P(
    LargeN, ResumedStop,
    ::testing::Values(ResumedStopCase{"OwnCpuWhileTheDepthIsTimed", nullptr, {}, 1000},
                      ResumedStopCase{"WithoutAvx512WhileTheDepthIsTimed", "avx512", {}, 1000},
                      ResumedStopCase{"OwnCpuWhileItsFirstWindowIsSieved", nullptr, {"--sieve-depth", "1000000000000"}, 3000}),
    [](const ::testing::TestParamInfo<ResumedStopCase>& info) { return std::string(info.param.name); });

// A signal the program was started with ignored (nohup, a shell's background job) leaves it
// running; the other stop signals still stop it.
struct IgnoredCase {
  int ignored;
  int stop;
};

void PrintTo(const IgnoredCase& c, std::ostream* os) { *os << "ignoring " << c.ignored << ", stopped by " << c.stop; }

class IgnoredSignal : public ::testing::TestWithParam<IgnoredCase> {};

TEST_P(IgnoredSignal, StaysIgnored) {
  const IgnoredCase& c = GetParam();
  TempDir dir;
  ProcessOptions options;
  options.ignored_signals = {c.ignored};
  const std::string out = dir.file("out"), err = dir.file("err");
  const int pid = start_process(dorvik_binary(), LARGE_N_RANGE, dir.path(), out, err, options);
  if (!wait_for_search(pid, out)) kill(pid, SIGKILL);
  ASSERT_TRUE(still_running(pid)) << "the search did not begin: " << read_file(out) << read_file(err);
  kill(pid, c.ignored);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const bool ran_on = still_running(pid);
  kill(pid, c.stop);
  const ProcessResult result = wait_process(pid);
  EXPECT_TRUE(ran_on) << "stopped by the ignored signal";
  EXPECT_EQ(result.exit_status, 128 + c.stop);
  EXPECT_NE(stopped_at(read_file(out), "2001", "100000"), 0U) << read_file(out);
  EXPECT_EQ(read_file(err), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, IgnoredSignal,
                         ::testing::Values(IgnoredCase{SIGHUP, SIGTERM}, IgnoredCase{SIGINT, SIGHUP},
                                           IgnoredCase{SIGTERM, SIGINT}));

}  // namespace
