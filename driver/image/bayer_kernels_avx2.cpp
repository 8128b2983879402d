// AVX2 demosaic kernels: sixteen output pixels a step, each 128-bit lane of a 256-bit register
// doing the work of the SSSE3 kernels for eight of them; the plain kernels finish a row. Only the
// host build hands them out (kWideVectorRoutines): the kernel's saved floating-point state does not
// hold the 256-bit registers.
#include <immintrin.h>

#include "image/bayer_convert.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif

namespace {

struct Vec256 {
  __m256i r;
  static constexpr LONG kPixels = 16;
  static Vec256 Zero() { return {_mm256_setzero_si256()}; }
  static Vec256 Splat(SHORT value) { return {_mm256_set1_epi16(value)}; }
  static Vec256 Splat32(LONG value) { return {_mm256_set1_epi32(value)}; }
  // Lane 0: the sixteen mosaic bytes from `p`; lane 1: the sixteen from p + 8 (one load of 32
  // bytes, its quadwords 0 1 | 1 2).
  static Vec256 LaneBytes(const UCHAR* p) {
    return {
        _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), 0x94)};
  }
  static Vec256 LoadShorts(const SHORT* p) {
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))};
  }
};

void StoreShorts(SHORT* p, Vec256 a) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), a.r); }
void StoreBytes(UCHAR* p, Vec256 a) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), a.r); }
Vec256 And(Vec256 a, Vec256 b) { return {_mm256_and_si256(a.r, b.r)}; }
Vec256 AndNot(Vec256 mask, Vec256 b) { return {_mm256_andnot_si256(mask.r, b.r)}; }
Vec256 Or(Vec256 a, Vec256 b) { return {_mm256_or_si256(a.r, b.r)}; }
Vec256 Add16(Vec256 a, Vec256 b) { return {_mm256_add_epi16(a.r, b.r)}; }
Vec256 AddSaturate16(Vec256 a, Vec256 b) { return {_mm256_adds_epi16(a.r, b.r)}; }
Vec256 SubSaturate16(Vec256 a, Vec256 b) { return {_mm256_subs_epi16(a.r, b.r)}; }
Vec256 MulHigh16(Vec256 a, Vec256 b) { return {_mm256_mulhi_epi16(a.r, b.r)}; }
Vec256 MulLow16(Vec256 a, Vec256 b) { return {_mm256_mullo_epi16(a.r, b.r)}; }
Vec256 Max16(Vec256 a, Vec256 b) { return {_mm256_max_epi16(a.r, b.r)}; }
Vec256 Min16(Vec256 a, Vec256 b) { return {_mm256_min_epi16(a.r, b.r)}; }
Vec256 Sign16(Vec256 a, Vec256 b) { return {_mm256_sign_epi16(a.r, b.r)}; }
Vec256 AverageBytes(Vec256 a, Vec256 b) { return {_mm256_avg_epu8(a.r, b.r)}; }
Vec256 UnpackLow8(Vec256 a, Vec256 b) { return {_mm256_unpacklo_epi8(a.r, b.r)}; }
Vec256 UnpackLow16(Vec256 a, Vec256 b) { return {_mm256_unpacklo_epi16(a.r, b.r)}; }
Vec256 PackUnsigned(Vec256 a, Vec256 b) { return {_mm256_packus_epi16(a.r, b.r)}; }
template <int N>
Vec256 ShiftLeft16(Vec256 a) {
  return {_mm256_slli_epi16(a.r, N)};
}
template <int N>
Vec256 ShiftRight16(Vec256 a) {
  return {_mm256_srli_epi16(a.r, N)};
}
template <int N>
Vec256 ShiftRightArithmetic16(Vec256 a) {
  return {_mm256_srai_epi16(a.r, N)};
}
template <int N>
Vec256 ShiftLeft32(Vec256 a) {
  return {_mm256_slli_epi32(a.r, N)};
}
template <int N>
Vec256 ShiftRight32(Vec256 a) {
  return {_mm256_srli_epi32(a.r, N)};
}
template <int N>
Vec256 LaneShiftRightBytes(Vec256 a) {
  return {_mm256_srli_si256(a.r, N)};
}

// Sixteen pixels of B G R (48 bytes): per lane, eight pixels from blue bytes 0-7 and green 8-15
// of one register and red bytes 0-7 of another, the second lane's 24 bytes after the first's.
void StoreBgrLanes(UCHAR* out, Vec256 blueGreen, Vec256 red) {
  const __m256i firstFromBlueGreen =
      _mm256_setr_epi8(0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5, 0, 8, -1, 1, 9, -1,
                       2, 10, -1, 3, 11, -1, 4, 12, -1, 5);
  const __m256i firstFromRed =
      _mm256_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1, -1, 0, -1, -1,
                       1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
  const __m256i secondFromBlueGreen =
      _mm256_setr_epi8(13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, 13, -1, 6, 14,
                       -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i secondFromRed =
      _mm256_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1, 5, -1, -1,
                       6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i first = _mm256_or_si256(_mm256_shuffle_epi8(blueGreen.r, firstFromBlueGreen),
                                        _mm256_shuffle_epi8(red.r, firstFromRed));
  const __m256i second = _mm256_or_si256(_mm256_shuffle_epi8(blueGreen.r, secondFromBlueGreen),
                                         _mm256_shuffle_epi8(red.r, secondFromRed));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(first));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_castsi256_si128(second));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm256_extracti128_si256(first, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 40), _mm256_extracti128_si256(second, 1));
}

}  // namespace

#include "image/bayer_kernels_vector.h"

void BayerInterpolateToYuvAvx2(const BayerRows& rows, ULONG width, const BayerCoefficients& c,
                               SHORT* luma, SHORT* u, SHORT* v) {
  InterpolateToYuvVector<Vec256>(rows, width, c, luma, u, v);
}

void BayerToYuvAvx2(const SHORT* green, const SHORT* blue, const SHORT* red, ULONG width,
                    const BayerCoefficients& c, SHORT* luma, SHORT* u, SHORT* v) {
  ToYuvVector<Vec256>(green, blue, red, width, c, luma, u, v);
}

void BayerToRgbAvx2(const SHORT* above, const SHORT* luma, const SHORT* below, const SHORT* u,
                    const SHORT* v, ULONG width, const BayerCoefficients& c, UCHAR* out) {
  ToRgbVector<Vec256>(above, luma, below, u, v, width, c, out);
}

void BayerToYuy2Avx2(const SHORT* above, const SHORT* luma, const SHORT* below, const SHORT* u,
                     const SHORT* v, ULONG width, const BayerCoefficients& c, UCHAR* out) {
  ToYuy2Vector<Vec256>(above, luma, below, u, v, width, c, out);
}

#if defined(__clang__)
#pragma clang attribute pop
#endif
