// The one-word form's row: lazy (results below 2N, N < R/4 = 2^62) or not.
#pragma once

#include "fixed_width_form.hpp"
#include "kernel_family.hpp"

namespace dorvik {

template <int LAZY, int V>
KernelRows one_word_rows() {
  static_assert(V == 1 && (LAZY == 0 || LAZY == 1), "one word: lazy or not, on words");
  return {{KernelShape{KernelFamily::one_word, LAZY, 0, 0, 1},
           [](const FormChoice& choice, const SearchRange& range,
              const BasePowers& powers) -> std::unique_ptr<MontgomeryForm> {
             return std::make_unique<FixedWidthForm<MontgomeryOneWord<LAZY == 1>, ONE_WORD_BATCH>>(
                 MontgomeryOneWord<LAZY == 1>(range.n), powers, form_name(choice));
           }}};
}

}  // namespace dorvik
