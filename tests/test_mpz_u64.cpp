// A 64-bit k into a GMP integer, through 32-bit calls only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>

#include "divisibility.hpp"

using namespace dorvik;

namespace {

// Each value is set into a GMP integer and read back as decimal text, so the expected side needs
// no 64-bit GMP call.
struct U64Case {
  uint64_t value;
  const char* decimal;
};

void PrintTo(const U64Case& c, std::ostream* os) { *os << c.decimal; }

class SetU64 : public ::testing::TestWithParam<U64Case> {};

TEST_P(SetU64, GivesTheExactValue) {
  BigInt z;
  mpz_set_u64(z, GetParam().value);
  // Given a null buffer, GMP allocates the string, by default with malloc, hence the free below.
  char* text = mpz_get_str(nullptr, 10, z);
  EXPECT_STREQ(text, GetParam().decimal);
  std::free(text);
}

// 4294967295 fills the low 32 bits alone; 4294967296 has only bit 32 set, so losing the high half
// would give 0.
INSTANTIATE_TEST_SUITE_P(Values, SetU64,
                         ::testing::Values(U64Case{0, "0"}, U64Case{4294967295, "4294967295"},
                                           U64Case{4294967296, "4294967296"},
                                           U64Case{UINT64_MAX, "18446744073709551615"}));

}  // namespace
