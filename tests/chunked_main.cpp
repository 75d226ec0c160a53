// Test entry point: the program with its threads' chunk size taken from DORVIK_TEST_CHUNK_SIZE
// (odd k per chunk), so that tests put chunk boundaries inside small ranges, and the interval of
// its checkpoints from DORVIK_TEST_CHECKPOINT_MS, so that a kill finds one. Never installed.
#include <cstdlib>

#include "divisibility.hpp"
#include "run.hpp"

int main(int argc, char** argv) {
  const char* size = std::getenv("DORVIK_TEST_CHUNK_SIZE");
  dorvik::TestOverlay overlay;
  overlay.chunk_size = size != nullptr ? std::strtoull(size, nullptr, 10) : 0;
  const char* interval = std::getenv("DORVIK_TEST_CHECKPOINT_MS");
  overlay.checkpoint_interval_ms = interval != nullptr ? std::strtoull(interval, nullptr, 10) : 0;
  return dorvik::run_program(argc, argv, dorvik::Algorithms::fast, overlay);
}
