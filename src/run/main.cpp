// dorvik k0 k1 n: searches k*2^n+1 for factors of a^(2^m) + b^(2^m).
#include "run.hpp"

int main(int argc, char** argv) { return dorvik::run_program(argc, argv, dorvik::SievePass::strike); }
