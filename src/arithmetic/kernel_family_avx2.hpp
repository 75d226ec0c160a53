// The four AVX2 lanes' rows: written out on D digits (K of KD digits, E = D - W of KD or KD + 1,
// V registers a value), or run-sized (the digit count read at run time) by D mod 4 and KD.
#pragma once

#include "kernel_family.hpp"
#include "lanes_form.hpp"
#include "montgomery_lanes.hpp"

namespace dorvik {

#if defined(__x86_64__)

// The form around the kernels depends on the shape of its values alone: compiled once, in
// lane_forms.cpp, not in each kernel's file.
extern template class LanesForm<AvxLanes<1>>;
extern template class LanesForm<AvxLanes<2>>;
extern template class LanesForm<AvxLanes<3>>;
extern template class LanesForm<RunSizedLanes>;

template <int D, int KD, int E, int V>
KernelRow avx2_row() {
  static constexpr typename AvxLanes<V>::Kernels KERNELS = lane_kernels<D, KD, E, V>();
  return {KernelShape{KernelFamily::avx2, D, KD, E, V},
          [](const FormChoice& choice, const SearchRange& /*range*/,
             const BasePowers& powers) -> std::unique_ptr<MontgomeryForm> {
            return std::make_unique<LanesForm<AvxLanes<V>>>(KERNELS, choice.digits, powers, form_name(choice));
          },
          &KERNELS, &typeid(KERNELS)};
}

// Whether the dispatch can give four lanes the shape: its N lie below 2^(28(W + KD)) with
// n >= 28W. Those of one limb take the one-word form, and those of two limbs from n = 64 on the
// written-out two-limb products (KernelTable.EveryShapeIsChosen holds the two readings together).
constexpr bool avx2_shape_chosen(int d, int kd, int e) {
  const int word = d - e;
  const int bits_max = LANE_DIGIT_BITS * (word + kd);
  if (bits_max <= 64) return false;
  return !(LANE_DIGIT_BITS * word >= static_cast<int>(SPECIAL_FORM_N_MIN) && bits_max <= 128);
}

// With x = n mod 28 + bits(k), K = k*2^(n mod 28) has KD = ceil(x / 28) digits and N, below R/4,
// takes E = D - W = ceil((x + 2) / 28) digits from 2^n's digit W on: E is KD or KD + 1.
template <int D, int KD, int V>
void add_avx2_rows(KernelRows& rows) {
  if constexpr (KD < D && avx2_shape_chosen(D, KD, KD)) rows.push_back(avx2_row<D, KD, KD, V>());
  if constexpr (KD + 1 < D && avx2_shape_chosen(D, KD, KD + 1)) rows.push_back(avx2_row<D, KD, KD + 1, V>());
}

template <int D, int V>
KernelRows avx2_rows() {
  static_assert(D >= LANE_DIGITS_MIN && D <= LANE_DIGITS_MAX, "written out up to LANE_DIGITS_MAX digits");
  KernelRows rows;
  add_avx2_rows<D, 1, V>(rows);
  add_avx2_rows<D, 2, V>(rows);
  add_avx2_rows<D, 3, V>(rows);
  return rows;
}

template <int REM, int KD>
KernelRow avx2_run_sized_row() {
  static constexpr RunSizedLanes::Kernels KERNELS = run_sized_lane_kernels<REM, KD>();
  return {KernelShape{KernelFamily::avx2_run_sized, REM, KD, 0, 1},
          [](const FormChoice& choice, const SearchRange& /*range*/,
             const BasePowers& powers) -> std::unique_ptr<MontgomeryForm> {
            return std::make_unique<LanesForm<RunSizedLanes>>(KERNELS, choice.digits, powers, form_name(choice));
          },
          &KERNELS, &typeid(KERNELS)};
}

template <int REM, int V>
KernelRows avx2_run_sized_rows() {
  static_assert(REM >= 0 && REM < lanes_detail::LANE_TILE_ROWS && V == 1, "digits mod the rows of a block");
  return {avx2_run_sized_row<REM, 1>(), avx2_run_sized_row<REM, 2>(), avx2_run_sized_row<REM, 3>()};
}

#else

template <int D, int V>
KernelRows avx2_rows() {
  return {};
}
template <int REM, int V>
KernelRows avx2_run_sized_rows() {
  return {};
}

#endif

}  // namespace dorvik
