// Appending one results line to factors.txt whole or not at all, and the word on standard error
// when a line cannot be saved.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config.hpp"
#include "divisibility.hpp"

namespace dorvik {

namespace {

bool every_line_saved = true;

// Only the first line that is not saved is named; the exit status tells of the rest.
void report_unsaved(int error) {
  if (!every_line_saved) return;
  every_line_saved = false;
  std::fprintf(stderr, "dorvik: cannot append to %s: %s; results lines go on to standard output\n",
               RESULTS_FILE_NAME, std::strerror(error));
}

// After a short write the descriptor's offset is the end of the fragment, written bytes after
// its start. Cutting the file back there is safe only while the fragment is the file's end: a
// line appended after it by another process would be cut away too. Every dorvik appends under
// the lock, so none can; a writer that ignores the lock shows up as a file longer than the
// fragment's end, and then the fragment is left, since losing another run's line is worse.
int cut_fragment(int fd, ssize_t written) {
  const off_t end = lseek(fd, 0, SEEK_CUR);
  struct stat status {};
  if (end < 0 || fstat(fd, &status) != 0) return errno;
  if (status.st_size != end) return 0;
  return ftruncate(fd, end - written) == 0 ? 0 : errno;
}

// Whether the file has reached the process's file size limit (RLIMIT_FSIZE).
bool beyond_size_limit(int fd) {
  rlimit limit{};
  struct stat status {};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || fstat(fd, &status) != 0) return false;
  return static_cast<rlim_t>(status.st_size) >= limit.rlim_cur;
}

}  // namespace

bool append_results_line(const char* line, std::size_t length) {
  // O_APPEND places each write(2) at the end of the file atomically, so whole lines of several
  // runs never interleave; one write per line keeps a line in one piece.
  const int fd = open(RESULTS_FILE_NAME, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    report_unsaved(errno);
    return false;
  }
  // The exclusive lock spans the write and any cut that follows it, so that no other dorvik
  // appends between the two (see cut_fragment). Where locks are not to be had (some network file
  // systems) the write goes on without one.
  const bool locked = flock(fd, LOCK_EX) == 0;
  ssize_t written = 0;
  do {
    written = write(fd, line, length);
  } while (written < 0 && errno == EINTR);
  int error = 0;
  if (written < 0) {
    error = errno;
  } else if (static_cast<std::size_t>(written) < length) {
    // A regular file takes less than asked only when its device or the process's file size
    // limit runs out; write(2) gives no reason for the bytes it did take, so the limit is asked.
    error = beyond_size_limit(fd) ? EFBIG : ENOSPC;
    const int cut_error = cut_fragment(fd, written);
    if (cut_error != 0) error = cut_error;
  }
  if (locked) flock(fd, LOCK_UN);
  // Network file systems may report a failed write only here.
  if (close(fd) != 0 && error == 0) error = errno;
  if (error != 0) report_unsaved(error);
  return error == 0;
}

bool all_results_saved() { return every_line_saved; }

}  // namespace dorvik
