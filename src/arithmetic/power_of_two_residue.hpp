// 2^t mod N for N = k*2^n + 1 and t a little above n, with two word divisions by k: what the lane
// forms need per survivor, where a division by the multi-limb N would cost more than the rest.
#pragma once

#include <gmp.h>

#include <cstddef>
#include <cstdint>

namespace dorvik {

// Most limbs of an N given to power_of_two_residue: those the lane forms hold for their widest
// values, 52 * 2044 / 64 + 2 on eight lanes.
constexpr std::size_t POWER_OF_TWO_RESIDUE_LIMBS_MAX = 1662;

// 2^t mod N, fully reduced, into out (N's limbs, whose count it returns), for n < t <= n + 127 and
// N of at most POWER_OF_TWO_RESIDUE_LIMBS_MAX limbs.
std::size_t power_of_two_residue(uint64_t k, uint32_t n, uint32_t t, mp_limb_t* out);

}  // namespace dorvik
