// Reduction by R = 2^(n+64) for N = k*2^n + 1, n >= 64, in two stages: by 2^n, then by 2^64.
#include "montgomery_mpn.hpp"

#include <algorithm>
#include <cstring>

namespace dorvik {

namespace {

using u128 = unsigned __int128;

// Adds the single limb value to r[0..size) and returns the carry out.
mp_limb_t add_limb(mp_limb_t* r, std::size_t size, mp_limb_t value) {
  return size == 0 ? value : mpn_add_1(r, r, static_cast<mp_size_t>(size), value);
}

}  // namespace

MontgomeryMpn::MontgomeryMpn(uint32_t n, std::size_t limbs)
    : n_(n),
      limbs_(limbs),
      modulus_(limbs + 1),
      product_(2 * limbs + 2),
      low_(limbs + 1),
      numerator_(2 * limbs + 3),
      quotient_(limbs + 4) {}

void MontgomeryMpn::set_modulus(uint64_t k) {
  k_ = k;
  std::fill(modulus_.begin(), modulus_.end(), 0);
  const uint32_t word = n_ / 64, bit = n_ % 64;
  modulus_[word] = k << bit;
  if (bit != 0) modulus_[word + 1] = k >> (64 - bit);
  modulus_[0] = 1;  // n >= 64: the low limb holds only the + 1
}

void MontgomeryMpn::reduce(mp_limb_t* r, mp_limb_t* t) {
  const std::size_t L = limbs_;
  const std::size_t word = n_ / 64, bit = n_ % 64;
  mp_limb_t* m = low_.data();

  // Stage 1, by 2^n: m = -t mod 2^n makes t + m*N = t + m + m*k*2^n divisible by 2^n, and
  // (t + m) / 2^n = floor(t / 2^n) + [t mod 2^n != 0]. With t < N^2 the result stays below
  // N*(k + 1), so it needs at most L + 1 limbs.
  const std::size_t m_limbs = word + (bit != 0 ? 1 : 0);
  const mp_limb_t top_mask = bit != 0 ? (mp_limb_t{1} << bit) - 1 : ~mp_limb_t{0};
  std::memcpy(m, t, m_limbs * sizeof(mp_limb_t));
  if (bit != 0) m[word] &= top_mask;
  const bool low_nonzero = !std::all_of(m, m + m_limbs, [](mp_limb_t v) { return v == 0; });
  if (low_nonzero) {
    mpn_neg(m, m, static_cast<mp_size_t>(m_limbs));
    m[m_limbs - 1] &= top_mask;
  }
  // t1 = t >> n occupies 2L - word limbs in place at t.
  const std::size_t t1_limbs = 2 * L - word;
  if (bit != 0) {
    mpn_rshift(t, t + word, static_cast<mp_size_t>(t1_limbs), static_cast<unsigned>(bit));
  } else {
    std::memmove(t, t + word, t1_limbs * sizeof(mp_limb_t));
  }
  t[t1_limbs] = 0;
  if (low_nonzero) {
    // The product's carry is at most 2^(n%64), or k when n%64 = 0; when it is 2^64 - 1 the low
    // m_limbs limbs are at most 2^(64 m_limbs) - 2^64, so the + 1 does not carry as well: the
    // two carries never sum past a limb, and adding them one at a time costs one call more.
    const mp_limb_t product_carry = mpn_addmul_1(t, m, static_cast<mp_size_t>(m_limbs), k_);
    const mp_limb_t unit_carry = mpn_add_1(t, t, static_cast<mp_size_t>(m_limbs), 1);
    add_limb(t + m_limbs, t1_limbs + 1 - m_limbs, product_carry);
    add_limb(t + m_limbs, t1_limbs + 1 - m_limbs, unit_carry);
  }

  // Stage 2, by 2^64: m' = -t1[0] and t1 + m'*N = t1 + m' + (m'*k)*2^n, with the 128-bit m'*k
  // landing at bit n - 64 of t1 / 2^64. The result is at most 2N.
  const mp_limb_t m0 = 0 - t[0];
  const bool t0_nonzero = t[0] != 0;
  mp_limb_t* t2 = t + 1;
  const std::size_t t2_limbs = t1_limbs;  // t1 had t1_limbs + 1 words
  if (t0_nonzero) {
    const u128 product = static_cast<u128>(m0) * k_;
    mp_limb_t shifted[3] = {static_cast<mp_limb_t>(product), static_cast<mp_limb_t>(product >> 64), 0};
    const std::size_t at = word - 1;
    if (bit != 0) {
      shifted[2] = shifted[1] >> (64 - bit);
      shifted[1] = (shifted[1] << bit) | (shifted[0] >> (64 - bit));
      shifted[0] <<= bit;
    }
    add_limb(t2, t2_limbs, 1);
    const std::size_t span = std::min<std::size_t>(3, t2_limbs - at);
    const mp_limb_t carry = mpn_add_n(t2 + at, t2 + at, shifted, static_cast<mp_size_t>(span));
    add_limb(t2 + at + span, t2_limbs - at - span, carry);
  }
  // t2 < 2N: t < N^2 and the two stages' reduction words make m + m'*2^n < 2^(n+64) = R, so
  // t2 = (t + (m + m'*2^n)*N)/R < N^2/R + N < 2N, and the loop subtracts N at most once (for k
  // near 2^64, N^2/R is close to N). Only L + 1 limbs of t2 can be nonzero.
  const auto size = static_cast<mp_size_t>(L + 1);
  while (mpn_cmp(t2, modulus_.data(), size) >= 0) mpn_sub_n(t2, t2, modulus_.data(), size);
  std::memcpy(r, t2, L * sizeof(mp_limb_t));
}

void MontgomeryMpn::mul(mp_limb_t* r, const mp_limb_t* a, const mp_limb_t* b) {
  if (a == b) {
    sqr(r, a);
    return;
  }
  mpn_mul_n(product_.data(), a, b, static_cast<mp_size_t>(limbs_));
  reduce(r, product_.data());
}

void MontgomeryMpn::sqr(mp_limb_t* r, const mp_limb_t* a) {
  mpn_sqr(product_.data(), a, static_cast<mp_size_t>(limbs_));
  reduce(r, product_.data());
}

void MontgomeryMpn::from_montgomery(mp_limb_t* r, const mp_limb_t* a) {
  std::fill(product_.begin(), product_.end(), 0);
  std::memcpy(product_.data(), a, limbs_ * sizeof(mp_limb_t));
  reduce(r, product_.data());
}

void MontgomeryMpn::divide_shifted(mp_limb_t* r, const mp_limb_t* x, std::size_t x_limbs) {
  // numerator = x * 2^(n+64)
  const std::size_t word = n_ / 64 + 1, bit = n_ % 64;
  std::fill(numerator_.begin(), numerator_.end(), 0);
  if (bit != 0) {
    numerator_[word + x_limbs] = mpn_lshift(numerator_.data() + word, x, static_cast<mp_size_t>(x_limbs),
                                            static_cast<unsigned>(bit));
  } else {
    std::memcpy(numerator_.data() + word, x, x_limbs * sizeof(mp_limb_t));
  }
  std::size_t size = limbs_;
  while (modulus_[size - 1] == 0) --size;
  const std::size_t numerator_limbs = word + x_limbs + 1;
  mpn_tdiv_qr(quotient_.data(), r, 0, numerator_.data(), static_cast<mp_size_t>(numerator_limbs),
              modulus_.data(), static_cast<mp_size_t>(size));
  std::fill(r + size, r + limbs_, 0);
}

void MontgomeryMpn::to_montgomery(mp_limb_t* r, const mp_limb_t* x) {
  std::size_t x_limbs = limbs_;
  while (x_limbs > 1 && x[x_limbs - 1] == 0) --x_limbs;
  divide_shifted(r, x, x_limbs);
}

void MontgomeryMpn::double_residue(mp_limb_t* r) const {
  // 2r < 2N < 2^(64L + 1): with the bit shifted out, 2r - N fits L limbs, and the borrow of its
  // low L limbs cancels that bit.
  const auto size = static_cast<mp_size_t>(limbs_);
  const mp_limb_t out = mpn_lshift(r, r, size, 1);
  if (out != 0 || mpn_cmp(r, modulus_.data(), size) >= 0) mpn_sub_n(r, r, modulus_.data(), size);
}

void MontgomeryMpn::one(mp_limb_t* r) {
  const mp_limb_t unit = 1;
  divide_shifted(r, &unit, 1);
}

}  // namespace dorvik
