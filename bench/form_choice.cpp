// Prints the arithmetic form the dispatch table chooses for a range on this machine's CPU, for
// the benchmark tables: form_choice k0 k1 n.
#include <cstdio>
#include <cstdlib>

#include "arithmetic.hpp"
#include "run.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: form_choice k0 k1 n\n");
    return 2;
  }
  // k0 k1 n read and checked as dorvik reads them.
  const dorvik::ParsedArguments parsed = dorvik::parse_arguments(argc, argv);
  if (parsed.check != dorvik::ArgumentCheck::ok) {
    std::fprintf(stderr, "form_choice: %s\n", parsed.error.c_str());
    return 2;
  }
  const dorvik::SearchRange& range = parsed.range;
  std::puts(dorvik::form_name(dorvik::choose_form(range, dorvik::detect_cpu_features())).c_str());
  return 0;
}
