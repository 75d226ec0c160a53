// The AVX2 lane form: its products chosen for the run's digit count, K's digits, the position of
// 2^n and the registers per value, and the lane form's steps around them. The written-out
// products on one register past lane_kernel_choice::SHORT_DIGITS_MAX digits are compiled in
// lanes_form_long.cpp, those in loops in lanes_form_wide.cpp.
#include <memory>

#include "lane_kernel_choice.hpp"

namespace dorvik {

#if defined(__x86_64__)

std::unique_ptr<MontgomeryForm> make_lanes_form(const FormChoice& choice, const BasePowers& powers) {
  using namespace lane_kernel_choice;
  if (choice.digits > LANE_DIGITS_MAX) return make_wide_lanes_form(choice, powers);
  switch (choice.vectors) {
    case 3:
      return make_on<3, LANE_DIGITS_MIN, LANE_THREE_VECTORS_DIGITS_MAX>(choice, powers);
    case 2:
      return make_on<2, LANE_DIGITS_MIN, LANE_TWO_VECTORS_DIGITS_MAX>(choice, powers);
    case 1:
      if (choice.digits > SHORT_DIGITS_MAX) return make_long_lanes_form(choice, powers);
      return make_on<1, LANE_DIGITS_MIN, SHORT_DIGITS_MAX>(choice, powers);
    default:
      return nullptr;
  }
}

#else

std::unique_ptr<MontgomeryForm> make_lanes_form(const FormChoice& /*choice*/, const BasePowers& /*powers*/) {
  return nullptr;
}

#endif

}  // namespace dorvik
