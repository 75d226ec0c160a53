// The transform's tables, the choice of its kernel, the special-form reduction on GMP's mpn layer,
// and the base-2 Fermat test on top.
#include "ntt_square.hpp"

#include "arithmetic.hpp"

#include <gmp.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "ntt_kernel.hpp"
#include "odd_inverse.hpp"

namespace dorvik {

namespace {

using u128 = unsigned __int128;

uint64_t mul_mod(uint64_t a, uint64_t b, uint64_t p) { return static_cast<uint64_t>(static_cast<u128>(a) * b % p); }

uint64_t pow_mod(uint64_t a, uint64_t e, uint64_t p) {
  uint64_t r = 1;
  for (; e != 0; e >>= 1, a = mul_mod(a, a, p))
    if (e & 1) r = mul_mod(r, a, p);
  return r;
}

uint64_t inverse_mod(uint64_t a, uint64_t p) { return pow_mod(a, p - 2, p); }  // p prime

// A square root of a modulo p (Tonelli and Shanks), a a quadratic residue; throws if it is not.
uint64_t sqrt_mod(uint64_t a, uint64_t p) {
  uint64_t q = p - 1;
  unsigned s = 0;
  for (; q % 2 == 0; q /= 2) ++s;
  uint64_t z = 2;
  while (pow_mod(z, (p - 1) / 2, p) != p - 1) ++z;
  uint64_t c = pow_mod(z, q, p), t = pow_mod(a, q, p), r = pow_mod(a, (q + 1) / 2, p);
  unsigned m = s;
  while (t != 1) {
    unsigned i = 0;
    for (uint64_t u = t; u != 1 && i < m; u = mul_mod(u, u, p)) ++i;
    if (i == m) break;  // no root
    uint64_t b = c;
    for (unsigned j = 0; j + i + 1 < m; ++j) b = mul_mod(b, b, p);
    m = i;
    c = mul_mod(b, b, p);
    t = mul_mod(t, c, p);
    r = mul_mod(r, b, p);
  }
  if (mul_mod(r, r, p) != a % p) throw std::logic_error("no square root modulo the prime");
  return r;
}

uint64_t shoup_of(uint64_t w, uint64_t p) { return static_cast<uint64_t>((static_cast<u128>(w) << 52) / p); }

constexpr uint64_t MASK52 = (uint64_t{1} << 52) - 1;

// A root of unity of order exactly 2^NTT_PRIME_TWO_ADIC: a^((p-1)/2^32) for the least
// quadratic non-residue a, whose 2^31-th power is a^((p-1)/2) = -1.
uint64_t two_adic_root(uint64_t p) {
  uint64_t a = 2;
  while (pow_mod(a, (p - 1) / 2, p) != p - 1) ++a;
  return pow_mod(a, (p - 1) >> NTT_PRIME_TWO_ADIC, p);
}

// A cube root of unity other than 1: a^((p-1)/3) for the least a whose power is not 1.
uint64_t cube_root(uint64_t p) {
  for (uint64_t a = 2;; ++a) {
    const uint64_t r = pow_mod(a, (p - 1) / 3, p);
    if (r != 1) return r;
  }
}

void fill_roots(std::vector<uint64_t>& root, std::vector<uint64_t>& shoup, std::size_t count, uint64_t w, uint64_t p) {
  root.assign(count, 0);
  shoup.assign(count, 0);
  uint64_t f = 1;
  for (std::size_t j = 0; j < count; ++j) {
    root[j] = f;
    shoup[j] = shoup_of(f, p);
    f = mul_mod(f, w, p);
  }
}

// One prime's tables for a length m = l (a power of two) or 3l.
void fill_prime(NttPrimeTables& t, uint64_t p, std::size_t m, std::size_t l) {
  t.p = p;
  t.p_inverse = odd_inverse(p) & MASK52;
  // The inverse transform leaves M c 2^(-52) (the pointwise squares are Montgomery's): the
  // digits enter times s with s^2 = 2^52 / M, so that their square's coefficients come out as c.
  // s exists: 2^52 is a square, 2 is one modulo p = 1 (mod 8), and 3 is one modulo p = 1 (mod 12).
  const uint64_t scale = mul_mod((uint64_t{1} << 52) % p, inverse_mod(m % p, p), p);
  t.one = sqrt_mod(scale, p);
  t.one_shoup = shoup_of(t.one, p);
  t.radix = mul_mod((uint64_t{1} << 52) % p, t.one, p);
  t.radix_shoup = shoup_of(t.radix, p);
  t.forward.assign(l, 0);
  t.forward_shoup.assign(l, 0);
  t.inverse.assign(l, 0);
  t.inverse_shoup.assign(l, 0);
  const uint64_t root = two_adic_root(p);
  for (std::size_t h = 1; h < l; h *= 2) {
    // w of order 2h: the root to the power 2^32 / (2h).
    const uint64_t w = pow_mod(root, (uint64_t{1} << NTT_PRIME_TWO_ADIC) / (2 * h), p);
    const uint64_t w_inverse = inverse_mod(w, p);
    uint64_t f = 1, g = 1;
    for (std::size_t j = 0; j < h; ++j) {
      t.forward[h + j] = f;
      t.forward_shoup[h + j] = shoup_of(f, p);
      t.inverse[h + j] = g;
      t.inverse_shoup[h + j] = shoup_of(g, p);
      f = mul_mod(f, w, p);
      g = mul_mod(g, w_inverse, p);
    }
  }
  if (m == l) return;
  // W of order 3l: a cube root of unity times a root of order l (their orders coprime); u = W^l
  // is then the cube root to the power l, a cube root of unity other than 1.
  const uint64_t w = mul_mod(cube_root(p), pow_mod(root, (uint64_t{1} << NTT_PRIME_TWO_ADIC) / l, p), p);
  const uint64_t w_inverse = inverse_mod(w, p);
  t.cube = pow_mod(w, l, p);
  t.cube_shoup = shoup_of(t.cube, p);
  t.cube_inverse = inverse_mod(t.cube, p);
  t.cube_inverse_shoup = shoup_of(t.cube_inverse, p);
  fill_roots(t.twiddle1, t.twiddle1_shoup, l, w, p);
  fill_roots(t.twiddle2, t.twiddle2_shoup, l, mul_mod(w, w, p), p);
  fill_roots(t.untwiddle1, t.untwiddle1_shoup, l, w_inverse, p);
  fill_roots(t.untwiddle2, t.untwiddle2_shoup, l, mul_mod(w_inverse, w_inverse, p), p);
}

// A vector's storage from its first 64-byte boundary on.
uint64_t* aligned_rows(std::vector<uint64_t>& store, std::size_t words) {
  store.assign(words + 8, 0);
  const auto address = reinterpret_cast<std::uintptr_t>(store.data());
  return store.data() + ((64 - address % 64) % 64) / sizeof(uint64_t);
}

}  // namespace

int ntt_digit_bits(uint32_t n) {
  if (n < 1 || n > NTT_N_MAX) return 0;
  const std::size_t bits = 64 * ntt_digits(n);
  for (int b = NTT_DIGIT_BITS_MAX; b > NTT_DIGIT_BITS_MIN; --b)
    if ((bits + b - 1) / b <= NTT_COEFFICIENT_TERMS_MAX[b - 64]) return b;
  return NTT_DIGIT_BITS_MIN;  // its bound holds at every n up to NTT_N_MAX (ntt_square.hpp)
}

std::size_t ntt_points(uint32_t n) {
  const int b = ntt_digit_bits(n);
  if (b == 0) return 0;
  return (64 * ntt_digits(n) + b - 1) / b;
}

std::size_t ntt_length(uint32_t n) {
  if (n < 1 || n > NTT_N_MAX) return 0;
  const std::size_t coefficients = 2 * ntt_points(n) - 1;
  for (std::size_t l = 4;; l *= 2) {
    if (l >= coefficients) return l;
    if (l >= 8 && 3 * (l / 2) >= coefficients) return 3 * (l / 2);
  }
}

// The one reading of the CPU's features, with DORVIK_CPU_MASK applied.
bool ntt_ifma_available() { return detect_cpu_features().ifma; }

NttSquarer::NttSquarer(uint32_t n, const uint64_t (&k)[NTT_LANES], NttKernel kernel) : n_(n), digits_(ntt_digits(n)) {
  const std::size_t length = ntt_length(n);
  if (length == 0) throw std::invalid_argument("n outside the transform's range");
  for (unsigned l = 0; l < NTT_LANES; ++l) {
    if (k[l] == 0) throw std::invalid_argument("k = 0");
  }
  if (kernel == NttKernel::ifma && !ntt_ifma_available()) throw std::invalid_argument("no AVX-512 IFMA");
  ifma_ = kernel == NttKernel::ifma || (kernel == NttKernel::best && ntt_ifma_available());

  tables_ = std::make_unique<NttTables>();
  NttTables& t = *tables_;
  t.length = length;
  t.radix3 = (length & (length - 1)) != 0;
  t.sub_length = t.radix3 ? length / 3 : length;
  t.digits = digits_;
  t.digit_bits = ntt_digit_bits(n);
  t.points = ntt_points(n);
  for (int i = 0; i < 3; ++i) fill_prime(t.prime[i], NTT_PRIMES[i], t.length, t.sub_length);
  const uint64_t p1 = NTT_PRIMES[0], p2 = NTT_PRIMES[1], p3 = NTT_PRIMES[2];
  t.u12 = inverse_mod(p1 % p2, p2);
  t.u12_shoup = shoup_of(t.u12, p2);
  t.u13 = inverse_mod(p1 % p3, p3);
  t.u13_shoup = shoup_of(t.u13, p3);
  t.u23 = inverse_mod(p2 % p3, p3);
  t.u23_shoup = shoup_of(t.u23, p3);
  const u128 p12 = static_cast<u128>(p1) * p2;
  t.p12_low = static_cast<uint64_t>(p12) & MASK52;
  t.p12_high = static_cast<uint64_t>(p12 >> 52);

  in_ = aligned_rows(in_store_, (digits_ + 2) * NTT_LANES);
  work_ = aligned_rows(work_store_, 3 * t.length * NTT_LANES);
  out_ = aligned_rows(out_store_, (2 * digits_ + 3) * NTT_LANES) + NTT_LANES;
  quotient_rows_ = aligned_rows(quotient_store_, (digits_ + 2) * NTT_LANES);
  reduction_ = std::make_unique<NttReduction>();
  modulus_.assign(NTT_LANES * digits_, 0);
  high_.assign(digits_ + 2, 0);
  quotient_.assign(digits_ + 2, 0);
  set_moduli(k);
}

void NttSquarer::set_moduli(const uint64_t (&k)[NTT_LANES]) {
  for (unsigned l = 0; l < NTT_LANES; ++l) {
    if (k[l] == 0) throw std::invalid_argument("k = 0");
  }
  // N = k*2^n + 1: k at bit n % 64 of limb n / 64 (and the next), 1 at bit 0.
  const uint32_t n = n_;
  const std::size_t q = n / 64;
  const unsigned s = n % 64;
  std::fill(modulus_.begin(), modulus_.end(), uint64_t{0});
  for (unsigned l = 0; l < NTT_LANES; ++l) {
    k_[l] = k[l];
    uint64_t* m = modulus_.data() + l * digits_;
    m[0] = 1;
    m[q] |= k_[l] << s;
    if (s != 0) m[q + 1] = k_[l] >> (64 - s);
  }
  // The divisions by k' = k / 2^t (odd) for N = k'*2^(n + t) + 1: k'^(-1) mod 2^64 and
  // 2^(64 (D + 2)) mod k' (ntt_kernel.hpp).
  NttReduction& r = *reduction_;
  r.n = n;
  r.digits = digits_;
  for (unsigned l = 0; l < NTT_LANES; ++l) {
    const unsigned t = static_cast<unsigned>(__builtin_ctzll(k_[l]));
    r.k[l] = k_[l];
    r.odd[l] = k_[l] >> t;
    r.inverse[l] = odd_inverse(r.odd[l]);
    r.gamma[l] = pow_mod(static_cast<uint64_t>((static_cast<u128>(1) << 64) % r.odd[l]), digits_ + 2, r.odd[l]);
    r.offset[l] = s + t;  // n + t - 64 * (n / 64)
  }
}

NttSquarer::~NttSquarer() = default;

unsigned NttSquarer::power_start_bits() const { return 31 - static_cast<unsigned>(__builtin_clz(n_)); }

void NttSquarer::double_lanes(uint64_t* x, uint32_t mask) {
  const auto d = static_cast<mp_size_t>(digits_);
  for (unsigned l = 0; l < NTT_LANES; ++l) {
    if (((mask >> l) & 1U) == 0) continue;
    // 2x < 2N < 2^(n + 65) <= 2^(64 D): no carry out of the top limb.
    mp_limb_t* v = x + l * digits_;
    const mp_limb_t* m = modulus_.data() + l * digits_;
    mpn_lshift(v, v, d, 1);
    if (mpn_cmp(v, m, d) >= 0) mpn_sub_n(v, v, m, d);
  }
}

std::size_t NttSquarer::length() const { return tables_->length; }

std::size_t ntt_squarer_bytes(uint32_t n) {
  const std::size_t d = ntt_digits(n), m = ntt_length(n);
  const bool radix3 = (m & (m - 1)) != 0;
  const std::size_t l = radix3 ? m / 3 : m;
  const std::size_t tables = 3 * (4 * l + (radix3 ? 8 * l : 0));
  const std::size_t rows = ((d + 2) * NTT_LANES + 8) + (3 * m * NTT_LANES + 8) + ((2 * d + 3) * NTT_LANES + 8) +
                           ((d + 2) * NTT_LANES + 8);
  const std::size_t limbs = NTT_LANES * d + 2 * (d + 2);
  return (tables + rows + limbs) * sizeof(uint64_t) + sizeof(NttTables) + sizeof(NttReduction) + sizeof(NttSquarer);
}

std::size_t NttSquarer::allocated_bytes() const {
  std::size_t words = in_store_.size() + work_store_.size() + out_store_.size() + quotient_store_.size() +
                      modulus_.size() + high_.size() + quotient_.size();
  for (const NttPrimeTables& p : tables_->prime)
    for (const std::vector<uint64_t>* v : {&p.forward, &p.forward_shoup, &p.inverse, &p.inverse_shoup, &p.twiddle1,
                                           &p.twiddle1_shoup, &p.twiddle2, &p.twiddle2_shoup, &p.untwiddle1,
                                           &p.untwiddle1_shoup, &p.untwiddle2, &p.untwiddle2_shoup})
      words += v->size();
  return words * sizeof(uint64_t) + sizeof(NttTables) + sizeof(NttReduction) + sizeof(NttSquarer);
}

const char* NttSquarer::kernel_name() const { return ifma_ ? "ntt ifma" : "ntt portable"; }

void NttSquarer::transform_square() {
  if (ifma_)
    ntt_square_rows_ifma(*tables_, in_, work_, out_);
  else
    ntt_square_rows_portable(*tables_, in_, work_, out_);
}

void NttSquarer::exact_square(const uint64_t* x, uint64_t* product) {
  const std::size_t d = digits_;
  for (std::size_t i = 0; i < d; ++i)
    for (unsigned l = 0; l < NTT_LANES; ++l) in_[i * NTT_LANES + l] = x[l * d + i];
  transform_square();
  // Row 2D is zero: P < 2^(128 D).
  for (std::size_t j = 0; j < 2 * d; ++j)
    for (unsigned l = 0; l < NTT_LANES; ++l) product[l * 2 * d + j] = out_[j * NTT_LANES + l];
}

void NttSquarer::reduce(unsigned lane, const uint64_t* product, uint64_t* result) {
  // P = H*2^n + L, H = q*k + r: P = r*2^n + L - q (mod N), see ntt_square.hpp.
  const std::size_t d = digits_;
  const std::size_t w = n_ / 64;  // limb of 2^n
  const unsigned s = n_ % 64;
  const std::size_t high_limbs = 2 * d - w;  // = D + 2
  mp_limb_t* high = high_.data();
  mp_limb_t* quotient = quotient_.data();
  if (s != 0)
    mpn_rshift(high, product + w, high_limbs, s);
  else
    std::memcpy(high, product + w, high_limbs * sizeof(mp_limb_t));
  const mp_limb_t r = mpn_divrem_1(quotient, 0, high, high_limbs, k_[lane]);
  // r*2^n + L: L's limbs, then r from bit n on (L's limb w keeps its s low bits).
  std::memcpy(result, product, w * sizeof(mp_limb_t));
  const uint64_t low_bits = s != 0 ? product[w] & ((uint64_t{1} << s) - 1) : 0;
  result[w] = low_bits | (r << s);
  result[w + 1] = s != 0 ? r >> (64 - s) : 0;
  // q <= N < 2^(64 D): its limbs from D on are zero.
  if (mpn_sub_n(result, result, quotient, d) != 0) mpn_add_n(result, result, modulus_.data() + lane * d, d);
}

void NttSquarer::reduce_rows(uint64_t* x) {
  if (ifma_)
    ntt_reduce_rows_ifma(*reduction_, out_, quotient_rows_, x);
  else
    ntt_reduce_rows_portable(*reduction_, out_, quotient_rows_, x);
}

void NttSquarer::reduce_all(const uint64_t* product, uint64_t* result) {
  const std::size_t d = digits_;
  for (std::size_t j = 0; j < 2 * d; ++j)
    for (unsigned l = 0; l < NTT_LANES; ++l) out_[j * NTT_LANES + l] = product[l * 2 * d + j];
  reduce_rows(result);
}

void NttSquarer::square(uint64_t* x) {
  if (ifma_)
    ntt_lanes_to_rows_ifma(x, digits_, in_);
  else
    ntt_lanes_to_rows_portable(x, digits_, in_);
  transform_square();
  reduce_rows(x);
}

void NttSquarer::square_repeatedly(uint64_t* x, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) square(x);
}

void ntt_fermat_residues(uint32_t n, const uint64_t (&k)[NTT_LANES], uint64_t* residues, NttKernel kernel) {
  NttSquarer squarer(n, k, kernel);
  squarer.power_of_two(k, residues);       // 2^k mod N
  squarer.square_repeatedly(residues, n);  // (2^k)^(2^n) = 2^(N-1)
}

uint32_t ntt_fermat_base2(uint32_t n, const uint64_t (&k)[NTT_LANES], NttKernel kernel) {
  const std::size_t d = ntt_digits(n);
  std::vector<uint64_t> x(NTT_LANES * d);
  ntt_fermat_residues(n, k, x.data(), kernel);
  uint32_t probable_primes = 0;
  for (unsigned l = 0; l < NTT_LANES; ++l) {
    const uint64_t* v = x.data() + l * d;
    bool one = v[0] == 1;
    for (std::size_t i = 1; i < d && one; ++i) one = v[i] == 0;
    if (one) probable_primes |= 1u << l;
  }
  return probable_primes;
}

}  // namespace dorvik
