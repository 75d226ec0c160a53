// The first hit of each deep prime in a window: the least j with p | (k0 + 2j)*2^n + 1, from
// 2^(-n) mod p by the run's chain of squarings and halvings, and k0 mod p.
#include <immintrin.h>

#include <algorithm>

#include "arithmetic.hpp"
#include "deep_sieve.hpp"
#include "montgomery64.hpp"

namespace dorvik {

namespace {

// The offset from r = 2^(-n) mod p and t = k0 mod p, both below p: k0 + 2j = -r (mod p) gives
// 2j = x = -(r + t), and j = x/2 or (x + p)/2, whichever is whole.
inline uint64_t offset_from(uint64_t r, uint64_t t, uint64_t p) {
  uint64_t u = r + t;
  if (u >= p) u -= p;
  const uint64_t x = u == 0 ? 0 : p - u;
  return (x + (p & (0 - (x & 1)))) >> 1;
}

// L primes side by side, so that their chains overlap in the multiplier.
template <std::size_t L>
void portable_offsets(const InversePowerChain& chain, uint64_t k0, const uint64_t* primes, uint64_t* offsets) {
  uint64_t p[L], q[L], v[L];
  for (std::size_t i = 0; i < L; ++i) {
    p[i] = primes[i];
    q[i] = negated_odd_inverse(p[i]);
    // 2^(-e) for e = start <= 128 from 2^(64-e) or 2^(128-e), reduced once or twice: a reduction
    // divides by R = 2^64 and leaves a value below p + 1.
    if (chain.start == 0) {
      v[i] = 1;
    } else if (chain.start <= 64) {
      v[i] = montgomery_reduce(static_cast<uint128>(1) << (64 - chain.start), p[i], q[i]);
    } else {
      v[i] = montgomery_reduce(static_cast<uint128>(1) << (128 - chain.start), p[i], q[i]);
      v[i] = montgomery_reduce(v[i], p[i], q[i]);
    }
  }
  // Every step keeps v below 2p: a product of two values below 2p is (as 4p^2 < pR), and a
  // halving of v + p (v odd) or v is.
  for (const bool square : chain.squarings) {
    for (std::size_t i = 0; i < L; ++i) {
      v[i] = square ? montgomery_product(v[i], v[i], p[i], q[i]) : (v[i] + (p[i] & (0 - (v[i] & 1)))) >> 1;
    }
  }
  for (std::size_t i = 0; i < L; ++i) {
    const uint64_t r = v[i] >= p[i] ? v[i] - p[i] : v[i];
    offsets[i] = offset_from(r, k0 % p[i], p[i]);
  }
}

void portable_first_hits(const InversePowerChain& chain, uint64_t k0, const uint64_t* primes, std::size_t count,
                         uint64_t* offsets) {
  constexpr std::size_t SIDE_BY_SIDE = 4;
  std::size_t i = 0;
  for (; i + SIDE_BY_SIDE <= count; i += SIDE_BY_SIDE) {
    portable_offsets<SIDE_BY_SIDE>(chain, k0, primes + i, offsets + i);
  }
  for (; i < count; ++i) portable_offsets<1>(chain, k0, primes + i, offsets + i);
}

#define DORVIK_IFMA __attribute__((target("avx512f,avx512dq,avx512vl,avx512ifma")))

// Vectors of eight primes in flight: a product's chain of three dependent IFMA instructions is
// about twelve cycles long, which four independent vectors fill.
constexpr int IFMA_VECTORS = 4;
constexpr int IFMA_LANES = 8;

// Montgomery reduction on 52-bit digits, R = 2^52, of one digit x: (x + mp)/R with m = x*q mod R,
// where q = -p^(-1) mod R; x + mp's low digits add to 0 or R, and to R exactly when x != 0.
DORVIK_IFMA inline __m512i ifma_reduce(__m512i x, __m512i p, __m512i q) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i m = _mm512_madd52lo_epu64(zero, x, q);
  const __m512i r = _mm512_madd52hi_epu64(zero, m, p);
  return _mm512_mask_add_epi64(r, _mm512_cmpneq_epi64_mask(x, zero), r, _mm512_set1_epi64(1));
}

// v^2/R mod p, below 2p for v below 2p, as 4p^2 <= pR when p <= 2^50 (SIEVE_DEPTH_MAX).
DORVIK_IFMA inline __m512i ifma_square(__m512i v, __m512i p, __m512i q) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i low = _mm512_madd52lo_epu64(zero, v, v);
  const __m512i high = _mm512_madd52hi_epu64(zero, v, v);
  const __m512i m = _mm512_madd52lo_epu64(zero, low, q);
  const __m512i r = _mm512_madd52hi_epu64(high, m, p);
  return _mm512_mask_add_epi64(r, _mm512_cmpneq_epi64_mask(low, zero), r, _mm512_set1_epi64(1));
}

// All eight lanes. GCC 12's unmasked shift and minimum pass an undefined register as the masked
// source, which -Wmaybe-uninitialized reports; their zero-masked forms say the same without one.
constexpr __mmask8 ALL_LANES = 0xFF;

DORVIK_IFMA inline __m512i ifma_halve(__m512i x) { return _mm512_maskz_srli_epi64(ALL_LANES, x, 1); }

// a - p when a >= p, for a below 2p: a - p wraps above a exactly when a < p.
DORVIK_IFMA inline __m512i ifma_reduce_once(__m512i a, __m512i p) {
  return _mm512_maskz_min_epu64(ALL_LANES, a, _mm512_sub_epi64(a, p));
}

// The first hits of IFMA_VECTORS vectors of primes, each p in (SIEVE_PRIME_MAX, 2^50].
DORVIK_IFMA inline void ifma_offsets(const InversePowerChain& chain, uint64_t k0, const __m512i* p, __m512i* o) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i one = _mm512_set1_epi64(1);
  const __m512i two = _mm512_set1_epi64(2);
  __m512i q[IFMA_VECTORS];
  __m512i v[IFMA_VECTORS];
  for (int j = 0; j < IFMA_VECTORS; ++j) {
    // -p^(-1) mod 2^52: negated_odd_inverse's steps in eight lanes, from -((3p) xor 2), right
    // to 5 bits, four steps y(2 + py) on the negated inverse.
    __m512i y = _mm512_sub_epi64(zero, _mm512_xor_si512(_mm512_add_epi64(p[j], _mm512_add_epi64(p[j], p[j])), two));
    for (int step = 0; step < 4; ++step) {
      y = _mm512_madd52lo_epu64(zero, y, _mm512_madd52lo_epu64(two, p[j], y));
    }
    q[j] = y;
  }
  // 2^(-start), start <= 104: 2^(52-start) reduced once, or 2^(104-start) twice.
  const uint32_t start = chain.start;
  for (int j = 0; j < IFMA_VECTORS; ++j) {
    if (start == 0) {
      v[j] = one;
    } else {
      const unsigned shift = start <= 52 ? 52 - start : 104 - start;
      v[j] = ifma_reduce(_mm512_set1_epi64(static_cast<long long>(uint64_t{1} << shift)), p[j], q[j]);
      if (start > 52) v[j] = ifma_reduce(v[j], p[j], q[j]);
    }
  }
  for (const bool square : chain.squarings) {
    if (square) {
      for (int j = 0; j < IFMA_VECTORS; ++j) v[j] = ifma_square(v[j], p[j], q[j]);
    } else {
      for (int j = 0; j < IFMA_VECTORS; ++j) {
        v[j] = ifma_halve(_mm512_mask_add_epi64(v[j], _mm512_test_epi64_mask(v[j], one), v[j], p[j]));
      }
    }
  }
  // k0 mod p from a quotient in double precision: k0 is rounded by at most 2^10 and the product
  // by a relative 2^-52, so for p > 2^21 the truncated quotient is off by at most one either way
  // and k0 - quotient*p (exact modulo 2^64) lies in [-p, 2p).
  const __m512i k0_words = _mm512_set1_epi64(static_cast<long long>(k0));
  const __m512d k0_double = _mm512_set1_pd(static_cast<double>(k0));
  const __m512d unit = _mm512_set1_pd(1.0);
  for (int j = 0; j < IFMA_VECTORS; ++j) {
    const __m512d quotient = _mm512_mul_pd(k0_double, _mm512_div_pd(unit, _mm512_cvtepu64_pd(p[j])));
    __m512i t = _mm512_sub_epi64(k0_words, _mm512_mullo_epi64(_mm512_cvttpd_epu64(quotient), p[j]));
    t = _mm512_mask_add_epi64(t, _mm512_cmplt_epi64_mask(t, zero), t, p[j]);
    t = ifma_reduce_once(t, p[j]);
    // As offset_from: u = r + t mod p, x = -u mod p, then x/2 or (x + p)/2.
    const __m512i u = ifma_reduce_once(_mm512_add_epi64(ifma_reduce_once(v[j], p[j]), t), p[j]);
    const __m512i x = ifma_reduce_once(_mm512_sub_epi64(p[j], u), p[j]);
    o[j] = ifma_halve(_mm512_mask_add_epi64(x, _mm512_test_epi64_mask(x, one), x, p[j]));
  }
}

// Primes past count are filled with a table-sized prime that no lane keeps.
DORVIK_IFMA inline __mmask8 load_primes(const uint64_t* primes, std::size_t at, std::size_t count, __m512i& p) {
  const std::size_t left = at < count ? count - at : 0;
  const auto mask = static_cast<__mmask8>(left >= IFMA_LANES ? 0xFF : (1U << left) - 1);
  p = _mm512_mask_loadu_epi64(_mm512_set1_epi64(static_cast<long long>(SIEVE_PRIME_MAX)), mask, primes + at);
  return mask;
}

// The first hits of the IFMA_VECTORS * IFMA_LANES primes from primes[at] in o, the primes in p,
// each vector's lanes that hold a prime of the list in loaded.
DORVIK_IFMA inline void ifma_group_offsets(const InversePowerChain& chain, uint64_t k0, const uint64_t* primes,
                                           std::size_t at, std::size_t count, __m512i (&p)[IFMA_VECTORS],
                                           __m512i (&o)[IFMA_VECTORS], __mmask8 (&loaded)[IFMA_VECTORS]) {
  for (int j = 0; j < IFMA_VECTORS; ++j) loaded[j] = load_primes(primes, at + j * IFMA_LANES, count, p[j]);
  ifma_offsets(chain, k0, p, o);
}

DORVIK_IFMA void ifma_first_hits(const InversePowerChain& chain, uint64_t k0, const uint64_t* primes,
                                 std::size_t count, uint64_t* offsets) {
  for (std::size_t i = 0; i < count; i += IFMA_VECTORS * IFMA_LANES) {
    __m512i p[IFMA_VECTORS];
    __m512i o[IFMA_VECTORS];
    __mmask8 loaded[IFMA_VECTORS];
    ifma_group_offsets(chain, k0, primes, i, count, p, o, loaded);
    for (int j = 0; j < IFMA_VECTORS; ++j) _mm512_mask_storeu_epi64(offsets + i + j * IFMA_LANES, loaded[j], o[j]);
  }
}

DORVIK_IFMA std::size_t ifma_first_hits_below(const InversePowerChain& chain, uint64_t k0, uint64_t span,
                                              const uint64_t* primes, std::size_t count, uint64_t* hit_primes,
                                              uint64_t* hit_offsets) {
  const __m512i limit = _mm512_set1_epi64(static_cast<long long>(span));
  std::size_t hits = 0;
  for (std::size_t i = 0; i < count; i += IFMA_VECTORS * IFMA_LANES) {
    __m512i p[IFMA_VECTORS];
    __m512i o[IFMA_VECTORS];
    __mmask8 loaded[IFMA_VECTORS];
    ifma_group_offsets(chain, k0, primes, i, count, p, o, loaded);
    for (int j = 0; j < IFMA_VECTORS; ++j) {
      const __mmask8 hit = _mm512_mask_cmplt_epu64_mask(loaded[j], o[j], limit);
      // Hits are rare for primes much larger than the window; compressing into a register and
      // storing only the kept lanes avoids the slow compressing store.
      if (hit == 0) continue;
      const auto kept = static_cast<__mmask8>((1U << __builtin_popcount(hit)) - 1);
      _mm512_mask_storeu_epi64(hit_primes + hits, kept, _mm512_maskz_compress_epi64(hit, p[j]));
      _mm512_mask_storeu_epi64(hit_offsets + hits, kept, _mm512_maskz_compress_epi64(hit, o[j]));
      hits += static_cast<std::size_t>(__builtin_popcount(hit));
    }
  }
  return hits;
}

}  // namespace

FirstHitKernel best_first_hit_kernel() {
  return detect_cpu_features().ifma_vl ? FirstHitKernel::ifma : FirstHitKernel::portable;
}

InversePowerChain make_inverse_power_chain(uint32_t n, unsigned r) {
  // Backwards from e = n: an odd e comes from a halving of e - 1; an even e above 2r from a
  // squaring of (e - r)/2, which is then above r/2. What remains is at most 2r.
  InversePowerChain chain;
  uint64_t e = n;
  while (e > 2 * uint64_t{r}) {
    if (e & 1U) {
      chain.squarings.push_back(false);
      e -= 1;
    } else {
      chain.squarings.push_back(true);
      e = (e - r) / 2;
    }
  }
  std::reverse(chain.squarings.begin(), chain.squarings.end());
  chain.start = static_cast<uint32_t>(e);
  return chain;
}

FirstHitPlan make_first_hit_plan(uint32_t n, FirstHitKernel kernel) {
  return {n, kernel, make_inverse_power_chain(n, kernel == FirstHitKernel::ifma ? 52 : 64)};
}

void first_hits(const FirstHitPlan& plan, uint64_t k0, const uint64_t* primes, std::size_t count,
                uint64_t* offsets) {
  if (plan.kernel == FirstHitKernel::ifma) {
    ifma_first_hits(plan.chain, k0, primes, count, offsets);
  } else {
    portable_first_hits(plan.chain, k0, primes, count, offsets);
  }
}

std::size_t first_hits_below(const FirstHitPlan& plan, uint64_t k0, uint64_t span, const uint64_t* primes,
                             std::size_t count, uint64_t* hit_primes, uint64_t* hit_offsets) {
  if (plan.kernel == FirstHitKernel::ifma) {
    return ifma_first_hits_below(plan.chain, k0, span, primes, count, hit_primes, hit_offsets);
  }
  // The offsets go to hit_offsets first and are then packed down to the hits, in order.
  portable_first_hits(plan.chain, k0, primes, count, hit_offsets);
  std::size_t hits = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (hit_offsets[i] < span) {
      hit_primes[hits] = primes[i];
      hit_offsets[hits++] = hit_offsets[i];
    }
  }
  return hits;
}

}  // namespace dorvik
