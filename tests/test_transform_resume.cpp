// A run of the transform squaring, of the mpn form or of the floating-point transform stopped
// inside a batch's chain keeps the batch's state in its checkpoint (its k, the chain, the step and
// the residues; the floating-point form's at its chain's last verified point) and a resume goes
// on from there: the whole output and factors.txt are the uninterrupted run's, and the chain is
// not begun again. The transform's bound is lowered by the test overlay (dorvik-chunked with
// DORVIK_TEST_TRANSFORM_N_MIN), the mpn form taken at n of a few thousand by hiding AVX-512
// (DORVIK_CPU_MASK=avx512), or as the one-candidate form beside the transform by chunks of a
// survivor or two (DORVIK_TEST_CHUNK_SIZE), and the checkpoints come every few milliseconds
// (DORVIK_TEST_CHECKPOINT_MS), so that a stop finds a batch between two squarings. Checkpoints of
// the previous versions still resume; a batch state that is damaged, impossible or of another
// arithmetic is refused.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gmp.h>

#include "arithmetic.hpp"
#include "divisibility.hpp"
#include "process_runner.hpp"
#include "search_model.hpp"
#include "search_request.hpp"

using namespace dorvik_test;

namespace {

struct ResumeRange {
  const char* name;
  std::vector<std::string> range;  // k0 k1 n
  const char* threads;
  const char* transform_from;       // or nullptr
  std::vector<std::string> stages;  // the chains a stop is made in, each once
  const char* chunk_size = nullptr;  // odd k a chunk, or nullptr
  const char* cpu_mask = nullptr;    // DORVIK_CPU_MASK, or nullptr
  const char* form = "ntt ";         // how the name of the batch state's arithmetic begins
  long long step_past = 0;           // a stop is made once the state's step is past this
  bool inside_block = false;         // and, on the floating-point transform, strictly inside a checked block
};

void PrintTo(const ResumeRange& r, std::ostream* os) { *os << r.name; }

// The published factor 29*2^4727 + 1 of F_4724 with the other survivors of its range (two
// probable primes), one thread, stopped in a base-2 chain and in a screen's chains; and longer
// chains at n = 12000 on two threads in chunks of 200 odd k, stopped in a base-2 chain.
const ResumeRange FACTOR_RANGE{"FactorOfF4724", {"1", "2001", "4727"}, "1", "4000", {"base_two", "screen"}};
const ResumeRange LONG_CHAINS{"LongChainsTwoThreads", {"1", "1201", "12000"}, "2", "4000", {"base_two"}, "200"};
// The same range on the mpn form, every survivor a batch of its own (R = 2^(n+64): 75 limbs), and
// longer chains on two threads.
const ResumeRange MPN_FACTOR_RANGE{"MpnFactorOfF4724", {"1", "2001", "4727"}, "1", nullptr, {"base_two", "screen"},
                                   nullptr, "avx512", "mpn "};
const ResumeRange MPN_TWO_THREADS{"MpnTwoThreads", {"1", "801", "8000"}, "2", nullptr, {"base_two"}, "200",
                                  "avx512", "mpn "};
// The transform's run with chunks of 16 odd k, about one survivor each: most chunks end in a
// batch of one or two survivors, which go one at a time to the mpn form beside the transform.
const ResumeRange ONE_CANDIDATE{"OneCandidateBesideTheTransform", {"1", "2001", "4727"}, "1", "4000",
                                {"base_two", "screen"}, "16", nullptr, "mpn "};
// The floating-point transform, AVX-512 hidden and its bound lowered to 4000, stopped inside a
// chain's one checked block (4608 squarings after the first, from step 1), at a step that is no
// spacing's end. At n = 66000 a chain has two blocks (32768 and 33024 squarings after the first):
// the stop waits for a state inside the second, so that the resume goes on inside a block that
// starts at the first's end. 93*2^66000 + 1 is the range's one survivor, 4 to 5 seconds a test.
const ResumeRange FFT_FACTOR_RANGE{"FftFactorOfF4724", {"1", "2001", "4727"}, "1", "4000", {"base_two", "screen"},
                                   nullptr, "avx512", "fft ", 0, true};
constexpr long long FFT_SECOND_BLOCK_START = 1 + 128 * 256;
const ResumeRange FFT_SECOND_BLOCK{"FftSecondBlock", {"93", "93", "66000"}, "1", nullptr, {"base_two"}, nullptr,
                                   "avx512", "fft ", FFT_SECOND_BLOCK_START, true};

ProcessOptions overlay(const ResumeRange& r, const char* checkpoint_ms = nullptr) {
  ProcessOptions options;
  if (r.transform_from != nullptr) {
    options.environment.push_back(std::string("DORVIK_TEST_TRANSFORM_N_MIN=") + r.transform_from);
  }
  if (r.chunk_size != nullptr) options.environment.push_back(std::string("DORVIK_TEST_CHUNK_SIZE=") + r.chunk_size);
  if (r.cpu_mask != nullptr) options.environment.push_back(std::string("DORVIK_CPU_MASK=") + r.cpu_mask);
  if (checkpoint_ms != nullptr) options.environment.push_back(std::string("DORVIK_TEST_CHECKPOINT_MS=") + checkpoint_ms);
  return options;
}

// The table alone, so that every run of the range tests the same survivors in the same batches.
std::vector<std::string> arguments(const ResumeRange& r, bool checkpoint) {
  std::vector<std::string> args = {"--threads", r.threads, "--sieve-depth", "0"};
  if (checkpoint) args.insert(args.end(), {"--checkpoint", "run.checkpoint"});
  args.insert(args.end(), r.range.begin(), r.range.end());
  return args;
}

struct Whole {
  ProcessResult result;
  std::string factors;
};

const Whole& uninterrupted(const ResumeRange& r) {
  static std::map<std::string, Whole> runs;
  auto it = runs.find(r.name);
  if (it == runs.end()) {
    TempDir dir;
    Whole whole{run_process(chunked_binary(), arguments(r, false), dir.path(), overlay(r)), ""};
    whole.factors = read_file(dir.file("factors.txt"));
    it = runs.emplace(r.name, whole).first;
  }
  return it->second;
}

// The value of a "name value" line of the checkpoint, or -1.
long long field(const std::string& checkpoint, const std::string& name) {
  const std::size_t at = checkpoint.find("\n" + name + " ");
  return at == std::string::npos ? -1 : std::stoll(checkpoint.substr(at + name.size() + 2));
}

// The checkpoint's text with its checksum line made again for its body (FNV-1a), as the program
// writes it: a change made by hand then passes the checksum and meets the other checks.
std::string with_checksum(const std::string& text) {
  const std::size_t at = text.rfind("checksum ");
  const std::string body = text.substr(0, at);
  uint64_t hash = 14695981039346656037ULL;
  for (const unsigned char c : body) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  char line[64];
  std::snprintf(line, sizeof line, "checksum %016" PRIx64 "\n", hash);
  return body + line;
}

// Line `index` (0-based) among those starting with prefix replaced by prefix + value.
std::string with_line(const std::string& text, const std::string& prefix, int index, const std::string& value) {
  std::size_t at = 0;
  for (int seen = -1;;) {
    at = text.find("\n" + prefix, at);
    if (at == std::string::npos) return text;
    if (++seen == index) break;
    ++at;
  }
  const std::size_t end = text.find('\n', at + 1);
  return text.substr(0, at + 1) + prefix + value + text.substr(end);
}
std::string line_value(const std::string& text, const std::string& prefix, int index) {
  std::size_t at = 0;
  for (int seen = -1;;) {
    at = text.find("\n" + prefix, at);
    if (at == std::string::npos) return "";
    if (++seen == index) break;
    ++at;
  }
  const std::size_t end = text.find('\n', at + 1);
  return text.substr(at + 1 + prefix.size(), end - at - 1 - prefix.size());
}

// k*2^n + 1 - delta as the checkpoint writes a residue of limbs words.
std::string modulus_text(uint64_t k, uint32_t n, std::size_t limbs, long delta) {
  mpz_t m;
  mpz_init_set_ui(m, 0);
  mpz_import(m, 1, -1, sizeof k, 0, 0, &k);
  mpz_mul_2exp(m, m, n);
  mpz_add_ui(m, m, 1);
  if (delta >= 0) mpz_sub_ui(m, m, static_cast<unsigned long>(delta));
  else mpz_add_ui(m, m, static_cast<unsigned long>(-delta));
  std::vector<uint64_t> words(limbs, 0);
  mpz_export(words.data(), nullptr, -1, sizeof(uint64_t), 0, 0, m);
  mpz_clear(m);
  std::string text;
  char word[17];
  for (std::size_t i = limbs; i-- > 0;) {
    std::snprintf(word, sizeof word, "%016" PRIx64, words[i]);
    text += word;
  }
  return text;
}

struct Stopped {
  ProcessResult result;
  std::string checkpoint;  // the file the stop wrote
};

// Whether the checkpoint text holds a batch state of the stage ("base_two", "screen", or "" for
// either) in the arithmetic whose name begins with form.
bool holds_batch(const std::string& text, const std::string& stage, const std::string& form) {
  return text.find("\nbatch none") == std::string::npos &&
         text.find(stage.empty() ? "\nbatch " : "\nbatch " + stage + "\n") != std::string::npos &&
         text.find("\nform " + form) != std::string::npos;
}

constexpr int STOP_ATTEMPTS = 12;

// Whether the checkpoint holds a checked block in flight at a step strictly inside it: the blocks
// are whole spacings from step 1, so no block starts or ends at a step one past no multiple of
// the spacing.
bool strictly_inside_a_block(const std::string& text) {
  return text.find("\nblock ") != std::string::npos && text.find("\nblock_start ") != std::string::npos &&
         (field(text, "step") - 1) % dorvik::FFT_GERBICZ_SPACING != 0;
}

// Runs the range in dir and stops it (SIGINT) once a checkpoint holding a batch of the wanted stage
// in the row's arithmetic is written, until the checkpoint the stop itself writes holds one; ok
// false when no attempt got there. A stop that came after the chain had ended is tried again,
// each time past one more of the states first seen, so that the stops land in other chains; a run
// that ended before it showed as many states starts the count again, so that on a machine of any
// speed the attempts go on stopping inside the chains there are.
Stopped stop_inside_a_chain(const ResumeRange& r, TempDir& dir, const std::string& stage, bool& ok) {
  ok = false;
  Stopped stopped;
  int past = 0;  // the states of the stage an attempt lets go by
  for (int attempt = 0; attempt < STOP_ATTEMPTS && !ok; ++attempt) {
    std::remove(dir.file("run.checkpoint").c_str());
    std::remove(dir.file("factors.txt").c_str());
    const std::string out = dir.file("out"), err = dir.file("err");
    const int pid = start_process(chunked_binary(), arguments(r, true), dir.path(), out, err, overlay(r, "3"));
    const auto start = std::chrono::steady_clock::now();
    std::string last_seen;
    int seen = 0;
    bool signalled = false;
    for (;;) {
      const std::string now = read_file(dir.file("run.checkpoint"));
      if (now != last_seen && holds_batch(now, stage, r.form) && field(now, "step") > r.step_past &&
          (!r.inside_block || strictly_inside_a_block(now))) {
        last_seen = now;
        if (seen++ == past) {
          kill(pid, SIGINT);
          signalled = true;
          break;
        }
      }
      if (!still_running(pid) || std::chrono::steady_clock::now() - start > std::chrono::seconds(120)) break;
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    if (!signalled) kill(pid, SIGINT);
    stopped.result = wait_process(pid);
    stopped.result.out = read_file(out);
    stopped.result.err = read_file(err);
    stopped.checkpoint = read_file(dir.file("run.checkpoint"));
    ok = stopped.result.exit_status == 128 + SIGINT && holds_batch(stopped.checkpoint, stage, r.form) &&
         field(stopped.checkpoint, "step") > r.step_past &&
         (!r.inside_block || strictly_inside_a_block(stopped.checkpoint));
    past = signalled ? past + 1 : 0;
    if (ok) std::printf("%s: stopped inside a chain (%s) at attempt %d\n", r.name, stage.c_str(), attempt + 1);
  }
  return stopped;
}

// What a test says when stop_inside_a_chain gave up, before the last attempt's output and checkpoint.
const std::string NO_STOP_INSIDE =
    "in " + std::to_string(STOP_ATTEMPTS) + " attempts no stop came between two squarings of a chain\n";

// The uninterrupted run's standard output less its progress lines and the results lines the
// stopped run printed, each with the blanking text written before it on the console: what the
// resumed run prints.
std::string rest_of(const std::string& whole, const std::string& stopped_factors) {
  std::string rest = without_progress_lines(whole);
  for (std::size_t at = 0, end; (end = stopped_factors.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = dorvik::BLANKING_TEXT + stopped_factors.substr(at, end - at + 1);
    const std::size_t found = rest.find(line);
    EXPECT_NE(found, std::string::npos) << "a line the uninterrupted run does not print: " << line;
    if (found != std::string::npos) rest.erase(found, line.size());
  }
  return rest;
}

class ResumeInsideABatch : public ::testing::TestWithParam<ResumeRange> {};

// Stopped between two squarings of a chain, in the base-2 test's or in a screen's, then resumed:
// the checkpoint names the batch's first k with a step past its chain's start, and the resumed
// run prints the rest of the uninterrupted run's output, factors.txt whole, no line twice.
TEST_P(ResumeInsideABatch, PrintsTheUninterruptedRun) {
  const ResumeRange& r = GetParam();
  const Whole& whole = uninterrupted(r);
  ASSERT_EQ(whole.result.exit_status, 0);
  ASSERT_EQ(whole.result.err, "");
  for (const std::string& stage : r.stages) {
    SCOPED_TRACE(stage);
    TempDir dir;
    bool ok = false;
    const Stopped stopped = stop_inside_a_chain(r, dir, stage, ok);
    ASSERT_TRUE(ok) << NO_STOP_INSIDE << stopped.result.out << stopped.checkpoint;
    EXPECT_EQ(stopped.result.err, "");
    EXPECT_GT(field(stopped.checkpoint, "step"), 0);
    if (r.inside_block) {
      EXPECT_TRUE(strictly_inside_a_block(stopped.checkpoint)) << stopped.checkpoint.substr(0, 400);
    }
    const long long next_k = field(stopped.checkpoint, "next_k");
    EXPECT_EQ(line_value(stopped.checkpoint, "k ", 0).substr(0, std::to_string(next_k).size() + 1),
              std::to_string(next_k) + (field(stopped.checkpoint, "count") > 1 ? " " : ""));
    EXPECT_NE(stopped.result.out.find("Stopped at k = " + std::to_string(next_k) + ";"), std::string::npos)
        << stopped.result.out;
    const std::string stopped_factors = read_file(dir.file("factors.txt"));
    const ProcessResult rest = run_process(chunked_binary(), arguments(r, true), dir.path(), overlay(r));
    EXPECT_EQ(rest.exit_status, 0);
    EXPECT_EQ(rest.err, "");
    EXPECT_EQ(without_progress_lines(rest.out), rest_of(whole.result.out, stopped_factors));
    EXPECT_EQ(read_file(dir.file("factors.txt")), whole.factors);
    EXPECT_FALSE(file_exists(dir.file("run.checkpoint")));
  }
}

INSTANTIATE_TEST_SUITE_P(Ranges, ResumeInsideABatch,
                         ::testing::Values(FACTOR_RANGE, LONG_CHAINS, MPN_FACTOR_RANGE, MPN_TWO_THREADS, ONE_CANDIDATE,
                                           FFT_FACTOR_RANGE, FFT_SECOND_BLOCK),
                         [](const ::testing::TestParamInfo<ResumeRange>& info) { return std::string(info.param.name); });

// The value 1 as the checkpoint writes a residue of the row's arithmetic for k: 1, or on the mpn
// form and the floating-point transform its Montgomery form R = 2^(n+64) mod N.
std::string one_text(const ResumeRange& r, uint64_t k, uint32_t n, std::size_t limbs) {
  if (std::string(r.form) == "ntt ") return std::string(16 * limbs - 1, '0') + "1";
  mpz_t m, one;
  mpz_init_set_ui(m, 0);
  mpz_import(m, 1, -1, sizeof k, 0, 0, &k);
  mpz_mul_2exp(m, m, n);
  mpz_add_ui(m, m, 1);
  mpz_init_set_ui(one, 1);
  mpz_mul_2exp(one, one, n + 64);
  mpz_mod(one, one, m);
  std::vector<uint64_t> words(limbs, 0);
  mpz_export(words.data(), nullptr, -1, sizeof(uint64_t), 0, 0, one);
  mpz_clears(m, one, nullptr);
  std::string text;
  char word[17];
  for (std::size_t i = limbs; i-- > 0;) {
    std::snprintf(word, sizeof word, "%016" PRIx64, words[i]);
    text += word;
  }
  return text;
}

// The resume goes on from the lanes the checkpoint holds, not from the batch's start: with the
// first lane's residue replaced (checksum made again) by 1, which squares to 1, or by 0, which
// squares to 0, one of the two makes that survivor's base-2 result the opposite of the
// uninterrupted run's, and the probable primes counted differ. Began again, both would agree.
// On the floating-point transform, stopped inside a checked block, the value replaced is the
// block's start: the chain's own value there is taken only through the block's check, which the
// start then fails, and the block is squared again from that start.
// The resume cuts the range in chunks of 8 odd k, so that the batch comes whole to its tester only
// because the first chunk reaches its last k. On the transform (from files of this version and of
// version 2), the mpn form, and the mpn form as the one-candidate form, which the state must
// reach rather than the transform.
class ResumedBatch : public ::testing::TestWithParam<ResumeRange> {};

TEST_P(ResumedBatch, GoesOnFromTheResiduesKept) {
  const ResumeRange& r = GetParam();
  const Whole& whole = uninterrupted(r);
  TempDir dir;
  bool ok = false;
  const Stopped stopped = stop_inside_a_chain(r, dir, "base_two", ok);
  ASSERT_TRUE(ok) << NO_STOP_INSIDE << stopped.result.out << stopped.checkpoint;
  const std::size_t limbs = static_cast<std::size_t>(field(stopped.checkpoint, "limbs"));
  const uint64_t k = std::stoull(line_value(stopped.checkpoint, "k ", 0));
  const auto n = static_cast<uint32_t>(std::stoul(r.range[2]));
  // The transform's state is also read from a file of version 2, which held only the transform's.
  std::vector<std::string> versions = {"4"};
  if (std::string(r.form) != "fft ") versions.push_back("3");
  if (std::string(r.form) == "ntt ") versions.push_back("2");
  const std::string replaced = r.inside_block ? "block_start " : "lane ";
  for (const std::string& version : versions) {
    SCOPED_TRACE("version " + version);
    const std::string file =
        "dorvik checkpoint " + version + stopped.checkpoint.substr(std::string("dorvik checkpoint 4").size());
    bool differs = false;
    for (const std::string& value : {one_text(r, k, n, limbs), std::string(16 * limbs, '0')}) {
      TempDir run_dir;
      write_file(run_dir.file("run.checkpoint"), with_checksum(with_line(file, replaced, 0, value)));
      ProcessOptions small_chunks = overlay(r);
      small_chunks.environment.push_back("DORVIK_TEST_CHUNK_SIZE=8");
      const ProcessResult rest = run_process(chunked_binary(), arguments(r, true), run_dir.path(), small_chunks);
      ASSERT_EQ(rest.exit_status, 0) << rest.err;
      differs = differs || summary_of(rest.out) != summary_of(whole.result.out);
    }
    EXPECT_TRUE(differs) << "the resumed batch took none of the checkpoint's residues";
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, ResumedBatch,
                         ::testing::Values(LONG_CHAINS, MPN_TWO_THREADS, ONE_CANDIDATE, FFT_FACTOR_RANGE),
                         [](const ::testing::TestParamInfo<ResumeRange>& info) { return std::string(info.param.name); });

// A checkpoint of the previous version (no batch lines) is read, and resumes from the first k of
// the batch: the rest of the uninterrupted run.
TEST(ResumeInsideABatch, PreviousVersionResumesFromTheBatchsStart) {
  const ResumeRange& r = FACTOR_RANGE;
  const Whole& whole = uninterrupted(r);
  TempDir dir;
  bool ok = false;
  const Stopped stopped = stop_inside_a_chain(r, dir, "", ok);
  ASSERT_TRUE(ok) << NO_STOP_INSIDE << stopped.result.out << stopped.checkpoint;
  std::string old = stopped.checkpoint.substr(0, stopped.checkpoint.find("batch "));
  old.replace(0, std::string("dorvik checkpoint 4").size(), "dorvik checkpoint 1");
  write_file(dir.file("run.checkpoint"), with_checksum(old + "checksum 0\n"));
  const std::string stopped_factors = read_file(dir.file("factors.txt"));
  const ProcessResult rest = run_process(chunked_binary(), arguments(r, true), dir.path(), overlay(r));
  EXPECT_EQ(rest.exit_status, 0);
  EXPECT_EQ(rest.err, "");
  EXPECT_EQ(without_progress_lines(rest.out), rest_of(whole.result.out, stopped_factors));
  EXPECT_EQ(read_file(dir.file("factors.txt")), whole.factors);
}

// A batch state changed by hand: each bound it is read against, at both sides. Refused: status 2,
// the message, nothing printed, the file as it was. Taken: the run completes.
struct StateChange {
  const char* name;
  // The changed file from the stop's checkpoint and the run's n.
  std::function<std::string(const std::string&, uint32_t)> change;
  const char* why;  // nullptr: taken
  const ResumeRange* range = &FACTOR_RANGE;  // the run stopped in a base-2 chain
  bool uninterrupted_summary = false;  // taken: the summary is the uninterrupted run's
};

void PrintTo(const StateChange& c, std::ostream* os) { *os << c.name; }

std::string set_field(const std::string& text, const std::string& name, long long value) {
  return with_checksum(with_line(text, name + " ", 0, std::to_string(value)));
}
uint64_t first_k(const std::string& text) { return std::stoull(line_value(text, "k ", 0)); }
std::size_t limbs_of(const std::string& text) { return static_cast<std::size_t>(field(text, "limbs")); }

// The base-2 state t as a screen's of slot with the base-2 result passed.
std::string as_screen(const std::string& t, long long passed, int slot) {
  const std::string lane = line_value(t, "lane ", 0);
  std::string s = with_line(t, "batch ", 0, "screen");
  s = with_line(s, "passed ", 0, std::to_string(passed));
  s = with_line(s, "slot ", 0, std::to_string(slot));
  for (int l = 0; l < 8; ++l) s = with_line(s, "lane ", l, lane);
  const std::size_t at = s.rfind("checksum ");
  std::string bases;
  for (int b = 0; b < 5; ++b) bases += "base " + lane + "\n";
  return with_checksum(s.substr(0, at) + bases + s.substr(at));
}

const char* const DAMAGED = "the file is damaged or truncated";
const char* const IMPOSSIBLE = "the file is damaged (its position or counts are impossible)";

const std::vector<StateChange> STATE_CHANGES = {
    {"LaneDigitWithoutChecksum",
     [](const std::string& t, uint32_t) {
       std::string v = line_value(t, "lane ", 1);
       v[v.size() - 1] = v[v.size() - 1] == '0' ? '1' : '0';
       return with_line(t, "lane ", 1, v);
     },
     DAMAGED},
    {"StepZero", [](const std::string& t, uint32_t) { return set_field(t, "step", 0); }, IMPOSSIBLE},
    {"StepOne", [](const std::string& t, uint32_t) { return set_field(t, "step", 1); }, nullptr},
    {"StepN", [](const std::string& t, uint32_t n) { return set_field(t, "step", n); }, nullptr},
    {"StepPastN", [](const std::string& t, uint32_t n) { return set_field(t, "step", n + 1); }, IMPOSSIBLE},
    // The residues written on one limb more (a zero on top) or one fewer (their top limb, zero).
    {"LimbsOneMore",
     [](const std::string& t, uint32_t) {
       std::string s = with_line(t, "limbs ", 0, std::to_string(limbs_of(t) + 1));
       for (int l = 0; l < 8; ++l) s = with_line(s, "lane ", l, std::string(16, '0') + line_value(s, "lane ", l));
       return with_checksum(s);
     },
     DAMAGED},
    {"LimbsOneFewer",
     [](const std::string& t, uint32_t) {
       std::string s = with_line(t, "limbs ", 0, std::to_string(limbs_of(t) - 1));
       for (int l = 0; l < 8; ++l) s = with_line(s, "lane ", l, line_value(s, "lane ", l).substr(16));
       return with_checksum(s);
     },
     DAMAGED},
    // A ninth k above the eighth.
    {"CountPastTheLanes",
     [](const std::string& t, uint32_t) {
       const std::string ks = line_value(t, "k ", 0);
       const uint64_t last = std::stoull(ks.substr(ks.rfind(' ') + 1));
       return with_checksum(with_line(with_line(t, "count ", 0, "9"), "k ", 0, ks + " " + std::to_string(last + 2)));
     },
     DAMAGED},
    {"CountOneFewer",
     [](const std::string& t, uint32_t) { return set_field(t, "count", field(t, "count") - 1); }, DAMAGED},
    {"FirstLaneModulusLessOne",
     [](const std::string& t, uint32_t n) {
       return with_checksum(with_line(t, "lane ", 0, modulus_text(first_k(t), n, limbs_of(t), 1)));
     },
     nullptr},
    {"FirstLaneModulus",
     [](const std::string& t, uint32_t n) {
       return with_checksum(with_line(t, "lane ", 0, modulus_text(first_k(t), n, limbs_of(t), 0)));
     },
     IMPOSSIBLE},
    {"FirstKNotNextK",
     [](const std::string& t, uint32_t) { return set_field(t, "next_k", field(t, "next_k") - 2); }, IMPOSSIBLE},
    // A screen's state from the base-2 one: every lane and the five bases the first lane's
    // residue (below the first k's modulus), the slot the first k's.
    {"ScreenOfAProbablePrime", [](const std::string& t, uint32_t) { return as_screen(t, 1, 0); }, nullptr},
    {"ScreenOfNoProbablePrime", [](const std::string& t, uint32_t) { return as_screen(t, 2, 0); }, IMPOSSIBLE},
    {"ScreenPassedPastCount",
     [](const std::string& t, uint32_t) { return as_screen(t, 1 | (1 << field(t, "count")), 0); }, IMPOSSIBLE},
    {"ScreenSlotPastCount",
     [](const std::string& t, uint32_t) {
       const long long count = field(t, "count");
       return as_screen(t, 1, static_cast<int>(count));
     },
     IMPOSSIBLE},
    {"ScreenWithoutItsBases",
     [](const std::string& t, uint32_t) { return with_checksum(with_line(t, "batch ", 0, "screen")); }, DAMAGED},
};

class ChangedBatchState : public ::testing::TestWithParam<StateChange> {};

TEST_P(ChangedBatchState, IsReadAgainstItsBounds) {
  const StateChange& c = GetParam();
  const ResumeRange& r = *c.range;
  static std::map<std::string, std::string> stops;  // one stop of each range for every row
  std::string& taken = stops[r.name];
  if (taken.empty()) {
    TempDir dir;
    bool ok = false;
    const Stopped stopped = stop_inside_a_chain(r, dir, "base_two", ok);
    taken = stopped.checkpoint;
    ASSERT_TRUE(ok) << NO_STOP_INSIDE << stopped.result.out << taken;
  }
  const uint32_t n = static_cast<uint32_t>(std::stoul(r.range[2]));
  const std::string changed = c.change(taken, n);
  ASSERT_NE(changed, taken);
  TempDir dir;
  write_file(dir.file("run.checkpoint"), changed);
  const ProcessResult run = run_process(chunked_binary(), arguments(r, true), dir.path(), overlay(r));
  if (c.why == nullptr) {
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    if (c.uninterrupted_summary) {
      EXPECT_EQ(summary_of(run.out), summary_of(uninterrupted(r).result.out));
    }
    return;
  }
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "dorvik: cannot resume from the checkpoint run.checkpoint: " + std::string(c.why) + "\n");
  EXPECT_EQ(read_file(dir.file("run.checkpoint")), changed);
}

INSTANTIATE_TEST_SUITE_P(Bounds, ChangedBatchState, ::testing::ValuesIn(STATE_CHANGES),
                         [](const ::testing::TestParamInfo<StateChange>& info) { return std::string(info.param.name); });

// The same bounds for the mpn form's state (one survivor, R = 2^(n+64)): its layout's counts at
// both sides (one lane in the base-2 chain, five in a screen, no bases), and the transform's
// eight lanes or the previous version, which held only the transform's, refused.
std::string with_lanes(const std::string& t, const std::string& stage, int lanes, int bases) {
  const std::string lane = line_value(t, "lane ", 0);
  std::string s = with_line(t, "batch ", 0, stage);
  if (stage == "screen") s = with_line(with_line(s, "passed ", 0, "1"), "slot ", 0, "0");
  const std::size_t at = s.find("\nlane ") + 1;
  std::string residues;
  for (int l = 0; l < lanes; ++l) residues += "lane " + lane + "\n";
  for (int b = 0; b < bases; ++b) residues += "base " + lane + "\n";
  return with_checksum(s.substr(0, at) + residues + s.substr(s.rfind("checksum ")));
}

// The changes both one-candidate arithmetics' states take alike: a step before or past the chain,
// a lane at the modulus, the wrong lane count in either stage, a screen with bases.
std::vector<StateChange> one_candidate_state_changes(const ResumeRange* range) {
  return {
      {"StepZero", [](const std::string& t, uint32_t) { return set_field(t, "step", 0); }, IMPOSSIBLE, range},
      {"StepPastN", [](const std::string& t, uint32_t n) { return set_field(t, "step", n + 1); }, IMPOSSIBLE, range},
      {"LaneModulus",
       [](const std::string& t, uint32_t n) {
         return with_checksum(with_line(t, "lane ", 0, modulus_text(first_k(t), n, limbs_of(t), 0)));
       },
       IMPOSSIBLE, range},
      {"TwoLanes", [](const std::string& t, uint32_t) { return with_lanes(t, "base_two", 2, 0); }, DAMAGED, range},
      {"ScreenOfFiveLanes", [](const std::string& t, uint32_t) { return with_lanes(t, "screen", 5, 0); }, nullptr,
       range},
      {"ScreenOfFourLanes", [](const std::string& t, uint32_t) { return with_lanes(t, "screen", 4, 0); }, DAMAGED,
       range},
      {"ScreenWithBases", [](const std::string& t, uint32_t) { return with_lanes(t, "screen", 5, 5); }, DAMAGED,
       range}};
}

const std::vector<StateChange> MPN_STATE_CHANGES = [] {
  std::vector<StateChange> changes = {
      {"StepN", [](const std::string& t, uint32_t n) { return set_field(t, "step", n); }, nullptr, &MPN_FACTOR_RANGE},
      {"LaneModulusLessOne",
       [](const std::string& t, uint32_t n) {
         return with_checksum(with_line(t, "lane ", 0, modulus_text(first_k(t), n, limbs_of(t), 1)));
       },
       nullptr, &MPN_FACTOR_RANGE},
      {"TheTransformsEightLanes", [](const std::string& t, uint32_t) { return with_lanes(t, "base_two", 8, 0); },
       DAMAGED, &MPN_FACTOR_RANGE},
      {"CountTwo",
       [](const std::string& t, uint32_t) {
         return with_checksum(with_line(with_line(t, "count ", 0, "2"), "k ", 0,
                                        line_value(t, "k ", 0) + " " + std::to_string(first_k(t) + 2)));
       },
       DAMAGED, &MPN_FACTOR_RANGE},
      {"LimbsOneMore",
       [](const std::string& t, uint32_t) {
         std::string s = with_line(t, "limbs ", 0, std::to_string(limbs_of(t) + 1));
         return with_checksum(with_line(s, "lane ", 0, std::string(16, '0') + line_value(s, "lane ", 0)));
       },
       DAMAGED, &MPN_FACTOR_RANGE},
      {"AsVersionTwo",
       [](const std::string& t, uint32_t) {
         return with_checksum(std::string("dorvik checkpoint 2") + t.substr(std::string("dorvik checkpoint 4").size()));
       },
       DAMAGED, &MPN_FACTOR_RANGE},
      // A block in flight, which the mpn form's states never hold.
      {"WithABlock",
       [](const std::string& t, uint32_t) {
         const std::string lane = line_value(t, "lane ", 0);
         const std::size_t at = t.rfind("checksum ");
         return with_checksum(t.substr(0, at) + "block 0\nblock_start " + lane + "\nblock_product " + lane + "\n" +
                              t.substr(at));
       },
       DAMAGED, &MPN_FACTOR_RANGE}};
  for (StateChange& change : one_candidate_state_changes(&MPN_FACTOR_RANGE)) changes.push_back(change);
  return changes;
}();

INSTANTIATE_TEST_SUITE_P(MpnBounds, ChangedBatchState, ::testing::ValuesIn(MPN_STATE_CHANGES),
                         [](const ::testing::TestParamInfo<StateChange>& info) { return std::string(info.param.name); });

// The state without its block in flight: the chain's values at the step alone.
std::string without_block(const std::string& t) {
  const std::size_t at = t.find("\nblock ");
  return at == std::string::npos ? t : with_checksum(t.substr(0, at + 1) + t.substr(t.rfind("checksum ")));
}

// The floating-point transform's state: the mpn form's layout and the reader's bounds, its steps
// (a verified point of its chain, or inside a checked block with the block's lines) and its block
// in flight (its chain one of the lanes, its start and checksum residues of N, only in files of
// version 4). The stop's state is inside a block. Its lane made R mod N (1, which squares to 1,
// and would make the survivor a probable prime), at that step or the next, is taken and fails the
// block's check: the block is squared again from its start, and the summary is the uninterrupted
// run's; so is it with a checksum of N - 1. Without its block lines the step is no verified
// point, nor with them a step at a block's start: the survivor is tested from its start. The
// file's checksum changed, or a residue's digit without it, is refused.
const std::vector<StateChange> FFT_STATE_CHANGES = [] {
  std::vector<StateChange> changes = {
      {"InsideABlockNextStepLaneOne",
       [](const std::string& t, uint32_t n) {
         std::string s = with_line(t, "step ", 0, std::to_string(field(t, "step") + 1));
         return with_checksum(with_line(s, "lane ", 0, one_text(FFT_FACTOR_RANGE, first_k(t), n, limbs_of(t))));
       },
       nullptr, &FFT_FACTOR_RANGE, true},
      {"InsideABlockLaneOne",
       [](const std::string& t, uint32_t n) {
         return with_checksum(with_line(t, "lane ", 0, one_text(FFT_FACTOR_RANGE, first_k(t), n, limbs_of(t))));
       },
       nullptr, &FFT_FACTOR_RANGE, true},
      {"BlockProductModulusLessOne",
       [](const std::string& t, uint32_t n) {
         return with_checksum(with_line(t, "block_product ", 0, modulus_text(first_k(t), n, limbs_of(t), 1)));
       },
       nullptr, &FFT_FACTOR_RANGE, true},
      {"BlockProductModulus",
       [](const std::string& t, uint32_t n) {
         return with_checksum(with_line(t, "block_product ", 0, modulus_text(first_k(t), n, limbs_of(t), 0)));
       },
       IMPOSSIBLE, &FFT_FACTOR_RANGE},
      {"BlockStartModulus",
       [](const std::string& t, uint32_t n) {
         return with_checksum(with_line(t, "block_start ", 0, modulus_text(first_k(t), n, limbs_of(t), 0)));
       },
       IMPOSSIBLE, &FFT_FACTOR_RANGE},
      {"OffItsVerifiedPointsWithoutTheBlockLaneOne",
       [](const std::string& t, uint32_t n) {
         return without_block(with_line(t, "lane ", 0, one_text(FFT_FACTOR_RANGE, first_k(t), n, limbs_of(t))));
       },
       nullptr, &FFT_FACTOR_RANGE, true},
      {"BlockAtItsStartLaneOne",
       [](const std::string& t, uint32_t n) {
         std::string s = with_line(t, "step ", 0, "1");
         return with_checksum(with_line(s, "lane ", 0, one_text(FFT_FACTOR_RANGE, first_k(t), n, limbs_of(t))));
       },
       nullptr, &FFT_FACTOR_RANGE, true},
      {"BlockChainPastTheLanes",
       [](const std::string& t, uint32_t) { return with_checksum(with_line(t, "block ", 0, "1")); }, DAMAGED,
       &FFT_FACTOR_RANGE},
      {"BlockWithoutItsProduct",
       [](const std::string& t, uint32_t) {
         const std::size_t at = t.find("\nblock_product ");
         return with_checksum(t.substr(0, at + 1) + t.substr(t.rfind("checksum ")));
       },
       DAMAGED, &FFT_FACTOR_RANGE},
      {"BlockInAVersionThreeFile",
       [](const std::string& t, uint32_t) {
         return with_checksum(std::string("dorvik checkpoint 3") + t.substr(std::string("dorvik checkpoint 4").size()));
       },
       DAMAGED, &FFT_FACTOR_RANGE},
      {"ChecksumChanged",
       [](const std::string& t, uint32_t) {
         std::string s = t;
         const std::size_t at = s.size() - 2;  // the checksum's last digit
         s[at] = s[at] == '0' ? '1' : '0';
         return s;
       },
       DAMAGED, &FFT_FACTOR_RANGE},
      {"LaneDigitWithoutChecksum",
       [](const std::string& t, uint32_t) {
         std::string v = line_value(t, "lane ", 0);
         v[0] = v[0] == '0' ? '1' : '0';
         return with_line(t, "lane ", 0, v);
       },
       DAMAGED, &FFT_FACTOR_RANGE},
      {"AsTheMpnForms",
       [](const std::string& t, uint32_t) {
         return with_checksum(with_line(t, "form ", 0, "mpn special form " + std::to_string(limbs_of(t)) + " limbs"));
       },
       "it belongs to another run (k 1 to 2001, n = 4727, mpn special form 75 limbs)", &FFT_FACTOR_RANGE}};
  for (StateChange& change : one_candidate_state_changes(&FFT_FACTOR_RANGE)) changes.push_back(change);
  return changes;
}();

INSTANTIATE_TEST_SUITE_P(FftBounds, ChangedBatchState, ::testing::ValuesIn(FFT_STATE_CHANGES),
                         [](const ::testing::TestParamInfo<StateChange>& info) { return std::string(info.param.name); });

// The floating-point transform stopped inside a checked block (in the base-2 chain and in a
// screen's), its state damaged by hand (the file's checksum made again): the chain's value in
// the block made 1 (R mod N) or 0, either of which, were it trusted, would change that chain's
// result (one of the two the survivor's base-2 result, or the screen's residues), or the block's
// checksum with a digit changed. Each resume goes on inside the block, fails the block's check,
// squares the block again from its start, and prints the rest of the uninterrupted run, with its
// factors.txt.
TEST(FftInsideABlock, DamagedStateFailsTheBlocksCheckAndTheRunIsExact) {
  const ResumeRange& r = FFT_FACTOR_RANGE;
  const Whole& whole = uninterrupted(r);
  const auto n = static_cast<uint32_t>(std::stoul(r.range[2]));
  for (const std::string& stage : r.stages) {
    SCOPED_TRACE(stage);
    TempDir dir;
    bool ok = false;
    const Stopped stopped = stop_inside_a_chain(r, dir, stage, ok);
    ASSERT_TRUE(ok) << stopped.checkpoint;
    const std::string stopped_factors = read_file(dir.file("factors.txt"));
    const std::size_t limbs = limbs_of(stopped.checkpoint);
    const int chain = static_cast<int>(field(stopped.checkpoint, "block"));
    std::string product = line_value(stopped.checkpoint, "block_product ", 0);
    product[product.size() - 1] = product[product.size() - 1] == '0' ? '1' : '0';
    const std::vector<std::pair<std::string, std::string>> damages = {
        {"lane ", one_text(r, first_k(stopped.checkpoint), n, limbs)},
        {"lane ", std::string(16 * limbs, '0')},
        {"block_product ", product}};
    for (const auto& [line, value] : damages) {
      SCOPED_TRACE(line + value.substr(value.size() - 8));
      TempDir run_dir;
      write_file(run_dir.file("factors.txt"), stopped_factors);
      const std::string damaged = with_line(stopped.checkpoint, line, line == "lane " ? chain : 0, value);
      ASSERT_NE(damaged, stopped.checkpoint);
      write_file(run_dir.file("run.checkpoint"), with_checksum(damaged));
      const ProcessResult rest = run_process(chunked_binary(), arguments(r, true), run_dir.path(), overlay(r));
      EXPECT_EQ(rest.exit_status, 0);
      EXPECT_EQ(rest.err, "");
      EXPECT_EQ(without_progress_lines(rest.out), rest_of(whole.result.out, stopped_factors));
      EXPECT_EQ(read_file(run_dir.file("factors.txt")), whole.factors);
    }
  }
}

// A checkpoint of version 3, as the previous version wrote it on the floating-point transform
// (the chain's value at a verified point only, no block lines), still resumes there: made from a
// stop inside a base-2 chain's block as that block's start, its step the block's first (step 1
// of the chain's one block at n = 4727, the first block's end at n = 66000), its value the
// block's start. The rest of the uninterrupted run, byte for byte.
TEST(FftInsideABlock, PreviousVersionsVerifiedPointResumes) {
  const std::vector<std::pair<const ResumeRange*, long long>> rows = {{&FFT_FACTOR_RANGE, 1},
                                                                      {&FFT_SECOND_BLOCK, FFT_SECOND_BLOCK_START}};
  for (const auto& [range, block_start] : rows) {
    const ResumeRange& r = *range;
    const Whole& whole = uninterrupted(r);
    for (const std::string stage : {"base_two"}) {
      SCOPED_TRACE(r.name);
      TempDir dir;
      bool ok = false;
      const Stopped stopped = stop_inside_a_chain(r, dir, stage, ok);
      ASSERT_TRUE(ok) << stopped.checkpoint;
      ASSERT_GT(field(stopped.checkpoint, "step"), block_start);
      std::string old = with_line(stopped.checkpoint, "lane ", 0, line_value(stopped.checkpoint, "block_start ", 0));
      old = with_line(old, "step ", 0, std::to_string(block_start));
      old = without_block(old);
      old = with_checksum("dorvik checkpoint 3" + old.substr(std::string("dorvik checkpoint 4").size()));
      write_file(dir.file("run.checkpoint"), old);
      const std::string stopped_factors = read_file(dir.file("factors.txt"));
      const ProcessResult rest = run_process(chunked_binary(), arguments(r, true), dir.path(), overlay(r));
      EXPECT_EQ(rest.exit_status, 0);
      EXPECT_EQ(rest.err, "");
      EXPECT_EQ(without_progress_lines(rest.out), rest_of(whole.result.out, stopped_factors));
      EXPECT_EQ(read_file(dir.file("factors.txt")), whole.factors);
    }
  }
}

// A batch state names its arithmetic, not the run's form: a run that has that arithmetic takes
// it whatever its batch form, and prints the rest of the uninterrupted run; one that has not (the
// shipped binary picks the eight lanes at n = 4727, not the transform; the mpn form alone where
// AVX-512 is hidden; the reference has no form) refuses it: the checkpoint belongs to another run.
struct OtherRun {
  const char* name;
  const ResumeRange* stopped;  // the run whose stop wrote the checkpoint
  std::string (*binary)();
  const char* cpu_mask;  // DORVIK_CPU_MASK of the resumed run, or nullptr
  bool taken;
  const char* transform_from = nullptr;  // DORVIK_TEST_TRANSFORM_N_MIN of the resumed run, or nullptr
};

void PrintTo(const OtherRun& o, std::ostream* os) { *os << o.name; }

const std::vector<OtherRun> OTHER_RUNS = {
    {"TransformStateOnTheEightLanes", &FACTOR_RANGE, dorvik_binary, nullptr, false},
    {"TransformStateOnTheMpnForm", &FACTOR_RANGE, chunked_binary, "avx512", false},
    {"MpnStateOnTheReference", &MPN_FACTOR_RANGE, reference_binary, nullptr, false},
    // The shipped binary's one-candidate form beside the eight lanes (the mpn form itself
    // without IFMA) takes the survivor alone, as the first chunk ends at it.
    {"MpnStateBesideTheEightLanes", &MPN_FACTOR_RANGE, dorvik_binary, nullptr, true},
    {"OneCandidateStateOnTheMpnForm", &ONE_CANDIDATE, chunked_binary, "avx512", true},
    // The floating-point transform's residues are the mpn form's Montgomery residues, but its
    // states are other ones (its screen's chains side by side from other bases, its steps only
    // verified points): neither form takes the other's.
    {"FftStateOnTheMpnForm", &FFT_FACTOR_RANGE, chunked_binary, "avx512", false},
    {"MpnStateOnTheFftForm", &MPN_FACTOR_RANGE, chunked_binary, "avx512", false, "4000"},
    {"FftStateOnTheShippedBinary", &FFT_FACTOR_RANGE, dorvik_binary, nullptr, false},
    {"FftStateOnTheReference", &FFT_FACTOR_RANGE, reference_binary, nullptr, false},
};

class OtherArithmetic : public ::testing::TestWithParam<OtherRun> {};

TEST_P(OtherArithmetic, TakesTheStateOnlyWhereItsArithmeticIs) {
  const OtherRun& o = GetParam();
  const ResumeRange& r = *o.stopped;
  TempDir dir;
  bool ok = false;
  const Stopped stopped = stop_inside_a_chain(r, dir, "", ok);
  ASSERT_TRUE(ok) << NO_STOP_INSIDE << stopped.result.out << stopped.checkpoint;
  const std::string stopped_factors = read_file(dir.file("factors.txt"));
  ProcessOptions options;
  if (o.cpu_mask != nullptr) options.environment.push_back(std::string("DORVIK_CPU_MASK=") + o.cpu_mask);
  if (o.transform_from != nullptr) {
    options.environment.push_back(std::string("DORVIK_TEST_TRANSFORM_N_MIN=") + o.transform_from);
  }
  const ProcessResult run = run_process(o.binary(), arguments(r, true), dir.path(), options);
  if (o.taken) {
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(without_progress_lines(run.out), rest_of(uninterrupted(r).result.out, stopped_factors));
    EXPECT_EQ(read_file(dir.file("factors.txt")), uninterrupted(r).factors);
    return;
  }
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "dorvik: cannot resume from the checkpoint run.checkpoint: it belongs to another run (k 1 to 2001, "
                     "n = 4727, " + line_value(stopped.checkpoint, "form ", 0) + ")\n");
  EXPECT_EQ(read_file(dir.file("run.checkpoint")), stopped.checkpoint);
}

INSTANTIATE_TEST_SUITE_P(Runs, OtherArithmetic, ::testing::ValuesIn(OTHER_RUNS),
                         [](const ::testing::TestParamInfo<OtherRun>& info) { return std::string(info.param.name); });

// The forms' batch states against GMP: at every step where one is taken, in the base-2 chain and
// in a screen's, each lane is its chain's value at that step (2^(k 2^step) mod N, or X^(2^step)
// mod N for the screen's base X, times R mod N on the mpn form, whose screen chains each stop at
// their own squarings), and a batch resumed from such a state is, at its first poll, the chain
// one squaring on, and ends with the same base-2 result. The whole runs cannot see a step one
// off in the base-2 chain: 2 is a square modulo these primes, so one squaring more or less
// leaves 1 at 1.
class PollHook final : public dorvik::SearchRequestAnswer {
 public:
  std::function<void()> on_poll;
  void answer() override { on_poll(); }
};

struct StatefulForm {
  const char* name;
  std::function<dorvik::FormChoice(const dorvik::SearchRange&)> choice;
  unsigned count;          // survivors of the batch tested
  bool montgomery;         // residues times R = 2^(n+64)
  bool chains_stop;        // a screen's chain stops at its squarings (else it squares on in its lane)
};

void PrintTo(const StatefulForm& f, std::ostream* os) { *os << f.name; }

const std::vector<StatefulForm> STATEFUL_FORMS = {
    {"Transform",
     [](const dorvik::SearchRange& range) { return dorvik::choose_form(range, dorvik::detect_cpu_features(), 4000); }, 8,
     false, false},
    {"Mpn", [](const dorvik::SearchRange& range) { return dorvik::FormChoice{dorvik::FormKind::mpn, dorvik::modulus_limbs(range)}; },
     1, true, true},
};

struct FormOfTheRange {
  dorvik::SearchRange range{1, 2001, 4727};
  std::unique_ptr<dorvik::BasePowers> powers = std::make_unique<dorvik::BasePowers>();
  std::unique_ptr<dorvik::MontgomeryForm> form;
  explicit FormOfTheRange(const StatefulForm& f) {
    dorvik::prepare_base_powers(range, *powers);
    form = dorvik::make_form(f.choice(range), range, *powers);
  }
};

uint32_t squarings_of(const dorvik::BasePowers& powers, unsigned base) {
  return static_cast<uint32_t>(mpz_sizeinbase(powers.bases[base].y, 2) - 1);
}

// Whether the lanes of state are the chains' values at its step.
::testing::AssertionResult state_matches_gmp(const dorvik::BatchState& state, const dorvik::BasePowers& powers,
                                             uint32_t n, const StatefulForm& f) {
  mpz_t modulus, expected, exponent, lane, r;
  mpz_inits(modulus, expected, exponent, lane, r, nullptr);
  ::testing::AssertionResult result = ::testing::AssertionSuccess();
  const std::size_t lanes = state.lanes.size() / state.limbs;
  if (lanes != (state.stage == dorvik::BatchState::screen && f.chains_stop ? dorvik::BATCH_STATE_BASES : f.count)) {
    result = ::testing::AssertionFailure() << lanes << " lanes in stage " << state.stage;
  }
  for (unsigned l = 0; l < lanes && result; ++l) {
    const uint64_t k = state.stage == dorvik::BatchState::screen ? state.k[state.slot] : state.k[l];
    mpz_set_ui(modulus, 0);
    mpz_import(modulus, 1, -1, sizeof k, 0, 0, &k);
    mpz_mul_2exp(modulus, modulus, n);
    mpz_add_ui(modulus, modulus, 1);
    const unsigned base = l < dorvik::BATCH_STATE_BASES ? l : 0;
    uint32_t step = state.step;
    if (state.stage == dorvik::BatchState::screen && f.chains_stop) step = std::min(step, squarings_of(powers, base));
    mpz_set_ui(exponent, 1);
    mpz_mul_2exp(exponent, exponent, step);
    if (state.stage == dorvik::BatchState::base_two) {
      mpz_import(lane, 1, -1, sizeof k, 0, 0, &k);
      mpz_mul(exponent, exponent, lane);
      mpz_set_ui(expected, 2);
    } else {
      mpz_set(expected, powers.bases[base].x);
    }
    mpz_powm(expected, expected, exponent, modulus);
    if (f.montgomery) {
      mpz_set_ui(r, 1);
      mpz_mul_2exp(r, r, n + 64);
      mpz_mul(expected, expected, r);
      mpz_mod(expected, expected, modulus);
    }
    mpz_import(lane, state.limbs, -1, sizeof(uint64_t), 0, 0, state.lanes.data() + l * state.limbs);
    if (mpz_cmp(lane, expected) != 0) {
      result = ::testing::AssertionFailure() << "lane " << l << " (k = " << k << ") at step " << state.step
                                             << " of stage " << state.stage << " is not its chain's value";
    }
  }
  mpz_clears(modulus, expected, exponent, lane, r, nullptr);
  return result;
}

class FormBatchState : public ::testing::TestWithParam<StatefulForm> {};

TEST_P(FormBatchState, IsTheChainAtItsStepAndResumesThere) {
  const StatefulForm& f = GetParam();
  FormOfTheRange run(f);
  if (run.form->batch_state_limbs() == 0) GTEST_SKIP() << "the transform squaring is not chosen on this CPU";
  // 1241 * 2^4727 + 1 is a base-2 probable prime: its screen comes after the base-2 chain. It
  // divides no a^(2^m) + b^(2^m), so its bases' chains do not reach a root of unity of small
  // order, as a factor's (29 * 2^4727 + 1's) do near their ends, where a squaring more or less
  // leaves them as they are.
  const uint64_t ks[8] = {1241, 1243, 1245, 1247, 1249, 1251, 1253, 1255};
  const uint32_t n = run.range.n;
  // Where the screen's chains end: the first and the last (the mpn form's stop one at a time).
  uint32_t fewest = n, most = 0;
  for (unsigned b = 0; b < dorvik::BATCH_STATE_BASES; ++b) {
    fewest = std::min(fewest, squarings_of(*run.powers, b));
    most = std::max(most, squarings_of(*run.powers, b));
  }
  ASSERT_LT(fewest, most) << "the chains end together: their ends are not seen apart";
  // The factor's lines go to factors.txt in the working directory: a fresh one.
  TempDir dir;
  const std::filesystem::path was = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  PollHook hook;
  dorvik::search_requests.fetch_add(1);
  dorvik::set_search_request_answer(&hook);
  // The uninterrupted batch, checked at a few steps of each chain, a state of each kept.
  std::map<uint32_t, dorvik::BatchState> kept;  // by stage
  std::vector<std::pair<uint32_t, uint32_t>> checked;  // (stage, step)
  hook.on_poll = [&] {
    dorvik::BatchState state;
    if (!run.form->batch_state(state)) return;
    const uint32_t t = state.step;
    if (t == 1 || t == 2 || t == n / 2 || t == fewest || t == fewest + 1 || t == most - 1 || t == most || t == n - 1 ||
        t == n) {
      EXPECT_TRUE(state_matches_gmp(state, *run.powers, n, f));
      checked.emplace_back(state.stage, state.step);
      if (state.step == n / 2) kept[state.stage] = state;
    }
  };
  const uint32_t passed = run.form->test_batch(ks, f.count);
  EXPECT_EQ(passed & 1U, 1U) << "1241*2^4727 + 1 passes the base-2 test";
  ASSERT_EQ(kept.count(dorvik::BatchState::base_two), 1U);
  ASSERT_EQ(kept.count(dorvik::BatchState::screen), 1U) << "no screen state at step n/2";
  EXPECT_GE(checked.size(), 12U);

  for (const auto& [stage, state] : kept) {
    SCOPED_TRACE("resumed in stage " + std::to_string(stage));
    FormOfTheRange resumed(f);
    resumed.form->resume_batch(&state);
    bool first = true;
    hook.on_poll = [&] {
      dorvik::BatchState now;
      if (!first || !resumed.form->batch_state(now)) return;
      first = false;
      EXPECT_EQ(now.stage, stage);
      EXPECT_EQ(now.step, state.step + 1);
      EXPECT_TRUE(state_matches_gmp(now, *resumed.powers, n, f));
    };
    EXPECT_EQ(resumed.form->test_batch(ks, f.count), passed);
    EXPECT_FALSE(first) << "no poll after the resume";
  }
  dorvik::set_search_request_answer(nullptr);
  dorvik::search_requests.fetch_sub(1);
  std::filesystem::current_path(was);
}

INSTANTIATE_TEST_SUITE_P(Forms, FormBatchState, ::testing::ValuesIn(STATEFUL_FORMS),
                         [](const ::testing::TestParamInfo<StatefulForm>& info) { return std::string(info.param.name); });

// The floating-point transform's states against GMP. At a verified point (a chain's first
// squaring, and through its last squarings after the blocks, made exactly, the last block's end)
// every chain's value at the step: 2^(k 2^step) R mod N in the base-2 chain; in a screen all five
// chains at one step, from X' = q^(2^(n - most)) (most the longest of the bases' chains),
// q^(2^(n - most + step)) R. Inside a checked block, at every squaring: its chain's value at the
// step, the block's start (its chain's value at the block's first step s) and its checksum, R
// times the product of the chain's values at s, s + G, ..., s + jG, j = (step - s - 1) / G (in
// the verification, at the block's end, j = t - 1); in a screen the chains after the block's own
// at s. A chain's steps follow each other without a gap from its first squaring to its last
// block's end: a stop loses at most a squaring, or a verification, or the last squarings after
// the blocks. Resumed from block states (at a block's first squaring and inside a spacing, on
// the one-block chains; at a spacing's end, in the verification) and from a verified point made
// of a block's start (as the previous version's checkpoint held it), the form's next state is the uninterrupted test's at
// the next squaring (in the verification the same), every later one too, and it ends with the
// same base-2 result and A[1..12] (GMP's a^(2^n) mod N); from a block state whose chain value
// was made 1 (R mod N) it fails the block's check and still ends with them. A verified point's
// state at a step that is no verified point, its residue R mod N (which would make the survivor
// a probable prime), is not taken: the chain begins again. At n = 4727 on 1241*2^4727 + 1, a
// probable prime (one block a chain), and at n = 66000 on the composite 93*2^66000 + 1 (two).
struct FftChains {
  const char* name;
  uint32_t n;
  uint64_t k;
  bool probable_prime;
};

void PrintTo(const FftChains& c, std::ostream* os) { *os << c.name; }

class FftBatchState : public ::testing::TestWithParam<FftChains> {};

// A chain's value on GMP, squared on as the steps asked for grow (begun again for an earlier one).
class GmpChain {
 public:
  GmpChain(mpz_srcptr first, mpz_srcptr modulus) : modulus_(modulus) {
    mpz_init_set(first_, first);
    mpz_init_set(value_, first);
  }
  ~GmpChain() { mpz_clears(first_, value_, nullptr); }
  GmpChain(const GmpChain&) = delete;
  GmpChain& operator=(const GmpChain&) = delete;
  mpz_srcptr at(uint32_t step) {
    if (step < step_) {
      mpz_set(value_, first_);
      step_ = 0;
    }
    for (; step_ < step; ++step_) {
      mpz_mul(value_, value_, value_);
      mpz_mod(value_, value_, modulus_);
    }
    return value_;
  }

 private:
  mpz_srcptr modulus_;
  mpz_t first_, value_;
  uint32_t step_ = 0;
};

TEST_P(FftBatchState, HoldsVerifiedPointsAndBlocksAgainstGmpAndResumesThere) {
  const FftChains& c = GetParam();
  const dorvik::SearchRange range{1, 2001, c.n};
  auto powers = std::make_unique<dorvik::BasePowers>();
  dorvik::prepare_base_powers(range, *powers);
  const dorvik::FormChoice choice{dorvik::FormKind::fft, dorvik::modulus_limbs(range)};
  const uint32_t g = dorvik::FFT_GERBICZ_SPACING;
  uint32_t most = 0;
  for (unsigned b = 0; b < dorvik::BATCH_STATE_BASES; ++b) most = std::max(most, squarings_of(*powers, b));
  mpz_t modulus, r, value, exponent, lane;
  mpz_inits(modulus, r, value, exponent, lane, nullptr);
  mpz_set_ui(modulus, c.k);
  mpz_mul_2exp(modulus, modulus, c.n);
  mpz_add_ui(modulus, modulus, 1);
  mpz_set_ui(r, 1);
  mpz_mul_2exp(r, r, c.n + 64);
  mpz_mod(r, r, modulus);
  // The chains at step 0: 2^k for the base-2 test, X' for each of the screen's.
  std::map<uint32_t, std::vector<std::unique_ptr<GmpChain>>> gmp;
  mpz_set_ui(value, 2);
  mpz_powm_ui(value, value, c.k, modulus);
  gmp[dorvik::BatchState::base_two].push_back(std::make_unique<GmpChain>(value, modulus));
  for (std::size_t i = 0; i < dorvik::PRIME_BASES.size(); ++i) {
    mpz_set_ui(exponent, 1);
    mpz_mul_2exp(exponent, exponent, c.n - most);
    mpz_set_ui(value, dorvik::PRIME_BASES[i]);
    mpz_powm(value, value, exponent, modulus);
    gmp[dorvik::BatchState::screen].push_back(std::make_unique<GmpChain>(value, modulus));
  }
  // Whether limbs words at words are R times the value plain.
  const auto is_montgomery = [&](const uint64_t* words, std::size_t limbs, mpz_srcptr plain) {
    mpz_mul(value, plain, r);
    mpz_mod(value, value, modulus);
    mpz_import(lane, limbs, -1, sizeof(uint64_t), 0, 0, words);
    return mpz_cmp(lane, value) == 0;
  };
  const uint32_t passed = c.probable_prime ? 1 : 0;
  const auto residues_match_gmp = [&](const std::array<dorvik::BigInt, dorvik::MAX_BASE + 1>& residues) {
    mpz_set_ui(exponent, 1);
    mpz_mul_2exp(exponent, exponent, c.n);
    for (unsigned a = 1; a <= dorvik::MAX_BASE; ++a) {
      mpz_set_ui(value, a);
      mpz_powm(value, value, exponent, modulus);
      if (mpz_cmp(value, residues[a].get()) != 0) return false;
    }
    return true;
  };
  // What a state holds, to compare states of two tests.
  const auto content = [](const dorvik::BatchState& state) {
    std::vector<uint64_t> words(state.lanes);
    words.insert(words.end(), state.block.begin(), state.block.end());
    return std::hash<std::string>{}(std::string(reinterpret_cast<const char*>(words.data()), 8 * words.size()));
  };
  using Key = std::tuple<uint32_t, uint32_t, uint32_t, bool>;  // stage, block chain, step, in a block
  const auto key_of = [](const dorvik::BatchState& s) { return Key{s.stage, s.block_chain, s.step, !s.block.empty()}; };
  TempDir dir;
  const std::filesystem::path was = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  PollHook hook;
  dorvik::search_requests.fetch_add(1);
  dorvik::set_search_request_answer(&hook);

  // The uninterrupted test: each new state against GMP, its content kept. A state to resume from:
  // the state, the step of the first state after the resume, and whether the later states are
  // the uninterrupted test's.
  struct Resume {
    dorvik::BatchState state;
    uint32_t first_step;
    bool same;
    bool long_chains = true;  // resumed on the long chains too (the others only on the short)
  };
  std::vector<Resume> resumes;
  std::map<Key, std::size_t> contents;
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> last_step;  // by stage and chain
  // The block in flight: its chain, its start, its chain's GMP values at its start and spacing
  // ends, its last state so far.
  uint32_t block_stage = 0, block_chain = UINT32_MAX, block_start = 0;
  std::vector<uint64_t> start_words;
  std::vector<std::unique_ptr<dorvik::BigInt>> ends;
  dorvik::BigInt product;  // x_s ... x_(s+jG) for j = product_j
  std::size_t product_j = 0;
  dorvik::BatchState block_last;
  // The states to resume from in a block: its first, one inside a spacing, the end of its second
  // spacing, its last (in the verification the form goes on from the same); the verified point
  // at its start (the chains after its own are there too); its state inside a spacing with its
  // chain's value made 1. Only a chain's last block's.
  const auto block_done = [&] {
    if (block_chain == UINT32_MAX) return;
    resumes.push_back({block_last, block_last.step, true});
    const auto of_block = [&](const Resume& r) {
      return r.state.stage == block_stage && r.state.block_chain == block_chain;
    };
    for (Resume& r : resumes) {
      if (of_block(r) && r.state.step < block_start) r.state.stage = dorvik::BatchState::none;
    }
    resumes.erase(std::remove_if(resumes.begin(), resumes.end(),
                                 [](const Resume& r) { return r.state.stage == dorvik::BatchState::none; }),
                  resumes.end());
  };
  const std::unique_ptr<dorvik::MontgomeryForm> form = dorvik::make_form(choice, range, *powers);
  hook.on_poll = [&] {
    dorvik::BatchState state;
    if (!form->batch_state(state)) return;
    const Key key = key_of(state);
    const std::size_t limbs = state.limbs;
    const auto [seen, fresh] = contents.emplace(key, content(state));
    if (!fresh) {
      EXPECT_EQ(seen->second, content(state)) << "the state moved without its step";
      return;
    }
    const std::size_t lanes = state.lanes.size() / limbs;
    ASSERT_EQ(lanes, state.stage == dorvik::BatchState::screen ? dorvik::BATCH_STATE_BASES : 1);
    auto& chains = gmp[state.stage];
    if (state.block.empty()) {
      for (std::size_t l = 0; l < lanes; ++l) {
        EXPECT_TRUE(is_montgomery(state.lanes.data() + l * limbs, limbs, chains[l]->at(state.step)))
            << "verified point: stage " << state.stage << ", step " << state.step << ", chain " << l;
      }
      return;
    }
    const uint32_t chain = state.block_chain;
    ASSERT_LT(chain, lanes);
    uint32_t& last = last_step[{state.stage, chain}];
    EXPECT_EQ(state.step, std::max(last, 1U) + 1) << "a gap in chain " << chain << " of stage " << state.stage;
    last = state.step;
    if (state.stage != block_stage || chain != block_chain ||
        !std::equal(start_words.begin(), start_words.end(), state.block.begin())) {
      // A new block: its first squaring's state.
      block_done();
      block_stage = state.stage;
      block_chain = chain;
      block_start = state.step - 1;
      start_words.assign(state.block.begin(), state.block.begin() + static_cast<std::ptrdiff_t>(limbs));
      ends.clear();
      ends.push_back(std::make_unique<dorvik::BigInt>());
      mpz_set(ends.back()->get(), chains[chain]->at(block_start));
      EXPECT_TRUE(is_montgomery(state.block.data(), limbs, ends[0]->get())) << "the block's start, step " << block_start;
      for (std::size_t l = chain + 1; l < lanes; ++l) {
        EXPECT_TRUE(is_montgomery(state.lanes.data() + l * limbs, limbs, chains[l]->at(block_start)))
            << "chain " << l << " after the block's";
      }
      resumes.push_back({state, state.step + 1, true, false});
      if (chain == 0) {
        Resume point{state, state.step, true};
        std::copy_n(state.block.begin(), limbs, point.state.lanes.begin());
        point.state.step = block_start;
        point.state.block.clear();
        resumes.push_back(point);
      }
    }
    const uint32_t done = state.step - block_start;
    if (done % g == 0) {
      ends.push_back(std::make_unique<dorvik::BigInt>());
      mpz_set(ends.back()->get(), chains[chain]->at(state.step));
    }
    // The checksum x_s x_(s+G) ... x_(s+jG), made on as j grows.
    const std::size_t j = (done - 1) / g;
    ASSERT_LT(j, ends.size());
    if (done == 1) {
      product_j = 0;
      mpz_set(product.get(), ends[0]->get());
    }
    for (; product_j < j; ++product_j) {
      mpz_mul(product.get(), product.get(), ends[product_j + 1]->get());
      mpz_mod(product.get(), product.get(), modulus);
    }
    // Every state on the short chains; on the long ones those near a spacing's ends and a few more.
    if (c.n < 10000 || done % g <= 2 || done % g == g - 1 || done % 127 == 0) {
      EXPECT_TRUE(is_montgomery(state.lanes.data() + chain * limbs, limbs, chains[chain]->at(state.step)))
          << "stage " << state.stage << ", chain " << chain << ", step " << state.step;
      EXPECT_TRUE(is_montgomery(state.block.data() + limbs, limbs, product.get())) << "checksum at step " << state.step;
    }
    if (done == g + 5 || done == 2 * g) resumes.push_back({state, state.step + 1, true, done == 2 * g});
    if (done == g + 5) {
      Resume damaged{state, state.step + 1, false};
      std::fill_n(damaged.state.lanes.begin() + chain * limbs, limbs, 0);
      mpz_export(damaged.state.lanes.data() + chain * limbs, nullptr, -1, sizeof(uint64_t), 0, 0, r);
      resumes.push_back(damaged);
    }
    block_last = state;
  };
  std::array<dorvik::BigInt, dorvik::MAX_BASE + 1> residues;
  EXPECT_EQ(form->compute_residues(&c.k, 1, &residues), passed);
  block_done();
  if (c.probable_prime) {
    EXPECT_TRUE(residues_match_gmp(residues));
  }
  EXPECT_EQ(last_step.size(), c.probable_prime ? 1U + dorvik::BATCH_STATE_BASES : 1U);
  for (const auto& [chain, step] : last_step) {
    SCOPED_TRACE("stage " + std::to_string(chain.first) + ", chain " + std::to_string(chain.second));
    EXPECT_GT(step + g, chain.first == dorvik::BatchState::base_two ? c.n : most) << "past the chain's last block";
  }
  // Six of a chain's last block (five with no verified point at its start), the base-2 chain's
  // and the screen's; of two blocks the first's last too (in its verification).
  EXPECT_EQ(resumes.size(), c.probable_prime ? 6U + 6U + 4U * 5U : 7U);

  for (const Resume& resume : resumes) {
    if (c.n >= 10000 && !resume.long_chains) continue;
    const dorvik::BatchState& kept = resume.state;
    SCOPED_TRACE("resumed in stage " + std::to_string(kept.stage) + ", chain " + std::to_string(kept.block_chain) +
                 " at step " + std::to_string(kept.step) + (kept.block.empty() ? ", a verified point" : ", in a block") +
                 (resume.same ? "" : ", damaged"));
    const std::unique_ptr<dorvik::MontgomeryForm> resumed = dorvik::make_form(choice, range, *powers);
    resumed->resume_batch(&kept);
    bool first = true;
    std::size_t later = 0;
    hook.on_poll = [&] {
      dorvik::BatchState now;
      if (!resumed->batch_state(now)) return;
      if (first) {
        first = false;
        EXPECT_EQ(now.stage, kept.stage);
        EXPECT_EQ(now.step, resume.first_step);
      }
      if (!resume.same) return;
      const auto at = contents.find(key_of(now));
      EXPECT_TRUE(at != contents.end() && at->second == content(now)) << "step " << now.step;
      ++later;
    };
    std::array<dorvik::BigInt, dorvik::MAX_BASE + 1> again;
    EXPECT_EQ(resumed->compute_residues(&c.k, 1, &again), passed);
    if (c.probable_prime) {
      EXPECT_TRUE(residues_match_gmp(again));
    }
    EXPECT_FALSE(first) << "no poll after the resume";
    if (resume.same) {
      EXPECT_GT(later, 0U);
    }
  }

  // A block state's step inside a spacing without the block, its residue R mod N: begun again (on
  // the one-block chain, whose test is short).
  if (c.n < 10000) {
    const auto inside = std::find_if(resumes.begin(), resumes.end(), [](const Resume& r) {
      return !r.state.block.empty() && (r.state.step - 1) % dorvik::FFT_GERBICZ_SPACING > 1;
    });
    ASSERT_TRUE(inside != resumes.end());
    dorvik::BatchState off = inside->state;
    off.block.clear();
    std::fill(off.lanes.begin(), off.lanes.end(), 0);
    mpz_export(off.lanes.data(), nullptr, -1, sizeof(uint64_t), 0, 0, r);
    const std::unique_ptr<dorvik::MontgomeryForm> resumed = dorvik::make_form(choice, range, *powers);
    resumed->resume_batch(&off);
    bool first = true;
    hook.on_poll = [&] {
      dorvik::BatchState now;
      if (!first || !resumed->batch_state(now)) return;
      first = false;
      EXPECT_EQ(now.step, 1U);
    };
    EXPECT_EQ(resumed->test_batch(&c.k, 1), passed);
    EXPECT_FALSE(first);
  }
  dorvik::set_search_request_answer(nullptr);
  dorvik::search_requests.fetch_sub(1);
  std::filesystem::current_path(was);
  mpz_clears(modulus, r, value, exponent, lane, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Chains, FftBatchState,
                         ::testing::Values(FftChains{"OneBlockProbablePrime", 4727, 1241, true},
                                           FftChains{"TwoBlocks", 66000, 93, false}),
                         [](const ::testing::TestParamInfo<FftChains>& info) { return std::string(info.param.name); });

// The mpn form's base-2 chain starts at 2^k: k's top bits p placed at once as 2^p, which must be
// below N and inside the limbs (p < 2^t <= n, t = bits(n) - 1), then a squaring a bit and a
// doubling. Its state at the first squaring, 2^(2k) R mod N, against GMP for k at both sides of
// the bits placed: at n = 4096 (2^t = n) every k up to 4095 is placed whole and 8191 has its top
// twelve bits placed (p = 4095, 2^p in the last limb but one); at n = 4095 (2^t = 2048, n one
// below) 2047 is placed whole, and k of 64 bits at both n.
TEST(MpnBaseTwoChain, StartsAtTwoToTheKOnBothSidesOfTheBitsPlaced) {
  const StatefulForm& mpn = STATEFUL_FORMS[1];
  PollHook hook;
  dorvik::search_requests.fetch_add(1);
  dorvik::set_search_request_answer(&hook);
  for (const uint32_t n : {4096U, 4095U}) {
    // The limbs of k up to 2^64 - 1, as a run of the whole range would have.
    const dorvik::SearchRange range{1, UINT64_MAX, n};
    auto powers = std::make_unique<dorvik::BasePowers>();
    dorvik::prepare_base_powers(range, *powers);
    const std::unique_ptr<dorvik::MontgomeryForm> form = dorvik::make_form(mpn.choice(range), range, *powers);
    for (const uint64_t k : std::vector<uint64_t>{1, 2047, 2049, 4095, 4097, 8191, 8193, UINT64_MAX, UINT64_MAX - 2}) {
      SCOPED_TRACE("n = " + std::to_string(n) + ", k = " + std::to_string(k));
      bool seen = false;
      hook.on_poll = [&] {
        dorvik::BatchState state;
        if (seen || !form->batch_state(state) || state.step != 1) return;
        seen = true;
        EXPECT_TRUE(state_matches_gmp(state, *powers, n, mpn));
      };
      form->test_batch(&k, 1);
      EXPECT_TRUE(seen);
    }
  }
  dorvik::set_search_request_answer(nullptr);
  dorvik::search_requests.fetch_sub(1);
}

}  // namespace
