// The mpn special form's row: any limb count, one survivor at a time.
#pragma once

#include "kernel_family.hpp"

namespace dorvik {

std::unique_ptr<MontgomeryForm> make_mpn_form(const FormChoice& choice, const SearchRange& range,
                                              const BasePowers& powers);

template <int COUNT, int V>
KernelRows mpn_rows() {
  static_assert(COUNT == 0 && V == 1, "one mpn form");
  return {{KernelShape{KernelFamily::mpn, 0, 0, 0, 1}, &make_mpn_form}};
}

}  // namespace dorvik
