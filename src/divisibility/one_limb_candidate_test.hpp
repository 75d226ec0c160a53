// The candidate test for N below 2^64, on plain 64-bit words held in registers.
#pragma once

#include <memory>

#include "divisibility.hpp"

namespace dorvik {

std::unique_ptr<FastCandidateTest> make_one_limb_candidate_test(const CandidateContext& context);

}  // namespace dorvik
