// The AVX2 lane form: its products chosen for the run's digit count, K's digits, the position of
// 2^n and the registers per value, and the lane form's steps around them.
#include <memory>
#include <utility>

#include "lanes_form.hpp"
#include "montgomery_lanes.hpp"

namespace dorvik {

#if defined(__x86_64__)

namespace {

template <int D, int E, int V>
typename AvxLanes<V>::Kernels kernels_for(unsigned k_digits) {
  // K's digits lie below R, in digits W .. D - 1: at most E of them when W is fixed.
  if (k_digits == 1) return lane_kernels<D, 1, E, V>();
  if constexpr (E == 0 || E >= 2) {
    if (k_digits == 2) return lane_kernels<D, 2, E, V>();
  }
  if constexpr (E == 0 || E >= 3) {
    if (k_digits == 3) return lane_kernels<D, 3, E, V>();
  }
  return {};
}

// On few digits W is fixed at compile time where E = D - W is 1, 2 or 3 (W >= 1); the E = 4 that
// a K of three digits can leave reads W from the modulus.
template <int D, int V>
typename AvxLanes<V>::Kernels kernels_for(int word, unsigned k_digits) {
  if constexpr (D <= LANE_FIXED_WORD_DIGITS_MAX) {
    if (D - word == 1) return kernels_for<D, 1, V>(k_digits);
    if (D - word == 2) return kernels_for<D, 2, V>(k_digits);
    if constexpr (D > 3) {
      if (D - word == 3) return kernels_for<D, 3, V>(k_digits);
    }
  }
  return kernels_for<D, 0, V>(k_digits);
}

// The kernels for digits = FIRST + D, D in the sequence; none (null products) for a digit count
// that V registers a value are not compiled for.
template <int V, int FIRST, int... D>
typename AvxLanes<V>::Kernels kernels_for(int digits, int word, unsigned k_digits,
                                          std::integer_sequence<int, D...> /*counts*/) {
  typename AvxLanes<V>::Kernels kernels{};
  ((digits == FIRST + D ? (kernels = kernels_for<FIRST + D, V>(word, k_digits), 0) : 0), ...);
  return kernels;
}

// V registers a value on up to LAST digits.
template <int V, int LAST>
std::unique_ptr<MontgomeryForm> make_on(const FormChoice& choice, const BasePowers& powers) {
  const typename AvxLanes<V>::Kernels kernels = kernels_for<V, LANE_DIGITS_MIN>(
      choice.digits, choice.lane_word, static_cast<unsigned>(choice.k_digits),
      std::make_integer_sequence<int, LAST - LANE_DIGITS_MIN + 1>());
  if (kernels.sqr == nullptr) return nullptr;
  return std::make_unique<LanesForm<AvxLanes<V>>>(kernels, choice.digits, powers, form_name(choice));
}

}  // namespace

std::unique_ptr<MontgomeryForm> make_wide_lanes_form(const FormChoice& choice, const BasePowers& powers);

std::unique_ptr<MontgomeryForm> make_lanes_form(const FormChoice& choice, const BasePowers& powers) {
  if (choice.digits > LANE_DIGITS_MAX) return make_wide_lanes_form(choice, powers);
  switch (choice.vectors) {
    case 3:
      return make_on<3, LANE_THREE_VECTORS_DIGITS_MAX>(choice, powers);
    case 2:
      return make_on<2, LANE_TWO_VECTORS_DIGITS_MAX>(choice, powers);
    case 1:
      return make_on<1, LANE_DIGITS_MAX>(choice, powers);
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
