// SSE2 routines of the resampling. Both keep the plain routines' bytes: every value is formed in
// 16-bit lanes whose true result lies in 0 to 65280, so the wrapping arithmetic loses nothing.
#include <emmintrin.h>

#include "image/scale_image.h"

namespace {

// (a x (256 - f) + b x f) >> 8 per 16-bit lane, as a x 256 + (b - a) x f: only the fraction is
// needed per lane, and the sum fits the lane even where the product alone would not.
__m128i BlendWords(__m128i a, __m128i b, __m128i fraction) {
  return _mm_srli_epi16(
      _mm_add_epi16(_mm_slli_epi16(a, 8), _mm_mullo_epi16(_mm_sub_epi16(b, a), fraction)), 8);
}

// Four bytes from each of four places, one 32-bit lane each.
__m128i GatherFour(const UCHAR* first, const UCHAR* second, const UCHAR* third,
                   const UCHAR* fourth) {
  return _mm_unpacklo_epi64(_mm_unpacklo_epi32(_mm_loadu_si32(first), _mm_loadu_si32(second)),
                            _mm_unpacklo_epi32(_mm_loadu_si32(third), _mm_loadu_si32(fourth)));
}

}  // namespace

void BlendRowsSse2(const UCHAR* a, const UCHAR* b, ULONG fraction, ULONG count, UCHAR* out) {
  const __m128i weight = _mm_set1_epi16(static_cast<SHORT>(fraction));
  const __m128i zero = _mm_setzero_si128();
  ULONG i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m128i low =
        BlendWords(_mm_unpacklo_epi8(first, zero), _mm_unpacklo_epi8(second, zero), weight);
    const __m128i high =
        BlendWords(_mm_unpackhi_epi8(first, zero), _mm_unpackhi_epi8(second, zero), weight);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(low, high));
  }
  if (i < count) BlendRowsPlain(a + i, b + i, fraction, count - i, out + i);
}

void ResampleLineSse2(const UCHAR* line, ULONG sw, ULONG unit, ULONG position, ULONG step,
                      ULONG count, UCHAR* out) {
  if (unit != 3 && unit != 4) {
    ResampleLinePlain(line, sw, unit, position, step, count, out);
    return;
  }
  // Four units a step, each read as four bytes at its position and four at the next unit: the
  // step stops while those reads stay inside the line (the last unit's neighbour is itself, which
  // the plain routine handles). 3-byte units are stored four bytes at a time, each store's last
  // byte overwritten by the next unit's, so a later unit must follow the step.
  const ULONG lineBytes = sw * unit;
  const ULONG lastStoredUnit = unit == 3 ? 4 : 3;
  // Fractions per 16-bit lane: the low 16 bits of the positions of units 0 and 1 (lanes 0-3 and
  // 4-7), and 2 and 3; the low byte is the fraction.
  __m128i positionsLow =
      _mm_setr_epi16(static_cast<SHORT>(position), static_cast<SHORT>(position),
                     static_cast<SHORT>(position), static_cast<SHORT>(position),
                     static_cast<SHORT>(position + step), static_cast<SHORT>(position + step),
                     static_cast<SHORT>(position + step), static_cast<SHORT>(position + step));
  __m128i positionsHigh = _mm_add_epi16(positionsLow, _mm_set1_epi16(static_cast<SHORT>(2 * step)));
  const __m128i advance = _mm_set1_epi16(static_cast<SHORT>(4 * step));
  const __m128i fractionMask = _mm_set1_epi16(0x00FF);
  const __m128i zero = _mm_setzero_si128();
  ULONG x = 0;
  for (; x + lastStoredUnit < count; x += 4, out += 4 * unit) {
    const ULONG last = position + 3 * step;
    if (((last >> 8) + 1) * unit + 4 > lineBytes) break;
    const UCHAR* here[4];
    for (ULONG i = 0; i < 4; ++i) here[i] = line + ((position + i * step) >> 8) * unit;
    const __m128i units = GatherFour(here[0], here[1], here[2], here[3]);
    const __m128i nexts =
        GatherFour(here[0] + unit, here[1] + unit, here[2] + unit, here[3] + unit);
    const __m128i low = BlendWords(_mm_unpacklo_epi8(units, zero), _mm_unpacklo_epi8(nexts, zero),
                                   _mm_and_si128(positionsLow, fractionMask));
    const __m128i high = BlendWords(_mm_unpackhi_epi8(units, zero), _mm_unpackhi_epi8(nexts, zero),
                                    _mm_and_si128(positionsHigh, fractionMask));
    __m128i blended = _mm_packus_epi16(low, high);
    if (unit == 4) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), blended);
    } else {
      for (ULONG i = 0; i < 4; ++i, blended = _mm_srli_si128(blended, 4)) {
        _mm_storeu_si32(out + 3 * i, blended);
      }
    }
    position += 4 * step;
    positionsLow = _mm_add_epi16(positionsLow, advance);
    positionsHigh = _mm_add_epi16(positionsHigh, advance);
  }
  if (x < count) ResampleLinePlain(line, sw, unit, position, step, count - x, out);
}
