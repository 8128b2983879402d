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

void ResampleLineAvx2(const UCHAR* line, ULONG sw, ULONG unit, ULONG position, ULONG step,
                      ULONG count, UCHAR* out) {
  if (unit != 3 && unit != 4) {
    ResampleLinePlain(line, sw, unit, position, step, count, out);
    return;
  }
  // Four units a step, two per 128-bit lane. One 8-byte read at each unit's position holds the
  // unit and the next one; a shuffle spreads the unit's bytes, and one the next unit's, into
  // 16-bit lanes 0-3 (first unit of the lane) and 4-7 (second). The step stops while the reads
  // stay inside the line (a unit whose neighbour is past the end is left to the plain routine).
  const ULONG lineBytes = sw * unit;
  const bool three = unit == 3;
  const __m256i spreadHere =
      three ? _mm256_setr_epi8(0, -1, 1, -1, 2, -1, -1, -1, 8, -1, 9, -1, 10, -1, -1, -1, 0, -1, 1,
                               -1, 2, -1, -1, -1, 8, -1, 9, -1, 10, -1, -1, -1)
            : _mm256_setr_epi8(0, -1, 1, -1, 2, -1, 3, -1, 8, -1, 9, -1, 10, -1, 11, -1, 0, -1, 1,
                               -1, 2, -1, 3, -1, 8, -1, 9, -1, 10, -1, 11, -1);
  const __m256i spreadNext =
      three ? _mm256_setr_epi8(3, -1, 4, -1, 5, -1, -1, -1, 11, -1, 12, -1, 13, -1, -1, -1, 3, -1,
                               4, -1, 5, -1, -1, -1, 11, -1, 12, -1, 13, -1, -1, -1)
            : _mm256_setr_epi8(4, -1, 5, -1, 6, -1, 7, -1, 12, -1, 13, -1, 14, -1, 15, -1, 4, -1, 5,
                               -1, 6, -1, 7, -1, 12, -1, 13, -1, 14, -1, 15, -1);
  // The blended words' low bytes back together: a lane's two units as its first 2 x unit bytes.
  const __m256i gather =
      three ? _mm256_setr_epi8(0, 2, 4, 8, 10, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 2, 4,
                               8, 10, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1)
            : _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, -1, -1, -1, -1, -1, -1, -1, -1, 0, 2, 4,
                               6, 8, 10, 12, 14, -1, -1, -1, -1, -1, -1, -1, -1);
  // Fractions per 16-bit lane: the low byte of the low 16 bits of each unit's position.
  const SHORT p = static_cast<SHORT>(position), s = static_cast<SHORT>(step);
  __m256i positions =
      _mm256_setr_epi16(p, p, p, p, p + s, p + s, p + s, p + s, p + 2 * s, p + 2 * s, p + 2 * s,
                        p + 2 * s, p + 3 * s, p + 3 * s, p + 3 * s, p + 3 * s);
  const __m256i advance = _mm256_set1_epi16(static_cast<SHORT>(4 * step));
  const __m256i fractionMask = _mm256_set1_epi16(0x00FF);
  // 3-byte units are stored 8 bytes at a time, the last two overwritten by the next units', so a
  // later unit must follow the step.
  const ULONG lastStoredUnit = three ? 4 : 3;
  ULONG x = 0;
  for (; x + lastStoredUnit < count; x += 4, out += 4 * unit) {
    if (((position + 3 * step) >> 8) * unit + 8 > lineBytes) break;
    auto read = [&](ULONG i) {
      return _mm_loadl_epi64(
          reinterpret_cast<const __m128i*>(line + ((position + i * step) >> 8) * unit));
    };
    const __m256i units =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi64(read(0), read(1))),
                                _mm_unpacklo_epi64(read(2), read(3)), 1);
    const __m256i here = _mm256_shuffle_epi8(units, spreadHere);
    const __m256i next = _mm256_shuffle_epi8(units, spreadNext);
    const __m256i fraction = _mm256_and_si256(positions, fractionMask);
    const __m256i blended = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_slli_epi16(here, 8),
                         _mm256_mullo_epi16(_mm256_sub_epi16(next, here), fraction)),
        8);
    const __m256i bytes = _mm256_shuffle_epi8(blended, gather);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 2 * unit),
                     _mm256_extracti128_si256(bytes, 1));
    position += 4 * step;
    positions = _mm256_add_epi16(positions, advance);
  }
  if (x < count) ResampleLinePlain(line, sw, unit, position, step, count - x, out);
}

#if defined(__clang__)
#pragma clang attribute pop
#endif
