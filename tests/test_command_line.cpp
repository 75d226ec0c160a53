// Argument conversion and validation.
#include <gtest/gtest.h>

#include <ostream>

#include <cstdint>

#include "run.hpp"

using dorvik::ArgumentCheck;
using dorvik::convert_argument;
using dorvik::parse_arguments;

namespace {

struct ConversionCase {
  const char* text;
  uint64_t max;
  uint64_t value;
};

// Control characters print as \xNN, so the test names stay on one line.
void PrintTo(const ConversionCase& c, std::ostream* os) {
  *os << '"';
  for (const char* p = c.text; *p != '\0'; ++p) {
    if (*p >= ' ' && *p <= '~') {
      *os << *p;
    } else {
      static const char* const HEX = "0123456789abcdef";
      *os << "\\x" << HEX[(*p >> 4) & 15] << HEX[*p & 15];
    }
  }
  *os << "\" max " << c.max;
}

class Conversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Conversion, FollowsBaseZeroRules) {
  const ConversionCase& c = GetParam();
  EXPECT_EQ(convert_argument(c.text, c.max), c.value) << "text \"" << c.text << "\"";
}

constexpr uint64_t U64 = UINT64_MAX;
constexpr uint64_t U32 = UINT32_MAX;

INSTANTIATE_TEST_SUITE_P(
    Texts, Conversion,
    ::testing::Values(
        ConversionCase{"0", U64, 0}, ConversionCase{"123", U64, 123}, ConversionCase{"0x1F", U64, 31},
        ConversionCase{"0X1f", U64, 31}, ConversionCase{"017", U64, 15},
        ConversionCase{"019", U64, 1},   // octal stops at 9
        ConversionCase{"0x", U64, 0},    // "0" then junk
        ConversionCase{"0xg", U64, 0}, ConversionCase{"0b101", U64, 0}, ConversionCase{"0B1", U64, 0},
        ConversionCase{"", U64, 0}, ConversionCase{"abc", U64, 0}, ConversionCase{"-", U64, 0},
        ConversionCase{"+-5", U64, 0}, ConversionCase{"12abc", U64, 12}, ConversionCase{" \t\n\v\f\r42", U64, 42},
        ConversionCase{"+7", U64, 7}, ConversionCase{"-1", U64, U64}, ConversionCase{"-0x10", U64, U64 - 15},
        ConversionCase{"18446744073709551615", U64, U64}, ConversionCase{"18446744073709551616", U64, U64},
        ConversionCase{"-18446744073709551615", U64, 1},
        ConversionCase{"-18446744073709551616", U64, U64},  // too large: the largest value, whatever the sign
        ConversionCase{"0xFFFFFFFFFFFFFFFF", U64, U64}, ConversionCase{"0x10000000000000000", U64, U64},
        ConversionCase{"01777777777777777777777", U64, U64},
        ConversionCase{"02000000000000000000000", U64, U64},
        ConversionCase{"4294967295", U32, U32}, ConversionCase{"4294967296", U32, U32},
        ConversionCase{"-1", U32, U32}, ConversionCase{"-4294967295", U32, 1},
        ConversionCase{"-4294967296", U32, U32}, ConversionCase{"0x100000000", U32, U32}));

struct ValidationCase {
  std::vector<const char*> args;
  ArgumentCheck check;
  uint64_t k_first, k_last;
  uint32_t n;
};

void PrintTo(const ValidationCase& c, std::ostream* os) {
  for (const char* arg : c.args) *os << '"' << arg << "\" ";
}

class Validation : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(Validation, GivesTheRange) {
  const ValidationCase& c = GetParam();
  std::vector<const char*> argv = {"dorvik"};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  const dorvik::ParsedArguments parsed = parse_arguments(static_cast<int>(argv.size()), argv.data());
  ASSERT_EQ(parsed.check, c.check);
  if (c.check != ArgumentCheck::ok) return;
  EXPECT_EQ(parsed.range.k_first, c.k_first);
  EXPECT_EQ(parsed.range.k_last, c.k_last);
  EXPECT_EQ(parsed.range.n, c.n);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, Validation,
    ::testing::Values(
        ValidationCase{{"1", "2"}, ArgumentCheck::usage, 0, 0, 0},
        ValidationCase{{"9", "5", "10"}, ArgumentCheck::usage, 0, 0, 0},
        ValidationCase{{"1", "9", "1"}, ArgumentCheck::usage, 0, 0, 0},
        // k0 > k1 is checked before n: both wrong still prints only the usage text.
        ValidationCase{{"3", "1", "0"}, ArgumentCheck::usage, 0, 0, 0},
        ValidationCase{{"1", "1", "2"}, ArgumentCheck::too_small, 0, 0, 0},
        ValidationCase{{"0", "21", "3"}, ArgumentCheck::too_small, 0, 0, 0},
        ValidationCase{{"1", "1", "4"}, ArgumentCheck::ok, 1, 1, 4},
        ValidationCase{{"2", "21", "2"}, ArgumentCheck::ok, 3, 21, 2},
        ValidationCase{{"4", "9", "5", "extra"}, ArgumentCheck::ok, 5, 9, 5},
        ValidationCase{{"0x10", "0x21", "010"}, ArgumentCheck::ok, 17, 33, 8},
        ValidationCase{{"6", "6", "5"}, ArgumentCheck::ok, 7, 5, 5},
        ValidationCase{{"0", "0", "4"}, ArgumentCheck::ok, 1, 0, 4},
        ValidationCase{{"-1", "-1", "-1"}, ArgumentCheck::ok, UINT64_MAX, UINT64_MAX, UINT32_MAX},
        ValidationCase{{"18446744073709551614", "18446744073709551614", "2"}, ArgumentCheck::ok,
                       UINT64_MAX, UINT64_MAX - 2, 2}));

}  // namespace
