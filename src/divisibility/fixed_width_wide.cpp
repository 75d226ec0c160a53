// The fixed-width forms above NARROW_LIMBS_MAX limbs, up to FIXED_LIMBS_MAX.
#include "screened_candidate_test.hpp"

namespace dorvik {

std::unique_ptr<FastCandidateTest> make_wide_fixed_width_test(std::size_t limbs, const SearchRange& range,
                                                              const CandidateContext& context) {
  constexpr int first = NARROW_LIMBS_MAX + 1;
  return make_fixed_for<first>(limbs, range, context,
                               std::make_integer_sequence<int, FIXED_LIMBS_MAX - NARROW_LIMBS_MAX>());
}

}  // namespace dorvik
