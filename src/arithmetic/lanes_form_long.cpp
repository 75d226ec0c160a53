// The AVX2 lane form's products written out on one register a value past
// lane_kernel_choice::SHORT_DIGITS_MAX digits, up to LANE_DIGITS_MAX: its own file, so that a
// parallel build compiles them beside the shorter ones (each half about 40 s of compiler).
#include <memory>

#include "lane_kernel_choice.hpp"

namespace dorvik {

#if defined(__x86_64__)

std::unique_ptr<MontgomeryForm> make_long_lanes_form(const FormChoice& choice, const BasePowers& powers) {
  using namespace lane_kernel_choice;
  return make_on<1, SHORT_DIGITS_MAX + 1, LANE_DIGITS_MAX>(choice, powers);
}

#endif

}  // namespace dorvik
