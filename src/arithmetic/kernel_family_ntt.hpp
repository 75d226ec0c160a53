// The transform squaring's row: one form for every n it takes, its lengths and kernel (IFMA or
// portable) set up for the run.
#pragma once

#include "kernel_family.hpp"

namespace dorvik {

std::unique_ptr<MontgomeryForm> make_ntt_form(const FormChoice& choice, const SearchRange& range,
                                              const BasePowers& powers);

template <int COUNT, int V>
KernelRows ntt_rows() {
  static_assert(COUNT == 0 && V == 1, "one transform form");
  return {{KernelShape{KernelFamily::ntt, 0, 0, 0, 1}, &make_ntt_form}};
}

}  // namespace dorvik
