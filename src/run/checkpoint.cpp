// The checkpoint file of a long run: where it stands and its counters, written atomically, read
// back only when every field and the checksum agree.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "config.hpp"
#include "run.hpp"

namespace dorvik {

namespace {

constexpr const char* CHECKPOINT_MAGIC = "dorvik checkpoint 1";

// FNV-1a over the text before the checksum line: any changed or lost byte changes it.
uint64_t checksum_of(const std::string& text) {
  uint64_t hash = 14695981039346656037ULL;
  for (const unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  return hash;
}

std::string body_of(const CheckpointState& state);

// The whole file for a state: its body, then the body's checksum.
std::string file_text(const CheckpointState& state) {
  const std::string body = body_of(state);
  char line[64];
  std::snprintf(line, sizeof line, "checksum %016" PRIx64 "\n", checksum_of(body));
  return body + line;
}

std::string body_of(const CheckpointState& state) {
  char text[512];
  std::snprintf(text, sizeof text,
                "%s\nk_first %" PRIu64 "\nk_last %" PRIu64 "\nn %" PRIu32 "\nnext_k %" PRIu64 "\nsurvivors %" PRIu64
                "\nprobable_primes %" PRIu64 "\n",
                CHECKPOINT_MAGIC, state.k_first, state.k_last, state.n, state.next_k, state.counters.survivors,
                state.counters.probable_primes);
  return text;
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
                               std::string& why) {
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
  std::string text;
  char buffer[512];
  for (ssize_t got; text.size() < 4096 && ((got = read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR));) {
    if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  CheckpointState read{};
  const std::string format = std::string(CHECKPOINT_MAGIC) +
                             "\nk_first %" SCNu64 "\nk_last %" SCNu64 "\nn %" SCNu32 "\nnext_k %" SCNu64
                             "\nsurvivors %" SCNu64 "\nprobable_primes %" SCNu64;
  if (text.compare(0, std::strlen(CHECKPOINT_MAGIC), CHECKPOINT_MAGIC) != 0) {
    why = "not a checkpoint of this version of dorvik";
    return CheckpointRead::bad;
  }
  // The fields read back must write the very same file, checksum included: a changed, lost or
  // added byte anywhere is refused.
  if (std::sscanf(text.c_str(), format.c_str(), &read.k_first, &read.k_last, &read.n, &read.next_k,
                  &read.counters.survivors, &read.counters.probable_primes) != 6 ||
      file_text(read) != text) {
    why = "the file is damaged or truncated";
    return CheckpointRead::bad;
  }
  if (read.k_first != range.k_first || read.k_last != range.k_last || read.n != range.n) {
    why = "it belongs to another run (k " + std::to_string(read.k_first) + " to " + std::to_string(read.k_last) +
          ", n = " + std::to_string(read.n) + ")";
    return CheckpointRead::bad;
  }
  // The next k is odd and inside the range or just past it; no count exceeds the k before it.
  const uint64_t done = (read.next_k - read.k_first) / 2;
  if (read.next_k < read.k_first || read.next_k % 2 == 0 || done > odd_k_count({read.k_first, read.k_last, read.n}) ||
      read.counters.survivors > done || read.counters.probable_primes > read.counters.survivors) {
    why = "the file is damaged (its position or counts are impossible)";
    return CheckpointRead::bad;
  }
  state = read;
  return CheckpointRead::ok;
}

}  // namespace dorvik
