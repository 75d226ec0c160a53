// The results line's format.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

#include "divisibility.hpp"

using namespace dorvik;

namespace {

struct LineCase {
  uint64_t k;
  uint32_t n, a, b, m;
  const char* line;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << "k " << c.k << " n " << c.n << " a " << c.a << " b " << c.b; }

class ResultsLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ResultsLine, HasTheFormat) {
  const LineCase& c = GetParam();
  char* text = nullptr;
  std::size_t size = 0;
  FILE* stream = open_memstream(&text, &size);
  write_factor_line(stream, c.k, c.n, c.a, c.b, c.m);
  std::fclose(stream);
  EXPECT_EQ(std::string(text, size), c.line);
  std::free(text);
}

INSTANTIATE_TEST_SUITE_P(Lines, ResultsLine,
                         ::testing::Values(LineCase{5, 7, 2, 1, 5, "5*2^7+1 | 2^2^5+1\n"},
                                           LineCase{5, 7, 12, 11, 6, "5*2^7+1 | 12^2^6+11^2^6\n"},
                                           LineCase{1, 4, 2, 1, 2, "2^4+1 | 2^2^2+1\n"},
                                           LineCase{1, 4, 3, 2, 3, "2^4+1 | 3^2^3+2^2^3\n"},
                                           LineCase{UINT64_MAX, 4294967295U, 12, 7, 4294967294U,
                                                    "18446744073709551615*2^4294967295+1 | "
                                                    "12^2^4294967294+7^2^4294967294\n"}));

}  // namespace
