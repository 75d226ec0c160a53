// Squaring modulo N = k*2^n + 1 for large n by an exact number-theoretic transform, eight
// candidates at once (one per 64-bit lane, all with the same n, each with its own k), so that the
// eight share every twiddle factor and no value ever moves between lanes.
//
// The square of x (0 <= x < N) is computed in two steps.
//
// 1. The exact product P = x^2. x is held in D = n/64 + 2 limbs of 64 bits (N < 2^(n+64) fits), and
//    cut for the transform into T = ceil(64 D / b) digits of b bits, b the most the bound below
//    allows at this T (ntt_digit_bits: 65 to 72). The digits' cyclic convolution of length M >= 2T - 1
//    is the acyclic one (the zero padding leaves no coefficient to wrap), so coefficient j is
//    c_j = sum_{a+b=j} x_a x_b, at most T terms below 2^(2b) each. M is the least length of the
//    form 2^m or 3*2^m (m >= 2) that holds 2T - 1 coefficients (ntt_length), so that the length
//    follows n within a factor 3/2 rather than 2. The convolution is computed modulo three primes
//    p_i = c_i*2^32 + 1 below 2^50 with 3 | c_i (roots of unity of order 3*2^32), and recovered
//    exactly by Chinese remaindering (Garner's form) as long as c_j < p1*p2*p3 (about
//    2^149.9995): T <= NTT_COEFFICIENT_TERMS_MAX[b - 64] = floor((p1*p2*p3 - 1) / (2^b - 1)^2).
//    Then P = sum c_j 2^(bj) by carrying in base 2^b (on Garner's digits of 52 bits) and packing
//    the digits into limbs.
//
// 2. The reduction, linear in n. Write P = H*2^n + L with L < 2^n, and H = q*k + r with r < k
//    (one division of H by the one-word k). As k*2^n = N - 1 = -1 (mod N):
//        P = q*(k*2^n) + r*2^n + L = r*2^n + L - q   (mod N).
//    Here 0 <= r*2^n + L <= (k-1)*2^n + 2^n - 1 < N. Bound: P <= N^2 - 2 = (N+1)*k*2^n - 1, so
//    H < (N+1)*k and q <= N; the difference lies in [-N, N-1], and adding N once when it is
//    negative gives the residue in [0, N). A square of a residue, at most (N-1)^2, is well inside;
//    P = N^2 - 1 is the first product past it (q = N + 1, r*2^n + L = 0: the difference is
//    -(N+1)). No conversion into or out of another form: input and output are plain residues.
//    The kernels divide by k's odd part k' = k/2^t instead, N = k'*2^(n+t) + 1 being of the same
//    form (the same bounds with n + t for n): Hensel's division from the low limb up, one
//    multiplication by k'^(-1) mod 2^64 and one by k' a limb, first for the remainder (from its
//    carry out), then for the quotient of H - r (ntt_kernel.hpp).
//
// Inside the transforms (values per prime p, lanes of 64 bits, products on the 52-bit multipliers):
// every value stays below 2p < 2^51 between butterflies and below 4p <= 2^52 inside one, which is
// what the 52-bit multiply-adds require of an operand (Harvey's lazy butterflies, Shoup's
// products by a precomputed w' = floor(w*2^52/p)); see ntt_kernel_body.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dorvik {

// Candidates squared together: the eight 64-bit lanes of one AVX-512 register.
constexpr unsigned NTT_LANES = 8;

// The three primes, p_i = c_i*2^32 + 1 with 3 | c_i: the largest three of that form below 2^50
// (the third and fourth largest primes c*2^32 + 1, 0x3ffeb00000001 and 0x3ffc100000001, have
// 3 not dividing c).
constexpr uint64_t NTT_PRIMES[3] = {0x3fff300000001ULL, 0x3ffed00000001ULL, 0x3ffc000000001ULL};
// Bound: every prime below 2^NTT_PRIME_BITS = 2^50, so 4p <= 2^52: a butterfly's values (below 4p)
// are whole operands of the 52-bit multipliers, and so are the Garner steps' sums (below 4p).
constexpr int NTT_PRIME_BITS = 50;
// Bound: 2^NTT_PRIME_TWO_ADIC divides p_i - 1, so each prime has roots of unity of that order;
// 3 divides every p_i - 1 too, for the lengths 3*2^m.
constexpr int NTT_PRIME_TWO_ADIC = 32;
// Bound: the longest transform, M = 2^20, whose work takes 3 * 2^20 rows of 64 bytes = 192 MiB.
// Longer ones exist in the primes (up to 3*2^32); NTT_N_MAX below keeps the largest n within
// what the tests square against GMP.
constexpr int NTT_LOG_LENGTH_MAX = 20;
static_assert(NTT_LOG_LENGTH_MAX <= NTT_PRIME_TWO_ADIC, "no root of unity of that order");
// Bound: bits of a transform digit, from NTT_DIGIT_BITS_MIN to NTT_DIGIT_BITS_MAX. A digit of b
// bits is read from at most three limbs (b + 63 <= 192), held as 52 low bits and b - 52 <= 20 high
// ones, and its carried form as a limb and b - 64 bits (b > 64: the shifts by b - 64 and 128 - b
// stay inside a word).
constexpr int NTT_DIGIT_BITS_MIN = 65;
constexpr int NTT_DIGIT_BITS_MAX = 72;
// Bound: the most terms a coefficient may have with digits of b bits, NTT_COEFFICIENT_TERMS_MAX[b - 64]
// = floor((p1*p2*p3 - 1) / (2^b - 1)^2): with at most that many products of two digits below 2^b,
// c_j < p1*p2*p3 and Garner's form recovers it.
constexpr std::size_t NTT_COEFFICIENT_TERMS_MAX[NTT_DIGIT_BITS_MAX - 64 + 1] = {4192768, 1048192, 262048, 65512, 16378,
                                                                                4094,    1023,    255,    63};
// Bound: digits of a value, D = n/64 + 2 limbs (N < 2^(n+64)); the longest transform holds the
// 2T - 1 coefficients of D limbs in digits of NTT_DIGIT_BITS_MIN bits (T = 516223, 2T - 1 < 2^20).
constexpr std::size_t NTT_DIGITS_MAX = std::size_t{1} << (NTT_LOG_LENGTH_MAX - 1);
static_assert((64 * NTT_DIGITS_MAX + NTT_DIGIT_BITS_MIN - 1) / NTT_DIGIT_BITS_MIN <= NTT_COEFFICIENT_TERMS_MAX[NTT_DIGIT_BITS_MIN - 64],
              "a coefficient could reach p1*p2*p3 at the largest n");
static_assert(2 * ((64 * NTT_DIGITS_MAX + NTT_DIGIT_BITS_MIN - 1) / NTT_DIGIT_BITS_MIN) - 1 <= std::size_t{1} << NTT_LOG_LENGTH_MAX,
              "the longest transform holds the largest n's coefficients");
// Bound: the largest n, the last whose D = n/64 + 2 is at most NTT_DIGITS_MAX.
constexpr uint32_t NTT_N_MAX = 64 * (NTT_DIGITS_MAX - 2) + 63;

// Digits of 64 bits of a residue modulo k*2^n + 1 (any k below 2^64).
constexpr std::size_t ntt_digits(uint32_t n) { return std::size_t{n / 64} + 2; }
// Bytes an NttSquarer for n allocates (n in [1, NTT_N_MAX]): per prime four tables of M words for
// M = 2^m, of M/3 words and eight more for the radix-3 layer for M = 3*2^m (the roots and their
// Shoup quotients, both directions), the work of 3 M rows of eight lanes, and rows of D limbs for
// the input, output, quotients and moduli.
std::size_t ntt_squarer_bytes(uint32_t n);
// The transform's digits for n (n in [1, NTT_N_MAX]): b bits each, the most from
// NTT_DIGIT_BITS_MIN to NTT_DIGIT_BITS_MAX whose T = ceil(64 D / b) is at most
// NTT_COEFFICIENT_TERMS_MAX[b - 64]; 0 outside the range.
int ntt_digit_bits(uint32_t n);
// T = ceil(64 D / b), the digits a value of D limbs takes in digits of ntt_digit_bits(n) bits.
std::size_t ntt_points(uint32_t n);
// The transform length for n: the least M of the form 2^m (m >= 2) or 3*2^m (m >= 2) with
// M >= 2T - 1; 0 past NTT_N_MAX or below n = 1.
std::size_t ntt_length(uint32_t n);

enum class NttKernel {
  best,      // ifma where the CPU has it, else portable
  ifma,      // AVX-512 F + IFMA
  portable,  // the same arithmetic on plain 64-bit words (any CPU)
};
// AVX-512 F and IFMA on this CPU.
bool ntt_ifma_available();

struct NttTables;
struct NttReduction;

// The squaring of eight residues modulo k_l*2^n + 1, l < 8, sharing n. Everything it needs is
// allocated by the constructor; square() allocates nothing.
class NttSquarer {
 public:
  // Throws std::invalid_argument for n outside [1, NTT_N_MAX], a k of 0, or the ifma kernel on a
  // CPU without it.
  NttSquarer(uint32_t n, const uint64_t (&k)[NTT_LANES], NttKernel kernel = NttKernel::best);
  ~NttSquarer();
  NttSquarer(const NttSquarer&) = delete;
  NttSquarer& operator=(const NttSquarer&) = delete;

  // New moduli for the eight lanes, n unchanged: what a form does at each batch; allocates nothing.
  // Throws std::invalid_argument for a k of 0.
  void set_moduli(const uint64_t (&k)[NTT_LANES]);
  uint64_t k(unsigned lane) const { return k_[lane]; }
  // Lane l's N = k_l*2^n + 1, digits() limbs.
  const uint64_t* modulus(unsigned lane) const { return modulus_.data() + lane * digits_; }
  // The residue 2^(e_l) mod N_l into x + l * digits(), for any e_l below 2^64: the top bits of
  // every e_l below 2^t <= n at once (2^j < N for j < n), then left-to-right binary powering, a
  // squaring of all lanes for each further bit and a doubling, 2x or 2x - N, in the lanes whose
  // bit is set. At most 64 - t squarings; after each, step() is called (a form's poll).
  template <class Step>
  void power_of_two(const uint64_t (&e)[NTT_LANES], uint64_t* x, Step&& step);
  void power_of_two(const uint64_t (&e)[NTT_LANES], uint64_t* x) {
    power_of_two(e, x, [] {});
  }
  // x_l = 2 x_l mod N_l for the lanes of mask, x_l < N_l.
  void double_lanes(uint64_t* x, uint32_t mask);
  // Bits of the exponents taken at once by power_of_two: the t with 2^t <= n < 2^(t+1).
  unsigned power_start_bits() const;

  uint32_t n() const { return n_; }
  std::size_t digits() const { return digits_; }
  // Bytes of every buffer and table the squarer holds: ntt_squarer_bytes(n).
  std::size_t allocated_bytes() const;
  std::size_t length() const;
  const char* kernel_name() const;

  // x holds NTT_LANES residues of digits() limbs (least significant first), residue l from
  // x + l * digits(), each below its N; each is replaced by its square modulo its N.
  void square(uint64_t* x);
  // count squarings in a row.
  void square_repeatedly(uint64_t* x, uint64_t count);

  // The steps of square(), for the tests.
  // The exact squares: x as above with values below 2^(64 D) (any digits), product l written
  // to product + l * 2 * digits() (2D limbs).
  void exact_square(const uint64_t* x, uint64_t* product);
  // The residue of a product P <= N^2 - 2 (2D limbs) modulo lane's N, into result (D limbs), on
  // GMP's mpn_divrem_1: the plain form of the reduction, for the tests and the benchmark.
  void reduce(unsigned lane, const uint64_t* product, uint64_t* result);
  // The eight lanes' reductions as square() makes them (the divisions by k interleaved): products
  // as exact_square() leaves them, results as square() takes x.
  void reduce_all(const uint64_t* product, uint64_t* result);
  const NttTables& tables() const { return *tables_; }

 private:
  void transform_square();   // in_ -> out_
  void reduce_rows(uint64_t* x);  // out_ -> x


  uint32_t n_;
  std::size_t digits_;
  uint64_t k_[NTT_LANES];
  bool ifma_;
  std::unique_ptr<NttTables> tables_;
  std::unique_ptr<NttReduction> reduction_;  // the divisions by k, set by set_moduli
  // Buffers, each aligned to 64 bytes within its vector.
  std::vector<uint64_t> in_store_, work_store_, out_store_, quotient_store_;
  uint64_t* in_ = nullptr;    // D rows of 8 lanes, two zero rows after
  uint64_t* work_ = nullptr;  // 3 primes x M rows of 8 lanes
  uint64_t* out_ = nullptr;   // 2D + 2 rows of 8 lanes (the last two zero), a zero row before
  uint64_t* quotient_rows_ = nullptr;  // D + 2 rows of 8 lanes: H, then the quotients
  std::vector<uint64_t> modulus_;  // 8 x D limbs
  std::vector<uint64_t> high_, quotient_;  // D + 2 limbs
};

template <class Step>
void NttSquarer::power_of_two(const uint64_t (&e)[NTT_LANES], uint64_t* x, Step&& step) {
  uint64_t all = 0;
  for (uint64_t v : e) all |= v;
  const unsigned bits = all == 0 ? 0 : 64 - static_cast<unsigned>(__builtin_clzll(all));
  const unsigned start = power_start_bits();
  const unsigned rest = bits > start ? bits - start : 0;  // bits left after the start
  for (unsigned l = 0; l < NTT_LANES; ++l) {
    uint64_t* v = x + l * digits_;
    for (std::size_t i = 0; i < digits_; ++i) v[i] = 0;
    const uint64_t top = rest >= 64 ? 0 : e[l] >> rest;  // below 2^start <= n
    v[top / 64] = uint64_t{1} << (top % 64);
  }
  for (unsigned bit = rest; bit-- > 0;) {
    square(x);
    uint32_t mask = 0;
    for (unsigned l = 0; l < NTT_LANES; ++l) mask |= static_cast<uint32_t>((e[l] >> bit) & 1U) << l;
    double_lanes(x, mask);
    step();
  }
}

// 2^(N_l - 1) mod N_l for the eight N_l = k_l*2^n + 1, residue l into residues + l * ntt_digits(n)
// (ntt_digits(n) limbs each): 2^(N-1) = (2^k)^(2^n), 2^k mod N by power_of_two, then the n squarings of
// the transform.
void ntt_fermat_residues(uint32_t n, const uint64_t (&k)[NTT_LANES], uint64_t* residues,
                         NttKernel kernel = NttKernel::best);
// Base-2 Fermat test of the eight N_l: bit l set when 2^(N_l - 1) = 1 (mod N_l).
uint32_t ntt_fermat_base2(uint32_t n, const uint64_t (&k)[NTT_LANES], NttKernel kernel = NttKernel::best);

}  // namespace dorvik
