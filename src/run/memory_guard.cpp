// Refusing a run whose integers cannot fit, and a clear end when GMP cannot allocate.
#include <unistd.h>

#include <gmp.h>

#include <cstdio>
#include <cstdlib>

#include "run.hpp"

namespace dorvik {

namespace {

uint32_t guarded_n = 0;

[[noreturn]] void out_of_memory(std::size_t bytes) {
  std::printf("Out of memory for n = %u: GMP could not allocate %zu bytes.\n", guarded_n, bytes);
  std::fflush(stdout);
  _exit(1);
}

void* guarded_allocate(std::size_t bytes) {
  void* block = std::malloc(bytes);
  if (block == nullptr) out_of_memory(bytes);
  return block;
}

void* guarded_reallocate(void* block, std::size_t /*old_bytes*/, std::size_t new_bytes) {
  void* grown = std::realloc(block, new_bytes);
  if (grown == nullptr) out_of_memory(new_bytes);
  return grown;
}

void guarded_free(void* block, std::size_t /*bytes*/) { std::free(block); }

}  // namespace

bool fits_in_memory(uint64_t needed_bytes, uint64_t physical_bytes) { return needed_bytes <= physical_bytes; }

uint64_t physical_memory_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  // Unknown memory refuses nothing; GMP's failures are still caught by the guard below.
  if (pages <= 0 || page_size <= 0) return UINT64_MAX;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
}

void install_gmp_allocation_guard(uint32_t n) {
  guarded_n = n;
  mp_set_memory_functions(guarded_allocate, guarded_reallocate, guarded_free);
}

}  // namespace dorvik
