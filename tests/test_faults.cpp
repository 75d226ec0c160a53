// What a run leaves in factors.txt when things go wrong around it: signals at random moments,
// concurrent runs in one directory, an unwritable or full results file, an unwritable console,
// a results file locked by another process or a FIFO, threads that cannot start, and a huge n.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <algorithm>
#include <thread>

#include "divisibility.hpp"
#include "process_runner.hpp"
#include "run.hpp"
#include "search_model.hpp"
#include "stop_delays.hpp"

using namespace dorvik_test;

namespace {

// AddressSanitizer reserves terabytes of address space for its shadow memory, so a binary built
// with it cannot start under a small RLIMIT_AS.
#ifdef DORVIK_SANITIZED
constexpr bool ADDRESS_LIMITS_WORK = false;
#else
constexpr bool ADDRESS_LIMITS_WORK = true;
#endif

// A range whose factors (78 lines) are written throughout its short search.
const std::vector<std::string> BUSY_RANGE = {"1", "100001", "4"};

const std::string& uninterrupted_factors() {
  static const std::string factors = [] {
    TempDir dir;
    run_process(dorvik_binary(), BUSY_RANGE, dir.path());
    return read_file(dir.file("factors.txt"));
  }();
  return factors;
}

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Lines are appended in the order the run finds them, so a stopped run leaves a prefix of the
// uninterrupted run's file that ends at a line's end.
void expect_whole_prefix(const std::string& factors) {
  EXPECT_TRUE(starts_with(uninterrupted_factors(), factors)) << "factors.txt is not a prefix:\n" << factors;
  EXPECT_TRUE(factors.empty() || factors.back() == '\n') << "a torn last line";
}

class StoppedRun : public ::testing::TestWithParam<int> {};

// Rounds go on until twelve runs were stopped before their end; a run that ended before its
// signal is checked all the same, and brings the delays down (StopDelays).
TEST_P(StoppedRun, LeavesOnlyWholeLinesOfTheFullRun) {
  const int sig = GetParam();
  ASSERT_GT(uninterrupted_factors().size(), 1000U);
  const unsigned seed = 20261222U + static_cast<unsigned>(sig);
  // The search of the busy range lasts a few milliseconds after its first factor.
  StopDelays delays(seed, 4000);
  constexpr int STOPPED_ROUNDS = 12;
  constexpr int MOST_ROUNDS = 48;
  int stopped_early = 0;
  int round = 0;
  for (; round < MOST_ROUNDS && stopped_early < STOPPED_ROUNDS; ++round) {
    TempDir dir;
    const int pid = start_process(dorvik_binary(), BUSY_RANGE, dir.path());
    // The search starts once the prime table is built; the first factor marks that moment.
    const bool reached = wait_until(pid, [&] { return file_exists(dir.file("factors.txt")); });
    const int delay = delays.next();
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    kill(pid, sig);
    const ProcessResult result = wait_process(pid);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round) + ", " +
                 std::to_string(delay) + " us after the first factor");
    ASSERT_TRUE(reached) << "no factor came";
    const std::string factors = read_file(dir.file("factors.txt"));
    expect_whole_prefix(factors);
    // SIGKILL ends the run; a stop signal has it end with status 128 + the signal.
    if (result.signal == sig || result.exit_status == 128 + sig) {
      ++stopped_early;
    } else {
      EXPECT_EQ(result.exit_status, 0);
      EXPECT_EQ(factors, uninterrupted_factors());
      delays.ended_before(delay);
    }
  }
  EXPECT_EQ(stopped_early, STOPPED_ROUNDS) << "of " << round << " runs, only " << stopped_early
                                           << " were stopped before their end; the last signals came at most "
                                           << delays.top_us() << " us after the first factor";
  std::printf("signal %d: %d of %d runs stopped before their end\n", sig, stopped_early, round);
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedRun, ::testing::Values(SIGTERM, SIGINT, SIGKILL));

TEST(ConcurrentRuns, EightRunsInOneDirectoryAppendWholeLines) {
  // Eight ranges, each run alone first for its own lines.
  std::vector<std::vector<std::string>> ranges;
  for (const char* n : {"4", "5", "6", "7", "8", "9", "10", "12"}) ranges.push_back({"1", "100001", n});
  std::vector<std::string> expected;
  for (const auto& range : ranges) {
    TempDir alone;
    run_process(dorvik_binary(), range, alone.path());
    std::istringstream lines(read_file(alone.file("factors.txt")));
    for (std::string line; std::getline(lines, line);) expected.push_back(line);
  }
  TempDir shared;
  std::vector<int> pids;
  for (const auto& range : ranges) pids.push_back(start_process(dorvik_binary(), range, shared.path()));
  for (const int pid : pids) EXPECT_EQ(wait_process(pid).exit_status, 0);
  const std::string content = read_file(shared.file("factors.txt"));
  ASSERT_FALSE(content.empty());
  EXPECT_EQ(content.back(), '\n');
  std::vector<std::string> found;
  std::istringstream lines(content);
  for (std::string line; std::getline(lines, line);) found.push_back(line);
  std::sort(expected.begin(), expected.end());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, expected);
}

// The output of 5 5 7 when its results go nowhere but the console.
std::string output_of_641() {
  std::string lines;
  for (const std::string& line : direct_factor_lines(5, 7)) lines += std::string(40, ' ') + "\r" + line;
  return version_line() + sieve_line() + search_line(7, 5, 5) + lines + summary_lines(1, 1, 1);
}

// The one line on standard error of a run that could not save a results line.
std::string unsaved_message(const std::string& reason) {
  return "dorvik: cannot append to factors.txt: " + reason + "; results lines go on to standard output\n";
}
std::string unsaved_message(int error) { return unsaved_message(std::strerror(error)); }

// The line on standard error before the results lines that reached neither factors.txt nor
// standard output, which follow it there.
std::string lost_message(const std::string& reason, int console_error) {
  return "dorvik: cannot append to factors.txt: " + reason + "; cannot write to standard output: " +
         std::strerror(console_error) + "; results lines go on to standard error\n";
}

// Why a line was not saved when a stop ended its wait for the lock of factors.txt.
const std::string STOPPED_AT_THE_LOCK = "the run was stopped while another process held its lock";

// The header lines of dorvik 5 5 7.
std::string header_of_641() { return version_line() + sieve_line() + search_line(7, 5, 5); }

TEST(UnwritableResults, ResultsFileIsADirectory) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("factors.txt").c_str(), 0755), 0);
  const ProcessResult result = run_process(dorvik_binary(), {"5", "5", "7"}, dir.path());
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_EQ(result.err, unsaved_message(EISDIR));
  EXPECT_EQ(result.out, output_of_641());
}

TEST(UnwritableResults, ReadOnlyDirectory) {
  // Root writes into read-only directories, so as root the run is made as nobody, from a copy of
  // the binary in a directory every user can enter (the build tree need not be one).
  TempDir bin;
  std::string binary = dorvik_binary();
  ProcessOptions options;
  if (geteuid() == 0) {
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user nobody to run the case as";
    options.user = static_cast<int>(nobody->pw_uid);
    options.group = static_cast<int>(nobody->pw_gid);
    binary = bin.file("dorvik");
    std::filesystem::copy_file(dorvik_binary(), binary);
    ASSERT_EQ(chmod(binary.c_str(), 0755), 0);
    ASSERT_EQ(chmod(bin.path().c_str(), 0755), 0);
  }
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
  const ProcessResult result = run_process(binary, {"5", "5", "7"}, dir.path(), options);
  chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_EQ(result.err, unsaved_message(EACCES));
  EXPECT_EQ(result.out, output_of_641());
  EXPECT_FALSE(file_exists(dir.file("factors.txt")));
}

TEST(UnwritableResults, FileSizeLimitKeepsWholeLines) {
  // Under a file size limit a write that would cross it is cut short at the limit. factors.txt is
  // filled to 5 bytes short of room for the first line; after it, every line is short-written at
  // the limit, cut back, and named once as too large. The console's capture stays far below.
  constexpr long LIMIT = 4096;
  const std::vector<std::string> lines = direct_factor_lines(5, 7);
  TempDir dir;
  const std::string earlier = std::string(LIMIT - lines[0].size() - 5 - 1, 'x') + "\n";
  write_file(dir.file("factors.txt"), earlier);
  ProcessOptions limited;
  limited.file_size = LIMIT;
  const ProcessResult result = run_process(dorvik_binary(), {"5", "5", "7"}, dir.path(), limited);
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_EQ(result.err, unsaved_message(EFBIG));
  EXPECT_EQ(result.out, output_of_641());
  EXPECT_EQ(read_file(dir.file("factors.txt")), earlier + lines[0]);
}

// A factors.txt that has reached a file size limit far above what the console's capture gets.
constexpr long SIZE_LIMIT = 4096;
const std::string FILE_AT_THE_LIMIT = std::string(SIZE_LIMIT - 1, 'x') + "\n";

TEST(UnwritableResults, FileSizeLimitMetAtOnce) {
  // With no room at all under the file size limit each append fails whole; the limit's signal,
  // SIGXFSZ, which the runner leaves at its default action, must not end the run mid-way.
  TempDir dir;
  write_file(dir.file("factors.txt"), FILE_AT_THE_LIMIT);
  ProcessOptions no_room;
  no_room.file_size = SIZE_LIMIT;
  const ProcessResult result = run_process(dorvik_binary(), {"5", "5", "7"}, dir.path(), no_room);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_EQ(result.err, unsaved_message(EFBIG));
  EXPECT_EQ(result.out, output_of_641());
  EXPECT_EQ(read_file(dir.file("factors.txt")), FILE_AT_THE_LIMIT);
}

// The exclusive lock on a file, held by this test process as another dorvik or flock(1) would.
class HeldLock {
 public:
  explicit HeldLock(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ < 0 || flock(fd_, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + path);
  }
  ~HeldLock() { release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  void release() {
    if (fd_ < 0) return;
    flock(fd_, LOCK_UN);
    close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Whether some thread of process pid is in a timed sleep, as a results line is between its asks
// for the lock of factors.txt; the other threads of a run wait for signals or compute.
bool sleeps_in_some_thread(int pid) {
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream in(task.path() / "syscall");
    long number = -1;
    if (in >> number && (number == SYS_clock_nanosleep || number == SYS_nanosleep)) return true;
  }
  return false;
}

// Whether /proc tells the system call a thread is in (not every kernel builds that in).
bool system_calls_visible() {
  std::ifstream in("/proc/self/syscall");
  long number = -1;
  return static_cast<bool>(in >> number);
}

// Waits until a results line of the run waits for the lock; false after 20 s.
bool waits_for_the_lock(int pid) {
  const auto start = std::chrono::steady_clock::now();
  while (!sleeps_in_some_thread(pid)) {
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(20)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// What fd holds now (wait_ms 0), or all it gives to its end (wait_ms, between two reads, long
// enough for the writer).
std::string read_pipe(int fd, int wait_ms) {
  std::string received;
  char buffer[4096];
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, wait_ms) <= 0) break;
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    received.append(buffer, static_cast<std::size_t>(got));
  }
  return received;
}

TEST(ResultsOrder, FileTakesEachLineBeforeTheConsole) {
  // While another process holds the lock of factors.txt, the run's first results line waits for
  // the file; a line that went to the console first would stand in the pipe by then.
  if (!system_calls_visible()) GTEST_SKIP() << "no /proc/PID/syscall to see the wait for the lock";
  TempDir dir;
  HeldLock lock(dir.file("factors.txt"));
  int out = -1;
  const int pid = start_process_piped(dorvik_binary(), {"5", "5", "7"}, dir.path(), out);
  ASSERT_TRUE(waits_for_the_lock(pid));
  const std::string before = read_pipe(out, 0);
  lock.release();
  const std::string after = read_pipe(out, 60000);
  close(out);
  const ProcessResult result = wait_process(pid);
  EXPECT_EQ(before, header_of_641());
  EXPECT_EQ(before + after, output_of_641());
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(read_file(dir.file("factors.txt")), joined(direct_factor_lines(5, 7)));
}

// Where standard output goes while a stop meets a results line waiting for the lock.
enum class Console { file, full_device, pipe_without_reader };

struct LockCase {
  const char* name;
  Console console;
};

void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

class LockedResultsFile : public ::testing::TestWithParam<LockCase> {};

TEST_P(LockedResultsFile, StopEndsTheWaitAndTellsOfEveryLine) {
  // A lock that is never released: only the stop can end the wait. The lines are then in no
  // file; they are on the console, or where the console cannot be written, on standard error.
  if (!system_calls_visible()) GTEST_SKIP() << "no /proc/PID/syscall to see the wait for the lock";
  TempDir dir;
  TempDir capture;
  HeldLock lock(dir.file("factors.txt"));
  const std::string out_file = capture.file("out");
  const std::string err_file = capture.file("err");
  int pid = -1;
  switch (GetParam().console) {
    case Console::file: pid = start_process(dorvik_binary(), {"5", "5", "7"}, dir.path(), out_file, err_file); break;
    case Console::full_device:
      pid = start_process(dorvik_binary(), {"5", "5", "7"}, dir.path(), "/dev/full", err_file);
      break;
    case Console::pipe_without_reader: {
      ProcessOptions options;
      options.error_file = err_file;
      int out = -1;
      pid = start_process_piped(dorvik_binary(), {"5", "5", "7"}, dir.path(), out, options);
      // The header comes before the search; the reader goes before the first results line.
      std::string header;
      char buffer[4096];
      for (ssize_t got; std::count(header.begin(), header.end(), '\n') < 3 && (got = read(out, buffer, sizeof buffer)) > 0;) {
        header.append(buffer, static_cast<std::size_t>(got));
      }
      close(out);
      ASSERT_EQ(header, header_of_641());
      break;
    }
  }
  ASSERT_TRUE(waits_for_the_lock(pid));
  kill(pid, SIGTERM);
  ProcessResult result;
  ASSERT_TRUE(wait_process_for(pid, 20, result)) << "the stop waited for the lock";
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_status, 3);
  const std::string lines = joined(direct_factor_lines(5, 7));
  switch (GetParam().console) {
    case Console::file:
      EXPECT_EQ(read_file(err_file), unsaved_message(STOPPED_AT_THE_LOCK));
      // k = 5 was tested whole before the stop was seen: the range is done.
      EXPECT_EQ(read_file(out_file), output_of_641());
      break;
    case Console::full_device: EXPECT_EQ(read_file(err_file), lost_message(STOPPED_AT_THE_LOCK, ENOSPC) + lines); break;
    case Console::pipe_without_reader:
      EXPECT_EQ(read_file(err_file), lost_message(STOPPED_AT_THE_LOCK, EPIPE) + lines);
      break;
  }
  EXPECT_EQ(read_file(dir.file("factors.txt")), "");
}

INSTANTIATE_TEST_SUITE_P(Consoles, LockedResultsFile,
                         ::testing::Values(LockCase{"ConsoleFile", Console::file},
                                           LockCase{"ConsoleFullDevice", Console::full_device},
                                           LockCase{"ConsolePipeWithoutReader", Console::pipe_without_reader}),
                         [](const ::testing::TestParamInfo<LockCase>& info) { return std::string(info.param.name); });

// A FIFO where a file is expected, with no process at its other end: opening it for writing
// (factors.txt) or reading (the checkpoint) would wait, and no stop would end the wait.
struct FifoCase {
  const char* name;
  const char* fifo;
  std::vector<std::string> args;
  const char* err;
};

void PrintTo(const FifoCase& c, std::ostream* os) { *os << c.name; }

class FifoWithoutPeer : public ::testing::TestWithParam<FifoCase> {};

TEST_P(FifoWithoutPeer, RefusedBeforeTheSearch) {
  TempDir dir;
  TempDir capture;
  const std::string fifo = dir.file(GetParam().fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const int pid = start_process(dorvik_binary(), GetParam().args, dir.path(), capture.file("out"), capture.file("err"));
  ProcessResult result;
  ASSERT_TRUE(wait_process_for(pid, 20, result)) << "the run waited for the FIFO's other end";
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(read_file(capture.file("out")), "");
  EXPECT_EQ(read_file(capture.file("err")), GetParam().err);
  struct stat status {};
  ASSERT_EQ(stat(fifo.c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode)) << "the FIFO was replaced";
  if (std::string(GetParam().fifo) != "factors.txt") {
    EXPECT_FALSE(file_exists(dir.file("factors.txt")));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, FifoWithoutPeer,
    ::testing::Values(FifoCase{"ResultsFile", "factors.txt", {"5", "5", "7"},
                               "dorvik: cannot append to factors.txt: it is a FIFO that no process reads\n"},
                      FifoCase{"Checkpoint", "ck", {"--checkpoint", "ck", "5", "5", "7"},
                               "dorvik: cannot resume from the checkpoint ck: it is a FIFO, not a file\n"}),
    [](const ::testing::TestParamInfo<FifoCase>& info) { return std::string(info.param.name); });

TEST(FifoWithReader, TakesTheLines) {
  TempDir dir;
  const std::string fifo = dir.file("factors.txt");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const ProcessResult result = run_process(dorvik_binary(), {"5", "5", "7"}, dir.path());
  const std::string received = read_pipe(reader, 0);
  close(reader);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, output_of_641());
  EXPECT_EQ(received, joined(direct_factor_lines(5, 7)));
}

// A tmpfs of one 4 KiB page over a directory, in a mount namespace of this test process's own:
// the mount is undone when the test ends, and by the kernel with the namespace should the test
// die first. Only root may mount; elsewhere mounted() is false.
class OnePageFileSystem {
 public:
  explicit OnePageFileSystem(const std::string& dir) : dir_(dir) {
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0) return;
    // Nothing mounted here may reach the machine's own namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4k,mode=0755") == 0;
  }
  ~OnePageFileSystem() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  OnePageFileSystem(const OnePageFileSystem&) = delete;
  OnePageFileSystem& operator=(const OnePageFileSystem&) = delete;
  bool mounted() const { return mounted_; }
  static constexpr std::size_t BYTES = 4096;

 private:
  std::string dir_;
  bool mounted_ = false;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
  return lines;
}

// Room left for the run's third line: a few bytes, or all of the line but its last byte
// (spare < 0: the line's length minus -spare).
struct SpareRoom {
  const char* name;
  int spare;
};

void PrintTo(const SpareRoom& room, std::ostream* os) { *os << room.name; }

class FullResultsDisk : public ::testing::TestWithParam<SpareRoom> {};

TEST_P(FullResultsDisk, KeepsOnlyWholeLinesAndSaysSo) {
  // factors.txt is filled from an earlier run so that the run's first two lines fit and then
  // spare bytes are left: the third line is written in part and must be cut off again (with no
  // spare bytes, refused at once), and a later line is saved only if it fits whole.
  const std::vector<std::string> lines = lines_of(uninterrupted_factors());
  ASSERT_GT(lines.size(), 3U);
  const int room = GetParam().spare;
  const std::size_t spare = room >= 0 ? static_cast<std::size_t>(room) : lines[2].size() - static_cast<std::size_t>(-room);
  ASSERT_LT(spare, lines[2].size());
  TempDir normal;
  const ProcessResult unhindered = run_process(dorvik_binary(), BUSY_RANGE, normal.path());
  ASSERT_EQ(unhindered.exit_status, 0);

  TempDir dir;
  OnePageFileSystem small(dir.path());
  if (!small.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  const std::size_t filler = OnePageFileSystem::BYTES - lines[0].size() - lines[1].size() - spare;
  const std::string earlier = std::string(filler - 1, 'x') + "\n";
  write_file(dir.file("factors.txt"), earlier);
  ASSERT_EQ(read_file(dir.file("factors.txt")).size(), filler);

  const ProcessResult result = run_process(dorvik_binary(), BUSY_RANGE, dir.path());
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_EQ(result.err, unsaved_message(ENOSPC));
  EXPECT_EQ(result.out, unhindered.out) << "every results line still goes to standard output";
  // Whole or nothing: a later line still goes in where it fits whole.
  std::string saved = earlier + lines[0] + lines[1];
  std::size_t room_left = spare;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    if (lines[i].size() > room_left) continue;
    saved += lines[i];
    room_left -= lines[i].size();
  }
  EXPECT_EQ(read_file(dir.file("factors.txt")), saved) << "spare bytes " << spare;
}

INSTANTIATE_TEST_SUITE_P(SpareBytes, FullResultsDisk,
                         ::testing::Values(SpareRoom{"None", 0}, SpareRoom{"One", 1}, SpareRoom{"Five", 5},
                                           SpareRoom{"AllOfTheLineButOne", -1}),
                         [](const ::testing::TestParamInfo<SpareRoom>& info) { return std::string(info.param.name); });

TEST(UnwritableConsole, FullDiskAsStandardOutput) {
  // Every results line is saved; the summary is lost, which the status and one line tell.
  TempDir dir;
  const std::string earlier = "line of an earlier run\n";
  write_file(dir.file("factors.txt"), earlier);
  ProcessOptions full;
  full.output = ProcessOptions::Output::file;
  full.output_file = "/dev/full";
  const ProcessResult result = run_process(dorvik_binary(), BUSY_RANGE, dir.path(), full);
  EXPECT_EQ(result.exit_status, 4);
  EXPECT_EQ(result.err, std::string("dorvik: cannot write to standard output: ") + std::strerror(ENOSPC) +
                            "; every results line is in factors.txt\n");
  EXPECT_EQ(read_file(dir.file("factors.txt")), earlier + uninterrupted_factors());
}

TEST(UnwritableConsole, FullDiskTakesNoHelpText) {
  TempDir dir;
  ProcessOptions full;
  full.output = ProcessOptions::Output::file;
  full.output_file = "/dev/full";
  const ProcessResult result = run_process(dorvik_binary(), {"--help"}, dir.path(), full);
  EXPECT_EQ(result.exit_status, 4);
  EXPECT_EQ(result.err, std::string("dorvik: cannot write to standard output: ") + std::strerror(ENOSPC) + "\n");
}

// factors.txt that takes no line, and standard output on a full device: each line goes to
// standard error, in full, after one message naming both failures, in the order found.
struct NowhereCase {
  const char* name;
  int file_error;
};

void PrintTo(const NowhereCase& c, std::ostream* os) { *os << c.name; }

class NeitherFileNorConsole : public ::testing::TestWithParam<NowhereCase> {};

TEST_P(NeitherFileNorConsole, EveryLineGoesToStandardError) {
  TempDir dir;
  ProcessOptions full;
  full.output = ProcessOptions::Output::file;
  full.output_file = "/dev/full";
  switch (GetParam().file_error) {
    case ENOSPC: ASSERT_EQ(symlink("/dev/full", dir.file("factors.txt").c_str()), 0); break;
    case EISDIR: ASSERT_EQ(mkdir(dir.file("factors.txt").c_str(), 0755), 0); break;
    case EFBIG:
      write_file(dir.file("factors.txt"), FILE_AT_THE_LIMIT);
      full.file_size = SIZE_LIMIT;
      break;
  }
  const ProcessResult result = run_process(dorvik_binary(), BUSY_RANGE, dir.path(), full);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_EQ(result.err, lost_message(std::strerror(GetParam().file_error), ENOSPC) + uninterrupted_factors());
}

INSTANTIATE_TEST_SUITE_P(ResultsFiles, NeitherFileNorConsole,
                         ::testing::Values(NowhereCase{"FullDevice", ENOSPC}, NowhereCase{"Directory", EISDIR},
                                           NowhereCase{"FileSizeLimit", EFBIG}),
                         [](const ::testing::TestParamInfo<NowhereCase>& info) { return std::string(info.param.name); });

TEST(UnwritableConsole, ClosedStandardOutput) {
  // With descriptor 1 closed, factors.txt must not become the console.
  TempDir dir;
  ProcessOptions closed;
  closed.output = ProcessOptions::Output::closed;
  const ProcessResult result = run_process(dorvik_binary(), BUSY_RANGE, dir.path(), closed);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file(dir.file("factors.txt")), uninterrupted_factors());
}

TEST(UnwritableConsole, BrokenPipe) {
  TempDir dir;
  ProcessOptions broken;
  broken.output = ProcessOptions::Output::broken_pipe;
  const ProcessResult result = run_process(dorvik_binary(), BUSY_RANGE, dir.path(), broken);
  // The header lines are flushed before the search, and that first write ends the run: nothing
  // was found, so factors.txt is not made.
  EXPECT_EQ(result.signal, SIGPIPE);
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(file_exists(dir.file("factors.txt")));
}

class HugeExponent : public ::testing::TestWithParam<uint32_t> {};

// Both programs decide alike: the memory figure does not depend on the arithmetic.
TEST_P(HugeExponent, RefusedAtOnceWithoutAllocatingByBothPrograms) {
  const uint32_t n = GetParam();
  char expected[200];
  std::snprintf(expected, sizeof expected,
                "Not enough memory for n = %u: the search needs about %llu MiB, this machine has %llu MiB.\n", n,
                static_cast<unsigned long long>(dorvik::candidate_test_memory_bytes(n) >> 20),
                static_cast<unsigned long long>(dorvik::physical_memory_bytes() >> 20));
  for (const std::string& binary : {dorvik_binary(), reference_binary()}) {
    SCOPED_TRACE(binary);
    TempDir dir;
    // Under a 256 MiB address space any allocation for the run's integers would fail loudly.
    ProcessOptions small;
    if (ADDRESS_LIMITS_WORK) small.address_space = 256UL << 20;
    const ProcessResult result = run_process(binary, {"1", "9", std::to_string(n)}, dir.path(), small);
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 1);
    // At once: the processor time of a start-up, whatever else the machine runs meanwhile.
    EXPECT_LT(result.cpu_seconds, 1.0);
    EXPECT_FALSE(file_exists(dir.file("factors.txt")));
  }
}

// An empty range tests nothing, so it needs none of the integers of n's size: never refused.
TEST_P(HugeExponent, EmptyRangeIsSearchedByBothPrograms) {
  const uint32_t n = GetParam();
  for (const std::string& binary : {dorvik_binary(), reference_binary()}) {
    SCOPED_TRACE(binary);
    TempDir dir;
    ProcessOptions small;
    if (ADDRESS_LIMITS_WORK) small.address_space = 256UL << 20;
    const ProcessResult result = run_process(binary, {"4", "4", std::to_string(n)}, dir.path(), small);
    EXPECT_EQ(result.out, version_line() + sieve_line() + search_line(n, 5, 3) + summary_lines(0, 0, 0));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_FALSE(file_exists(dir.file("factors.txt")));
  }
}

INSTANTIATE_TEST_SUITE_P(Exponents, HugeExponent, ::testing::Values(4294967295U, 4000000000U));

class AllocationFailure : public ::testing::TestWithParam<unsigned long> {};

TEST_P(AllocationFailure, EndsWithOneClearLine) {
  // n = 10^7 fits the machine but not these address spaces: GMP's integers (32 MiB) or the
  // tables after them (64 MiB) cannot be allocated.
  if (!ADDRESS_LIMITS_WORK) GTEST_SKIP() << "sanitized binaries need more address space than any such limit";
  TempDir dir;
  ProcessOptions small;
  small.address_space = GetParam() << 20;
  const ProcessResult result = run_process(dorvik_binary(), {"1", "9", "10000000"}, dir.path(), small);
  // Header lines printed before the failing allocation may stand in front of the message.
  const std::size_t at = result.out.find("Out of memory for n = 10000000: ");
  ASSERT_NE(at, std::string::npos) << result.out;
  const std::string header = version_line() + sieve_line() + search_line(10000000, 1, 9);
  EXPECT_EQ(header.substr(0, at), result.out.substr(0, at));
  EXPECT_EQ(result.out.find('\n', at), result.out.size() - 1) << "one line only: " << result.out;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 1);
}

INSTANTIATE_TEST_SUITE_P(AddressSpaces, AllocationFailure, ::testing::Values(32UL, 64UL));

// A run whose threads cannot all be started: by a limit on the user's processes, or an address
// space too small for the threads' stacks.
struct ThreadLimitCase {
  const char* name;
  std::vector<std::string> args;
  bool process_limit;
};

void PrintTo(const ThreadLimitCase& c, std::ostream* os) { *os << c.name; }

class ThreadsCannotStart : public ::testing::TestWithParam<ThreadLimitCase> {};

TEST_P(ThreadsCannotStart, StopsTheStartedOnesAndSaysSo) {
  const ThreadLimitCase& c = GetParam();
  TempDir bin;
  TempDir dir;
  std::string binary = dorvik_binary();
  ProcessOptions options;
  if (c.process_limit) {
    // Root is not held to RLIMIT_NPROC: as root the run is made as nobody, from a copy of the
    // binary every user can run, in a directory every user can write. Another user's limit of
    // one process lets no thread start, whatever that user runs elsewhere.
    options.processes = 1;
    if (geteuid() == 0) {
      const passwd* nobody = getpwnam("nobody");
      if (nobody == nullptr) GTEST_SKIP() << "no user nobody to run the case as";
      options.user = static_cast<int>(nobody->pw_uid);
      options.group = static_cast<int>(nobody->pw_gid);
      options.processes = 4;
      binary = bin.file("dorvik");
      std::filesystem::copy_file(dorvik_binary(), binary);
      ASSERT_EQ(chmod(binary.c_str(), 0755), 0);
      ASSERT_EQ(chmod(bin.path().c_str(), 0755), 0);
      ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    }
  } else {
    if (!ADDRESS_LIMITS_WORK) GTEST_SKIP() << "sanitized binaries need more address space than any such limit";
    // 1024 stacks of megabytes each are far more than 1 GiB; the run's tables at n = 4 far less.
    // A thread's stack is as large as the stack limit, or 2 MiB or more when there is none.
    rlimit stack{};
    if (getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY && stack.rlim_cur < (2UL << 20)) {
      GTEST_SKIP() << "a stack limit this small lets 1024 threads fit in 1 GiB";
    }
    options.address_space = 1UL << 30;
  }
  const ProcessResult result = run_process(binary, c.args, dir.path(), options);
  EXPECT_EQ(result.signal, 0) << "aborted";
  EXPECT_EQ(result.exit_status, 1);
  // The header, then what the threads started found before they stopped, in whole lines that
  // are also in factors.txt, and no summary.
  const std::string factors = read_file(dir.file("factors.txt"));
  const dorvik::SearchRange range{std::stoull(c.args[2]), std::stoull(c.args[3]), static_cast<uint32_t>(std::stoul(c.args[4]))};
  const std::string header = version_line() + sieve_line() + search_line(range.n, range.k_first, range.k_last);
  const std::string printed = header + joined(lines_of(factors), std::string(40, ' ') + "\r");
  // Under the address space limit a thread that did start meets the limit too when the stacks
  // made after it filled the space before it allocated its tables: the run then ends at once as
  // one whose tables do not fit, with that line after the whole lines found. Which of the two
  // comes first is the machine's scheduling (a loaded machine starts the threads' work late).
  const std::string tables = "Out of memory for n = " + c.args[4] + ": could not allocate the run's tables.\n";
  if (!c.process_limit && result.err.empty() && result.out.size() >= tables.size() &&
      result.out.compare(result.out.size() - tables.size(), tables.size(), tables) == 0) {
    EXPECT_EQ(result.out, printed + tables);
    std::printf("a thread started met the address space limit first\n");
  } else {
    const std::string threads = c.args[1];
    const std::string head = "dorvik: cannot start the search's threads (";
    const std::string tail = " of " + threads + " started): " + std::strerror(EAGAIN) + "\n";
    EXPECT_TRUE(starts_with(result.err, head) && result.err.size() > head.size() + tail.size() &&
                result.err.compare(result.err.size() - tail.size(), tail.size(), tail) == 0)
        << result.err;
    EXPECT_EQ(result.out, printed);
  }
  EXPECT_TRUE(factors.empty() || factors.back() == '\n') << "a torn last line";
  TempDir whole;
  run_process(dorvik_binary(), {c.args[2], c.args[3], c.args[4]}, whole.path());
  const std::vector<std::string> all = sorted_lines(read_file(whole.file("factors.txt")));
  for (const std::string& line : sorted_lines(factors)) {
    EXPECT_TRUE(std::binary_search(all.begin(), all.end(), line)) << line;
  }
  EXPECT_LE(sorted_lines(factors).size(), all.size());
}

INSTANTIATE_TEST_SUITE_P(
    Limits, ThreadsCannotStart,
    ::testing::Values(ThreadLimitCase{"ProcessLimit", {"-t", "8", "5", "5", "7"}, true},
                      ThreadLimitCase{"AddressSpace", {"-t", "1024", "1", "100001", "4"}, false}),
    [](const ::testing::TestParamInfo<ThreadLimitCase>& info) { return std::string(info.param.name); });

}  // namespace
