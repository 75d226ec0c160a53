// The transform kernel's body, compiled twice: for AVX-512 IFMA (ntt_kernel_ifma.cpp) and for
// any CPU (ntt_kernel_portable.cpp). The including file defines NTT_NAMESPACE, NTT_TARGET (the
// attribute of every function here) and madd52lo/madd52hi (acc + the low, the high 52 bits of
// the 104-bit product of the low 52 bits of a and b, lane by lane: the IFMA instructions).
//
// Values are rows of eight lanes, one lane per candidate; every step is the same in every lane.
// Ranges, for one prime p < 2^50 (so 4p <= 2^52):
//   Shoup's product x*w for x < 2^52, w < p: q = hi52(x*w'), r = (lo52(x*w) - lo52(q*p)) mod 2^52.
//     With w' = floor(w*2^52/p) > w*2^52/p - 1, x*w'/2^52 > x*w/p - x/2^52 > x*w/p - 1, so
//     x*w/p - 2 < q <= x*w/p and x*w - q*p lies in [0, 2p), below 2^52: the difference modulo
//     2^52 is the value itself.
//   Forward (Gentleman-Sande) butterfly, a, b < 2p: a + b < 4p, less 2p if >= 2p; (a - b + 2p) < 4p
//     times w by Shoup: both below 2p.
//   Inverse (Cooley-Tukey) butterfly, a, b < 4p: a less 2p if >= 2p, t = b*w < 2p by Shoup
//     (b < 4p <= 2^52); a + t < 4p and 0 < a - t + 2p < 4p: both below 4p, unreduced.
//   Pointwise Montgomery square, a < 2p (the forward transform's outputs): a^2 < 4p^2 < p*2^52; m = lo52(a^2) * p^(-1) mod 2^52,
//     a^2 - m*p = 2^52 * (hi52(a^2) - hi52(m*p)), hi52(a^2) < p, hi52(m*p) < p: adding p gives
//     a^2 / 2^52 mod p in (0, 2p).
// So the forward transform keeps its values below 2p, the inverse below 4p; the inverse's
// outputs (below 4p) are reduced twice, by 2p and by p, for Garner's form (the scale 2^52/M went
// in with the digits). The radix-3 layer of a length 3*2^m keeps the same ranges (prime_square).
// The transform is cyclic of length M: forward leaves the points in bit-reversed order (within
// each third for 3*2^m), the inverse takes them so, and the pointwise squares do not care.

namespace dorvik {
namespace NTT_NAMESPACE {

using Vec = uint64_t __attribute__((vector_size(64)));
constexpr uint64_t MASK52 = (uint64_t{1} << 52) - 1;
// Transforms of at most this many rows (256 KiB, in the L2 cache) run pass after pass; longer ones
// take their top two layers over the whole and split into quarters (a power-of-two length of
// 2 * BLOCK_ROWS into quarters of half a block, measured faster at n = 10^6 than halves).
constexpr std::size_t BLOCK_ROWS = 4096;

#define NTT_INLINE NTT_TARGET __attribute__((always_inline)) inline

NTT_INLINE Vec splat(uint64_t x) {
  Vec v = {x, x, x, x, x, x, x, x};
  return v;
}
NTT_INLINE Vec load(const uint64_t* row) { return *reinterpret_cast<const Vec*>(row); }
NTT_INLINE void store(uint64_t* row, Vec v) { *reinterpret_cast<Vec*>(row) = v; }
// [0, 2m) -> [0, m): a - m wraps above a when a < m.
NTT_INLINE Vec reduce(Vec a, Vec m) {
  const Vec d = a - m;
  return d < a ? d : a;
}
// The difference x*w - q*p modulo 2^52 as a sum: q*(2^52 - p) = -q*p (mod 2^52), added onto
// lo52(x*w) by the multiply-add itself; the sum is below 2^53.
NTT_INLINE Vec shoup(Vec x, uint64_t w, uint64_t w_shoup, Vec p) {
  const Vec zero = {};
  const Vec q = madd52hi(zero, x, splat(w_shoup));
  return madd52lo(madd52lo(zero, x, splat(w)), q, splat(MASK52 + 1) - p) & MASK52;
}

struct PrimeVecs {
  Vec p, two_p;
};

// Butterflies. Forward (DIF): (x, y) -> (x + y, (x - y)*w); inverse (DIT): (x, y) -> (x + y*w, x - y*w).
NTT_INLINE void forward_pair(Vec& x, Vec& y, uint64_t w, uint64_t ws, PrimeVecs c) {
  const Vec s = reduce(x + y, c.two_p);
  y = shoup(x - y + c.two_p, w, ws, c.p);
  x = s;
}
NTT_INLINE void inverse_pair(Vec& x, Vec& y, uint64_t w, uint64_t ws, PrimeVecs c) {
  const Vec a = reduce(x, c.two_p);
  const Vec t = shoup(y, w, ws, c.p);
  y = a - t + c.two_p;
  x = a + t;
}

// The same by the twiddle 1 (w^0, the first of each layer's): no product; the difference
// x - y + 2p in (0, 4p) and y in [0, 4p) reduced once by 2p, below 2p as Shoup's products are.
NTT_INLINE void forward_pair_by_one(Vec& x, Vec& y, PrimeVecs c) {
  const Vec s = reduce(x + y, c.two_p);
  y = reduce(x - y + c.two_p, c.two_p);
  x = s;
}
NTT_INLINE void inverse_pair_by_one(Vec& x, Vec& y, PrimeVecs c) {
  const Vec a = reduce(x, c.two_p);
  const Vec t = reduce(y, c.two_p);
  y = a - t + c.two_p;
  x = a + t;
}

// One inverse layer of half-length h over the 2h rows at a.
NTT_INLINE void inverse_layer(uint64_t* a, std::size_t h, const NttPrimeTables& t, PrimeVecs c) {
  uint64_t* b = a + h * NTT_LANES;
  const uint64_t* w = t.inverse.data() + h;
  const uint64_t* ws = t.inverse_shoup.data() + h;
  for (std::size_t j = 0; j < h; ++j) {
    Vec x = load(a + j * NTT_LANES), y = load(b + j * NTT_LANES);
    inverse_pair(x, y, w[j], ws[j], c);
    store(a + j * NTT_LANES, x);
    store(b + j * NTT_LANES, y);
  }
}

// Two layers at once over the 4q rows at a: half-lengths 2q then q forward, q then 2q inverse;
// each row is loaded and stored once for both.
NTT_INLINE void forward_two_layers(uint64_t* a, std::size_t q, const NttPrimeTables& t, PrimeVecs c) {
  const uint64_t *w2 = t.forward.data() + 2 * q, *ws2 = t.forward_shoup.data() + 2 * q;
  const uint64_t *w1 = t.forward.data() + q, *ws1 = t.forward_shoup.data() + q;
  for (std::size_t j = 0; j < q; ++j) {
    uint64_t* r = a + j * NTT_LANES;
    Vec x0 = load(r), x1 = load(r + q * NTT_LANES), x2 = load(r + 2 * q * NTT_LANES), x3 = load(r + 3 * q * NTT_LANES);
    forward_pair(x0, x2, w2[j], ws2[j], c);
    forward_pair(x1, x3, w2[j + q], ws2[j + q], c);
    forward_pair(x0, x1, w1[j], ws1[j], c);
    forward_pair(x2, x3, w1[j], ws1[j], c);
    store(r, x0);
    store(r + q * NTT_LANES, x1);
    store(r + 2 * q * NTT_LANES, x2);
    store(r + 3 * q * NTT_LANES, x3);
  }
}
NTT_INLINE void inverse_two_layers(uint64_t* a, std::size_t q, const NttPrimeTables& t, PrimeVecs c) {
  const uint64_t *w2 = t.inverse.data() + 2 * q, *ws2 = t.inverse_shoup.data() + 2 * q;
  const uint64_t *w1 = t.inverse.data() + q, *ws1 = t.inverse_shoup.data() + q;
  for (std::size_t j = 0; j < q; ++j) {
    uint64_t* r = a + j * NTT_LANES;
    Vec x0 = load(r), x1 = load(r + q * NTT_LANES), x2 = load(r + 2 * q * NTT_LANES), x3 = load(r + 3 * q * NTT_LANES);
    inverse_pair(x0, x1, w1[j], ws1[j], c);
    inverse_pair(x2, x3, w1[j], ws1[j], c);
    inverse_pair(x0, x2, w2[j], ws2[j], c);
    inverse_pair(x1, x3, w2[j + q], ws2[j + q], c);
    store(r, x0);
    store(r + q * NTT_LANES, x1);
    store(r + 2 * q * NTT_LANES, x2);
    store(r + 3 * q * NTT_LANES, x3);
  }
}

// The pointwise Montgomery square: a -> a^2 / 2^52 mod p, in (0, 2p).
NTT_INLINE Vec square_point(Vec x, Vec p_inverse, PrimeVecs c) {
  const Vec zero = {};
  const Vec q = madd52lo(zero, madd52lo(zero, x, x), p_inverse);
  return madd52hi(zero, x, x) - madd52hi(zero, q, c.p) + c.p;
}

// The forward transform's last layers, the squares and the inverse's first layers on groups of
// rows that never leave the registers: four rows (forward half-lengths 2, 1; inverse 1, 2) or
// two (half-length 1 each way). Their twiddles are 1 (entries 1 and 2 of the tables: w^0 of the
// half-lengths 1 and 2) but for entry 3 (a fourth root of unity).
NTT_INLINE void last_layers_square_first_layers(uint64_t* a, std::size_t m, std::size_t group, const NttPrimeTables& t,
                                                PrimeVecs c) {
  const Vec p_inverse = splat(t.p_inverse);
  const uint64_t *f = t.forward.data(), *fs = t.forward_shoup.data();
  const uint64_t *v = t.inverse.data(), *vs = t.inverse_shoup.data();
  if (group == 4) {
    for (std::size_t s = 0; s < m; s += 4) {
      uint64_t* r = a + s * NTT_LANES;
      Vec x0 = load(r), x1 = load(r + NTT_LANES), x2 = load(r + 2 * NTT_LANES), x3 = load(r + 3 * NTT_LANES);
      forward_pair_by_one(x0, x2, c);
      forward_pair(x1, x3, f[3], fs[3], c);
      forward_pair_by_one(x0, x1, c);
      forward_pair_by_one(x2, x3, c);
      x0 = square_point(x0, p_inverse, c);
      x1 = square_point(x1, p_inverse, c);
      x2 = square_point(x2, p_inverse, c);
      x3 = square_point(x3, p_inverse, c);
      inverse_pair_by_one(x0, x1, c);
      inverse_pair_by_one(x2, x3, c);
      inverse_pair_by_one(x0, x2, c);
      inverse_pair(x1, x3, v[3], vs[3], c);
      store(r, x0);
      store(r + NTT_LANES, x1);
      store(r + 2 * NTT_LANES, x2);
      store(r + 3 * NTT_LANES, x3);
    }
  } else {
    for (std::size_t s = 0; s < m; s += 2) {
      uint64_t* r = a + s * NTT_LANES;
      Vec x0 = load(r), x1 = load(r + NTT_LANES);
      forward_pair_by_one(x0, x1, c);
      x0 = square_point(x0, p_inverse, c);
      x1 = square_point(x1, p_inverse, c);
      inverse_pair_by_one(x0, x1, c);
      store(r, x0);
      store(r + NTT_LANES, x1);
    }
  }
}

// The forward transform of the m rows at a (a sub-transform: its rows hold the points of one DFT
// of length m, m >= 2), their squares, and the inverse transform. Blocks of up to BLOCK_ROWS
// rows stay in the cache for all three; longer ones take their top two layers over the whole,
// then their quarters.
NTT_TARGET void forward_square_inverse(uint64_t* a, std::size_t m, const NttPrimeTables& t, PrimeVecs c) {
  if (m <= BLOCK_ROWS) {
    int layers = 0;
    while ((std::size_t{1} << layers) < m) ++layers;
    std::size_t h = m / 2;
    for (; layers > 2; layers -= 2, h /= 4)
      for (std::size_t s = 0; s < m; s += 2 * h) forward_two_layers(a + s * NTT_LANES, h / 2, t, c);
    // Two layers left (h = 2) or one (h = 1); the inverse's as many, then pairs of layers.
    last_layers_square_first_layers(a, m, 2 * h, t, c);
    for (h *= 2; h < m; h *= 4)
      for (std::size_t s = 0; s < m; s += 4 * h) inverse_two_layers(a + s * NTT_LANES, h, t, c);
    return;
  }
  // m >= 2 BLOCK_ROWS: quarters of at least half a block.
  const std::size_t q = m / 4;
  forward_two_layers(a, q, t, c);
  for (int i = 0; i < 4; ++i) forward_square_inverse(a + i * q * NTT_LANES, q, t, c);
  inverse_two_layers(a, q, t, c);
}

// The input's digits, b bits from bit b*i of its limbs (rows of in, two zero rows past the last
// limb, so that the three limbs read are there), each as two rows of digits: lo of 52 bits and
// hi of b - 52 <= 20, into digits (2T rows), once for the three primes.
NTT_TARGET void split_digits(const NttTables& tables, const uint64_t* in, uint64_t* digits) {
  const Vec high_mask = splat((uint64_t{1} << (tables.digit_bits - 52)) - 1);
  for (std::size_t i = 0; i < tables.points; ++i) {
    const std::size_t bit = i * static_cast<std::size_t>(tables.digit_bits);
    const uint64_t* row = in + (bit / 64) * NTT_LANES;
    const unsigned s = static_cast<unsigned>(bit % 64);
    const Vec w0 = load(row), w1 = load(row + NTT_LANES), w2 = load(row + 2 * NTT_LANES);
    // The 128 bits from bit s of (w2:w1:w0); the shift of the upper word in two steps so that
    // s = 0 needs no branch.
    const Vec lo = (w0 >> s) | ((w1 << 1) << (63 - s));
    const Vec hi = (w1 >> s) | ((w2 << 1) << (63 - s));
    store(digits + 2 * i * NTT_LANES, lo & MASK52);
    store(digits + (2 * i + 1) * NTT_LANES, ((lo >> 52) | (hi << 12)) & high_mask);
  }
}

// Digit i modulo p: lo*s + hi*(2^52 s mod p) by Shoup's products is below 4p, less 2p if >= 2p:
// below 2p (s the scale, see NttPrimeTables).
NTT_INLINE Vec digit_mod(const uint64_t* digits, std::size_t i, const NttPrimeTables& t, PrimeVecs c) {
  const Vec lo = load(digits + 2 * i * NTT_LANES), hi = load(digits + (2 * i + 1) * NTT_LANES);
  return reduce(shoup(lo, t.one, t.one_shoup, c.p) + shoup(hi, t.radix, t.radix_shoup, c.p), c.two_p);
}

// One prime's whole square. Leaves c_j mod p (below 4p) in row j (the digits' scale s, s^2 =
// 2^52/M, see NttPrimeTables). Points T..M-1 of the transform's input are zeros, and T <= M/2
// (2T - 1 <= M, M even): the first pass takes the digits straight from in, and past the cache's
// blocks its lower half only (a butterfly on (x, 0) is (x, x*w)).
NTT_TARGET void prime_square(const NttTables& tables, const NttPrimeTables& t, const uint64_t* digits, uint64_t* work) {
  const PrimeVecs c{splat(t.p), splat(2 * t.p)};
  const std::size_t m = tables.length, points = tables.points;
  const Vec zero = {};
  auto digit = [&](std::size_t i) NTT_TARGET { return i < points ? digit_mod(digits, i, t, c) : zero; };
  if (tables.radix3) {
    // M = 3L: a radix-3 layer over the whole, the three sub-transforms of length L (each a
    // power of two, in the cache or split as below), and the inverse radix-3 layer. With u = W^L
    // a cube root of unity (1 + u + u^2 = 0) and point j + L*i the input x_i (i < 3, j < L):
    //   y0 = x0 + x1 + x2, y1 = ((x0 - x2) + u*(x1 - x2)) W^j, y2 = ((x0 - x1) - u*(x1 - x2)) W^(2j),
    // and y_i goes to sub-transform i. x2 = 0 here (its points are at 2L > 3L/2 >= T). Ranges:
    // x0, x1 < 2p; u*x1 < 2p; y0 reduced below 2p; x0 + u*x1 < 4p and (x0 - x1 + 2p less 2p if
    // >= 2p) + 2p - u*x1 in (0, 4p) are operands of the twiddles' Shoup products: below 2p.
    const std::size_t l = tables.sub_length;
    for (std::size_t j = 0; j < l; ++j) {
      const Vec x0 = digit(j), x1 = digit(j + l);
      const Vec u = shoup(x1, t.cube, t.cube_shoup, c.p);
      store(work + j * NTT_LANES, reduce(x0 + x1, c.two_p));
      store(work + (j + l) * NTT_LANES, shoup(x0 + u, t.twiddle1[j], t.twiddle1_shoup[j], c.p));
      store(work + (j + 2 * l) * NTT_LANES,
            shoup(reduce(x0 - x1 + c.two_p, c.two_p) + c.two_p - u, t.twiddle2[j], t.twiddle2_shoup[j], c.p));
    }
    for (std::size_t i = 0; i < 3; ++i) forward_square_inverse(work + i * l * NTT_LANES, l, t, c);
    // The inverse: z_i the sub-transforms' outputs (below 4p), z1 W^(-j), z2 W^(-2j) by Shoup
    // (below 2p), z0 less 2p if >= 2p; v = u^(-1) (z1 - z2) below 2p; then
    //   x0 = z0 + z1 + z2, x1 = (z0 - z2) + v, x2 = (z0 - z1) - v,
    // each below 4p (a sum of two below 2p, or (z0 - z1 + 2p less 2p if >= 2p) + 2p - v).
    for (std::size_t j = 0; j < l; ++j) {
      uint64_t *r0 = work + j * NTT_LANES, *r1 = r0 + l * NTT_LANES, *r2 = r1 + l * NTT_LANES;
      const Vec z0 = reduce(load(r0), c.two_p);
      const Vec z1 = shoup(load(r1), t.untwiddle1[j], t.untwiddle1_shoup[j], c.p);
      const Vec z2 = shoup(load(r2), t.untwiddle2[j], t.untwiddle2_shoup[j], c.p);
      const Vec v = shoup(z1 - z2 + c.two_p, t.cube_inverse, t.cube_inverse_shoup, c.p);
      store(r0, reduce(z0 + z1, c.two_p) + z2);
      store(r1, reduce(z0 - z2 + c.two_p, c.two_p) + v);
      store(r2, reduce(z0 - z1 + c.two_p, c.two_p) + c.two_p - v);
    }
    return;
  }
  if (m <= BLOCK_ROWS) {
    for (std::size_t i = 0; i < points; ++i) store(work + i * NTT_LANES, digit(i));
    for (std::size_t i = points; i < m; ++i) store(work + i * NTT_LANES, zero);
    forward_square_inverse(work, m, t, c);
    return;
  }
  if (m >= 4 * BLOCK_ROWS) {
    const std::size_t q = m / 4;
    const uint64_t *w2 = t.forward.data() + 2 * q, *ws2 = t.forward_shoup.data() + 2 * q;
    const uint64_t *w1 = t.forward.data() + q, *ws1 = t.forward_shoup.data() + q;
    for (std::size_t j = 0; j < q; ++j) {
      uint64_t* r = work + j * NTT_LANES;
      Vec x0 = digit(j), x1 = digit(j + q);  // x2 = x3 = 0
      Vec x2 = shoup(x0, w2[j], ws2[j], c.p), x3 = shoup(x1, w2[j + q], ws2[j + q], c.p);
      forward_pair(x0, x1, w1[j], ws1[j], c);
      forward_pair(x2, x3, w1[j], ws1[j], c);
      store(r, x0);
      store(r + q * NTT_LANES, x1);
      store(r + 2 * q * NTT_LANES, x2);
      store(r + 3 * q * NTT_LANES, x3);
    }
    for (int i = 0; i < 4; ++i) forward_square_inverse(work + i * q * NTT_LANES, q, t, c);
    inverse_two_layers(work, q, t, c);
  } else {
    const std::size_t h = m / 2;
    const uint64_t *w = t.forward.data() + h, *ws = t.forward_shoup.data() + h;
    for (std::size_t j = 0; j < h; ++j) {
      const Vec x = digit(j);
      store(work + j * NTT_LANES, x);
      store(work + (j + h) * NTT_LANES, shoup(x, w[j], ws[j], c.p));
    }
    forward_square_inverse(work, h, t, c);
    forward_square_inverse(work + h * NTT_LANES, h, t, c);
    inverse_layer(work, h, t, c);
  }
}

// c mod p1 (below p1), p2 and p3 (below 2p2, 2p3) -> c < p1*p2*p3 < 2^150 as d0 + d1*2^52 + d2*2^104,
// the digits as the multiply-adds leave them: d0 < 2^50 + 2^53, d1 < 3*2^52, d2 < 2^46.
NTT_INLINE void garner_digits(const NttTables& t, Vec r1, Vec r2, Vec r3, Vec& d0, Vec& d1, Vec& d2) {
  const Vec p1 = splat(t.prime[0].p), p2 = splat(t.prime[1].p), p3 = splat(t.prime[2].p);
  const Vec two_p2 = p2 + p2, two_p3 = p3 + p3, zero = {};
  // r1 < p1 < 2*p2 and < 2*p3, r2 < 2*p2, r3 < 2*p3, x2 < p2 < 2*p3: every sum below is positive
  // and below 4p.
  const Vec x2 = reduce(shoup(r2 + two_p2 - r1, t.u12, t.u12_shoup, p2), p2);
  const Vec y3 = shoup(r3 + two_p3 - r1, t.u13, t.u13_shoup, p3);
  const Vec x3 = reduce(shoup(y3 + two_p3 - x2, t.u23, t.u23_shoup, p3), p3);
  // c = r1 + x2*p1 + x3*(p12_low + p12_high*2^52): x2*p1 < 2^100 and x3*p12_high < 2^98 leave
  // their high parts below 2^48 and 2^46.
  const Vec q0 = splat(t.p12_low), q1 = splat(t.p12_high);
  d0 = madd52lo(madd52lo(r1, x2, p1), x3, q0);
  d1 = madd52hi(madd52hi(madd52lo(zero, x3, q1), x2, p1), x3, q0);
  d2 = madd52hi(zero, x3, q1);
}

// The same c in three limbs of 64 bits.
NTT_INLINE void garner(const NttTables& t, Vec r1, Vec r2, Vec r3, Vec& l0, Vec& l1, Vec& l2) {
  Vec d0, d1, d2;
  garner_digits(t, r1, r2, r3, d0, d1, d2);
  d1 += d0 >> 52;
  d0 &= MASK52;
  d2 += d1 >> 52;
  d1 &= MASK52;
  l0 = d0 | (d1 << 52);
  l1 = (d1 >> 12) | (d2 << 40);
  l2 = d2 >> 24;
}

NTT_TARGET void garner_rows(const NttTables& t, const uint64_t* residues, uint64_t* limbs) {
  Vec l0, l1, l2;
  garner(t, load(residues), load(residues + NTT_LANES), load(residues + 2 * NTT_LANES), l0, l1, l2);
  store(limbs, l0);
  store(limbs + NTT_LANES, l1);
  store(limbs + 2 * NTT_LANES, l2);
}

NTT_TARGET void butterfly_rows(uint64_t p, uint64_t w, uint64_t w_shoup, bool inverse, bool by_one, uint64_t* x_row,
                               uint64_t* y_row) {
  const PrimeVecs c{splat(p), splat(2 * p)};
  Vec x = load(x_row), y = load(y_row);
  if (by_one && inverse)
    inverse_pair_by_one(x, y, c);
  else if (by_one)
    forward_pair_by_one(x, y, c);
  else if (inverse)
    inverse_pair(x, y, w, w_shoup, c);
  else
    forward_pair(x, y, w, w_shoup, c);
  store(x_row, x);
  store(y_row, y);
}

NTT_TARGET void square_rows(const NttTables& t, const uint64_t* in, uint64_t* work, uint64_t* out) {
  const std::size_t m = t.length;
  // The split digits wait in out (2T <= 2D rows) until the carries overwrite it.
  split_digits(t, in, out);
  for (int i = 0; i < 3; ++i) prime_square(t, t.prime[i], out, work + i * m * NTT_LANES);
  const Vec p1 = splat(t.prime[0].p), p2 = splat(t.prime[1].p), p3 = splat(t.prime[2].p);
  // P = sum c_j 2^(bj), c_j < p1*p2*p3 < 2^150 as Garner's digits of 52 bits (d0, d1, d2, not
  // carried). First in base 2^b: acc = c_j + carry, digit j = acc mod 2^b, carry = acc >> b, all
  // on digits of 52 bits, so that a carry is a shift and an add: the carry K = K0 + K1*2^52 < 2^(151 - b)
  // (K0 < 2^52, K1 < 2^34), a0 = d0 + K0 < 2^55, a1 = d1 + K1 + (a0 >> 52) < 2^54,
  // a2 = d2 + (a1 >> 52) < 2^47, and acc = a0' + a1'*2^52 + a2*2^104 (a0', a1' their low 52 bits)
  // is below p1*p2*p3 + 2^(151 - b) < 2^151. With e' = b - 52 (13 to 20): digit j is a0' and the
  // low e' bits of a1', carry (a1' >> e') + a2*2^(52 - e'). The digits, of a limb and e = b - 64 bits
  // (1 to 8), are then packed into limbs: `pending` holds the `fill` < 64 bits of the next limb
  // already known. The coefficients come by chunks: their Garner steps, independent, one after
  // another, then the chunk's chain of carries. Past the last coefficient the carry alone gives
  // digits, until the 2D limbs of P (below 2^(128 D)) are written; the bits past them are zero.
  constexpr std::size_t CHUNK = 64;
  alignas(64) uint64_t digits[CHUNK][3][NTT_LANES];
  const std::size_t coefficients = 2 * t.points - 1, limbs_out = 2 * t.digits;
  const unsigned e = static_cast<unsigned>(t.digit_bits - 64), e52 = static_cast<unsigned>(t.digit_bits - 52);
  const Vec mask52 = splat(MASK52), top_mask = splat((uint64_t{1} << e) - 1), zero = {};
  Vec k0 = {}, k1 = {}, pending = {};
  unsigned fill = 0;
  std::size_t written = 0;
  for (std::size_t j0 = 0; written < limbs_out; j0 += CHUNK) {
    const std::size_t count = j0 >= coefficients ? 0 : coefficients - j0 < CHUNK ? coefficients - j0 : CHUNK;
    for (std::size_t i = 0; i < count; ++i) {
      const uint64_t* row = work + (j0 + i) * NTT_LANES;
      // The inverse's outputs, c mod p below 4p (the digits' scale s made them c): c mod p1
      // reduced twice, below p1; the others once, below 2p, which Garner's form takes.
      const Vec r1 = reduce(reduce(load(row), p1 + p1), p1);
      const Vec r2 = reduce(load(row + m * NTT_LANES), p2 + p2);
      const Vec r3 = reduce(load(row + 2 * m * NTT_LANES), p3 + p3);
      Vec d0, d1, d2;
      garner_digits(t, r1, r2, r3, d0, d1, d2);
      store(digits[i][0], d0);
      store(digits[i][1], d1);
      store(digits[i][2], d2);
    }
    for (std::size_t i = 0; i < CHUNK && written < limbs_out; ++i) {
      const Vec d0 = i < count ? load(digits[i][0]) : zero, d1 = i < count ? load(digits[i][1]) : zero;
      const Vec d2 = i < count ? load(digits[i][2]) : zero;
      const Vec a0 = d0 + k0;
      const Vec a1 = d1 + k1 + (a0 >> 52);
      const Vec a2 = d2 + (a1 >> 52);
      const Vec low = a0 & mask52, middle = a1 & mask52;
      k0 = ((middle >> e52) | (a2 << (52 - e52))) & mask52;
      k1 = a2 >> e52;
      // The digit: a limb (low and middle's 12 low bits) and e bits (middle's next).
      const Vec limb = low | (middle << 52), d = (middle >> 12) & top_mask;
      if (fill == 0) {
        store(out + written++ * NTT_LANES, limb);
        pending = d;
        fill = e;
      } else {
        store(out + written++ * NTT_LANES, pending | (limb << fill));
        const Vec rest = (limb >> (64 - fill)) | (d << fill);  // fill + e bits, the low 64 of them
        if (fill + e >= 64) {
          if (written < limbs_out) store(out + written * NTT_LANES, rest);
          ++written;
          pending = d >> (64 - fill);
          fill = fill + e - 64;
        } else {
          pending = rest;
          fill += e;
        }
      }
    }
  }
  store(out + limbs_out * NTT_LANES, zero);
  store(out + (limbs_out + 1) * NTT_LANES, zero);
}

// Eight rows of eight words transposed in registers: c[j][i] = r[i][j], three rounds of
// two-source shuffles (pairs of words, of two-word blocks, of four-word blocks).
NTT_INLINE void transpose8(Vec (&r)[NTT_LANES]) {
  Vec a[NTT_LANES], b[NTT_LANES];
  for (unsigned i = 0; i < NTT_LANES; i += 2) {
    a[i] = __builtin_shufflevector(r[i], r[i + 1], 0, 8, 2, 10, 4, 12, 6, 14);  // columns 0, 2, 4, 6 of rows i, i + 1
    a[i + 1] = __builtin_shufflevector(r[i], r[i + 1], 1, 9, 3, 11, 5, 13, 7, 15);
  }
  for (unsigned i = 0; i < NTT_LANES; i += 4) {
    for (unsigned c = 0; c < 2; ++c) {
      // Columns c, c + 4 of rows i .. i + 3, then c + 2, c + 6.
      b[i + c] = __builtin_shufflevector(a[i + c], a[i + c + 2], 0, 1, 8, 9, 4, 5, 12, 13);
      b[i + c + 2] = __builtin_shufflevector(a[i + c], a[i + c + 2], 2, 3, 10, 11, 6, 7, 14, 15);
    }
  }
  for (unsigned c = 0; c < 4; ++c) {
    r[c] = __builtin_shufflevector(b[c], b[c + 4], 0, 1, 2, 3, 8, 9, 10, 11);
    r[c + 4] = __builtin_shufflevector(b[c], b[c + 4], 4, 5, 6, 7, 12, 13, 14, 15);
  }
}

// Eight words from any address.
using UnalignedVec = uint64_t __attribute__((vector_size(64), aligned(8)));
NTT_INLINE Vec load_unaligned(const uint64_t* p) { return *reinterpret_cast<const UnalignedVec*>(p); }
NTT_INLINE void store_unaligned(uint64_t* p, Vec v) { *reinterpret_cast<UnalignedVec*>(p) = v; }

// Lane l's d words (from x + l * d) into words l of rows 0 .. d - 1, by blocks of eight.
NTT_TARGET void lanes_to_rows(const uint64_t* x, std::size_t d, uint64_t* rows) {
  std::size_t i = 0;
  for (; i + NTT_LANES <= d; i += NTT_LANES) {
    Vec r[NTT_LANES];
    for (unsigned l = 0; l < NTT_LANES; ++l) r[l] = load_unaligned(x + l * d + i);
    transpose8(r);
    for (unsigned j = 0; j < NTT_LANES; ++j) store(rows + (i + j) * NTT_LANES, r[j]);
  }
  for (; i < d; ++i)
    for (unsigned l = 0; l < NTT_LANES; ++l) rows[i * NTT_LANES + l] = x[l * d + i];
}

// The converse: words l of rows 0 .. d - 1 into lane l's d words.
NTT_TARGET void rows_to_lanes(const uint64_t* rows, std::size_t d, uint64_t* x) {
  std::size_t i = 0;
  for (; i + NTT_LANES <= d; i += NTT_LANES) {
    Vec r[NTT_LANES];
    for (unsigned j = 0; j < NTT_LANES; ++j) r[j] = load(rows + (i + j) * NTT_LANES);
    transpose8(r);
    for (unsigned l = 0; l < NTT_LANES; ++l) store_unaligned(x + l * d + i, r[l]);
  }
  for (; i < d; ++i)
    for (unsigned l = 0; l < NTT_LANES; ++l) x[l * d + i] = rows[i * NTT_LANES + l];
}

// a >> c and a << c lane by lane for any c, 0 where c >= 64 (as AVX-512's variable shifts).
NTT_INLINE Vec shift_right(Vec a, Vec c) { return (Vec)(c < 64) & (a >> (c & 63)); }
NTT_INLINE Vec shift_left(Vec a, Vec c) { return (Vec)(c < 64) & (a << (c & 63)); }

// P mod N in the eight lanes (ntt_square.hpp): P = H*2^n' + L, H = q*k' + r (NttReduction), the
// residue r*2^n' + L - q, plus N where that is negative.
NTT_TARGET void reduce_rows(const NttReduction& red, const uint64_t* product, uint64_t* scratch, uint64_t* x) {
  using u128 = unsigned __int128;
  const std::size_t d = red.digits, limbs = d + 2;
  const std::size_t w = red.n / 64;
  const unsigned s = red.n % 64;
  // H's limbs in rows: limb i the 64 bits from bit offset of the three rows at w + i (rows up to
  // w + D + 3 = 2D + 1). Each term of the funnel is there only where it belongs: offset 0 takes
  // the first row alone, 64 the second (twice), past 64 the second and the third.
  Vec offset;
  for (unsigned l = 0; l < NTT_LANES; ++l) offset[l] = red.offset[l];
  const Vec to_second = splat(64) - offset, from_second = offset - splat(64), to_third = splat(128) - offset;
  const uint64_t* rows = product + w * NTT_LANES;
  for (std::size_t i = 0; i < limbs; ++i) {
    const uint64_t* r = rows + i * NTT_LANES;
    const Vec a = load(r), b = load(r + NTT_LANES), c = load(r + 2 * NTT_LANES);
    store(scratch + i * NTT_LANES, shift_right(a, offset) | shift_left(b, to_second) | shift_right(b, from_second) |
                                       shift_left(c, to_third));
  }
  // Hensel's division, the eight lanes side by side from the low limb up: s = h - c (its borrow
  // b), the quotient limb s * k'^(-1) mod 2^64, whose product by k' is s + hi * 2^64, so the
  // next carry is hi + b <= k'. First for the carry out alone (from c = 0), whence r; then from
  // c = r, the quotient of H - r (exact: its carry out is 0) over H's limbs.
  uint64_t carry[NTT_LANES] = {}, odd[NTT_LANES], inverse[NTT_LANES];
  for (unsigned l = 0; l < NTT_LANES; ++l) {
    odd[l] = red.odd[l];
    inverse[l] = red.inverse[l];
  }
  for (std::size_t i = 0; i < limbs; ++i) {
    const uint64_t* row = scratch + i * NTT_LANES;
    for (unsigned l = 0; l < NTT_LANES; ++l) {
      const uint64_t h = row[l], c = carry[l];
      const uint64_t q = (h - c) * inverse[l];
      carry[l] = static_cast<uint64_t>((static_cast<u128>(q) * odd[l]) >> 64) + (h < c ? 1 : 0);
    }
  }
  uint64_t remainder[NTT_LANES];
  for (unsigned l = 0; l < NTT_LANES; ++l) {
    // H = -c * 2^(64 (D + 2)) (mod k'), c <= k'.
    const uint64_t m = static_cast<uint64_t>(static_cast<u128>(carry[l]) * red.gamma[l] % odd[l]);
    remainder[l] = m == 0 ? 0 : odd[l] - m;
    carry[l] = remainder[l];
  }
  for (std::size_t i = 0; i < limbs; ++i) {
    uint64_t* row = scratch + i * NTT_LANES;
    for (unsigned l = 0; l < NTT_LANES; ++l) {
      const uint64_t h = row[l], c = carry[l];
      const uint64_t q = (h - c) * inverse[l];
      carry[l] = static_cast<uint64_t>((static_cast<u128>(q) * odd[l]) >> 64) + (h < c ? 1 : 0);
      row[l] = q;
    }
  }
  // r*2^n' + L - q on the D limbs (q <= N < 2^(64 D): its limbs from D on are zero), row by row
  // with the borrow (all ones where it is taken) per lane: L's rows below w; rows w and
  // w + 1 = D - 1 hold L's bits below n' (offset = n' - 64 w of them from row w on) and r from
  // bit n' (r*2^n' < k*2^n < 2^(64 D)).
  Vec r;
  for (unsigned l = 0; l < NTT_LANES; ++l) r[l] = remainder[l];
  const Vec zero = {}, ones = ~zero, past = (Vec)(offset > splat(64));
  const Vec top[2] = {(load(product + w * NTT_LANES) & ~shift_left(ones, offset)) | shift_left(r, offset),
                      (load(product + (w + 1) * NTT_LANES) & past & ~shift_left(ones, from_second)) |
                          shift_left(r, from_second) | shift_right(r, to_second)};
  Vec borrow = zero;
  for (std::size_t j = 0; j < d; ++j) {
    const Vec a = j < w ? load(product + j * NTT_LANES) : top[j - w];
    const Vec q = load(scratch + j * NTT_LANES);
    store(scratch + j * NTT_LANES, a - q + borrow);
    borrow = (Vec)(a < q) | ((Vec)(a == q) & borrow);
  }
  rows_to_lanes(scratch, d, x);
  // A negative difference: + N = 1 + k*2^n at its two places; the carry out of limb D - 1
  // cancels the borrow.
  for (unsigned l = 0; l < NTT_LANES; ++l) {
    if (borrow[l] == 0) continue;
    uint64_t* v = x + l * d;
    for (std::size_t j = 0; j < d && ++v[j] == 0; ++j) {
    }
    const uint64_t k0 = red.k[l] << s, k1 = s != 0 ? red.k[l] >> (64 - s) : 0;
    v[w] += k0;
    v[w + 1] += k1 + (v[w] < k0 ? 1 : 0);
  }
}

#undef NTT_INLINE

}  // namespace NTT_NAMESPACE
}  // namespace dorvik
