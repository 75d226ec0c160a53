// Process and file helpers for the end-to-end tests.
#include "process_runner.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace dorvik_test {

// The directory name is made unique by mkdtemp, which replaces the six X characters inside pattern
// itself, so path_ is taken from pattern only after the call. An unset or empty TMPDIR falls back
// to /tmp: with TMPDIR=/var/tmp the path is /var/tmp/dorvik-test- and six characters.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/dorvik-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // A test may have left the directory without write permission, and its entries could then not be
  // removed, so the owner's rights come back first. The error_code overloads keep a failed
  // clean-up from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
  std::filesystem::remove_all(path_, ignored);
}

namespace {

// Runs in the forked child and does not return: it ends in execv or in _exit, which skips the exit
// handlers and stdio buffers copied from the test runner. Status 126 means the user, group or
// process limit could not be set, 127 that /dev/null, the directory or the program could not be
// opened or run.
[[noreturn]] void exec_child(const std::string& binary, const std::vector<std::string>& args, const std::string& dir,
                             int out, int err, const ProcessOptions& options) {
  const int in = open("/dev/null", O_RDONLY);
  if (in < 0) _exit(127);
  // The group goes first: once the user is switched, the group can no longer be.
  if (options.user >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(options.group)) != 0 ||
                            setuid(static_cast<uid_t>(options.user)) != 0)) {
    _exit(126);
  }
  if (options.processes >= 0) {
    const auto count = static_cast<rlim_t>(options.processes);
    const rlimit processes{count, count};
    if (setrlimit(RLIMIT_NPROC, &processes) != 0) _exit(126);
  }
  // From here relative paths, binary included, resolve against dir; the callers open their output
  // files before this call, so those resolve against the test's own directory.
  if (chdir(dir.c_str()) != 0) _exit(127);
  dup2(in, 0);
  if (out >= 0) {
    dup2(out, 1);
  } else {
    // A descriptor of -1 asks for a closed standard output: the child's writes to descriptor 1
    // then fail with EBADF.
    close(1);
  }
  dup2(err, 2);
  if (options.address_space != 0) {
    const rlimit limit{options.address_space, options.address_space};
    setrlimit(RLIMIT_AS, &limit);
  }
  if (options.file_size >= 0) {
    const auto bytes = static_cast<rlim_t>(options.file_size);
    const rlimit size{bytes, bytes};
    // The default action of SIGXFSZ dumps core, so the core limit of zero keeps a file out of the
    // child's directory.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_FSIZE, &size);
    setrlimit(RLIMIT_CORE, &no_core);
    signal(SIGXFSZ, SIG_DFL);
  }
  // An ignored signal stays ignored across execv, so the stop signals are reset first and the
  // requested ones ignored after; in the other order a requested SIGINT would be reset to its
  // default.
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
  for (const int sig : options.ignored_signals) signal(sig, SIG_IGN);
  // putenv keeps the pointer rather than a copy; the strings belong to options, which lives until
  // execv replaces the process.
  for (const std::string& entry : options.environment) putenv(const_cast<char*>(entry.c_str()));
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execv(binary.c_str(), argv.data());
  _exit(127);
}

// One of the two fields is filled and the other keeps its default: exit(3) gives exit_status 3 and
// signal 0, death by SIGKILL gives exit_status -1 and signal 9.
ProcessResult status_of(int status, const rusage& usage) {
  ProcessResult result;
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  result.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return result;
}

// Reaps the child pid (waiting for it, or with WNOHANG not): true with its result once ended.
bool reap(int pid, int flags, ProcessResult& result) {
  int status = 0;
  rusage usage{};
  pid_t ended = -1;
  // A signal caught by the test runner can interrupt the wait, which is then repeated. With
  // WNOHANG a child still running gives 0, not pid, and so false.
  while ((ended = wait4(pid, &status, flags, &usage)) < 0 && errno == EINTR) {
  }
  if (ended != pid) return false;
  result = status_of(status, usage);
  return true;
}

}  // namespace

// Output goes to files rather than pipes, so the child cannot block on a full pipe while this
// process waits; the files are read once it has been reaped, and capture removes them on return.
ProcessResult run_process(const std::string& binary, const std::vector<std::string>& args,
                          const std::string& dir, const ProcessOptions& options) {
  TempDir capture;
  const std::string out_path = capture.file("stdout");
  const std::string err_path = capture.file("stderr");
  int pipe_ends[2] = {-1, -1};
  if (options.output == ProcessOptions::Output::broken_pipe && pipe(pipe_ends) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // The read end is closed before the fork, so no reader is ever there: closed after it, it
  // could still be open in this process when a quick child made its first write.
  if (pipe_ends[0] >= 0) close(pipe_ends[0]);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int out = -1;
    switch (options.output) {
      case ProcessOptions::Output::capture: out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600); break;
      // Opened without O_CREAT: the file must already exist, or the child exits with 127.
      case ProcessOptions::Output::file: out = open(options.output_file.c_str(), O_WRONLY); break;
      case ProcessOptions::Output::closed: break;
      case ProcessOptions::Output::broken_pipe: out = pipe_ends[1]; break;
    }
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0 || (out < 0 && options.output != ProcessOptions::Output::closed)) _exit(127);
    // The child gets SIGPIPE's default action even when the test runner ignores it.
    signal(SIGPIPE, SIG_DFL);
    exec_child(binary, args, dir, out, err, options);
  }
  // The child's first write to the pipe meets a broken pipe.
  if (pipe_ends[1] >= 0) close(pipe_ends[1]);
  ProcessResult result;
  while (!reap(pid, 0, result)) {
  }
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

int start_process(const std::string& binary, const std::vector<std::string>& args, const std::string& dir) {
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    exec_child(binary, args, dir, null, null, ProcessOptions{});
  }
  return pid;
}

int start_process_piped(const std::string& binary, const std::vector<std::string>& args, const std::string& dir,
                        int& read_end, const ProcessOptions& options) {
  int ends[2] = {-1, -1};
  // O_CLOEXEC closes both original ends at execv, while the dup2 copy on descriptor 1 stays open.
  // Without it the child would hold a read end itself, and its writes would not fail after the
  // caller closed its own.
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int err = options.error_file.empty() ? open("/dev/null", O_WRONLY)
                                               : open(options.error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    signal(SIGPIPE, SIG_DFL);
    exec_child(binary, args, dir, ends[1], err, options);
  }
  // While this process held a write end, the reader would not see end of file when the child
  // ended.
  close(ends[1]);
  read_end = ends[0];
  return pid;
}

int start_process(const std::string& binary, const std::vector<std::string>& args, const std::string& dir,
                  const std::string& out_file, const std::string& err_file, const ProcessOptions& options) {
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    exec_child(binary, args, dir, out, err, options);
  }
  return pid;
}

ProcessResult wait_process(int pid) {
  ProcessResult result;
  while (!reap(pid, 0, result)) {
  }
  return result;
}

// Polls every 5 ms, testing the child before the clock, so even a limit of 0 seconds gives one
// check.
bool wait_process_for(int pid, double seconds, ProcessResult& result) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (reap(pid, WNOHANG, result)) return true;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // An unreaped child keeps its pid, so the signal cannot hit another process even if the child
  // has just ended.
  kill(pid, SIGKILL);
  wait_process(pid);
  return false;
}

bool still_running(int pid) {
  // WNOWAIT leaves an ended child's status to be reaped later. With WNOHANG, success with si_pid
  // still 0 means nothing has ended; a pid that is not a child makes waitid fail, giving false.
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

double cpu_seconds_so_far(int pid) {
  // Fields 14 and 15 of /proc/PID/stat, after the command name in parentheses (which may hold
  // spaces): user and system time of every thread, live or ended, in clock ticks.
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return -1;
  // Skipping the parenthesis and a space lands on field 3, so the loop discards fields 3 to 13 and
  // the next two reads are 14 and 15. At 100 ticks a second, 250 and 50 ticks make 3 seconds.
  std::istringstream fields(stat.substr(name_end + 2));
  std::string field;
  for (int index = 3; index < 14 && fields >> field; ++index) {
  }
  unsigned long long user = 0, system = 0;
  if (!(fields >> user >> system)) return -1;
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  // Copies to the end of the stream without asking for a size, which suits /proc files, whose
  // reported size is 0.
  content << in.rdbuf();
  return content.str();
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

std::string dorvik_binary() { return DORVIK_BINARY; }
std::string nosieve_binary() { return DORVIK_NOSIEVE_BINARY; }
std::string reference_binary() { return DORVIK_REFERENCE_BINARY; }
std::string chunked_binary() { return DORVIK_CHUNKED_BINARY; }
std::string form_choice_binary() { return DORVIK_FORM_CHOICE_BINARY; }

}  // namespace dorvik_test

namespace dorvik_test {

// Redirects descriptor 1 of this process itself, so it also catches what body writes below stdio.
// The working directory and descriptor are shared by all threads, so no other thread should print
// or use relative paths meanwhile.
std::string capture_stdout(const std::string& dir, void (*body)(void*), void* data) {
  TempDir capture;
  const std::string path = capture.file("stdout");
  // Text buffered earlier must reach the real output before the switch; the second flush likewise
  // sends body's text to the file before descriptor 1 is restored.
  std::fflush(stdout);
  const int saved_out = dup(1);
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string saved_dir = std::filesystem::current_path();
  if (saved_out < 0 || file < 0 || chdir(dir.c_str()) != 0) throw std::runtime_error("capture set-up failed");
  dup2(file, 1);
  close(file);
  body(data);
  std::fflush(stdout);
  dup2(saved_out, 1);
  close(saved_out);
  if (chdir(saved_dir.c_str()) != 0) throw std::runtime_error("chdir back failed");
  return read_file(path);
}

// done sees the whole text so far, first while it is empty, then after each read of up to 4096
// bytes, so the result may run past the point that satisfied it. The minute is counted afresh for
// each wait.
std::string read_pipe_until_impl(int read_end, bool (*done)(const std::string&, void*), void* data) {
  std::string text;
  while (!done(text, data)) {
    pollfd ready{read_end, POLLIN, 0};
    if (poll(&ready, 1, 60000) <= 0) break;
    char buffer[4096];
    const ssize_t got = read(read_end, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

}  // namespace dorvik_test
