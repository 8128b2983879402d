// The SSSE3 line resampling: the AVX2 routine's method in one 128-bit register, two units a step.
// The kernel images may use it (the saved floating-point state holds every 128-bit register).
#include <tmmintrin.h>

#include "image/scale_image.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("ssse3"))), apply_to = function)
#else
#pragma GCC target("ssse3")
#endif

void ResampleLineSsse3(const UCHAR* line, ULONG sw, ULONG unit, ULONG position, ULONG step,
                       ULONG count, UCHAR* out) {
  if (unit != 3 && unit != 4) {
    ResampleLinePlain(line, sw, unit, position, step, count, out);
    return;
  }
  // One 8-byte read at each unit's position holds the unit and the next one; a shuffle spreads
  // the unit's bytes, and one the next unit's, into 16-bit lanes 0-3 (first unit) and 4-7
  // (second). The step stops while the reads stay inside the line.
  const ULONG lineBytes = sw * unit;
  const bool three = unit == 3;
  const __m128i spreadHere =
      three ? _mm_setr_epi8(0, -1, 1, -1, 2, -1, -1, -1, 8, -1, 9, -1, 10, -1, -1, -1)
            : _mm_setr_epi8(0, -1, 1, -1, 2, -1, 3, -1, 8, -1, 9, -1, 10, -1, 11, -1);
  const __m128i spreadNext =
      three ? _mm_setr_epi8(3, -1, 4, -1, 5, -1, -1, -1, 11, -1, 12, -1, 13, -1, -1, -1)
            : _mm_setr_epi8(4, -1, 5, -1, 6, -1, 7, -1, 12, -1, 13, -1, 14, -1, 15, -1);
  // The blended words' low bytes back together: the two units as the first 2 x unit bytes.
  const __m128i gather =
      three ? _mm_setr_epi8(0, 2, 4, 8, 10, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1)
            : _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, -1, -1, -1, -1, -1, -1, -1, -1);
  const SHORT p = static_cast<SHORT>(position), s = static_cast<SHORT>(step);
  __m128i positions = _mm_setr_epi16(p, p, p, p, p + s, p + s, p + s, p + s);
  const __m128i advance = _mm_set1_epi16(static_cast<SHORT>(2 * step));
  const __m128i fractionMask = _mm_set1_epi16(0x00FF);
  // 3-byte units are stored 8 bytes at a time, the last two overwritten by the next unit's, so a
  // later unit must follow the step.
  const ULONG lastStoredUnit = three ? 2 : 1;
  ULONG x = 0;
  for (; x + lastStoredUnit < count; x += 2, out += 2 * unit) {
    if (((position + step) >> 8) * unit + 8 > lineBytes) break;
    auto read = [&](ULONG i) {
      return _mm_loadl_epi64(
          reinterpret_cast<const __m128i*>(line + ((position + i * step) >> 8) * unit));
    };
    const __m128i units = _mm_unpacklo_epi64(read(0), read(1));
    const __m128i here = _mm_shuffle_epi8(units, spreadHere);
    const __m128i next = _mm_shuffle_epi8(units, spreadNext);
    const __m128i fraction = _mm_and_si128(positions, fractionMask);
    const __m128i blended =
        _mm_srli_epi16(_mm_add_epi16(_mm_slli_epi16(here, 8),
                                     _mm_mullo_epi16(_mm_sub_epi16(next, here), fraction)),
                       8);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(blended, gather));
    position += 2 * step;
    positions = _mm_add_epi16(positions, advance);
  }
  if (x < count) ResampleLinePlain(line, sw, unit, position, step, count - x, out);
}

#if defined(__clang__)
#pragma clang attribute pop
#endif
