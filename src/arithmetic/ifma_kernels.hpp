// The eight-lane IFMA products of every digit count the dispatch may choose, V registers per
// value. Their instances take about 1.3 s of compiler time each on many digits, so they are
// compiled in six files by digit count, which a parallel build spreads.
#pragma once

#include <array>
#include <utility>

#include "montgomery_ifma.hpp"

namespace dorvik {

#if defined(__x86_64__)

// The products for D = digits and E (0: the general modulus below n = 52; else D - W) on the
// vector count the digit count runs on; the file for other digit counts returns none (null).
IfmaShape<4>::Kernels ifma_kernels_four_vectors(int digits, int e);
IfmaShape<2>::Kernels ifma_kernels_two_vectors(int digits, int e);
// One register a value, from IFMA_TWO_VECTORS_DIGITS_MAX + 1 digits on: the file
// ifma_kernels_up_to_<LAST>.cpp holds the digit counts above the previous LAST up to its own.
constexpr std::array<int, 5> IFMA_ONE_VECTOR_FILE_LAST = {15, 24, 36, 48, IFMA_DIGITS_MAX};
template <int LAST>
IfmaShape<1>::Kernels ifma_kernels_up_to(int digits, int e);
// Past IFMA_DIGITS_MAX: the products for K of e digits (1 to 3), any digit count up to
// IFMA_WIDE_DIGITS_MAX; none for another e.
IfmaWideShape::Kernels ifma_wide_kernels(int e);

// The products for each E of digit count D: the general modulus (E = 0) up to three digits, the
// special form with 2^n in digit D - E for E = 1 .. min(3, D - 1).
template <int D, int V>
typename IfmaShape<V>::Kernels ifma_kernels_for(int e) {
  typename IfmaShape<V>::Kernels kernels{};
  if constexpr (D <= IFMA_K_DIGITS_MAX) {
    if (e == 0) kernels = ifma_kernels<D, 0, V>();
  }
  if constexpr (D >= 2) {
    if (e == 1) kernels = ifma_kernels<D, 1, V>();
  }
  if constexpr (D >= 3) {
    if (e == 2) kernels = ifma_kernels<D, 2, V>();
  }
  if constexpr (D >= 4) {
    if (e == 3) kernels = ifma_kernels<D, 3, V>();
  }
  return kernels;
}

// The products for digits = FIRST + I, I in the sequence; none when digits is not among them.
template <int FIRST, int V, int... I>
typename IfmaShape<V>::Kernels ifma_kernels_among(int digits, int e, std::integer_sequence<int, I...> /*counts*/) {
  typename IfmaShape<V>::Kernels kernels{};
  ((digits == FIRST + I ? (kernels = ifma_kernels_for<FIRST + I, V>(e), 0) : 0), ...);
  return kernels;
}

// The one-register products of the file that ends at LAST.
template <int LAST>
IfmaShape<1>::Kernels ifma_kernels_of_file(int digits, int e) {
  constexpr int FIRST = [] {
    int first = IFMA_TWO_VECTORS_DIGITS_MAX + 1;
    for (const int last : IFMA_ONE_VECTOR_FILE_LAST) {
      if (last < LAST) first = last + 1;
    }
    return first;
  }();
  return ifma_kernels_among<FIRST, 1>(digits, e, std::make_integer_sequence<int, LAST - FIRST + 1>());
}

#endif

}  // namespace dorvik
