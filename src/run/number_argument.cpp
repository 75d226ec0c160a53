// The strict reading of one number argument, shared by dorvik and dorvik-split, and the words a
// message uses for what is wrong with one.
#include <string>

#include "run.hpp"

namespace dorvik {

namespace {

// The C locale's white space, whatever locale the process runs in.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 16;
}

}  // namespace

NumberReading read_number(const char* text, uint64_t max) {
  while (is_space(*text)) ++text;
  if (*text == '\0') return {0, NumberFault::empty};
  if (*text == '-') {
    // A minus sign in front of what would read as a number is named as such; "-x" is just junk.
    const NumberReading magnitude = read_number(text + 1, max);
    const bool numeric = !is_space(text[1]) && text[1] != '+' && text[1] != '-' &&
                         (magnitude.fault == NumberFault::none || magnitude.fault == NumberFault::too_large);
    return {0, numeric ? NumberFault::negative : NumberFault::not_a_number};
  }
  if (*text == '+') ++text;
  // 0x takes at least one hexadecimal digit; any other leading 0 makes the rest octal, so "0"
  // alone is octal zero and "08" is not a number.
  unsigned base = 10;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text += 2;
  } else if (text[0] == '0') {
    base = 8;
  }
  if (digit_value(*text) >= static_cast<int>(base)) return {0, NumberFault::not_a_number};
  uint64_t value = 0;
  bool too_large = false;
  for (; *text != '\0'; ++text) {
    const int d = digit_value(*text);
    if (d >= static_cast<int>(base)) return {0, NumberFault::not_a_number};
    // value*base + d <= max exactly when value <= (max - d)/base; once above, it stays above.
    if (too_large || value > (max - static_cast<uint64_t>(d)) / base) {
      too_large = true;
    } else {
      value = value * base + static_cast<uint64_t>(d);
    }
  }
  // Every digit is read before too_large counts, so "99999999999999999999x" is not a number.
  if (too_large) return {0, NumberFault::too_large};
  return {value, NumberFault::none};
}

std::string describe_number_fault(NumberFault fault, uint64_t max) {
  switch (fault) {
    case NumberFault::none: break;
    case NumberFault::empty: return "is empty; expected a whole number";
    case NumberFault::not_a_number:
      return "is not a whole number (decimal, 0x hexadecimal or 0 octal digits, with nothing after them)";
    case NumberFault::negative: return "is negative; expected a number from 0 to " + std::to_string(max);
    case NumberFault::too_large: return "is above " + std::to_string(max);
  }
  return "";
}

std::string quoted_argument(const char* text) {
  // Control bytes and bytes above ASCII are shown as \xNN, so that a message stays one line.
  static const char HEX[] = "0123456789abcdef";
  std::string quoted = "'";
  for (; *text != '\0'; ++text) {
    const auto c = static_cast<unsigned char>(*text);
    if (c >= ' ' && c <= '~' && c != '\\') {
      quoted += static_cast<char>(c);
    } else {
      quoted += "\\x";
      quoted += HEX[c >> 4];
      quoted += HEX[c & 15];
    }
  }
  return quoted + "'";
}

}  // namespace dorvik
