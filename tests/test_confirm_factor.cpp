// The results line's format.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "divisibility.hpp"

using namespace dorvik;

namespace {

// Checks that format_factor_line writes k, n, a, b and m as one newline-terminated line, with its
// length and closing zero byte.
struct LineCase {
  uint64_t k;
  uint32_t n, a, b, m;
  const char* line;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << "k " << c.k << " n " << c.n << " a " << c.a << " b " << c.b; }

class ResultsLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ResultsLine, HasTheFormat) {
  const LineCase& c = GetParam();
  const FactorLine line = format_factor_line(c.k, c.n, c.a, c.b, c.m);
  // Built from the reported length, so a wrong length fails too; it counts the newline but not the
  // zero.
  EXPECT_EQ(std::string(line.text, line.length), c.line);
  // The buffer thus needs length + 1 bytes, 71 for the longest line.
  EXPECT_EQ(line.text[line.length], '\0');
}

// A k of 1 is dropped with its asterisk, giving "2^4+1", and a b of 1 is written as plain "+1"
// since its powers are all 1.
INSTANTIATE_TEST_SUITE_P(Lines, ResultsLine,
                         ::testing::Values(LineCase{5, 7, 2, 1, 5, "5*2^7+1 | 2^2^5+1\n"},
                                           LineCase{5, 7, 12, 11, 6, "5*2^7+1 | 12^2^6+11^2^6\n"},
                                           LineCase{1, 4, 2, 1, 2, "2^4+1 | 2^2^2+1\n"},
                                           LineCase{1, 4, 3, 2, 3, "2^4+1 | 3^2^3+2^2^3\n"},
                                           LineCase{UINT64_MAX, 4294967295U, 12, 7, 4294967294U,
                                                    "18446744073709551615*2^4294967295+1 | "
                                                    "12^2^4294967294+7^2^4294967294\n"},
                                           // the longest line of all, 70 characters
                                           LineCase{UINT64_MAX, 4294967295U, 12, 11, 4294967294U,
                                                    "18446744073709551615*2^4294967295+1 | "
                                                    "12^2^4294967294+11^2^4294967294\n"}));

}  // namespace
