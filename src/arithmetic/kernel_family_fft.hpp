// The floating-point transform squaring's row: one form for every n it takes, its length and
// digit bits set up for the run (fft_square.hpp).
#pragma once

#include "kernel_family.hpp"

namespace dorvik {

std::unique_ptr<MontgomeryForm> make_fft_form(const FormChoice& choice, const SearchRange& range,
                                              const BasePowers& powers);

template <int COUNT, int V>
KernelRows fft_rows() {
  static_assert(COUNT == 0 && V == 1, "one floating-point transform form");
  return {{KernelShape{KernelFamily::fft, 0, 0, 0, 1}, &make_fft_form}};
}

}  // namespace dorvik
