// The AVX2 row blend of the resampling, thirty-two bytes a step, with the SSE2 routine's
// arithmetic: a x 256 + (b - a) x f per 16-bit lane.
// Only the host build hands it out: the kernel's saved floating-point state does not hold the
// 256-bit registers.
#include <immintrin.h>

#include "image/scale_image.h"

// The whole file, lambdas included, is compiled for AVX2.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif

void BlendRowsAvx2(const UCHAR* a, const UCHAR* b, ULONG fraction, ULONG count, UCHAR* out) {
  const __m256i weight = _mm256_set1_epi16(static_cast<SHORT>(fraction));
  const __m256i zero = _mm256_setzero_si256();
  auto blend = [&](__m256i first, __m256i second) {
    return _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_slli_epi16(first, 8),
                         _mm256_mullo_epi16(_mm256_sub_epi16(second, first), weight)),
        8);
  };
  ULONG i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
    const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
    // Unpacking and packing both work within 128-bit lanes, so the bytes come back in order.
    const __m256i low =
        blend(_mm256_unpacklo_epi8(first, zero), _mm256_unpacklo_epi8(second, zero));
    const __m256i high =
        blend(_mm256_unpackhi_epi8(first, zero), _mm256_unpackhi_epi8(second, zero));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_packus_epi16(low, high));
  }
  if (i < count) BlendRowsPlain(a + i, b + i, fraction, count - i, out + i);
}

#if defined(__clang__)
#pragma clang attribute pop
#endif
