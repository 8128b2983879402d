// SSSE3 demosaic kernels: eight output pixels a step in one 128-bit register, the plain kernels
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
  static Vec128 LaneBytes(const UCHAR* p) {
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))};
  }
  static Vec128 LoadShorts(const SHORT* p) {
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))};
  }
};

void StoreShorts(SHORT* p, Vec128 a) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a.r); }
void StoreBytes(UCHAR* p, Vec128 a) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a.r); }
Vec128 And(Vec128 a, Vec128 b) { return {_mm_and_si128(a.r, b.r)}; }
Vec128 AndNot(Vec128 mask, Vec128 b) { return {_mm_andnot_si128(mask.r, b.r)}; }
Vec128 Or(Vec128 a, Vec128 b) { return {_mm_or_si128(a.r, b.r)}; }
Vec128 Add16(Vec128 a, Vec128 b) { return {_mm_add_epi16(a.r, b.r)}; }
Vec128 AddSaturate16(Vec128 a, Vec128 b) { return {_mm_adds_epi16(a.r, b.r)}; }
Vec128 SubSaturate16(Vec128 a, Vec128 b) { return {_mm_subs_epi16(a.r, b.r)}; }
Vec128 MulHigh16(Vec128 a, Vec128 b) { return {_mm_mulhi_epi16(a.r, b.r)}; }
Vec128 MulLow16(Vec128 a, Vec128 b) { return {_mm_mullo_epi16(a.r, b.r)}; }
Vec128 Max16(Vec128 a, Vec128 b) { return {_mm_max_epi16(a.r, b.r)}; }
Vec128 Min16(Vec128 a, Vec128 b) { return {_mm_min_epi16(a.r, b.r)}; }
Vec128 Sign16(Vec128 a, Vec128 b) { return {_mm_sign_epi16(a.r, b.r)}; }
Vec128 AverageBytes(Vec128 a, Vec128 b) { return {_mm_avg_epu8(a.r, b.r)}; }
Vec128 UnpackLow8(Vec128 a, Vec128 b) { return {_mm_unpacklo_epi8(a.r, b.r)}; }
Vec128 UnpackLow16(Vec128 a, Vec128 b) { return {_mm_unpacklo_epi16(a.r, b.r)}; }
Vec128 PackUnsigned(Vec128 a, Vec128 b) { return {_mm_packus_epi16(a.r, b.r)}; }
template <int N>
Vec128 ShiftLeft16(Vec128 a) {
  return {_mm_slli_epi16(a.r, N)};
}
template <int N>
Vec128 ShiftRight16(Vec128 a) {
  return {_mm_srli_epi16(a.r, N)};
}
template <int N>
Vec128 ShiftRightArithmetic16(Vec128 a) {
  return {_mm_srai_epi16(a.r, N)};
}
template <int N>
Vec128 ShiftLeft32(Vec128 a) {
  return {_mm_slli_epi32(a.r, N)};
}
template <int N>
Vec128 ShiftRight32(Vec128 a) {
  return {_mm_srli_epi32(a.r, N)};
}
template <int N>
Vec128 LaneShiftRightBytes(Vec128 a) {
  return {_mm_srli_si128(a.r, N)};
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

void BayerToRgbSsse3(const SHORT* above, const SHORT* luma, const SHORT* below, const SHORT* u,
                     const SHORT* v, ULONG width, const BayerCoefficients& c, UCHAR* out) {
  ToRgbVector<Vec128>(above, luma, below, u, v, width, c, out);
}

void BayerToYuy2Ssse3(const SHORT* above, const SHORT* luma, const SHORT* below, const SHORT* u,
                      const SHORT* v, ULONG width, const BayerCoefficients& c, UCHAR* out) {
  ToYuy2Vector<Vec128>(above, luma, below, u, v, width, c, out);
}

#if defined(__clang__)
#pragma clang attribute pop
#endif
