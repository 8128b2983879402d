// 64-bit division for the 32-bit image. The compiler turns a 64-bit `/` or `%` into a call to a
// helper routine that the C runtime normally supplies; a kernel image has no C runtime, so the
// images carry these (kernel_runtime.cpp) and the host tests check them against the host's own
// division. Only shifts, subtractions and comparisons are used here: anything else on 64-bit
// values would call the helpers themselves.
#pragma once

#include <cstdint>

namespace kernel_runtime {

struct Quotient64 {
  uint64_t quotient;
  uint64_t remainder;
};

// Long division one bit at a time, starting at the divisor's highest useful shift. A zero divisor
// gives an all-ones quotient and the dividend as remainder instead of a trap: the callers in the
// driver never divide by zero, and a defined answer is easier to reason about than a fault.
constexpr Quotient64 DivideUnsigned64(uint64_t dividend, uint64_t divisor) {
  if (divisor == 0) return {~uint64_t{0}, dividend};
  if (dividend < divisor) return {0, dividend};
  const int shift = __builtin_clzll(divisor) - __builtin_clzll(dividend);
  uint64_t shifted = divisor << shift;
  uint64_t quotient = 0;
  uint64_t remainder = dividend;
  for (int bit = shift; bit >= 0; --bit) {
    quotient <<= 1;
    if (remainder >= shifted) {
      remainder -= shifted;
      quotient |= 1;
    }
    shifted >>= 1;
  }
  return {quotient, remainder};
}

// Signed division truncates toward zero; the remainder takes the dividend's sign.
constexpr uint64_t Magnitude(int64_t value) {
  return value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
}

constexpr int64_t DivideSigned64(int64_t dividend, int64_t divisor) {
  const uint64_t quotient = DivideUnsigned64(Magnitude(dividend), Magnitude(divisor)).quotient;
  return (dividend < 0) != (divisor < 0) ? static_cast<int64_t>(uint64_t{0} - quotient)
                                         : static_cast<int64_t>(quotient);
}

constexpr int64_t RemainderSigned64(int64_t dividend, int64_t divisor) {
  const uint64_t remainder = DivideUnsigned64(Magnitude(dividend), Magnitude(divisor)).remainder;
  return dividend < 0 ? static_cast<int64_t>(uint64_t{0} - remainder)
                      : static_cast<int64_t>(remainder);
}

}  // namespace kernel_runtime
