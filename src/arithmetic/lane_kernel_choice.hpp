// The written-out AVX2 lane kernels of a run, chosen by digit count, K's digits, the position of
// 2^n and the registers per value; each translation unit that includes this compiles the digit
// counts it asks for, so that a parallel build compiles them side by side.
#pragma once

#include <memory>
#include <utility>

#include "lanes_form.hpp"
#include "montgomery_lanes.hpp"

namespace dorvik {

#if defined(__x86_64__)

// The parts compiled in their own files: the written-out products past SHORT_DIGITS_MAX digits
// (lanes_form_long.cpp), those in loops (lanes_form_wide.cpp) and past WIDE_SHORT_DIGITS_MAX
// (lanes_form_wider.cpp).
std::unique_ptr<MontgomeryForm> make_long_lanes_form(const FormChoice& choice, const BasePowers& powers);
std::unique_ptr<MontgomeryForm> make_wide_lanes_form(const FormChoice& choice, const BasePowers& powers);
std::unique_ptr<MontgomeryForm> make_wider_lanes_form(const FormChoice& choice, const BasePowers& powers);

namespace lane_kernel_choice {

// With x = n mod 28 + bits(k), K = k*2^(n mod 28) has KD = ceil(x / 28) digits and N, below R/4,
// takes E = D - W = ceil((x + 2) / 28) digits from 2^n's digit W on: E is KD or KD + 1, six
// pairs for KD up to 3. Only those are compiled.
template <int D, int KD, int V>
typename AvxLanes<V>::Kernels kernels_for_k(int e) {
  if constexpr (KD < D) {
    if (e == KD) return lane_kernels<D, KD, KD, V>();
  }
  if constexpr (KD + 1 < D) {
    if (e == KD + 1) return lane_kernels<D, KD, KD + 1, V>();
  }
  return {};
}

template <int D, int V>
typename AvxLanes<V>::Kernels kernels_for(int word, unsigned k_digits) {
  switch (k_digits) {
    case 1:
      return kernels_for_k<D, 1, V>(D - word);
    case 2:
      return kernels_for_k<D, 2, V>(D - word);
    case 3:
      return kernels_for_k<D, 3, V>(D - word);
    default:
      return {};
  }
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

// V registers a value on FIRST .. LAST digits.
template <int V, int FIRST, int LAST>
std::unique_ptr<MontgomeryForm> make_on(const FormChoice& choice, const BasePowers& powers) {
  const typename AvxLanes<V>::Kernels kernels =
      kernels_for<V, FIRST>(choice.digits, choice.lane_word, static_cast<unsigned>(choice.k_digits),
                            std::make_integer_sequence<int, LAST - FIRST + 1>());
  if (kernels.sqr == nullptr) return nullptr;
  return std::make_unique<LanesForm<AvxLanes<V>>>(kernels, choice.digits, powers, form_name(choice));
}

// One register a value is compiled in two parts, up to this many digits and above.
constexpr int SHORT_DIGITS_MAX = 21;

// The products in loops (past LANE_DIGITS_MAX digits), one instance per digit count and K's
// digits, for the digit counts FIRST + D, D in the sequence.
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

// The lane form on FIRST .. LAST digits, its products in loops.
template <int FIRST, int LAST>
std::unique_ptr<MontgomeryForm> make_wide_on(const FormChoice& choice, const BasePowers& powers) {
  const WideLanes::Kernels kernels = wide_kernels_for<FIRST>(choice.digits, static_cast<unsigned>(choice.k_digits),
                                                             std::make_integer_sequence<int, LAST - FIRST + 1>());
  if (kernels.sqr == nullptr) return nullptr;
  return std::make_unique<LanesForm<WideLanes>>(kernels, choice.digits, powers, form_name(choice));
}

// The products in loops are compiled in two parts, up to this many digits and above.
constexpr int WIDE_SHORT_DIGITS_MAX = 76;

}  // namespace lane_kernel_choice

#endif

}  // namespace dorvik
