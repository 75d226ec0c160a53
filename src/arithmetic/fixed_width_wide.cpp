// The fixed-width forms above FIXED_NARROW_LIMBS_MAX limbs, up to FIXED_LIMBS_MAX.
#include "fixed_width_form.hpp"

namespace dorvik {

std::unique_ptr<MontgomeryForm> make_wide_fixed_width_form(const FormChoice& choice, const SearchRange& range,
                                                           const BasePowers& powers) {
  return make_fixed_for<FIXED_NARROW_LIMBS_MAX + 1>(choice, range, powers, std::make_integer_sequence<int, FIXED_LIMBS_MAX - FIXED_NARROW_LIMBS_MAX>());
}

}  // namespace dorvik
