// The AVX2 lane form past LANE_DIGITS_MAX digits: four lanes of up to LANE_WIDE_DIGITS_MAX
// digits, their products in loops, one instance per digit count. Its own file, so that a parallel
// build compiles it beside the unrolled kernels.
#include <memory>
#include <utility>

#include "lanes_form.hpp"
#include "montgomery_lanes.hpp"

namespace dorvik {

#if defined(__x86_64__)

namespace {

template <int D>
WideLanes::Kernels wide_kernels_for(unsigned k_digits) {
  if (k_digits == 1) return wide_lane_kernels<D, 1>();
  if (k_digits == 2) return wide_lane_kernels<D, 2>();
  return wide_lane_kernels<D, 3>();
}

template <int FIRST, int... D>
WideLanes::Kernels wide_kernels_for(int digits, unsigned k_digits, std::integer_sequence<int, D...> /*counts*/) {
  WideLanes::Kernels kernels{};
  ((digits == FIRST + D ? (kernels = wide_kernels_for<FIRST + D>(k_digits), 0) : 0), ...);
  return kernels;
}

}  // namespace

std::unique_ptr<MontgomeryForm> make_wide_lanes_form(const FormChoice& choice, const BasePowers& powers) {
  constexpr int FIRST = LANE_DIGITS_MAX + 1;
  const WideLanes::Kernels kernels = wide_kernels_for<FIRST>(
      choice.digits, static_cast<unsigned>(choice.k_digits),
      std::make_integer_sequence<int, LANE_WIDE_DIGITS_MAX - FIRST + 1>());
  if (kernels.sqr == nullptr) return nullptr;
  return std::make_unique<LanesForm<WideLanes>>(kernels, choice.digits, powers, form_name(choice));
}

#else

std::unique_ptr<MontgomeryForm> make_wide_lanes_form(const FormChoice& /*choice*/, const BasePowers& /*powers*/) {
  return nullptr;
}

#endif

}  // namespace dorvik
