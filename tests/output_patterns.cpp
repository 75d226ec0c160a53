// The lines of a run's output that tests match by pattern (std::regex): a sanitized build compiles
// them without optimisation, apart from the search model whose loops it optimises
// (tests/CMakeLists.txt).
#include <regex>
#include <string>

#include "search_model.hpp"

namespace dorvik_test {

bool is_far_too_deep_line(const std::string& line, const std::string& depth) {
  const std::string seconds = "([0-9]+|[0-9.]+(e[-+][0-9]+)?) s";
  const std::regex pattern("dorvik: --sieve-depth " + depth + " is far too deep for this range: sieving to it takes at least " +
                           seconds + ", over 10 times the tests it can save \\(at most " + seconds +
                           "\\); the run goes on\n");
  return std::regex_match(line, pattern);
}

std::string without_far_too_deep_line(const std::string& err, const std::string& depth) {
  const std::size_t end = err.find('\n');
  if (end == std::string::npos || !is_far_too_deep_line(err.substr(0, end + 1), depth)) return err;
  return err.substr(end + 1);
}

std::string without_progress_lines(const std::string& out) {
  static const std::regex progress_line("k=[0-9]+, [0-9]+\\.[0-9]{2}%, [0-9]+\\.[0-9]{2} Mk/s\r");
  return std::regex_replace(out, progress_line, "");
}

}  // namespace dorvik_test
