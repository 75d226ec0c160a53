// The AVX2 lane form's products in loops past lane_kernel_choice::WIDE_SHORT_DIGITS_MAX digits, up
// to LANE_WIDE_DIGITS_MAX: compiled apart from the shorter ones (lanes_form_wide.cpp), so that a
// parallel build compiles the two side by side.
#include <memory>

#include "lane_kernel_choice.hpp"

namespace dorvik {

#if defined(__x86_64__)

std::unique_ptr<MontgomeryForm> make_wider_lanes_form(const FormChoice& choice, const BasePowers& powers) {
  using namespace lane_kernel_choice;
  return make_wide_on<WIDE_SHORT_DIGITS_MAX + 1, LANE_WIDE_DIGITS_MAX>(choice, powers);
}

#endif

}  // namespace dorvik
