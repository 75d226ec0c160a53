// A run of one of the program's binaries beside dorvik-reference on the same range, each in a
// fresh directory: status 0, nothing on standard error, the reference's standard output (but for
// the progress lines) and factors.txt byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "process_runner.hpp"

namespace dorvik_test {

// A progress line ("k=K, P%, R Mk/s" and a carriage return, never a newline) comes after every 15
// seconds of a run: whether one comes depends on the machine's load, and the reference, which
// tests every survivor on GMP's mpz layer, can take that long on a loaded machine where the fast
// run takes a few seconds. So both outputs are compared without their progress lines, and every
// other byte must match; the lines themselves are ProgressRun's.
inline std::string without_progress_lines(const std::string& out) {
  static const std::regex progress_line("k=[0-9]+, [0-9]+\\.[0-9]{2}%, [0-9]+\\.[0-9]{2} Mk/s\r");
  return std::regex_replace(out, progress_line, "");
}

// args are the run's own (options, then the range), range the reference's; has_factors says the
// range was chosen for the results lines it holds, so that a range that lost them is told apart
// from one that matches the reference by having none.
inline void expect_reference_run(const std::string& binary, const std::vector<std::string>& args,
                                 const ProcessOptions& options, const std::vector<std::string>& range,
                                 bool has_factors) {
  TempDir own_dir, reference_dir;
  const ProcessResult own = run_process(binary, args, own_dir.path(), options);
  const ProcessResult reference = run_process(reference_binary(), range, reference_dir.path());
  ASSERT_EQ(reference.exit_status, 0);
  EXPECT_EQ(own.exit_status, 0);
  EXPECT_EQ(own.err, "");
  EXPECT_EQ(without_progress_lines(own.out), without_progress_lines(reference.out));
  const std::string factors = read_file(reference_dir.file("factors.txt"));
  EXPECT_EQ(factors.empty(), !has_factors) << "the row no longer meets the factors it was chosen for";
  EXPECT_EQ(read_file(own_dir.file("factors.txt")), factors);
}

}  // namespace dorvik_test
