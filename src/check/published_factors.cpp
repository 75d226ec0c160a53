// Published factors of Fermat numbers, checked through the arithmetic forms and through GMP: a
// wrong residue on a prime N, which no composite candidate shows, shows here.
#include <gmp.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "arithmetic.hpp"
#include "divisibility.hpp"
#include "self_test.hpp"

namespace dorvik {

// Factors k*2^n + 1 of F_m from the published tables of Fermat-number factors, 641 | F5 (Euler's)
// first; each was checked once more when it was written here, with 2^(2^m) = -1 (mod N) computed
// independently of this program. Together they reach the one-word form, the fixed width, the
// lanes' digit counts and the widest forms of most CPUs.
const std::vector<PublishedFactor> PUBLISHED_FACTORS = {
    {5, 7, 5},         {52347, 7, 5},  {1071, 8, 6},     {262814145745, 8, 6}, {116503103764643, 9, 7},
    {37, 16, 9},       {11131, 12, 10}, {395937, 14, 10}, {39, 13, 11},         {7, 14, 12},
    {397, 16, 12},     {579, 21, 15},  {13, 20, 18},     {5, 25, 23},          {5, 39, 36},
    {3, 41, 38},       {5, 75, 73},    {7, 120, 117},    {5, 127, 125},        {17, 147, 144},
    {3, 209, 207},     {7, 320, 316},  {27, 455, 452},   {5, 1947, 1945},      {5, 3313, 3310},
    {29, 4727, 4724},  {17, 6539, 6537}, {19, 9450, 9448},
};

std::string published_factor_difference(const PublishedFactor& factor, const CpuFeatures& cpu, std::string& form) {
  const SearchRange range{factor.k, factor.k, factor.n};
  auto powers = std::make_unique<BasePowers>();
  prepare_base_powers(range, *powers);
  const std::string name = std::to_string(factor.k) + "*2^" + std::to_string(factor.n) + "+1 | F" +
                           std::to_string(factor.m);
  const FormChoice choice = choose_form(range, cpu);
  form = form_name(choice);
  const std::unique_ptr<MontgomeryForm> arithmetic = make_form(choice, range, *powers);
  auto residues = std::make_unique<std::array<std::array<BigInt, MAX_BASE + 1>, MAX_CANDIDATE_BATCH>>();
  const uint32_t passed = arithmetic->compute_residues(&factor.k, 1, residues->data());
  if (passed != 1) return name + ": the form's base-2 test calls it composite";
  if (mpz_cmp_ui((*residues)[0][2].get(), 1) != 0) return name + ": the form's 2^(2^n) mod N is not 1";
  auto context = std::make_unique<CandidateContext>();
  prepare_candidate_test(*powers, *context);
  if (!compute_candidate_residues(*context, factor.k)) return name + ": GMP's base-2 test calls it composite";
  if (mpz_cmp_ui(context->residues.a[2], 1) != 0) return name + ": GMP's 2^(2^n) mod N is not 1";
  return "";
}

}  // namespace dorvik
