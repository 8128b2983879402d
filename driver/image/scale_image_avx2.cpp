// The AVX2 routines of the resampling, with the SSE2 routines' arithmetic (a x 256 + (b - a) x f
// per 16-bit lane): the row blend thirty-two bytes a step, the line resampling four units a step.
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

namespace {

struct Vec256 {
  __m256i r;
  static constexpr ULONG kUnitsPerStep = 4;
  [[gnu::always_inline]] static Vec256 LanePattern(const UCHAR* pattern) {
    return {
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern)))};
  }
  [[gnu::always_inline]] static Vec256 Splat16(SHORT value) { return {_mm256_set1_epi16(value)}; }
  // Per 128-bit lane, lanes 0-3 the position of the lane's first unit, 4-7 that of its second.
  [[gnu::always_inline]] static Vec256 UnitPositions(ULONG position, ULONG step) {
    const SHORT p = static_cast<SHORT>(position), s = static_cast<SHORT>(step);
    return {_mm256_setr_epi16(p, p, p, p, p + s, p + s, p + s, p + s, p + 2 * s, p + 2 * s,
                              p + 2 * s, p + 2 * s, p + 3 * s, p + 3 * s, p + 3 * s, p + 3 * s)};
  }
  // Eight bytes at each of the four units' positions, two per lane.
  [[gnu::always_inline]] static Vec256 ReadUnits(const UCHAR* line, ULONG position, ULONG step,
                                                 ULONG unit) {
    auto read = [&](ULONG i) {
      return _mm_loadl_epi64(
          reinterpret_cast<const __m128i*>(line + ((position + i * step) >> 8) * unit));
    };
    return {_mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi64(read(0), read(1))),
                                    _mm_unpacklo_epi64(read(2), read(3)), 1)};
  }
  // Each lane's first eight bytes, the second lane's `laneBytes` after the first's.
  [[gnu::always_inline]] static void StoreLanes(UCHAR* out, Vec256 bytes, ULONG laneBytes) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes.r));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + laneBytes),
                     _mm256_extracti128_si256(bytes.r, 1));
  }
};

[[gnu::always_inline]] inline Vec256 Shuffle(Vec256 a, Vec256 pattern) {
  return {_mm256_shuffle_epi8(a.r, pattern.r)};
}
[[gnu::always_inline]] inline Vec256 And(Vec256 a, Vec256 b) {
  return {_mm256_and_si256(a.r, b.r)};
}
[[gnu::always_inline]] inline Vec256 Add16(Vec256 a, Vec256 b) {
  return {_mm256_add_epi16(a.r, b.r)};
}
[[gnu::always_inline]] inline Vec256 Blend16(Vec256 a, Vec256 b, Vec256 fraction) {
  return {_mm256_srli_epi16(
      _mm256_add_epi16(_mm256_slli_epi16(a.r, 8),
                       _mm256_mullo_epi16(_mm256_sub_epi16(b.r, a.r), fraction.r)),
      8)};
}

}  // namespace

#include "image/scale_resample_vector.h"

void ResampleLineAvx2(const UCHAR* line, ULONG sw, ULONG unit, ULONG position, ULONG step,
                      ULONG count, UCHAR* out) {
  ResampleLineVector<Vec256>(line, sw, unit, position, step, count, out);
}

#if defined(__clang__)
#pragma clang attribute pop
#endif
