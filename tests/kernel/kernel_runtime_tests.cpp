// The 64-bit division helpers that the kernel images carry in place of the C runtime's, against
// the host's own division: edge values, every sign combination, and a spread of random operands.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

#include "divide64.h"

namespace {

using kernel_runtime::DivideSigned64;
using kernel_runtime::DivideUnsigned64;
using kernel_runtime::RemainderSigned64;

// Compares both halves of the single DivideUnsigned64 result with the host's own / and %. Callers
// must not pass a zero divisor, because the host's division would then be undefined.
void ExpectUnsigned(uint64_t dividend, uint64_t divisor) {
  const auto result = DivideUnsigned64(dividend, divisor);
  EXPECT_EQ(result.quotient, dividend / divisor) << dividend << " / " << divisor;
  EXPECT_EQ(result.remainder, dividend % divisor) << dividend << " % " << divisor;
}

// C++ signed division truncates toward zero, so the remainder takes the dividend's sign. For
// example, -7 / 2 must give -3 and -7 % 2 must give -1.
void ExpectSigned(int64_t dividend, int64_t divisor) {
  EXPECT_EQ(DivideSigned64(dividend, divisor), dividend / divisor) << dividend << " / " << divisor;
  EXPECT_EQ(RemainderSigned64(dividend, divisor), dividend % divisor)
      << dividend << " % " << divisor;
}

TEST(KernelDivision, EdgeValues) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const uint64_t values[] = {0,          1,           2,           3,          7,
                             0xFFFFFFFF, 0x100000000, 0x100000001, 1ull << 63, (1ull << 63) + 1,
                             kMax - 1,   kMax,        3579545,     10000000,   0x123456789ABCDEF0};
  for (uint64_t dividend : values) {
    for (uint64_t divisor : values) {
      if (divisor != 0) ExpectUnsigned(dividend, divisor);
    }
  }
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const int64_t signedValues[] = {0, 1, -1, 7, -7, 3579545, -10000000, kMin + 1, -(kMin + 1)};
  for (int64_t dividend : signedValues) {
    for (int64_t divisor : signedValues) {
      if (divisor != 0) ExpectSigned(dividend, divisor);
    }
  }
  // kMin is kept out of the table because kMin / -1 overflows the host's own division. It is tried
  // only with divisors 2 and -3, where the quotient fits.
  ExpectSigned(kMin, 2);
  ExpectSigned(kMin, -3);
}

TEST(KernelDivision, RandomOperandsOfEveryWidth) {
  std::mt19937_64 random(14);
  for (int round = 0; round < 20000; ++round) {
    // A random shift of 0 to 63 bits spreads the operands over every bit width instead of
    // clustering them near 2^64.
    const uint64_t dividend = random() >> (random() % 64);
    // Forcing the low bit on makes the divisor odd, so it is never zero.
    const uint64_t divisor = (random() >> (random() % 64)) | 1;
    ExpectUnsigned(dividend, divisor);
    ExpectSigned(static_cast<int64_t>(dividend), static_cast<int64_t>(divisor));
    // Halving first keeps the value below 2^63, so its negation fits in int64_t and the
    // negative-dividend path gets random coverage too.
    ExpectSigned(-static_cast<int64_t>(dividend >> 1), static_cast<int64_t>(divisor));
  }
}

TEST(KernelDivision, ZeroDivisorGivesADefinedAnswer) {
  // The host's division cannot be the reference here, so fixed answers are checked: an all-ones
  // quotient, with the whole dividend left as the remainder.
  const auto result = DivideUnsigned64(1234, 0);
  EXPECT_EQ(result.quotient, ~uint64_t{0});
  EXPECT_EQ(result.remainder, 1234u);
}

}  // namespace
