// The fixed-width rows of L limbs: 2^n in word L - 1 or L - 2 (n + bits(k) <= 64L, bits(k) <= 64),
// and on two limbs also the general modulus below n = 64. Lazy reduction and K's words are read
// at run time.
#pragma once

#include "fixed_width_form.hpp"
#include "kernel_family.hpp"

namespace dorvik {

template <int L, int W>
KernelRow fixed_row() {
  return {KernelShape{KernelFamily::fixed, L, 0, W < 0 ? 0 : L - W, 1}, &make_fixed_form<L, W>};
}

template <int L, int V>
KernelRows fixed_rows() {
  static_assert(L >= 2 && V == 1, "one limb has its own form");
  KernelRows rows{fixed_row<L, L - 1>()};
  if constexpr (L >= 3) rows.push_back(fixed_row<L, L - 2>());
  if constexpr (L == 2) rows.push_back(fixed_row<2, -1>());
  return rows;
}

}  // namespace dorvik
