// The AVX2 lane form past LANE_DIGITS_MAX digits: four lanes of up to LANE_WIDE_DIGITS_MAX
// digits, their products in loops, one instance per digit count. Their own files, so that a
// parallel build compiles them beside the unrolled kernels: this one up to
// lane_kernel_choice::WIDE_SHORT_DIGITS_MAX digits, lanes_form_wider.cpp beyond.
#include <memory>

#include "lane_kernel_choice.hpp"

namespace dorvik {

#if defined(__x86_64__)

std::unique_ptr<MontgomeryForm> make_wide_lanes_form(const FormChoice& choice, const BasePowers& powers) {
  using namespace lane_kernel_choice;
  if (choice.digits > WIDE_SHORT_DIGITS_MAX) return make_wider_lanes_form(choice, powers);
  return make_wide_on<LANE_DIGITS_MAX + 1, WIDE_SHORT_DIGITS_MAX>(choice, powers);
}

#else

std::unique_ptr<MontgomeryForm> make_wide_lanes_form(const FormChoice& /*choice*/, const BasePowers& /*powers*/) {
  return nullptr;
}

#endif

}  // namespace dorvik
