// The CPU's model name as /proc/cpuinfo gives it, for the benchmarks' headers: a ratio is only
// read beside the CPU it was measured on.
#pragma once

#include <fstream>
#include <string>

inline std::string cpu_name() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  return "unknown CPU";
}
