// The eight-lane AVX-512 IFMA form: the lane form's steps on the products for the run's digit
// count, position of 2^n and registers per value.
#include <memory>
#include <utility>

#include "ifma_kernels.hpp"
#include "lanes_form.hpp"

namespace dorvik {

#if defined(__x86_64__)

namespace {

template <int V>
std::unique_ptr<MontgomeryForm> make_on(const typename IfmaShape<V>::Kernels& kernels, const FormChoice& choice,
                                        const BasePowers& powers) {
  if (kernels.sqr == nullptr) return nullptr;
  return std::make_unique<LanesForm<IfmaShape<V>>>(kernels, choice.digits, powers, form_name(choice));
}

// The file whose digit counts hold digits.
template <std::size_t... I>
IfmaShape<1>::Kernels one_vector_kernels(int digits, int e, std::index_sequence<I...> /*files*/) {
  IfmaShape<1>::Kernels kernels{};
  ((kernels.sqr == nullptr ? (kernels = ifma_kernels_up_to<IFMA_ONE_VECTOR_FILE_LAST[I]>(digits, e), 0) : 0), ...);
  return kernels;
}
IfmaShape<1>::Kernels one_vector_kernels(int digits, int e) {
  return one_vector_kernels(digits, e, std::make_index_sequence<IFMA_ONE_VECTOR_FILE_LAST.size()>());
}

}  // namespace

std::unique_ptr<MontgomeryForm> make_ifma_form(const FormChoice& choice, const BasePowers& powers) {
  // E = D - W for the special form; 0, the general modulus, below n = 52 (word 0).
  const int e = choice.lane_word == 0 ? 0 : choice.digits - choice.lane_word;
  if (choice.digits > IFMA_DIGITS_MAX) {
    const IfmaWideShape::Kernels kernels = ifma_wide_kernels(e);
    if (kernels.sqr == nullptr || choice.vectors != 1 || choice.digits > IFMA_WIDE_DIGITS_MAX) return nullptr;
    return std::make_unique<LanesForm<IfmaWideShape>>(kernels, choice.digits, powers, form_name(choice));
  }
  switch (choice.vectors) {
    case 4:
      return make_on<4>(ifma_kernels_four_vectors(choice.digits, e), choice, powers);
    case 2:
      return make_on<2>(ifma_kernels_two_vectors(choice.digits, e), choice, powers);
    case 1:
      return make_on<1>(one_vector_kernels(choice.digits, e), choice, powers);
    default:
      return nullptr;
  }
}

#else

std::unique_ptr<MontgomeryForm> make_ifma_form(const FormChoice& /*choice*/, const BasePowers& /*powers*/) {
  return nullptr;
}

#endif

}  // namespace dorvik
