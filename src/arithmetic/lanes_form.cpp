// The four-lane AVX2 form: its products chosen for the run's digit count, K's digits and the
// position of 2^n, and the lane form's steps around them.
#include <memory>
#include <utility>

#include "lanes_form.hpp"
#include "montgomery_lanes.hpp"

namespace dorvik {

#if defined(__x86_64__)

namespace {

template <int D, int E>
LaneKernels kernels_for(unsigned k_digits) {
  // K's digits lie below R: with E = 1 it has one.
  if constexpr (E == 1) {
    return lane_kernels<D, 1, E>();
  } else {
    if (k_digits == 1) return lane_kernels<D, 1, E>();
    return lane_kernels<D, 2, E>();
  }
}

// On few digits W is fixed at compile time: E = D - W is 1, 2 or 3 there (W >= 1, K below 2^56).
template <int D>
LaneKernels kernels_for(int word, unsigned k_digits) {
  if constexpr (D <= LANE_FIXED_WORD_DIGITS_MAX) {
    if (D - word == 1) return kernels_for<D, 1>(k_digits);
    if (D - word == 2) return kernels_for<D, 2>(k_digits);
    if constexpr (D > 3) {
      if (D - word == 3) return kernels_for<D, 3>(k_digits);
    }
  }
  return kernels_for<D, 0>(k_digits);
}

template <int FIRST, int... D>
LaneKernels kernels_for(int digits, int word, unsigned k_digits, std::integer_sequence<int, D...> /*counts*/) {
  LaneKernels kernels{};
  ((digits == FIRST + D ? (kernels = kernels_for<FIRST + D>(word, k_digits), 0) : 0), ...);
  return kernels;
}

}  // namespace

std::unique_ptr<MontgomeryForm> make_lanes_form(const FormChoice& choice, const BasePowers& powers) {
  const LaneKernels kernels = kernels_for<LANE_DIGITS_MIN>(
      choice.digits, choice.lane_word, static_cast<unsigned>(choice.k_digits),
      std::make_integer_sequence<int, LANE_DIGITS_MAX - LANE_DIGITS_MIN + 1>());
  return std::make_unique<LanesForm<FourLanes>>(kernels, choice.digits, powers, form_name(choice));
}

#else

std::unique_ptr<MontgomeryForm> make_lanes_form(const FormChoice& /*choice*/, const BasePowers& /*powers*/) {
  return nullptr;
}

#endif

}  // namespace dorvik
