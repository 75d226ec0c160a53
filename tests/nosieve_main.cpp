// Test entry point: the program with the strike pass left out, so every candidate reaches the
// candidate test. Its factors must equal those of the shipped program.
#include "divisibility.hpp"
#include "run.hpp"

int main(int argc, char** argv) {
  dorvik::TestOverlay overlay;
  overlay.skip_strike_pass = true;
  return dorvik::run_program(argc, argv, dorvik::Algorithms::fast, overlay);
}
