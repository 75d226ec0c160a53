// The checkpoint file: what is written reads back; a file that is damaged, truncated, of another
// format or of another run is refused, by the reader and by the program (status 2, a message,
// nothing searched, the file left as it is).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "process_runner.hpp"
#include "run.hpp"

using namespace dorvik;
using namespace dorvik_test;

namespace {

// The names in directory path, sorted.
std::vector<std::string> directory_entries(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

const SearchRange RANGE{1, 40000001, 22};
const CheckpointState STATE{1, 40000001, 22, 1048577, {38797, 2713}};

TEST(Checkpoint, WrittenStateReadsBack) {
  TempDir dir;
  std::string why;
  ASSERT_TRUE(write_checkpoint(dir.file("c"), STATE, why)) << why;
  EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{"c"}) << "the temporary is renamed into place";
  CheckpointState read{};
  ASSERT_EQ(read_checkpoint(dir.file("c"), RANGE, read, why), CheckpointRead::ok) << why;
  EXPECT_EQ(read.next_k, STATE.next_k);
  EXPECT_EQ(read.counters.survivors, STATE.counters.survivors);
  EXPECT_EQ(read.counters.probable_primes, STATE.counters.probable_primes);
  EXPECT_EQ(read_checkpoint(dir.file("none"), RANGE, read, why), CheckpointRead::missing);
}

// Links planted where the writer makes its temporary, to a file of the user's and to nowhere, are
// never written through: the victim keeps its bytes, and the checkpoint is still written whole.
// The names planted are the old fixed one and the first fifty of this process's own.
TEST(Checkpoint, PlantedLinksAreNotFollowed) {
  TempDir dir;
  write_file(dir.file("victim"), "precious\n");
  std::vector<std::string> planted{"c.tmp"};
  for (int i = 0; i < 50; ++i) planted.push_back("c.tmp-" + std::to_string(getpid()) + "-" + std::to_string(i));
  for (std::size_t i = 0; i < planted.size(); ++i) {
    const std::string target = i % 2 == 0 ? dir.file("victim") : dir.file("nowhere");
    ASSERT_EQ(symlink(target.c_str(), dir.file(planted[i]).c_str()), 0);
  }
  std::string why;
  ASSERT_TRUE(write_checkpoint(dir.file("c"), STATE, why)) << why;
  EXPECT_EQ(read_file(dir.file("victim")), "precious\n");
  EXPECT_FALSE(file_exists(dir.file("nowhere")));
  CheckpointState read{};
  EXPECT_EQ(read_checkpoint(dir.file("c"), RANGE, read, why), CheckpointRead::ok) << why;
  std::vector<std::string> expected = planted;
  expected.insert(expected.end(), {"c", "victim"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(directory_entries(dir.path()), expected) << "no temporary is left behind";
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
     [](const std::string& good) { return replaced(good, "dorvik checkpoint 4", "dorvik checkpoint 5"); },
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

// A checkpoint that would be the results file is refused before anything is touched: kept there,
// it would replace the factors with the checkpoint and, at the run's end, remove them. Each
// spelling names the results file of the run's directory, by name or as the same file.
class CheckpointOnTheResults : public ::testing::TestWithParam<const char*> {};

TEST_P(CheckpointOnTheResults, IsRefused) {
  TempDir dir;
  const std::string lines = "5*2^7+1 | 2^2^5+1\n";
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  write_file(dir.file("factors.txt"), lines);
  ASSERT_EQ(link(dir.file("factors.txt").c_str(), dir.file("hard").c_str()), 0);
  ASSERT_EQ(symlink("factors.txt", dir.file("soft").c_str()), 0);
  std::string spelling = GetParam();
  if (spelling == "ABSOLUTE") spelling = dir.file("factors.txt");
  for (const bool results_exist : {true, false}) {
    if (!results_exist && (spelling == "hard" || spelling == "soft")) continue;  // only the same file tells
    if (!results_exist) std::remove(dir.file("factors.txt").c_str());
    const ProcessResult result = run_process(dorvik_binary(), {"--checkpoint", spelling, "1", "20000001", "20"},
                                             dir.path());
    EXPECT_EQ(result.exit_status, 2) << spelling;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "dorvik: the checkpoint " + spelling +
                              " would be the results file factors.txt: give it another name\n");
    EXPECT_EQ(read_file(dir.file("factors.txt")), results_exist ? lines : "") << spelling;
    EXPECT_EQ(read_file(dir.file("hard")), lines);
  }
}

INSTANTIATE_TEST_SUITE_P(Spellings, CheckpointOnTheResults,
                         ::testing::Values("factors.txt", "./factors.txt", "sub/../factors.txt", "ABSOLUTE", "hard",
                                           "soft"));

// A checkpoint merely named like the results file, in another directory, is taken.
TEST(Checkpoint, ResultsFileNameElsewhereIsTaken) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  const ProcessResult result = run_process(dorvik_binary(), {"--checkpoint", "sub/factors.txt", "5", "5", "7"}, dir.path());
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(read_file(dir.file("factors.txt")).substr(0, 18), "5*2^7+1 | 2^2^5+1\n");
  EXPECT_FALSE(file_exists(dir.file("sub/factors.txt"))) << "a finished run removes its checkpoint";
}
