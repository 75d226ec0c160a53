// Test entry point: the program with its threads' chunk size taken from DORVIK_TEST_CHUNK_SIZE
// (odd k per chunk), so that tests put chunk boundaries inside small ranges, and the interval of
// its checkpoints from DORVIK_TEST_CHECKPOINT_MS, so that a kill finds one, and the first n of the
// transform squaring from DORVIK_TEST_TRANSFORM_N_MIN, so that whole runs through it stay short.
// Never installed.
#include <cstdlib>

#include "divisibility.hpp"
#include "run.hpp"

int main(int argc, char** argv) {
  const char* size = std::getenv("DORVIK_TEST_CHUNK_SIZE");
  dorvik::TestOverlay overlay;
  overlay.chunk_size = size != nullptr ? std::strtoull(size, nullptr, 10) : 0;
  const char* interval = std::getenv("DORVIK_TEST_CHECKPOINT_MS");
  overlay.checkpoint_interval_ms = interval != nullptr ? std::strtoull(interval, nullptr, 10) : 0;
  const char* transform = std::getenv("DORVIK_TEST_TRANSFORM_N_MIN");
  overlay.transform_n_min = transform != nullptr ? static_cast<uint32_t>(std::strtoul(transform, nullptr, 10)) : 0;
  return dorvik::run_program(argc, argv, dorvik::Algorithms::fast, overlay);
}
