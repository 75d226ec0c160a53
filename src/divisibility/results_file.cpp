// Where each results line goes: appended to factors.txt whole or not at all, then printed on
// the console; a line that reaches neither is written on standard error. Also the console's own
// write errors, and the look at factors.txt before a run.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "config.hpp"
#include "divisibility.hpp"

namespace dorvik {

namespace {

// The reasons a line is not saved that are no errno value.
constexpr int STOPPED_WAITING_FOR_LOCK = -1;

// Written under console_mutex, like every results line; read by the main thread after the
// workers are joined.
bool every_line_saved = true;
bool unsaved_told = false;  // the first line not saved in factors.txt was named
bool lost_told = false;     // the first line that reached neither place was named
int console_error = 0;      // the first failure of standard output, an errno value

// A stop ends a wait for factors.txt's lock once this long has passed since the stop: another
// dorvik holds the lock for one write, so only a holder that keeps it far longer (flock(1), a
// hung process) loses the line.
constexpr auto STOP_GRACE = std::chrono::milliseconds(500);
std::atomic<bool> stop_asked{false};
std::atomic<std::chrono::steady_clock::rep> stop_time{0};

std::string reason_text(int error) {
  if (error == STOPPED_WAITING_FOR_LOCK) return "the run was stopped while another process held its lock";
  return std::strerror(error);
}

void note_console_error(int error) {
  if (console_error == 0) console_error = error != 0 ? error : EIO;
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

enum class LockWait { locked, unavailable, stopped };

// The exclusive lock on fd, asked for without blocking and asked again after short pauses, so
// that a stop can end the wait: a blocking flock(2) would hold the stop as long as the holder
// keeps the lock. Where locks are not to be had (some network file systems) the answer is
// unavailable.
LockWait lock_results_file(int fd) {
  long pause_ns = 1000000;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return LockWait::locked;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return LockWait::unavailable;
    if (stop_asked.load()) {
      const auto since = std::chrono::steady_clock::duration(std::chrono::steady_clock::now().time_since_epoch().count() -
                                                             stop_time.load());
      if (since >= STOP_GRACE) return LockWait::stopped;
    }
    const timespec pause{0, pause_ns};
    nanosleep(&pause, nullptr);
    pause_ns = std::min(2 * pause_ns, 16000000L);
  }
}

// Appends the line to factors.txt: 0, or why it is not there (an errno value, or
// STOPPED_WAITING_FOR_LOCK); the file is then as it was.
int append_to_results_file(const char* line, std::size_t length) {
  // O_APPEND places each write(2) at the end of the file atomically, so whole lines of several
  // runs never interleave; one write per line keeps a line in one piece. O_NONBLOCK keeps the
  // open itself from waiting for a reader of a FIFO (ENXIO instead); the writes then block as
  // usual, so that a FIFO's reader takes the line whole.
  const int fd = open(RESULTS_FILE_NAME, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return errno;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    close(fd);
    return error;
  }
  // The exclusive lock spans the write and any cut that follows it, so that no other dorvik
  // appends between the two (see cut_fragment).
  const LockWait lock = lock_results_file(fd);
  if (lock == LockWait::stopped) {
    close(fd);
    return STOPPED_WAITING_FOR_LOCK;
  }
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
  if (lock == LockWait::locked) flock(fd, LOCK_UN);
  // Network file systems may report a failed write only here.
  if (close(fd) != 0 && error == 0) error = errno;
  return error;
}

// Prints the blanking text and the line, flushed: 0, or the errno value of a failure. With
// keep_alive a pipe whose reader has gone gives EPIPE instead of ending the run by SIGPIPE: the
// line is then in no file, and still has standard error to go to.
int print_console_line(const char* line, std::size_t length, bool keep_alive) {
  sigset_t pipe_signal;
  sigset_t previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  if (keep_alive) pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  errno = 0;
  int error = 0;
  if (std::fputs(BLANKING_TEXT, stdout) < 0 || std::fwrite(line, 1, length, stdout) != length) {
    error = errno != 0 ? errno : EIO;
  }
  if (std::fflush(stdout) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  if (keep_alive) {
    // The SIGPIPE a failed write raised stays pending on this thread until taken here.
    const timespec none{0, 0};
    sigset_t pending;
    if (error == EPIPE && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
      sigtimedwait(&pipe_signal, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  return error;
}

}  // namespace

void deliver_results_line(const char* line, std::size_t length) {
  // The file first: a console that is gone (SIGPIPE) then ends the run after the line is saved.
  const int file_error = append_to_results_file(line, length);
  const int line_console_error = print_console_line(line, length, file_error != 0);
  if (line_console_error != 0) note_console_error(line_console_error);
  if (file_error == 0) return;
  every_line_saved = false;
  if (line_console_error == 0) {
    // Only the first line not saved is named; the exit status tells of the rest.
    if (unsaved_told) return;
    unsaved_told = true;
    std::fprintf(stderr, "dorvik: cannot append to %s: %s; results lines go on to standard output\n",
                 RESULTS_FILE_NAME, reason_text(file_error).c_str());
    return;
  }
  // In no file and not on the console: standard error is the line's last place, each such line
  // in full. The run goes on to its end and its status, even where standard output is a pipe
  // whose reader has gone.
  if (!lost_told) {
    lost_told = true;
    signal(SIGPIPE, SIG_IGN);
    std::fprintf(stderr,
                 "dorvik: cannot append to %s: %s; cannot write to standard output: %s; results lines go on to "
                 "standard error\n",
                 RESULTS_FILE_NAME, reason_text(file_error).c_str(), std::strerror(line_console_error));
  }
  std::fwrite(line, 1, length, stderr);
}

bool all_results_saved() { return every_line_saved; }

void stop_waiting_for_results_lock() {
  stop_time.store(std::chrono::steady_clock::now().time_since_epoch().count());
  stop_asked.store(true);
}

bool flush_console() {
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  note_console_error(errno);
  return false;
}

bool finish_console(bool searched) {
  const bool written = flush_console() && console_error == 0;
  // The message of a results line that reached neither place has told of the console already.
  if (written || lost_told) return written;
  const std::string where = searched && every_line_saved ? std::string("; every results line is in ") + RESULTS_FILE_NAME : "";
  std::fprintf(stderr, "dorvik: cannot write to standard output: %s%s\n", std::strerror(console_error), where.c_str());
  return false;
}

bool results_file_can_be_opened(std::string& why) {
  // A FIFO's open for writing waits for a reader; without O_NONBLOCK the run would hang at its
  // first factor, past any stop. With a reader it takes the lines like any file.
  struct stat status {};
  if (stat(RESULTS_FILE_NAME, &status) != 0 || !S_ISFIFO(status.st_mode)) return true;
  const int fd = open(RESULTS_FILE_NAME, O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  why = errno == ENXIO ? "it is a FIFO that no process reads" : std::strerror(errno);
  return false;
}

}  // namespace dorvik
