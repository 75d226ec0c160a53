// The number reader, the option table's scan and the checks of k0 k1 n.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "option_table.hpp"
#include "run.hpp"

using dorvik::ArgumentCheck;
using dorvik::NumberFault;
using dorvik::parse_arguments;
using dorvik::read_number;

namespace {

// Table-driven checks of how argument text becomes numbers, options and a range of k, all made
// in-process without starting the program. Each parameterised suite joins a case struct, a PrintTo
// overload, a fixture and one test body, so a new case is normally just a new row. They build from
// the inside out: read_number on single strings, scan_options on a small table whose count row
// itself calls read_number, then parse_arguments on whole argument lists. The scan and range
// suites return early on a row that expects no result, so that row's remaining fields are fillers.
struct NumberCase {
  const char* text;
  uint64_t max;
  NumberFault fault;
  uint64_t value;  // when fault is none
};

// Control characters print as \xNN, so the test names stay on one line.
void PrintTo(const NumberCase& c, std::ostream* os) { *os << dorvik::quoted_argument(c.text) << " max " << c.max; }

class NumberText : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberText, ReadsWholeNumbersOnly) {
  const NumberCase& c = GetParam();
  const dorvik::NumberReading reading = read_number(c.text, c.max);
  EXPECT_EQ(reading.fault, c.fault) << "text " << dorvik::quoted_argument(c.text);
  // A faulty reading must hold 0, not the digits read before the fault: "1a" gives 0 and not 1.
  EXPECT_EQ(reading.value, c.fault == NumberFault::none ? c.value : 0) << "text " << dorvik::quoted_argument(c.text);
}

constexpr uint64_t U64 = UINT64_MAX;
// Widened to 64 bits because it is passed as the limit; the reader is the same for both widths and
// only max differs.
constexpr uint64_t U32 = UINT32_MAX;
constexpr NumberFault OK = NumberFault::none;
constexpr NumberFault JUNK = NumberFault::not_a_number;
// Covers white space alone as well as no text at all, but a lone plus sign is JUNK.
constexpr NumberFault EMPTY = NumberFault::empty;
// Expected only when one minus stands directly before a well-formed number, even "-0" or one too
// long for 64 bits. "-", "-x" and "- 5" are JUNK.
constexpr NumberFault MINUS = NumberFault::negative;
// Relative to the limit in the row: 4294967296 is LARGE under U32 though it would fit in U64.
constexpr NumberFault LARGE = NumberFault::too_large;

// A leading 0 selects octal, so "017" is 8 + 7 = 15 and "08" is junk. The limit goes by value and
// not by digit count: long runs of leading zeros still read as 1, while 2^64, which would wrap to
// 0 in 64 bits, must be reported. The literal "\xa0" "5" is split because a hexadecimal escape
// would otherwise take the 5 as one more digit.
INSTANTIATE_TEST_SUITE_P(
    Texts, NumberText,
    ::testing::Values(
        // Decimal, hexadecimal and octal, each base's largest digit and one past it.
        NumberCase{"0", U64, OK, 0}, NumberCase{"123", U64, OK, 123}, NumberCase{"0x1F", U64, OK, 31},
        NumberCase{"0X1f", U64, OK, 31}, NumberCase{"0xaBcDeF", U64, OK, 0xabcdef}, NumberCase{"017", U64, OK, 15},
        NumberCase{"00", U64, OK, 0}, NumberCase{"0x0", U64, OK, 0}, NumberCase{"9", U64, OK, 9},
        NumberCase{"08", U64, JUNK, 0}, NumberCase{"019", U64, JUNK, 0}, NumberCase{"0xg", U64, JUNK, 0},
        NumberCase{"1a", U64, JUNK, 0}, NumberCase{"0x", U64, JUNK, 0}, NumberCase{"0X", U64, JUNK, 0},
        NumberCase{"0b101", U64, JUNK, 0}, NumberCase{"0B1", U64, JUNK, 0}, NumberCase{"0o7", U64, JUNK, 0},
        // Leading C-locale white space and one plus sign; nothing after the digits.
        NumberCase{" \t\n\v\f\r42", U64, OK, 42}, NumberCase{"+7", U64, OK, 7}, NumberCase{" +0x10", U64, OK, 16},
        NumberCase{"+010", U64, OK, 8}, NumberCase{"42 ", U64, JUNK, 0}, NumberCase{"4 2", U64, JUNK, 0},
        NumberCase{"+ 7", U64, JUNK, 0}, NumberCase{"++7", U64, JUNK, 0}, NumberCase{"+", U64, JUNK, 0},
        NumberCase{"1e12", U64, JUNK, 0}, NumberCase{"7.0", U64, JUNK, 0}, NumberCase{"5abc", U64, JUNK, 0},
        NumberCase{"abc", U64, JUNK, 0}, NumberCase{"0x-1", U64, JUNK, 0}, NumberCase{"\xa0" "5", U64, JUNK, 0},
        NumberCase{"", U64, EMPTY, 0}, NumberCase{" \t", U64, EMPTY, 0},
        // Any minus sign.
        NumberCase{"-1", U64, MINUS, 0}, NumberCase{"-0", U64, MINUS, 0}, NumberCase{" -0x10", U64, MINUS, 0},
        NumberCase{"-18446744073709551616", U64, MINUS, 0}, NumberCase{"+-5", U64, JUNK, 0},
        NumberCase{"-+5", U64, JUNK, 0}, NumberCase{"- 5", U64, JUNK, 0}, NumberCase{"-", U64, JUNK, 0},
        NumberCase{"-x", U64, JUNK, 0}, NumberCase{"5-", U64, JUNK, 0},
        // The largest values and one above, in each base and for both widths.
        NumberCase{"18446744073709551615", U64, OK, U64}, NumberCase{"18446744073709551616", U64, LARGE, 0},
        NumberCase{"99999999999999999999", U64, LARGE, 0}, NumberCase{"000000000000000000000000001", U64, OK, 1},
        NumberCase{"0xFFFFFFFFFFFFFFFF", U64, OK, U64}, NumberCase{"0x10000000000000000", U64, LARGE, 0},
        NumberCase{"0x00000000000000000001", U64, OK, 1}, NumberCase{"01777777777777777777777", U64, OK, U64},
        NumberCase{"02000000000000000000000", U64, LARGE, 0}, NumberCase{"4294967295", U32, OK, U32},
        NumberCase{"4294967296", U32, LARGE, 0}, NumberCase{"0xFFFFFFFF", U32, OK, U32},
        NumberCase{"0x100000000", U32, LARGE, 0}, NumberCase{"037777777777", U32, OK, U32},
        NumberCase{"040000000000", U32, LARGE, 0},
        // Too many digits and junk after them: the junk is what is wrong.
        NumberCase{"99999999999999999999x", U64, JUNK, 0}));

// A plain TEST can share this name because the parameterised suite is registered with its prefix,
// as Texts/NumberText.
TEST(NumberText, FaultsAreDescribedWithTheLimit) {
  EXPECT_EQ(dorvik::describe_number_fault(NumberFault::too_large, U32), "is above 4294967295");
  EXPECT_EQ(dorvik::describe_number_fault(NumberFault::negative, U64),
            "is negative; expected a number from 0 to 18446744073709551615");
  // The backslash is itself escaped, so a real one cannot be mistaken for the start of an escape;
  // the single quote passes through unchanged. Bytes from 0x7f up are escaped too.
  EXPECT_EQ(dorvik::quoted_argument("a\nb\\c'\x7f\xc3"), "'a\\x0ab\\x5cc'\\x7f\\xc3'");
}

// A table like dorvik's with value-taking options, as the lead's --threads N or --checkpoint FILE
// will be: the scan is the same code for every row.
struct ScanOptions {
  // These defaults are what the rows expect for options that were not given: false, an empty
  // string and 0.
  bool flag = false;
  std::string file;
  uint64_t count = 0;
};

// Follows the handlers' contract: an empty string means the value was taken, other text says what
// is wrong with it. The scan puts the option and value in front, so 65 returns "is above 64" and
// is reported as "option '--count' value '65' is above 64". The count is stored only after a clean
// reading.
std::string take_count(ScanOptions& options, const char* value) {
  const dorvik::NumberReading reading = read_number(value, 64);
  if (reading.fault != NumberFault::none) return dorvik::describe_number_fault(reading.fault, 64);
  options.count = reading.value;
  return "";
}

// A null value name marks an option that takes no value, which is why "--flag=1" is refused;
// otherwise the name appears in the help and in "needs a value N". A '\0' letter means there is no
// short form.
const std::array<dorvik::OptionRow<ScanOptions>, 3> SCAN_ROWS = {{
    {'f', "flag", nullptr, "a flag", [](ScanOptions& o, const char*) { o.flag = true; return std::string(); }},
    {'\0', "file", "FILE", "a long-only value", [](ScanOptions& o, const char* v) { o.file = v; return std::string(); }},
    {'t', "count", "N", "a number from 0 to 64", take_count},
}};

struct ScanCase {
  // Without the program name, which the test puts in front at index 0. The operand index therefore
  // counts from 1: {"-f", "1"} expects 2.
  std::vector<const char*> args;
  int operands;       // index of the first operand
  const char* error;  // "" when the options are taken
  bool flag;
  const char* file;
  uint64_t count;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ScanCase.
void PrintTo(const ScanCase& c, std::ostream* os) {
  for (const char* arg : c.args) *os << dorvik::quoted_argument(arg) << ' ';
}

class OptionScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(OptionScan, TakesEveryFormOfAnOption) {
  const ScanCase& c = GetParam();
  std::vector<const char*> argv = {"cmd"};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  ScanOptions options;
  const dorvik::OptionScan scan = dorvik::scan_options(SCAN_ROWS, static_cast<int>(argv.size()), argv.data(), options);
  EXPECT_EQ(scan.error, c.error);
  // After an error only the message is checked; the operand index and the options are not
  // compared.
  if (*c.error != '\0') return;
  EXPECT_EQ(scan.operands, c.operands);
  EXPECT_EQ(options.flag, c.flag);
  EXPECT_EQ(options.file, c.file);
  EXPECT_EQ(options.count, c.count);
}

// In the row with "a=b", argv is cmd, --file, a=b, --count=7, 1, so the operand is at 4 and the
// equals sign inside a separate value splits nothing. Only the first "--" ends the options; a
// second one is an operand. Long names must match in full, so "--fla" is unknown, and "-fx" is
// unknown because a flag's letter cannot be joined to further letters, while "-t9" carries its
// value.
INSTANTIATE_TEST_SUITE_P(
    Arguments, OptionScan,
    ::testing::Values(
        ScanCase{{}, 1, "", false, "", 0}, ScanCase{{"1", "2"}, 1, "", false, "", 0},
        ScanCase{{"-f", "1"}, 2, "", true, "", 0}, ScanCase{{"--flag"}, 2, "", true, "", 0},
        ScanCase{{"--file", "a=b", "--count=7", "1"}, 4, "", false, "a=b", 7},
        ScanCase{{"--file=", "-t", "8"}, 4, "", false, "", 8},  // an empty inline value is a value
        ScanCase{{"-t9", "-f", "x"}, 3, "", true, "", 9},
        ScanCase{{"--file", "-f"}, 3, "", false, "-f", 0},  // a value may begin with a minus
        ScanCase{{"--", "-f"}, 2, "", false, "", 0}, ScanCase{{"-f", "--", "--", "1"}, 3, "", true, "", 0},
        ScanCase{{"-", "-f"}, 1, "", false, "", 0},  // a lone minus is an operand
        ScanCase{{"-5", "-f"}, 1, "", false, "", 0},  // a minus and a digit is a number, not an option
        ScanCase{{"1", "-f"}, 1, "", false, "", 0},   // options come before the operands
        ScanCase{{"--fla"}, 0, "unknown option '--fla'", false, "", 0},
        ScanCase{{"--flags"}, 0, "unknown option '--flags'", false, "", 0},
        ScanCase{{"-x"}, 0, "unknown option '-x'", false, "", 0},
        ScanCase{{"-fx"}, 0, "unknown option '-fx'", false, "", 0},
        ScanCase{{"---flag"}, 0, "unknown option '---flag'", false, "", 0},
        ScanCase{{"--\n"}, 0, "unknown option '--\\x0a'", false, "", 0},
        ScanCase{{"--flag=1"}, 0, "option '--flag' takes no value", false, "", 0},
        ScanCase{{"--count"}, 0, "option '--count' needs a value N", false, "", 0},
        ScanCase{{"-f", "-t"}, 0, "option '-t' needs a value N", false, "", 0},
        ScanCase{{"--count=65"}, 0, "option '--count' value '65' is above 64", false, "", 0},
        ScanCase{{"-t", "x", "1"}, 0,
                 "option '-t' value 'x' is not a whole number (decimal, 0x hexadecimal or 0 octal digits, with "
                 "nothing after them)",
                 false, "", 0}));

TEST(OptionScan, HelpHasOneAlignedLinePerRow) {
  // The longest left part, "      --file FILE", sets the column: each description starts two
  // spaces after it, at offset 19. A row without a letter is padded by the width of "-f, " so the
  // long names line up.
  EXPECT_EQ(dorvik::option_help_lines(SCAN_ROWS),
            "  -f, --flag       a flag\n"
            "      --file FILE  a long-only value\n"
            "  -t, --count N    a number from 0 to 64\n");
}

struct ValidationCase {
  std::vector<const char*> args;
  ArgumentCheck check;
  // The range after narrowing to odd k, not the numbers as typed.
  uint64_t k_first, k_last;
  uint32_t n;
};

void PrintTo(const ValidationCase& c, std::ostream* os) {
  for (const char* arg : c.args) *os << dorvik::quoted_argument(arg) << ' ';
}

class Validation : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(Validation, GivesTheRange) {
  const ValidationCase& c = GetParam();
  std::vector<const char*> argv = {"dorvik"};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  const dorvik::ParsedArguments parsed = parse_arguments(static_cast<int>(argv.size()), argv.data());
  // Fatal, because the range below means nothing if the check itself is wrong.
  ASSERT_EQ(parsed.check, c.check);
  // An error text is present exactly for usage and too_small; help, version and self_test come
  // without one.
  EXPECT_EQ(parsed.error.empty(), c.check != ArgumentCheck::usage && c.check != ArgumentCheck::too_small);
  if (c.check != ArgumentCheck::ok) return;
  EXPECT_EQ(parsed.range.k_first, c.k_first);
  EXPECT_EQ(parsed.range.k_last, c.k_last);
  EXPECT_EQ(parsed.range.n, c.n);
}

// Both ends move inwards to odd k: 2 to 21 becomes 3 to 21, and 6 to 6 becomes 7 to 5, an empty
// range that is still ok. An upper end of 0 stays 0 and does not wrap. The size limit applies to
// the first odd k: 1*2^3+1 = 9 is too small, 3*2^2+1 = 13 is accepted. Help wins over version,
// self-test and operands, but an unknown option wins over help.
INSTANTIATE_TEST_SUITE_P(
    Arguments, Validation,
    ::testing::Values(
        ValidationCase{{"1", "2"}, ArgumentCheck::usage, 0, 0, 0},
        ValidationCase{{"4", "9", "5", "extra"}, ArgumentCheck::usage, 0, 0, 0},
        ValidationCase{{"9", "5", "10"}, ArgumentCheck::usage, 0, 0, 0},
        ValidationCase{{"1", "9", "1"}, ArgumentCheck::usage, 0, 0, 0},
        ValidationCase{{"3", "1", "0"}, ArgumentCheck::usage, 0, 0, 0},
        ValidationCase{{"1", "1", "2"}, ArgumentCheck::too_small, 0, 0, 0},
        ValidationCase{{"0", "21", "3"}, ArgumentCheck::too_small, 0, 0, 0},
        ValidationCase{{"1", "1", "4"}, ArgumentCheck::ok, 1, 1, 4},
        ValidationCase{{"2", "21", "2"}, ArgumentCheck::ok, 3, 21, 2},
        ValidationCase{{"3", "3", "2"}, ArgumentCheck::ok, 3, 3, 2},
        ValidationCase{{"0x10", "0x21", "010"}, ArgumentCheck::ok, 17, 33, 8},
        ValidationCase{{"--", "0x10", "0x21", "010"}, ArgumentCheck::ok, 17, 33, 8},
        ValidationCase{{"6", "6", "5"}, ArgumentCheck::ok, 7, 5, 5},
        ValidationCase{{"0", "0", "4"}, ArgumentCheck::ok, 1, 0, 4},
        ValidationCase{{"18446744073709551615", "0xFFFFFFFFFFFFFFFF", "4294967295"}, ArgumentCheck::ok, UINT64_MAX,
                       UINT64_MAX, UINT32_MAX},
        ValidationCase{{"18446744073709551614", "18446744073709551614", "2"}, ArgumentCheck::ok, UINT64_MAX,
                       UINT64_MAX - 2, 2},
        ValidationCase{{"--help", "x"}, ArgumentCheck::help, 0, 0, 0},
        ValidationCase{{"--version", "--help"}, ArgumentCheck::help, 0, 0, 0},
        ValidationCase{{"--version"}, ArgumentCheck::version, 0, 0, 0},
        ValidationCase{{"--self-test"}, ArgumentCheck::self_test, 0, 0, 0},
        ValidationCase{{"--self-test", "1", "99", "10"}, ArgumentCheck::usage, 0, 0, 0},
        ValidationCase{{"--self-test", "--help"}, ArgumentCheck::help, 0, 0, 0},
        ValidationCase{{"--help", "--bogus"}, ArgumentCheck::usage, 0, 0, 0}));

// The depth of the deep sieve each form of the option gives: left out or auto, the run's own pick;
// 0 and the table's largest prime, the table alone; a number, that depth.
TEST(SieveDepthOption, LeftOutOrAutoIsTheRunsOwnPick) {
  struct Row {
    std::vector<const char*> options;
    uint64_t depth;
  };
  // The last two depths are 2^32 and 2^50, so a depth cut to 32 bits would show up as 0. The
  // threads row shows that another option leaves the depth at auto.
  const Row rows[] = {
      {{}, dorvik::SIEVE_DEPTH_AUTO},
      {{"--sieve-depth", "auto"}, dorvik::SIEVE_DEPTH_AUTO},
      {{"--sieve-depth=auto"}, dorvik::SIEVE_DEPTH_AUTO},
      {{"--threads", "2"}, dorvik::SIEVE_DEPTH_AUTO},
      {{"--sieve-depth", "0"}, 0},
      {{"--sieve-depth=2699461"}, 2699461},
      {{"--sieve-depth", "4294967296"}, 4294967296ULL},
      {{"--sieve-depth", "1125899906842624"}, 1125899906842624ULL},
  };
  for (const Row& row : rows) {
    std::vector<const char*> argv = {"dorvik"};
    argv.insert(argv.end(), row.options.begin(), row.options.end());
    // A valid range must follow the options, or the check would not be ok and no depth could be
    // compared.
    argv.insert(argv.end(), {"1", "99", "10"});
    const dorvik::ParsedArguments parsed = parse_arguments(static_cast<int>(argv.size()), argv.data());
    std::string shown;
    // All rows share one test, so the failure message has to name the arguments that failed.
    for (const char* arg : argv) shown += std::string(arg) + ' ';
    ASSERT_EQ(parsed.check, ArgumentCheck::ok) << shown;
    EXPECT_EQ(parsed.options.sieve_depth, row.depth) << shown;
  }
}

}  // namespace
