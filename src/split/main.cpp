// dorvik-split k0 k1 n PARTS: disjoint parts of a range for many copies of dorvik.
#include "split.hpp"

int main(int argc, char** argv) { return dorvik::run_split(argc, argv); }
