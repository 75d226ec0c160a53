// Runs a program in a directory of its own and captures everything it leaves behind.
#pragma once

#include <string>
#include <vector>

namespace dorvik_test {

// A fresh directory under the system's temporary directory, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct ProcessResult {
  int exit_status = -1;  // the status passed to exit, or -1 when ended by a signal
  int signal = 0;        // the signal that ended it, or 0
  // The processor time, user and system, the child and its threads used: unlike the time it took,
  // what its work cost whatever else the machine ran meanwhile.
  double cpu_seconds = 0;
  std::string out;
  std::string err;
};

// How standard output is set up for the child, and limits on it.
struct ProcessOptions {
  enum class Output { capture, file, closed, broken_pipe } output = Output::capture;
  std::string output_file;          // for Output::file, e.g. /dev/full
  unsigned long address_space = 0;  // RLIMIT_AS in bytes, 0 for none
  // RLIMIT_FSIZE in bytes when set, with SIGXFSZ's default action and no core file.
  long file_size = -1;
  // Runs the child under this user and group (with no supplementary groups) when set; the
  // capture files are opened before the switch, so they need not be the user's.
  int user = -1;
  int group = -1;
  // RLIMIT_NPROC when set (after the switch of user): the processes and threads the child's
  // user may have at once.
  long processes = -1;
  // For start_process_piped: standard error into this file rather than discarded.
  std::string error_file;
  // Signals the child starts with ignored, as nohup or a shell's background job leaves them; the
  // stop signals not named start with their default action, however the tests were started.
  std::vector<int> ignored_signals;
  // Variables set in the child's environment, each "NAME=value", beside those it inherits.
  std::vector<std::string> environment;
};

// Runs binary with args in directory dir, with standard input from /dev/null.
ProcessResult run_process(const std::string& binary, const std::vector<std::string>& args,
                          const std::string& dir, const ProcessOptions& options = {});

// Starts binary in dir with its output discarded; the caller waits with wait_process.
int start_process(const std::string& binary, const std::vector<std::string>& args, const std::string& dir);
// The same with standard output and standard error written to the files named.
int start_process(const std::string& binary, const std::vector<std::string>& args, const std::string& dir,
                  const std::string& out_file, const std::string& err_file, const ProcessOptions& options = {});
ProcessResult wait_process(int pid);
// Waits at most seconds for the child's end: true with result, or false after killing it
// (SIGKILL) and reaping it when it had not ended by then.
bool wait_process_for(int pid, double seconds, ProcessResult& result);
// Whether the child has not ended; an ended one is left for wait_process.
bool still_running(int pid);
// The processor time the running child pid has used so far, from /proc: user and system, in
// seconds (to the clock tick); -1 where it cannot be read.
double cpu_seconds_so_far(int pid);
// Starts binary in dir with its standard output into a pipe whose read end is returned in
// read_end (the caller closes it), and its standard error discarded.
int start_process_piped(const std::string& binary, const std::vector<std::string>& args, const std::string& dir,
                        int& read_end, const ProcessOptions& options = {});
// Reads the pipe read_end into text until done(text) holds, the writer closes it, or a minute
// passes with nothing to read; returns what was read.
std::string read_pipe_until_impl(int read_end, bool (*done)(const std::string&, void*), void* data);
template <class Done>
std::string read_pipe_until(int read_end, Done done) {
  return read_pipe_until_impl(
      read_end, [](const std::string& text, void* d) { return (*static_cast<Done*>(d))(text); }, &done);
}

std::string read_file(const std::string& path);  // empty when missing
void write_file(const std::string& path, const std::string& content);
bool file_exists(const std::string& path);

// The path of the shipped binary, of the one with the strike pass left out, and of
// dorvik-reference, which tests every candidate on GMP's mpz layer.
std::string dorvik_binary();
std::string nosieve_binary();
std::string reference_binary();
// The program with its threads' chunk size taken from DORVIK_TEST_CHUNK_SIZE.
std::string chunked_binary();
// The helper that prints the form the dispatch picks for a range (another CPU's with
// DORVIK_CPU_MASK set in its environment).
std::string form_choice_binary();

}  // namespace dorvik_test

namespace dorvik_test {

// Everything body writes to standard output, with the working directory set to dir meanwhile.
std::string capture_stdout(const std::string& dir, void (*body)(void*), void* data);

template <class Body>
std::string capture_stdout(const std::string& dir, Body body) {
  return capture_stdout(dir, [](void* data) { (*static_cast<Body*>(data))(); }, &body);
}

}  // namespace dorvik_test
