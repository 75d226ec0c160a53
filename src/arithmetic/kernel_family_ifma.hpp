// The eight IFMA lanes' rows: on D digits fixed at compile time (E = D - W of 1 to 3, or 0 for
// the general modulus of up to three digits below n = 52; V registers a value), or run-sized
// (the digit count read at run time) by E.
#pragma once

#include "kernel_family.hpp"
#include "lanes_form.hpp"
#include "montgomery_ifma.hpp"
#include "montgomery_ifma_run_sized.hpp"

namespace dorvik {

#if defined(__x86_64__)

// The form around the kernels depends on the shape of its values alone: compiled once, in
// lane_forms.cpp, not in each kernel's file.
extern template class LanesForm<IfmaShape<1>>;
extern template class LanesForm<IfmaShape<2>>;
extern template class LanesForm<IfmaShape<4>>;
extern template class LanesForm<IfmaRunSizedShape>;

template <int D, int E, int V>
KernelRow ifma_row() {
  static constexpr typename IfmaShape<V>::Kernels KERNELS = ifma_kernels<D, E, V>();
  return {KernelShape{KernelFamily::ifma, D, 0, E, V},
          [](const FormChoice& choice, const SearchRange& /*range*/,
             const BasePowers& powers) -> std::unique_ptr<MontgomeryForm> {
            return std::make_unique<LanesForm<IfmaShape<V>>>(KERNELS, choice.digits, powers, form_name(choice));
          },
          &KERNELS, &typeid(KERNELS)};
}

template <int D, int V>
KernelRows ifma_rows() {
  static_assert(D >= 1 && D <= ifma_digits_max<V>(), "values of V registers hold D digits");
  KernelRows rows;
  if constexpr (D <= IFMA_K_DIGITS_MAX) rows.push_back(ifma_row<D, 0, V>());
  if constexpr (D >= 2) rows.push_back(ifma_row<D, 1, V>());
  if constexpr (D >= 3) rows.push_back(ifma_row<D, 2, V>());
  if constexpr (D >= 4) rows.push_back(ifma_row<D, 3, V>());
  return rows;
}

template <int E, int V>
KernelRows ifma_run_sized_rows() {
  static_assert(E >= 1 && E <= IFMA_K_DIGITS_MAX && V == 1, "K of one to three digits, one register a value");
  static constexpr IfmaRunSizedShape::Kernels KERNELS = ifma_run_sized_kernels<E>();
  return {{KernelShape{KernelFamily::ifma_run_sized, E, 0, E, 1},
           [](const FormChoice& choice, const SearchRange& /*range*/,
              const BasePowers& powers) -> std::unique_ptr<MontgomeryForm> {
             return std::make_unique<LanesForm<IfmaRunSizedShape>>(KERNELS, choice.digits, powers, form_name(choice));
           },
           &KERNELS, &typeid(KERNELS)}};
}

#else

template <int D, int V>
KernelRows ifma_rows() {
  return {};
}
template <int E, int V>
KernelRows ifma_run_sized_rows() {
  return {};
}

#endif

}  // namespace dorvik
