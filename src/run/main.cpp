// dorvik k0 k1 n: searches k*2^n+1 for factors of a^(2^m) + b^(2^m).
// Built a second time with DORVIK_REFERENCE_ARITHMETIC as dorvik-reference, which builds its prime
// table by trial division, strikes every prime in every block and tests every candidate on GMP's
// mpz layer: the reference the fast sieve and the Montgomery form are checked and timed against.
#include "divisibility.hpp"
#include "run.hpp"

#ifdef DORVIK_REFERENCE_ARITHMETIC
constexpr dorvik::Algorithms ALGORITHMS = dorvik::Algorithms::reference;
#else
constexpr dorvik::Algorithms ALGORITHMS = dorvik::Algorithms::fast;
#endif

int main(int argc, char** argv) {
  return dorvik::run_program(argc, argv, ALGORITHMS);
}
