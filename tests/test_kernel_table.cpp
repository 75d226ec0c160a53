// The kernel table against the dispatch: every shape choose_form can give, for every n, every
// bit length of k and each CPU the tests stand for, is compiled, and every compiled shape is one
// the dispatch gives; a shape left out of the build's list fails here by name, before any run.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>

#include "arithmetic.hpp"

using namespace dorvik;

namespace {

using Key = std::tuple<int, int, int, int, int>;
Key key_of(const KernelShape& shape) {
  return {static_cast<int>(shape.family), shape.count, shape.k_digits, shape.e, shape.vectors};
}

// Every shape the dispatch chooses, with one choice that gives it: k_last of every bit length, on
// a CPU with IFMA and AVX2 for n from 1 past the widest eight-lane values (n = 106400 holds 2045
// digits for k of one bit), with AVX2 alone and with neither past the widest four lanes (112
// digits) and fixed width (16 limbs), beyond which they take the mpn form, and past the first n
// of the floating-point transform (FFT_N_MIN), which takes every n from there the same way.
const std::map<Key, FormChoice>& chosen_shapes() {
  static const std::map<Key, FormChoice> shapes = [] {
    std::map<Key, FormChoice> all;
    // Most choices give the shape of the one before (the same n one bit of k shorter): the map is
    // looked up only when the shape changes, a few thousand times in the nine million choices.
    Key last{-1, 0, 0, 0, 0};
    for (const CpuFeatures cpu : {CpuFeatures{true, true, true}, CpuFeatures{true, false, false}, CpuFeatures{}}) {
      for (uint32_t n = 1; n <= (cpu.ifma ? 106400U : FFT_N_MIN + 100); ++n) {
        for (int bits = 1; bits <= 64; ++bits) {
          const uint64_t k_last = bits == 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
          const FormChoice choice = choose_form(SearchRange{1, k_last, n}, cpu);
          const Key key = key_of(kernel_shape(choice));
          if (key == last) continue;
          all.emplace(key, choice);
          last = key;
        }
      }
    }
    return all;
  }();
  return shapes;
}

TEST(KernelTable, HoldsEveryShapeTheDispatchChooses) {
  for (const auto& [key, choice] : chosen_shapes()) {
    EXPECT_TRUE(kernels_missing(choice).empty()) << kernels_missing(choice);
  }
}

TEST(KernelTable, EveryShapeIsChosen) {
  std::set<Key> compiled;
  for (const KernelRow& row : kernel_table()) {
    EXPECT_TRUE(compiled.insert(key_of(row.shape)).second) << "compiled twice: " << shape_name(row.shape);
    EXPECT_NE(chosen_shapes().count(key_of(row.shape)), 0U) << "compiled, never chosen: " << shape_name(row.shape);
  }
}

// A choice whose shape the build left out is refused by name, never a null form.
TEST(KernelTable, AShapeLeftOutIsAnErrorNamingIt) {
  FormChoice choice{FormKind::ifma, 20};
  choice.digits = 61;
  choice.lane_word = 58;
  choice.vectors = 1;  // fixed-count products of 61 digits: never compiled
  EXPECT_EQ(kernels_missing(choice),
            "no kernels compiled for the form ifma 8 lanes 61 digits 20 limbs (shape ifma count 61 k_digits 0 e 3 "
            "on 1 register): this build's shape list leaves it out");
  try {
    const SearchRange range{1, 1, 3000};
    BasePowers powers;
    (void)make_form(choice, range, powers);
    FAIL() << "a form without kernels was made";
  } catch (const std::logic_error& error) {
    EXPECT_EQ(std::string(error.what()), kernels_missing(choice));
  }
}

}  // namespace
