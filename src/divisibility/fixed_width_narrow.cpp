// The fixed-width forms from 2 to NARROW_LIMBS_MAX limbs.
#include "screened_candidate_test.hpp"

namespace dorvik {

std::unique_ptr<FastCandidateTest> make_narrow_fixed_width_test(std::size_t limbs, const SearchRange& range,
                                                                const CandidateContext& context) {
  return make_fixed_for<2>(limbs, range, context, std::make_integer_sequence<int, NARROW_LIMBS_MAX - 1>());
}

}  // namespace dorvik
