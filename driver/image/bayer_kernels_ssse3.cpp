// SSSE3 demosaic kernels: eight output pixels a step, the same lane operations as the plain
// kernels (bayer_kernels_plain.cpp), which finish each row. Compiled for SSSE3 alone and run only
// after the processor was checked for it (BayerKernelsFor).
#include <tmmintrin.h>

#include "image/bayer_convert.h"

// Every function here, lambdas included, is compiled for SSSE3, so that the small helpers inline.
#pragma GCC target("ssse3")

namespace {

__m128i Load(const void* address) { return _mm_loadu_si128(static_cast<const __m128i*>(address)); }
void Store(void* address, __m128i value) {
  _mm_storeu_si128(static_cast<__m128i*>(address), value);
}

// Blue (columnParity 0) or red (1) of eight output pixels from x on, as in SquareMean: the pair
// sums of the two rows' samples, duplicated per pixel, plus 4 x the window's sample.
__m128i SquareMean8(const UCHAR* top, const UCHAR* bottom, bool windowBottom, LONG x,
                    int columnParity) {
  const __m128i lowBytes = _mm_set1_epi16(0x00FF);
  // Lanes k = samples at columns x + 2k (blue) or x - 1 + 2k (red).
  auto samples = [&](const UCHAR* row) {
    return columnParity == 0 ? _mm_and_si128(Load(row + x), lowBytes)
                             : _mm_srli_epi16(Load(row + x - 2), 8);
  };
  const __m128i topSamples = samples(top);
  const __m128i bottomSamples = samples(bottom);
  const __m128i windowSamples = windowBottom ? bottomSamples : topSamples;
  const __m128i pairs =
      _mm_add_epi16(_mm_add_epi16(topSamples, _mm_srli_si128(topSamples, 2)),
                    _mm_add_epi16(bottomSamples, _mm_srli_si128(bottomSamples, 2)));
  const __m128i nextWindow = _mm_srli_si128(windowSamples, 2);
  __m128i corners, window;
  if (columnParity == 0) {
    corners = _mm_unpacklo_epi16(pairs, pairs);              // P0 P0 P1 P1 ...
    window = _mm_unpacklo_epi16(windowSamples, nextWindow);  // S0 S1 S1 S2 ...
  } else {
    corners = _mm_unpacklo_epi16(pairs, _mm_srli_si128(pairs, 2));  // P0 P1 P1 P2 ...
    window = _mm_unpacklo_epi16(nextWindow, nextWindow);            // S1 S1 S2 S2 ...
  }
  return _mm_srli_epi16(_mm_add_epi16(corners, _mm_slli_epi16(window, 2)), 3);
}

__m128i Broadcast(SHORT value) { return _mm_set1_epi16(value); }

// As EnhancedLuma of the plain kernels, for eight pixels from x on.
__m128i EnhancedLuma8(const SHORT* above, const SHORT* luma, const SHORT* below, LONG x,
                      const BayerCoefficients& c) {
  auto rowSum = [x](const SHORT* row) {
    return _mm_adds_epi16(_mm_adds_epi16(Load(row + x - 1), Load(row + x)), Load(row + x + 1));
  };
  const __m128i sum = _mm_adds_epi16(_mm_adds_epi16(rowSum(above), rowSum(below)), rowSum(luma));
  const __m128i y = Load(luma + x);
  const __m128i y2 = _mm_adds_epi16(y, y), y4 = _mm_adds_epi16(y2, y2), y8 = _mm_adds_epi16(y4, y4);
  const __m128i edge = _mm_subs_epi16(_mm_adds_epi16(y8, y), sum);
  const __m128i zero = _mm_setzero_si128();
  const __m128i magnitude = _mm_max_epi16(edge, _mm_subs_epi16(zero, edge));
  const __m128i cored =
      _mm_sign_epi16(_mm_max_epi16(_mm_subs_epi16(magnitude, Broadcast(c.coring)), zero), edge);
  const __m128i scaled = _mm_mulhi_epi16(_mm_adds_epi16(cored, cored), Broadcast(c.gain));
  return _mm_adds_epi16(_mm_adds_epi16(y, scaled), Broadcast(c.offset));
}

__m128i ClampByte(__m128i value) {
  return _mm_min_epi16(_mm_max_epi16(value, _mm_setzero_si128()), _mm_set1_epi16(255));
}

}  // namespace

void BayerInterpolateSsse3(const BayerRows& rows, ULONG width, SHORT* green, SHORT* blue,
                           SHORT* red) {
  // Byte mask of the columns whose green is in the upper row.
  const __m128i upperMask =
      rows.upperGreenOdd ? _mm_set1_epi16(static_cast<SHORT>(0xFF00)) : _mm_set1_epi16(0x00FF);
  const __m128i zero = _mm_setzero_si128();
  LONG x = 0;
  for (; x + 8 <= static_cast<LONG>(width); x += 8) {
    auto greenColumns = [&](LONG from) {
      return _mm_or_si128(_mm_and_si128(upperMask, Load(rows.greenUpper + from)),
                          _mm_andnot_si128(upperMask, Load(rows.greenLower + from)));
    };
    // The mask's parity is that of column x (even), so column x + 1 needs the other mask.
    const __m128i here = greenColumns(x);
    const __m128i next = _mm_srli_si128(here, 1);
    Store(green + x, _mm_unpacklo_epi8(_mm_avg_epu8(here, next), zero));
    Store(blue + x, SquareMean8(rows.blueTop, rows.blueBottom, rows.blueWindowBottom, x, 0));
    Store(red + x, SquareMean8(rows.redTop, rows.redBottom, rows.redWindowBottom, x, 1));
  }
  if (x < static_cast<LONG>(width)) {
    BayerRows rest = rows;
    rest.greenUpper += x, rest.greenLower += x, rest.blueTop += x, rest.blueBottom += x;
    rest.redTop += x, rest.redBottom += x;
    BayerInterpolatePlain(rest, width - x, green + x, blue + x, red + x);
  }
}

void BayerToYuvSsse3(const SHORT* green, const SHORT* blue, const SHORT* red, ULONG width,
                     const BayerCoefficients& c, SHORT* luma, SHORT* u, SHORT* v) {
  __m128i k[9];
  for (int i = 0; i < 9; ++i) k[i] = Broadcast(c.yuv[i]);
  ULONG x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m128i g8 = _mm_slli_epi16(Load(green + x), 3);
    const __m128i b8 = _mm_slli_epi16(Load(blue + x), 3);
    const __m128i r8 = _mm_slli_epi16(Load(red + x), 3);
    SHORT* outputs[3] = {luma, u, v};
    for (int row = 0; row < 3; ++row) {
      const __m128i sum = _mm_adds_epi16(
          _mm_adds_epi16(_mm_mulhi_epi16(g8, k[3 * row]), _mm_mulhi_epi16(b8, k[3 * row + 1])),
          _mm_mulhi_epi16(r8, k[3 * row + 2]));
      Store(outputs[row] + x, sum);
    }
  }
  if (x < width)
    BayerToYuvPlain(green + x, blue + x, red + x, width - x, c, luma + x, u + x, v + x);
}

void BayerToRgbSsse3(const SHORT* above, const SHORT* luma, const SHORT* below, const SHORT* u,
                     const SHORT* v, ULONG width, const BayerCoefficients& c, UCHAR* out) {
  // Blue and green bytes of eight pixels in one register (blue 0-7, green 8-15), red in another;
  // two shuffles each interleave them to B G R.
  const __m128i firstFromBlueGreen =
      _mm_setr_epi8(0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5);
  const __m128i firstFromRed =
      _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
  const __m128i secondFromBlueGreen =
      _mm_setr_epi8(13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i secondFromRed =
      _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i minusTwelve = _mm_set1_epi16(-12), minusThirtyTwo = _mm_set1_epi16(-32);
  ULONG x = 0;
  for (; x + 8 <= width; x += 8, out += 24) {
    const __m128i y = EnhancedLuma8(above, luma, below, static_cast<LONG>(x), c);
    const __m128i uu = Load(u + x), vv = Load(v + x);
    const __m128i greenOffset = _mm_srai_epi16(
        _mm_adds_epi16(_mm_mullo_epi16(uu, minusTwelve), _mm_mullo_epi16(vv, minusThirtyTwo)), 6);
    const __m128i blueGreen =
        _mm_packus_epi16(_mm_adds_epi16(y, uu), _mm_adds_epi16(y, greenOffset));
    const __m128i redBytes = _mm_packus_epi16(_mm_adds_epi16(y, vv), _mm_setzero_si128());
    Store(out, _mm_or_si128(_mm_shuffle_epi8(blueGreen, firstFromBlueGreen),
                            _mm_shuffle_epi8(redBytes, firstFromRed)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16),
                     _mm_or_si128(_mm_shuffle_epi8(blueGreen, secondFromBlueGreen),
                                  _mm_shuffle_epi8(redBytes, secondFromRed)));
  }
  if (x < width) {
    BayerToRgbPlain(above + x, luma + x, below + x, u + x, v + x, width - x, c, out);
  }
}

void BayerToYuy2Ssse3(const SHORT* above, const SHORT* luma, const SHORT* below, const SHORT* u,
                      const SHORT* v, ULONG width, const BayerCoefficients& c, UCHAR* out) {
  const __m128i evenLanes = _mm_set1_epi32(0x0000FFFF);
  const __m128i bias = _mm_set1_epi16(128);
  ULONG x = 0;
  for (; x + 8 <= width; x += 8, out += 16) {
    const __m128i y = ClampByte(EnhancedLuma8(above, luma, below, static_cast<LONG>(x), c));
    // Pair means land in the even lanes; V moves to the odd lanes beside its pair's U.
    auto pairMean = [&](const SHORT* chroma) {
      const __m128i values = Load(chroma + x);
      const __m128i sums = _mm_adds_epi16(values, _mm_srli_epi32(values, 16));
      return _mm_and_si128(_mm_adds_epi16(_mm_srai_epi16(sums, 1), bias), evenLanes);
    };
    const __m128i chroma = ClampByte(_mm_or_si128(pairMean(u), _mm_slli_epi32(pairMean(v), 16)));
    Store(out, _mm_or_si128(y, _mm_slli_epi16(chroma, 8)));
  }
  if (x < width) {
    BayerToYuy2Plain(above + x, luma + x, below + x, u + x, v + x, width - x, c, out);
  }
}
