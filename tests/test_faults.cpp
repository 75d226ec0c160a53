// What a run leaves in factors.txt when things go wrong around it: signals at random moments,
// concurrent runs in one directory, an unwritable or full results file, an unwritable console,
// and a huge n.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <algorithm>
#include <thread>

#include "divisibility.hpp"
#include "process_runner.hpp"
#include "run.hpp"
#include "search_model.hpp"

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

TEST_P(StoppedRun, LeavesOnlyWholeLinesOfTheFullRun) {
  const int sig = GetParam();
  ASSERT_GT(uninterrupted_factors().size(), 1000U);
  const unsigned seed = 20261222U + static_cast<unsigned>(sig);
  std::mt19937 random(seed);
  // The search of the busy range lasts a few milliseconds after its first factor.
  std::uniform_int_distribution<int> delay_us(0, 4000);
  constexpr int ROUNDS = 12;
  int stopped_early = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    TempDir dir;
    const int pid = start_process(dorvik_binary(), BUSY_RANGE, dir.path());
    // The search starts once the prime table is built; the first factor marks that moment.
    const auto start = std::chrono::steady_clock::now();
    while (!file_exists(dir.file("factors.txt")) && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const int delay = delay_us(random);
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    kill(pid, sig);
    const ProcessResult result = wait_process(pid);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round) + ", " +
                 std::to_string(delay) + " us after the first factor");
    const std::string factors = read_file(dir.file("factors.txt"));
    expect_whole_prefix(factors);
    if (result.signal == sig) ++stopped_early;
  }
  std::printf("signal %d: %d of %d runs stopped before their end\n", sig, stopped_early, ROUNDS);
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
std::string unsaved_message(int error) {
  return std::string("dorvik: cannot append to factors.txt: ") + std::strerror(error) +
         "; results lines go on to standard output\n";
}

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

TEST(ResultsOrder, FileTakesEachLineBeforeTheConsole) {
  // With no room at all under the file size limit, the first append ends the run by SIGXFSZ: a
  // line that went to the console first would be seen on the pipe.
  TempDir dir;
  ProcessOptions no_room;
  no_room.file_size = 0;
  int out = -1;
  const int pid = start_process_piped(dorvik_binary(), {"5", "5", "7"}, dir.path(), out, no_room);
  std::string received;
  char buffer[4096];
  for (ssize_t got; (got = read(out, buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<std::size_t>(got));
  close(out);
  const ProcessResult result = wait_process(pid);
  EXPECT_EQ(result.signal, SIGXFSZ);
  EXPECT_EQ(received, version_line() + sieve_line() + search_line(7, 5, 5));
  EXPECT_TRUE(file_exists(dir.file("factors.txt")));
  EXPECT_EQ(read_file(dir.file("factors.txt")), "");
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
  TempDir dir;
  const std::string earlier = "line of an earlier run\n";
  write_file(dir.file("factors.txt"), earlier);
  ProcessOptions full;
  full.output = ProcessOptions::Output::file;
  full.output_file = "/dev/full";
  const ProcessResult result = run_process(dorvik_binary(), BUSY_RANGE, dir.path(), full);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file(dir.file("factors.txt")), earlier + uninterrupted_factors());
}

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
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult result = run_process(binary, {"1", "9", std::to_string(n)}, dir.path(), small);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_LT(seconds, 1.0);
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

}  // namespace
