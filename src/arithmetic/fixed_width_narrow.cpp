// The fixed-width forms from 2 to FIXED_NARROW_LIMBS_MAX limbs.
#include "fixed_width_form.hpp"

namespace dorvik {

std::unique_ptr<MontgomeryForm> make_narrow_fixed_width_form(const FormChoice& choice, const SearchRange& range,
                                                           const BasePowers& powers) {
  return make_fixed_for<2>(choice, range, powers, std::make_integer_sequence<int, FIXED_NARROW_LIMBS_MAX - 1>());
}

}  // namespace dorvik
