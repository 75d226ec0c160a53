// The sieving table of a range built for a benchmark whose standard output is a table of its own:
// the program's sieve line goes to standard error instead.
#pragma once

#include <unistd.h>

#include <cstdio>

#include "run.hpp"
#include "sieve.hpp"

namespace dorvik {

inline void build_sieve_primes_quietly(const SearchRange& range, SievePrimeTable& table) {
  std::fflush(stdout);
  const int saved = dup(1);
  dup2(2, 1);
  build_sieve_primes(range, table, Algorithms::fast);
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
}

}  // namespace dorvik
