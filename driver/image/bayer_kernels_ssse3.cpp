// SSSE3 demosaic kernels: sixteen output pixels a step in the interpolation, eight in the later
// steps, in 128-bit registers; the plain kernels
// (bayer_kernels_plain.cpp) for the rest of a row. Compiled for SSSE3 alone and run only after
// the processor was checked for it (BayerKernelsFor); the kernel images may use them, since the
// saved floating-point state holds every 128-bit register.
#include <tmmintrin.h>

#include "image/bayer_convert.h"

// Every function here, lambdas and the shared body included, is compiled for SSSE3, so that the
// small helpers inline.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("ssse3"))), apply_to = function)
#else
#pragma GCC target("ssse3")
#endif

namespace {

struct Vec128 {
  __m128i r;
  static constexpr LONG kPixels = 8;
  static Vec128 Zero() { return {_mm_setzero_si128()}; }
  static Vec128 Splat(SHORT value) { return {_mm_set1_epi16(value)}; }
  static Vec128 Splat32(LONG value) { return {_mm_set1_epi32(value)}; }
  // Sixteen mosaic bytes from `p`.
  static Vec128 LoadBytes(const UCHAR* p) {
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))};
  }
  static Vec128 LoadShorts(const SHORT* p) {
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))};
  }
};

void StoreShorts(SHORT* p, Vec128 a) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a.r); }
void StoreBytes(UCHAR* p, Vec128 a) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a.r); }
Vec128 And(Vec128 a, Vec128 b) { return {_mm_and_si128(a.r, b.r)}; }
// Per byte: a where the mask is set, b elsewhere (SSSE3 has no byte blend).
Vec128 Select(Vec128 mask, Vec128 a, Vec128 b) {
  return {_mm_or_si128(_mm_and_si128(mask.r, a.r), _mm_andnot_si128(mask.r, b.r))};
}
// Per 16-bit lane: unsigned byte 0 of a times signed byte 0 of b, plus the same of bytes 1.
Vec128 MultiplyAddBytes(Vec128 a, Vec128 b) { return {_mm_maddubs_epi16(a.r, b.r)}; }
// The 16-bit values of even pixels and of odd pixels as two registers of consecutive pixels.
void InterleaveWords(Vec128 even, Vec128 odd, Vec128& first, Vec128& second) {
  first = {_mm_unpacklo_epi16(even.r, odd.r)};
  second = {_mm_unpackhi_epi16(even.r, odd.r)};
}
Vec128 AddSaturateBytes(Vec128 a, Vec128 b) { return {_mm_adds_epu8(a.r, b.r)}; }
Vec128 SubSaturateBytes(Vec128 a, Vec128 b) { return {_mm_subs_epu8(a.r, b.r)}; }
// Two registers of eight 16-bit values as sixteen bytes in order, saturated to 0 ... 255.
Vec128 PackBytes(Vec128 low, Vec128 high) { return {_mm_packus_epi16(low.r, high.r)}; }
// Sixteen bytes as two registers of eight 16-bit values, in order.
void Widen(Vec128 bytes, Vec128& low, Vec128& high) {
  low = {_mm_unpacklo_epi8(bytes.r, _mm_setzero_si128())};
  high = {_mm_unpackhi_epi8(bytes.r, _mm_setzero_si128())};
}
Vec128 Or(Vec128 a, Vec128 b) { return {_mm_or_si128(a.r, b.r)}; }
Vec128 AddSaturate16(Vec128 a, Vec128 b) { return {_mm_adds_epi16(a.r, b.r)}; }
Vec128 SubSaturate16(Vec128 a, Vec128 b) { return {_mm_subs_epi16(a.r, b.r)}; }
Vec128 MulHigh16(Vec128 a, Vec128 b) { return {_mm_mulhi_epi16(a.r, b.r)}; }
Vec128 MulHighRound16(Vec128 a, Vec128 b) { return {_mm_mulhrs_epi16(a.r, b.r)}; }
Vec128 MulLow16(Vec128 a, Vec128 b) { return {_mm_mullo_epi16(a.r, b.r)}; }
Vec128 Max16(Vec128 a, Vec128 b) { return {_mm_max_epi16(a.r, b.r)}; }
Vec128 Min16(Vec128 a, Vec128 b) { return {_mm_min_epi16(a.r, b.r)}; }
Vec128 AverageBytes(Vec128 a, Vec128 b) { return {_mm_avg_epu8(a.r, b.r)}; }
Vec128 PackUnsigned(Vec128 a, Vec128 b) { return {_mm_packus_epi16(a.r, b.r)}; }
template <int N>
Vec128 ShiftLeft16(Vec128 a) {
  return {_mm_slli_epi16(a.r, N)};
}
template <int N>
Vec128 ShiftRightArithmetic16(Vec128 a) {
  return {_mm_srai_epi16(a.r, N)};
}
template <int N>
Vec128 ShiftRight32(Vec128 a) {
  return {_mm_srli_epi32(a.r, N)};
}
template <int N>
Vec128 ShiftLeft32(Vec128 a) {
  return {_mm_slli_epi32(a.r, N)};
}

// Eight pixels of B G R (24 bytes) from blue bytes 0-7 and green 8-15 of one register and red
// bytes 0-7 of another: two shuffles each interleave them.
void StoreBgrLanes(UCHAR* out, Vec128 blueGreen, Vec128 red) {
  const __m128i firstFromBlueGreen =
      _mm_setr_epi8(0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5);
  const __m128i firstFromRed =
      _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
  const __m128i secondFromBlueGreen =
      _mm_setr_epi8(13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i secondFromRed =
      _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_or_si128(_mm_shuffle_epi8(blueGreen.r, firstFromBlueGreen),
                                _mm_shuffle_epi8(red.r, firstFromRed)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16),
                   _mm_or_si128(_mm_shuffle_epi8(blueGreen.r, secondFromBlueGreen),
                                _mm_shuffle_epi8(red.r, secondFromRed)));
}

// Sixteen pixels of B G R (48 bytes) from sixteen blue, green and red bytes: each 16-byte part
// of the output gathers its bytes from the three registers with one shuffle each.
void StoreBgr(UCHAR* out, Vec128 blue, Vec128 green, Vec128 red) {
  const __m128i kFromBlue[3] = {
      _mm_setr_epi8(0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1, 5),
      _mm_setr_epi8(-1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10, -1),
      _mm_setr_epi8(-1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1, -1)};
  const __m128i kFromGreen[3] = {
      _mm_setr_epi8(-1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1),
      _mm_setr_epi8(5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10),
      _mm_setr_epi8(-1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1)};
  const __m128i kFromRed[3] = {
      _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1),
      _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1),
      _mm_setr_epi8(10, -1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15)};
  for (int part = 0; part < 3; ++part) {
    const __m128i bytes = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(blue.r, kFromBlue[part]),
                                                    _mm_shuffle_epi8(green.r, kFromGreen[part])),
                                       _mm_shuffle_epi8(red.r, kFromRed[part]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * part), bytes);
  }
}

}  // namespace

#include "image/bayer_kernels_vector.h"

void BayerInterpolateToYuvSsse3(const BayerRows& rows, ULONG width, const BayerCoefficients& c,
                                SHORT* luma, SHORT* u, SHORT* v) {
  InterpolateToYuvVector<Vec128>(rows, width, c, luma, u, v);
}

void BayerToYuvSsse3(const SHORT* green, const SHORT* blue, const SHORT* red, ULONG width,
                     const BayerCoefficients& c, SHORT* luma, SHORT* u, SHORT* v) {
  ToYuvVector<Vec128>(green, blue, red, width, c, luma, u, v);
}

void BayerInterpolateToLumaColoursSsse3(const BayerRows& rows, ULONG width,
                                        const BayerCoefficients& c, SHORT* luma,
                                        const ColourRows& colours) {
  InterpolateToLumaColoursVector<Vec128>(rows, width, c, luma, colours);
}

void BayerColourPlusEdgeToRgbSsse3(const LumaRows& rows, const ColourRows& colours, ULONG width,
                                   const BayerCoefficients& c, UCHAR* out) {
  ColourPlusEdgeToRgbVector<Vec128>(rows, colours, width, c, out);
}

void BayerToRgbSsse3(const LumaRows& rows, const SHORT* u, const SHORT* v, ULONG width,
                     const BayerCoefficients& c, UCHAR* out) {
  ToRgbVector<Vec128>(rows, u, v, width, c, out);
}

void BayerToYuy2Ssse3(const LumaRows& rows, const SHORT* u, const SHORT* v, ULONG width,
                      const BayerCoefficients& c, UCHAR* out) {
  ToYuy2Vector<Vec128>(rows, u, v, width, c, out);
}

#if defined(__clang__)
#pragma clang attribute pop
#endif
