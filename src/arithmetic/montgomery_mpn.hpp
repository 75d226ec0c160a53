// Montgomery arithmetic for N = k*2^n + 1 with n >= 64 only, on GMP's mpn layer, with
// R = 2^(n+64). N = 1 (mod 2^n) makes -N^(-1) = -1 modulo 2^n, so a reduction adds
// m + (m*k)*2^n: one row of single-limb products (by k) in place of a full product by N.
#pragma once

#include <gmp.h>

#include <cstdint>
#include <vector>

namespace dorvik {

class MontgomeryMpn {
 public:

  // limbs: the limb count of the run's largest N; n >= 64.
  MontgomeryMpn(uint32_t n, std::size_t limbs);

  std::size_t limbs() const { return limbs_; }
  void set_modulus(uint64_t k);

  // r = a*b*R^(-1) mod N, fully reduced, for a, b < N; r may alias a or b.
  void mul(mp_limb_t* r, const mp_limb_t* a, const mp_limb_t* b);
  void sqr(mp_limb_t* r, const mp_limb_t* a);
  void from_montgomery(mp_limb_t* r, const mp_limb_t* a);
  // r = x*R mod N for x < N, by one division; and r = R mod N.
  void to_montgomery(mp_limb_t* r, const mp_limb_t* x);
  void one(mp_limb_t* r);
  // r = 2r mod N for r < N, in place: the same in Montgomery form.
  void double_residue(mp_limb_t* r) const;
  bool equal(const mp_limb_t* a, const mp_limb_t* b) const {
    return mpn_cmp(a, b, static_cast<mp_size_t>(limbs_)) == 0;
  }
  // r = t*R^(-1) mod N for t < N*R, t of 2L limbs (overwritten): the reduction of a product made
  // elsewhere (the floating-point transform's).
  void reduce(mp_limb_t* r, mp_limb_t* t);

 private:
  void divide_shifted(mp_limb_t* r, const mp_limb_t* x, std::size_t x_limbs);

  uint32_t n_;
  std::size_t limbs_;
  uint64_t k_ = 0;
  std::vector<mp_limb_t> modulus_;
  std::vector<mp_limb_t> product_;    // 2L limbs
  std::vector<mp_limb_t> low_;        // m = -t mod 2^n
  std::vector<mp_limb_t> numerator_;  // x*2^(n+64) for the divisions
  std::vector<mp_limb_t> quotient_;
};

}  // namespace dorvik
