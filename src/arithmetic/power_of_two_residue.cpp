// 2^t mod N for N = k*2^n + 1: k*2^n = -1 mod N, so with 2^(t-n) = q*k + j (j < k),
// 2^t = (q*k + j)*2^n = j*2^n - q mod N, where j*2^n < N and q < 2^127.
#include "power_of_two_residue.hpp"

#include <algorithm>

namespace dorvik {

namespace {

using u128 = unsigned __int128;

// (high*2^64 + low) / divisor for high < divisor, so the quotient fits a word; the remainder
// into rest. One hardware division.
uint64_t divide_words(uint64_t high, uint64_t low, uint64_t divisor, uint64_t& rest) {
#if defined(__x86_64__)
  uint64_t quotient = 0;
  __asm__("divq %4" : "=a"(quotient), "=d"(rest) : "a"(low), "d"(high), "rm"(divisor) : "cc");
  return quotient;
#else
  const u128 dividend = (static_cast<u128>(high) << 64) | low;
  rest = static_cast<uint64_t>(dividend % divisor);
  return static_cast<uint64_t>(dividend / divisor);
#endif
}

}  // namespace

std::size_t power_of_two_residue(uint64_t k, uint32_t n, uint32_t t, mp_limb_t* out) {
  const uint32_t word = n / 64;
  const uint32_t bit = n % 64;
  mp_limb_t modulus[POWER_OF_TWO_RESIDUE_LIMBS_MAX];
  std::size_t size = word + 2;
  std::fill_n(modulus, size, mp_limb_t{0});
  modulus[word] = k << bit;
  if (bit != 0) modulus[word + 1] = k >> (64 - bit);
  modulus[0] |= 1;
  while (modulus[size - 1] == 0) --size;

  // 2^(t-n) = q*k + j: the high word's quotient (none below k), then the rest with the low word.
  const uint32_t e = t - n;
  const uint64_t high = e >= 64 ? uint64_t{1} << (e - 64) : 0;
  const uint64_t low = e >= 64 ? 0 : uint64_t{1} << e;
  uint64_t j = 0;
  mp_limb_t q[2] = {0, 0};
  if (high < k) {
    q[0] = divide_words(high, low, k, j);
  } else {
    q[1] = high / k;
    q[0] = divide_words(high % k, low, k, j);
  }
  // N of one limb, as every N below 2^64 is: q mod N by at most one word division, and the rest
  // in a word, with none of the limb loops below. This runs for every survivor at small n.
  if (size == 1) {
    const uint64_t big_n = modulus[0];
    uint64_t r = q[0];
    if (q[1] != 0) {
      divide_words(q[1] % big_n, q[0], big_n, r);
    } else if (r >= big_n) {
      r %= big_n;
    }
    // j*2^n < N, as j < k; j*2^n - r, plus N where that borrows.
    const uint64_t m = j << bit;
    out[0] = m >= r ? m - r : m + (big_n - r);
    return 1;
  }
  // q reaches N only when N has at most two limbs (N > 2^n >= 2^64 beyond): reduce it there.
  if (size <= 2) {
    const u128 big_n = size == 2 ? (static_cast<u128>(modulus[1]) << 64) | modulus[0] : modulus[0];
    const u128 big_q = (static_cast<u128>(q[1]) << 64) | q[0];
    if (big_q >= big_n) {
      const u128 reduced = big_q % big_n;
      q[0] = static_cast<uint64_t>(reduced);
      q[1] = static_cast<uint64_t>(reduced >> 64);
    }
  }
  const mp_size_t q_size = q[1] != 0 ? 2 : 1;

  // j*2^n - q, plus N where that borrows: both terms lie below N.
  std::fill_n(out, size, mp_limb_t{0});
  out[word] = j << bit;
  if (bit != 0 && word + 1 < size) out[word + 1] = j >> (64 - bit);
  const auto limbs = static_cast<mp_size_t>(size);
  if (mpn_sub(out, out, limbs, q, q_size) != 0) mpn_add_n(out, out, modulus, limbs);
  return size;
}

}  // namespace dorvik
