// Prints the arithmetic form the dispatch table chooses for a range on this machine's CPU, for
// the benchmark tables: form_choice k0 k1 n.
#include <cstdio>
#include <cstdlib>

#include "arithmetic.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: form_choice k0 k1 n\n");
    return 2;
  }
  const uint64_t k0 = std::strtoull(argv[1], nullptr, 10);
  const uint64_t k1 = std::strtoull(argv[2], nullptr, 10);
  const dorvik::SearchRange range{k0 | 1U, (k1 & 1U) != 0 ? k1 : k1 - 1,
                                  static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10))};
  std::puts(dorvik::form_name(dorvik::choose_form(range, dorvik::detect_cpu_features())).c_str());
  return 0;
}
