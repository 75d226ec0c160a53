// The table from a form's shape to its compiled kernels, and make_form, which looks the run's
// shape up there. The rows come from the translation units the build generates from the shape
// list (kernel_shapes.cmake), gathered by the generated compiled_kernel_rows().
#include <stdexcept>
#include <string>

#include "arithmetic.hpp"

namespace dorvik {

std::vector<KernelRow> compiled_kernel_rows();

KernelShape kernel_shape(const FormChoice& choice) {
  const int limbs = static_cast<int>(choice.limbs);
  switch (choice.kind) {
    case FormKind::one_word:
      return {KernelFamily::one_word, choice.lazy ? 1 : 0, 0, 0, 1};
    case FormKind::fixed:
      return {KernelFamily::fixed, limbs, 0, choice.special_word < 0 ? 0 : limbs - choice.special_word, 1};
    case FormKind::lanes:
      // The run-sized products take D mod 4 (the rows of a block held in registers) and KD.
      if (choice.run_sized) return {KernelFamily::avx2_run_sized, choice.digits % 4, choice.k_digits, 0, choice.vectors};
      return {KernelFamily::avx2, choice.digits, choice.k_digits, choice.digits - choice.lane_word, choice.vectors};
    case FormKind::ifma: {
      // E = D - W for the special form; 0, the general modulus, below n = 52 (word 0).
      const int e = choice.lane_word == 0 ? 0 : choice.digits - choice.lane_word;
      if (choice.run_sized) return {KernelFamily::ifma_run_sized, e, 0, e, choice.vectors};
      return {KernelFamily::ifma, choice.digits, 0, e, choice.vectors};
    }
    case FormKind::ntt:
      return {KernelFamily::ntt, 0, 0, 0, 1};
    case FormKind::fft:
      return {KernelFamily::fft, 0, 0, 0, 1};
    case FormKind::mpn:
      break;
  }
  return {KernelFamily::mpn, 0, 0, 0, 1};
}

std::string shape_name(const KernelShape& shape) {
  static constexpr const char* FAMILIES[] = {"one_word", "fixed", "avx2", "avx2_run_sized",
                                             "ifma", "ifma_run_sized", "mpn", "ntt", "fft"};
  return std::string(FAMILIES[static_cast<int>(shape.family)]) + " count " + std::to_string(shape.count) +
         " k_digits " + std::to_string(shape.k_digits) + " e " + std::to_string(shape.e) + " on " +
         std::to_string(shape.vectors) + (shape.vectors == 1 ? " register" : " registers");
}

const std::vector<KernelRow>& kernel_table() {
  static const std::vector<KernelRow> table = compiled_kernel_rows();
  return table;
}

const KernelRow* find_kernels(const KernelShape& shape) {
  for (const KernelRow& row : kernel_table()) {
    if (row.shape == shape) return &row;
  }
  return nullptr;
}

std::string kernels_missing(const FormChoice& choice) {
  const KernelShape shape = kernel_shape(choice);
  if (find_kernels(shape) != nullptr) return {};
  return "no kernels compiled for the form " + form_name(choice) + " (shape " + shape_name(shape) +
         "): this build's shape list leaves it out";
}

std::unique_ptr<MontgomeryForm> make_form(const FormChoice& choice, const SearchRange& range,
                                          const BasePowers& powers) {
  const KernelRow* row = find_kernels(kernel_shape(choice));
  if (row == nullptr) throw std::logic_error(kernels_missing(choice));
  return row->make(choice, range, powers);
}

}  // namespace dorvik
