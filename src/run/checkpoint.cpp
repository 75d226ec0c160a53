// The checkpoint file of a long run: where it stands and its counters, written atomically, read
// back only when every field and the checksum agree.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gmp.h>

#include "arithmetic.hpp"
#include "config.hpp"
#include "run.hpp"

namespace dorvik {

namespace {

// Version 2 adds the batch lines, always the transform's eight lanes (and a screen's five bases);
// version 3 has the residues of the arithmetic the batch names, as many lines as its layout
// gives; version 4 adds, after them, a checked block in flight where the arithmetic has one (the
// chain inside it, the block's start and its checksum). Files of versions 1 (no batch), 2 and 3
// are still read; a file of version 1 resumes from the first k of the batch it stopped in.
constexpr int CHECKPOINT_VERSION = 4;
constexpr const char* CHECKPOINT_MAGIC[] = {nullptr, "dorvik checkpoint 1", "dorvik checkpoint 2",
                                            "dorvik checkpoint 3", "dorvik checkpoint 4"};
// The fixed part's text at most; the batch lines come on top (batch_text_most).
constexpr std::size_t CHECKPOINT_HEAD_MOST = 4096;

// FNV-1a over the text before the checksum line: any changed or lost byte changes it.
uint64_t checksum_of(const std::string& text) {
  uint64_t hash = 14695981039346656037ULL;
  for (const unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  return hash;
}

std::string body_of(const CheckpointState& state, int version);

// The whole file for a state: its body, then the body's checksum.
std::string file_text(const CheckpointState& state, int version = CHECKPOINT_VERSION) {
  const std::string body = body_of(state, version);
  char line[64];
  std::snprintf(line, sizeof line, "checksum %016" PRIx64 "\n", checksum_of(body));
  return body + line;
}

// A residue of limbs words as hexadecimal, its most significant word first.
void append_residue(std::string& text, const uint64_t* limbs, std::size_t count) {
  char word[17];
  for (std::size_t i = count; i-- > 0;) {
    std::snprintf(word, sizeof word, "%016" PRIx64, limbs[i]);
    text.append(word, 16);
  }
}

// The batch's lines: "batch none", or its stage, size, base-2 result, slot and step, the form,
// its k, and its residues a line each (its lanes, then its bases: on the transform eight lanes,
// and in a screen the five prime bases'); from version 4 a block in flight: its chain, then its
// start and its checksum.
void append_batch(std::string& text, const CheckpointState& state, int version) {
  if (!state.has_batch) {
    text += "batch none\n";
    return;
  }
  const BatchState& b = state.batch;
  char line[160];
  std::snprintf(line, sizeof line, "batch %s\ncount %" PRIu32 "\npassed %" PRIu32 "\nslot %" PRIu32 "\nstep %" PRIu32
                "\nlimbs %zu\n", b.stage == BatchState::base_two ? "base_two" : "screen", b.count, b.passed, b.slot,
                b.step, b.limbs);
  text += line;
  text += "form " + state.form + "\nk";
  for (uint32_t i = 0; i < b.count && i < BatchState::LANES; ++i) text += " " + std::to_string(b.k[i]);
  text += "\n";
  const std::size_t lanes = b.limbs == 0 ? 0 : b.lanes.size() / b.limbs;
  const std::size_t residues = b.limbs == 0 ? 0 : lanes + b.bases.size() / b.limbs;
  for (std::size_t r = 0; r < residues; ++r) {
    text += r < lanes ? "lane " : "base ";
    append_residue(text, r < lanes ? b.lanes.data() + r * b.limbs : b.bases.data() + (r - lanes) * b.limbs, b.limbs);
    text += "\n";
  }
  if (version < 4 || b.block.empty() || b.block.size() != BATCH_STATE_BLOCK * b.limbs) return;
  text += "block " + std::to_string(b.block_chain) + "\nblock_start ";
  append_residue(text, b.block.data(), b.limbs);
  text += "\nblock_product ";
  append_residue(text, b.block.data() + b.limbs, b.limbs);
  text += "\n";
}

std::string body_of(const CheckpointState& state, int version) {
  char text[512];
  std::snprintf(text, sizeof text,
                "%s\nk_first %" PRIu64 "\nk_last %" PRIu64 "\nn %" PRIu32 "\nnext_k %" PRIu64 "\nsurvivors %" PRIu64
                "\nprobable_primes %" PRIu64 "\n",
                CHECKPOINT_MAGIC[version], state.k_first, state.k_last, state.n,
                state.next_k, state.counters.survivors, state.counters.probable_primes);
  std::string body = text;
  if (version != 1) append_batch(body, state, version);
  return body;
}

// The most text a batch of n's residues takes: fifteen lines of residues of n/64 + 2 limbs (the
// most any form's state holds, with a block's two) and the fixed lines.
std::size_t batch_text_most(uint32_t n) {
  return (BatchState::LANES + BATCH_STATE_BASES + BATCH_STATE_BLOCK) * (16 * transform_residue_limbs(n) + 16) + 1024;
}

// Reads the batch's lines from text at at into state (its k, stage, counts and residues, and
// batch.form the index of the layout it names, or layouts.size() for a form the run does not
// have); false when they are not lines of a batch state: of version 2, the transform's eight
// lanes (a screen's five bases after them); of versions 3 and 4, the layout's counts when the run has
// the form named; of version 4, a block in flight only where the layout has one, its chain one of
// the lanes. The caller compares the file they write with text.
bool parse_batch(const std::string& text, std::size_t at, uint32_t n, int version,
                 const std::vector<BatchStateLayout>& layouts, CheckpointState& state) {
  const auto line_at = [&](std::size_t& pos, std::string& line) {
    const std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) return false;
    line = text.substr(pos, end - pos);
    pos = end + 1;
    return true;
  };
  std::string line;
  if (!line_at(at, line)) return false;
  if (line == "batch none") return true;
  BatchState& b = state.batch;
  if (line == "batch base_two") {
    b.stage = BatchState::base_two;
  } else if (line == "batch screen") {
    b.stage = BatchState::screen;
  } else {
    return false;
  }
  state.has_batch = true;
  const char* fields[] = {"count ", "passed ", "slot ", "step ", "limbs "};
  unsigned long long values[5] = {};
  for (int f = 0; f < 5; ++f) {
    if (!line_at(at, line) || line.compare(0, std::strlen(fields[f]), fields[f]) != 0) return false;
    char* end = nullptr;
    values[f] = std::strtoull(line.c_str() + std::strlen(fields[f]), &end, 10);
    if (*end != '\0' || values[f] > UINT32_MAX) return false;
  }
  b.count = static_cast<uint32_t>(values[0]);
  b.passed = static_cast<uint32_t>(values[1]);
  b.slot = static_cast<uint32_t>(values[2]);
  b.step = static_cast<uint32_t>(values[3]);
  b.limbs = static_cast<std::size_t>(values[4]);
  if (b.count < 1 || b.count > BatchState::LANES || b.limbs < 1 || b.limbs > transform_residue_limbs(n)) return false;
  if (!line_at(at, line) || line.compare(0, 5, "form ") != 0) return false;
  state.form = line.substr(5);
  std::size_t form = 0;
  while (form < layouts.size() && (layouts[form].form.empty() || layouts[form].form != state.form)) ++form;
  b.form = static_cast<uint32_t>(form);
  if (!line_at(at, line) || line.compare(0, 1, "k") != 0) return false;
  const char* k_text = line.c_str() + 1;
  for (uint32_t i = 0; i < b.count; ++i) {
    char* end = nullptr;
    if (*k_text != ' ') return false;
    b.k[i] = std::strtoull(k_text + 1, &end, 10);
    k_text = end;
  }
  if (*k_text != '\0') return false;
  for (uint32_t i = b.count; i < BatchState::LANES; ++i) b.k[i] = b.k[b.count - 1];
  // The residues: lane lines, then base lines, of limbs words each.
  b.lanes.clear();
  b.bases.clear();
  for (const char* name : {"lane ", "base "}) {
    std::vector<uint64_t>& into = name[0] == 'l' ? b.lanes : b.bases;
    const std::size_t most = name[0] == 'l' ? BatchState::LANES : BATCH_STATE_BASES;
    for (std::size_t pos = at; into.size() < most * b.limbs && line_at(pos, line) && line.compare(0, 5, name) == 0;
         at = pos) {
      if (line.size() != 5 + 16 * b.limbs) return false;
      into.resize(into.size() + b.limbs);
      uint64_t* limbs = into.data() + into.size() - b.limbs;
      for (std::size_t i = 0; i < b.limbs; ++i) {
        const std::string word = line.substr(5 + 16 * i, 16);
        if (word.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
        limbs[b.limbs - 1 - i] = std::strtoull(word.c_str(), nullptr, 16);
      }
    }
  }
  // A block in flight: its chain, then its start and its checksum.
  b.block_chain = 0;
  b.block.clear();
  if (version >= 4 && text.compare(at, 6, "block ") == 0) {
    if (!line_at(at, line)) return false;
    char* end = nullptr;
    const unsigned long long chain = std::strtoull(line.c_str() + 6, &end, 10);
    if (*end != '\0' || chain >= BatchState::LANES) return false;
    b.block_chain = static_cast<uint32_t>(chain);
    b.block.resize(BATCH_STATE_BLOCK * b.limbs);
    for (const char* name : {"block_start ", "block_product "}) {
      const std::size_t prefix = std::strlen(name);
      if (!line_at(at, line) || line.compare(0, prefix, name) != 0 || line.size() != prefix + 16 * b.limbs) return false;
      uint64_t* limbs = b.block.data() + (name[6] == 's' ? 0 : b.limbs);
      for (std::size_t i = 0; i < b.limbs; ++i) {
        const std::string word = line.substr(prefix + 16 * i, 16);
        if (word.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
        limbs[b.limbs - 1 - i] = std::strtoull(word.c_str(), nullptr, 16);
      }
    }
  }
  const std::size_t lanes = b.lanes.size() / b.limbs, bases = b.bases.size() / b.limbs;
  if (!b.block.empty() && b.block_chain >= lanes) return false;
  if (version == 2) {
    return lanes == BatchState::LANES && bases == (b.stage == BatchState::screen ? BATCH_STATE_BASES : 0);
  }
  if (form == layouts.size()) return lanes != 0;
  const BatchStateLayout& layout = layouts[form];
  return b.limbs == layout.limbs && b.count <= layout.count_most && lanes == layout.lanes[b.stage] &&
         bases == layout.bases[b.stage] && (b.block.empty() || layout.blocks);
}

// Whether residue (limbs words) is below k*2^n + 1.
bool below_modulus(const uint64_t* residue, std::size_t limbs, uint64_t k, uint32_t n) {
  mpz_t value, modulus;
  mpz_init(value);
  mpz_init_set_ui(modulus, 0);
  mpz_import(value, limbs, -1, sizeof(uint64_t), 0, 0, residue);
  mpz_import(modulus, 1, -1, sizeof(uint64_t), 0, 0, &k);
  mpz_mul_2exp(modulus, modulus, n);
  mpz_add_ui(modulus, modulus, 1);
  const bool below = mpz_cmp(value, modulus) < 0;
  mpz_clear(value);
  mpz_clear(modulus);
  return below;
}

// Whether the batch can be where a run of this range stops: its k odd, increasing, from next_k,
// inside the range; a step inside its chain (the base-2 test's n squarings, or a screen's, none
// longer than n), a screen's slot a probable prime of the batch; every residue below its lane's
// modulus (in a screen every lane has the slot's), a block's start and checksum too.
bool batch_possible(const CheckpointState& state) {
  const BatchState& b = state.batch;
  if (b.k[0] != state.next_k) return false;
  for (uint32_t i = 0; i < b.count; ++i) {
    if (b.k[i] % 2 == 0 || b.k[i] > state.k_last || (i > 0 && b.k[i] <= b.k[i - 1])) return false;
  }
  if (b.step < 1 || b.step > state.n) return false;
  if (b.stage == BatchState::base_two && (b.passed != 0 || b.slot != 0)) return false;
  if (b.stage == BatchState::screen &&
      (b.slot >= b.count || (b.passed >> b.count) != 0 || ((b.passed >> b.slot) & 1U) == 0)) {
    return false;
  }
  for (std::size_t l = 0; l < b.lanes.size() / b.limbs; ++l) {
    const uint64_t k = b.stage == BatchState::screen ? b.k[b.slot] : b.k[l];
    if (!below_modulus(b.lanes.data() + l * b.limbs, b.limbs, k, state.n)) return false;
  }
  for (std::size_t i = 0; i < b.bases.size() / b.limbs; ++i) {
    if (!below_modulus(b.bases.data() + i * b.limbs, b.limbs, b.k[b.slot], state.n)) return false;
  }
  // A block's start and checksum are residues of its chain's modulus.
  const uint64_t block_k = b.stage == BatchState::screen ? b.k[b.slot] : b.k[b.block_chain];
  for (std::size_t i = 0; i < b.block.size() / b.limbs; ++i) {
    if (!below_modulus(b.block.data() + i * b.limbs, b.limbs, block_k, state.n)) return false;
  }
  return true;
}

// Writes all of text to fd; false on any error or short write.
bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<std::size_t>(written);
  }
  return true;
}

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Creates a new file beside path, named path.tmp-PID-COUNT (COUNT moving on while a name is
// taken), and returns its descriptor with the name in temporary; -1 with errno on failure.
// O_EXCL makes the file new: a file or a link planted under the name, dangling or not, is never
// opened, followed or written through, so the writer can only ever write a file it made itself.
int create_temporary_beside(const std::string& path, std::string& temporary) {
  static std::atomic<uint64_t> count{0};
  for (int attempt = 0; attempt < 1000; ++attempt) {
    temporary = path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(count++);
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

bool write_checkpoint(const std::string& path, const CheckpointState& state, std::string& why) {
  const std::string text = file_text(state);
  // A temporary beside the file, made durable, then renamed over it: a crash at any moment leaves
  // either the old checkpoint or the new one whole, never a mix.
  std::string temporary;
  const int fd = create_temporary_beside(path, temporary);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  const bool written = write_all(fd, text) && fsync(fd) == 0;
  const int saved = errno;
  close(fd);
  if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
    why = std::strerror(written ? errno : saved);
    unlink(temporary.c_str());
    return false;
  }
  // The rename itself lasts once the directory is on disk.
  const int directory = open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    fsync(directory);
    close(directory);
  }
  return true;
}

bool names_results_file(const std::string& path) {
  struct stat file {}, results {};
  if (stat(path.c_str(), &file) == 0 && stat(RESULTS_FILE_NAME, &results) == 0 && file.st_dev == results.st_dev &&
      file.st_ino == results.st_ino) {
    return true;
  }
  // Neither need exist yet: then the entry's name and its directory tell.
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  struct stat directory {}, here {};
  return name == RESULTS_FILE_NAME && stat(directory_of(path).c_str(), &directory) == 0 && stat(".", &here) == 0 &&
         directory.st_dev == here.st_dev && directory.st_ino == here.st_ino;
}

CheckpointRead read_checkpoint(const std::string& path, const SearchRange& range, CheckpointState& state,
                               std::string& why, const std::vector<BatchStateLayout>& layouts) {
  // Opened without waiting: the open of a FIFO for reading waits for a writer, past any stop.
  // Left non-blocking, a device with nothing to read gives no text rather than a wait.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return CheckpointRead::missing;
    why = std::strerror(errno);
    return CheckpointRead::bad;
  }
  // A directory opens for reading, and only its reads fail: it would pass for a file of another
  // format. A FIFO opened without blocking would give an end of file, or another process's bytes.
  struct stat status {};
  if (fstat(fd, &status) == 0 && (S_ISDIR(status.st_mode) || S_ISFIFO(status.st_mode))) {
    close(fd);
    why = S_ISDIR(status.st_mode) ? "it is a directory" : "it is a FIFO, not a file";
    return CheckpointRead::bad;
  }
  // At most the fixed lines and a batch of the run's n: a longer file is not one of this run's.
  const std::size_t most = CHECKPOINT_HEAD_MOST + batch_text_most(range.n);
  std::string text;
  char buffer[65536];
  for (ssize_t got; text.size() <= most && ((got = read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR));) {
    if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  CheckpointState read{};
  const auto starts_with = [&](const char* magic) {
    return text.compare(0, std::strlen(magic), magic) == 0 && text.size() > std::strlen(magic) &&
           text[std::strlen(magic)] == '\n';
  };
  int version = CHECKPOINT_VERSION;
  while (version > 0 && !starts_with(CHECKPOINT_MAGIC[version])) --version;
  if (version == 0) {
    why = "not a checkpoint of this version of dorvik";
    return CheckpointRead::bad;
  }
  const std::string format = std::string(CHECKPOINT_MAGIC[version]) +
                             "\nk_first %" SCNu64 "\nk_last %" SCNu64 "\nn %" SCNu32 "\nnext_k %" SCNu64
                             "\nsurvivors %" SCNu64 "\nprobable_primes %" SCNu64 "\n%n";
  // The fields read back must write the very same file, checksum included: a changed, lost or
  // added byte anywhere is refused.
  int head = 0;
  if (std::sscanf(text.c_str(), format.c_str(), &read.k_first, &read.k_last, &read.n, &read.next_k,
                  &read.counters.survivors, &read.counters.probable_primes, &head) != 6 ||
      head == 0 || (version >= 2 && !parse_batch(text, static_cast<std::size_t>(head), read.n, version, layouts, read)) ||
      file_text(read, version) != text) {
    why = "the file is damaged or truncated";
    return CheckpointRead::bad;
  }
  if (read.k_first != range.k_first || read.k_last != range.k_last || read.n != range.n ||
      (read.has_batch && read.batch.form >= layouts.size())) {
    why = "it belongs to another run (k " + std::to_string(read.k_first) + " to " + std::to_string(read.k_last) +
          ", n = " + std::to_string(read.n) + (read.has_batch ? ", " + read.form : std::string()) + ")";
    return CheckpointRead::bad;
  }
  // The next k is odd and inside the range or just past it; no count exceeds the k before it.
  const uint64_t done = (read.next_k - read.k_first) / 2;
  if (read.next_k < read.k_first || read.next_k % 2 == 0 || done > odd_k_count({read.k_first, read.k_last, read.n}) ||
      read.counters.survivors > done || read.counters.probable_primes > read.counters.survivors ||
      (read.has_batch && !batch_possible(read))) {
    why = "the file is damaged (its position or counts are impossible)";
    return CheckpointRead::bad;
  }
  state = read;
  return CheckpointRead::ok;
}

}  // namespace dorvik
