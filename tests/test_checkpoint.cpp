// The checkpoint file: what is written reads back; a file that is damaged, truncated, of another
// format or of another run is refused, by the reader and by the program (status 2, a message,
// nothing searched, the file left as it is).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "process_runner.hpp"
#include "run.hpp"

using namespace dorvik;
using namespace dorvik_test;

namespace {

const SearchRange RANGE{1, 40000001, 22};
const CheckpointState STATE{1, 40000001, 22, 1048577, {38797, 2713}};

TEST(Checkpoint, WrittenStateReadsBack) {
  TempDir dir;
  std::string why;
  ASSERT_TRUE(write_checkpoint(dir.file("c"), STATE, why)) << why;
  EXPECT_FALSE(file_exists(dir.file("c.tmp"))) << "the temporary is renamed into place";
  CheckpointState read{};
  ASSERT_EQ(read_checkpoint(dir.file("c"), RANGE, read, why), CheckpointRead::ok) << why;
  EXPECT_EQ(read.next_k, STATE.next_k);
  EXPECT_EQ(read.counters.survivors, STATE.counters.survivors);
  EXPECT_EQ(read.counters.probable_primes, STATE.counters.probable_primes);
  EXPECT_EQ(read_checkpoint(dir.file("none"), RANGE, read, why), CheckpointRead::missing);
}

TEST(Checkpoint, UnwritablePlaceIsReported) {
  TempDir dir;
  std::string why;
  EXPECT_FALSE(write_checkpoint(dir.file("no/such/directory"), STATE, why));
  EXPECT_NE(why, "");
}

// Each kind of damage, made from a good file.
struct Damage {
  const char* name;
  std::string (*damage)(const std::string& good);
  const char* reason;  // the start of what the message says
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

const std::vector<Damage> DAMAGES = {
    {"Truncated", [](const std::string& good) { return good.substr(0, good.size() / 2); }, "the file is damaged"},
    {"LastByteLost", [](const std::string& good) { return good.substr(0, good.size() - 1); }, "the file is damaged"},
    {"Empty", [](const std::string&) { return std::string(); }, "not a checkpoint"},
    {"CounterChanged", [](const std::string& good) { return replaced(good, "survivors 38797", "survivors 38798"); },
     "the file is damaged"},
    {"ChecksumChanged", [](const std::string& good) { return replaced(good, "checksum ", "checksum 0"); },
     "the file is damaged"},
    {"TrailingText", [](const std::string& good) { return good + "more\n"; }, "the file is damaged"},
    {"OtherFormatVersion",
     [](const std::string& good) { return replaced(good, "dorvik checkpoint 1", "dorvik checkpoint 2"); },
     "not a checkpoint"},
    {"NotACheckpoint", [](const std::string&) { return std::string("5*2^7+1 | 2^2^5+1\n"); }, "not a checkpoint"},
};

class DamagedCheckpoint : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedCheckpoint, IsRefusedAndLeftAsItIs) {
  TempDir dir;
  std::string why;
  ASSERT_TRUE(write_checkpoint(dir.file("c"), STATE, why));
  const std::string damaged = GetParam().damage(read_file(dir.file("c")));
  write_file(dir.file("c"), damaged);
  CheckpointState read{};
  EXPECT_EQ(read_checkpoint(dir.file("c"), RANGE, read, why), CheckpointRead::bad);
  EXPECT_EQ(why.rfind(GetParam().reason, 0), 0U) << why;

  const ProcessResult result = run_process(dorvik_binary(), {"--checkpoint", "c", "1", "40000001", "22"}, dir.path());
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "dorvik: cannot resume from the checkpoint c: " + why + "\n");
  EXPECT_EQ(read_file(dir.file("c")), damaged);
  EXPECT_FALSE(file_exists(dir.file("factors.txt")));
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedCheckpoint, ::testing::ValuesIn(DAMAGES),
                         [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// A good checkpoint of another run, or with a position the run cannot have reached.
struct Mismatch {
  const char* name;
  std::vector<std::string> args;
  CheckpointState state;
  const char* reason;
};

void PrintTo(const Mismatch& m, std::ostream* os) { *os << m.name; }

class MismatchedCheckpoint : public ::testing::TestWithParam<Mismatch> {};

TEST_P(MismatchedCheckpoint, IsRefused) {
  const Mismatch& m = GetParam();
  TempDir dir;
  std::string why;
  ASSERT_TRUE(write_checkpoint(dir.file("c"), m.state, why));
  const std::string good = read_file(dir.file("c"));
  std::vector<std::string> args = {"--checkpoint", "c"};
  args.insert(args.end(), m.args.begin(), m.args.end());
  const ProcessResult result = run_process(dorvik_binary(), args, dir.path());
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.rfind(std::string("dorvik: cannot resume from the checkpoint c: ") + m.reason, 0), 0U)
      << result.err;
  EXPECT_EQ(read_file(dir.file("c")), good);
  EXPECT_FALSE(file_exists(dir.file("factors.txt")));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, MismatchedCheckpoint,
    ::testing::Values(Mismatch{"OtherN", {"1", "40000001", "23"}, STATE, "it belongs to another run"},
                      Mismatch{"OtherK0", {"3", "40000001", "22"}, STATE, "it belongs to another run"},
                      Mismatch{"OtherK1", {"1", "40000003", "22"}, STATE, "it belongs to another run"},
                      Mismatch{"EvenNextK", {"1", "40000001", "22"}, {1, 40000001, 22, 1048578, {0, 0}},
                               "the file is damaged (its position"},
                      Mismatch{"NextKPastTheEnd", {"1", "40000001", "22"}, {1, 40000001, 22, 40000005, {0, 0}},
                               "the file is damaged (its position"},
                      Mismatch{"MoreSurvivorsThanK", {"1", "40000001", "22"}, {1, 40000001, 22, 101, {51, 0}},
                               "the file is damaged (its position"}),
    [](const ::testing::TestParamInfo<Mismatch>& info) { return std::string(info.param.name); });

// A directory in the checkpoint's place, named as what it is; left as it is, nothing searched.
TEST(Checkpoint, DirectoryIsRefusedAsADirectory) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("c").c_str(), 0755), 0);
  write_file(dir.file("c/inside"), "kept\n");
  CheckpointState read{};
  std::string why;
  EXPECT_EQ(read_checkpoint(dir.file("c"), RANGE, read, why), CheckpointRead::bad);
  EXPECT_EQ(why, "it is a directory");
  const ProcessResult result = run_process(dorvik_binary(), {"--checkpoint", "c", "1", "40000001", "22"}, dir.path());
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "dorvik: cannot resume from the checkpoint c: it is a directory\n");
  EXPECT_EQ(read_file(dir.file("c/inside")), "kept\n");
  EXPECT_FALSE(file_exists(dir.file("factors.txt")));
}

// The same numbers written differently are the same run: the checkpoint is taken.
TEST(Checkpoint, SameRangeWrittenOtherwiseResumes) {
  TempDir dir;
  std::string why;
  // Every k but the last is searched, with the uninterrupted run's counters for k <= 97.
  TempDir whole;
  const ProcessResult uninterrupted = run_process(dorvik_binary(), {"1", "99", "10"}, whole.path());
  ASSERT_TRUE(write_checkpoint(dir.file("c"), {1, 99, 10, 99, {14, 14}}, why));
  const ProcessResult resumed = run_process(dorvik_binary(), {"--checkpoint", "c", "0", "100", "0xa"}, dir.path());
  EXPECT_EQ(resumed.exit_status, 0);
  EXPECT_EQ(resumed.out.substr(resumed.out.find("\n100.00%")), uninterrupted.out.substr(uninterrupted.out.find("\n100.00%")));
  EXPECT_FALSE(file_exists(dir.file("c")));
}

}  // namespace
