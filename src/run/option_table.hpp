// A command's options as a table of rows, the scan that applies them in front of the operands,
// and the help lines the rows give. A new option is one row and a field of its Options record.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string>

#include "run.hpp"

namespace dorvik {

template <class Options>
struct OptionRow {
  char short_name;         // '\0' when the option has only the long form
  const char* long_name;   // without the leading "--"
  const char* value_name;  // nullptr for a flag; else the value's name in the help, e.g. "N"
  const char* help;        // the help line's text
  // Stores the option in options; value is nullptr for a flag. Returns what is wrong with the
  // value (words to follow the quoted value in a message), or an empty string when it is taken.
  std::string (*apply)(Options& options, const char* value);
};

struct OptionScan {
  int operands;       // index in argv of the first operand
  std::string error;  // what is wrong, naming the option; empty when every option was taken
};

// Reads the options in front of the operands: "--name", "--name=V", "--name V", "-c", "-cV",
// "-c V"; "--" ends them. A lone "-", and a minus followed by a digit (no option starts with a
// digit: it is a negative number), are operands. The first fault ends the scan.
template <class Options, std::size_t Count>
OptionScan scan_options(const std::array<OptionRow<Options>, Count>& rows, int argc, const char* const* argv,
                        Options& options) {
  int i = 1;
  while (i < argc) {
    const char* arg = argv[i];
    if (arg[0] != '-' || arg[1] == '\0' || (arg[1] >= '0' && arg[1] <= '9')) break;
    ++i;
    if (std::strcmp(arg, "--") == 0) break;
    const OptionRow<Options>* row = nullptr;
    const char* value = nullptr;
    std::string name;
    if (arg[1] == '-') {
      const char* equals = std::strchr(arg, '=');
      name.assign(arg, equals != nullptr ? equals : arg + std::strlen(arg));
      for (const auto& candidate : rows) {
        if (candidate.long_name != nullptr && name.compare(2, std::string::npos, candidate.long_name) == 0) {
          row = &candidate;
        }
      }
      if (equals != nullptr) value = equals + 1;
    } else {
      name.assign(arg, 2);
      for (const auto& candidate : rows) {
        if (candidate.short_name == arg[1]) row = &candidate;
      }
      if (arg[2] != '\0') value = arg + 2;
      // "-hx" with -h a flag is no option of ours: flags are not bundled.
      if (row != nullptr && row->value_name == nullptr && value != nullptr) row = nullptr;
      if (row == nullptr) name = arg;
    }
    const std::string quoted = quoted_argument(name.c_str());
    if (row == nullptr) return {i, "unknown option " + quoted};
    if (row->value_name == nullptr && value != nullptr) return {i, "option " + quoted + " takes no value"};
    if (row->value_name != nullptr && value == nullptr) {
      if (i == argc) return {i, "option " + quoted + " needs a value " + row->value_name};
      value = argv[i++];
    }
    const std::string fault = row->apply(options, value);
    if (!fault.empty()) return {i, "option " + quoted + " value " + quoted_argument(value) + " " + fault};
  }
  return {i, ""};
}

// One line per row, "  -c, --name V  help", the help texts in one column.
template <class Options, std::size_t Count>
std::string option_help_lines(const std::array<OptionRow<Options>, Count>& rows) {
  std::array<std::string, Count> heads;
  std::size_t width = 0;
  for (std::size_t r = 0; r < Count; ++r) {
    const OptionRow<Options>& row = rows[r];
    std::string& head = heads[r];
    head = row.short_name != '\0' ? std::string("  -") + row.short_name + (row.long_name != nullptr ? ", " : "")
                                  : std::string("      ");
    if (row.long_name != nullptr) head += std::string("--") + row.long_name;
    if (row.value_name != nullptr) head += std::string(" ") + row.value_name;
    if (head.size() > width) width = head.size();
  }
  std::string lines;
  for (std::size_t r = 0; r < Count; ++r) {
    lines += heads[r] + std::string(width + 2 - heads[r].size(), ' ') + rows[r].help + "\n";
  }
  return lines;
}

}  // namespace dorvik
