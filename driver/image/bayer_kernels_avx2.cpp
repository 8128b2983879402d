// AVX2 demosaic kernels: thirty-two output pixels a step in the interpolation, sixteen in the
// later steps; the plain kernels finish a row. Only the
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
  // Thirty-two mosaic bytes from `p`.
  static Vec256 LoadBytes(const UCHAR* p) {
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))};
  }
  static Vec256 LoadShorts(const SHORT* p) {
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))};
  }
};

void StoreShorts(SHORT* p, Vec256 a) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), a.r); }
void StoreBytes(UCHAR* p, Vec256 a) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), a.r); }
Vec256 And(Vec256 a, Vec256 b) { return {_mm256_and_si256(a.r, b.r)}; }
// Per byte: a where the mask is set, b elsewhere.
Vec256 Select(Vec256 mask, Vec256 a, Vec256 b) { return {_mm256_blendv_epi8(b.r, a.r, mask.r)}; }
// Per 16-bit lane: unsigned byte 0 of a times signed byte 0 of b, plus the same of bytes 1.
Vec256 MultiplyAddBytes(Vec256 a, Vec256 b) { return {_mm256_maddubs_epi16(a.r, b.r)}; }
// The 16-bit values of even pixels and of odd pixels as two registers of consecutive pixels.
void InterleaveWords(Vec256 even, Vec256 odd, Vec256& first, Vec256& second) {
  const __m256i low = _mm256_unpacklo_epi16(even.r, odd.r);
  const __m256i high = _mm256_unpackhi_epi16(even.r, odd.r);
  first = {_mm256_permute2x128_si256(low, high, 0x20)};
  second = {_mm256_permute2x128_si256(low, high, 0x31)};
}
Vec256 AddSaturateBytes(Vec256 a, Vec256 b) { return {_mm256_adds_epu8(a.r, b.r)}; }
Vec256 SubSaturateBytes(Vec256 a, Vec256 b) { return {_mm256_subs_epu8(a.r, b.r)}; }
// Two registers of sixteen 16-bit values as thirty-two bytes in order, saturated to 0 ... 255
// (the pack works within each 128-bit lane, so its quadwords come out 0 2 1 3).
Vec256 PackBytes(Vec256 low, Vec256 high) {
  return {_mm256_permute4x64_epi64(_mm256_packus_epi16(low.r, high.r), 0xD8)};
}
// Thirty-two bytes as two registers of sixteen 16-bit values, in order: the quadwords go to
// 0 2 | 1 3 first, since the unpacks work within each 128-bit lane.
void Widen(Vec256 bytes, Vec256& low, Vec256& high) {
  const __m256i ordered = _mm256_permute4x64_epi64(bytes.r, 0xD8);
  low = {_mm256_unpacklo_epi8(ordered, _mm256_setzero_si256())};
  high = {_mm256_unpackhi_epi8(ordered, _mm256_setzero_si256())};
}
Vec256 Or(Vec256 a, Vec256 b) { return {_mm256_or_si256(a.r, b.r)}; }
Vec256 AddSaturate16(Vec256 a, Vec256 b) { return {_mm256_adds_epi16(a.r, b.r)}; }
Vec256 SubSaturate16(Vec256 a, Vec256 b) { return {_mm256_subs_epi16(a.r, b.r)}; }
Vec256 MulHigh16(Vec256 a, Vec256 b) { return {_mm256_mulhi_epi16(a.r, b.r)}; }
Vec256 MulHighRound16(Vec256 a, Vec256 b) { return {_mm256_mulhrs_epi16(a.r, b.r)}; }
Vec256 MulLow16(Vec256 a, Vec256 b) { return {_mm256_mullo_epi16(a.r, b.r)}; }
Vec256 Max16(Vec256 a, Vec256 b) { return {_mm256_max_epi16(a.r, b.r)}; }
Vec256 Min16(Vec256 a, Vec256 b) { return {_mm256_min_epi16(a.r, b.r)}; }
Vec256 AverageBytes(Vec256 a, Vec256 b) { return {_mm256_avg_epu8(a.r, b.r)}; }
Vec256 PackUnsigned(Vec256 a, Vec256 b) { return {_mm256_packus_epi16(a.r, b.r)}; }
template <int N>
Vec256 ShiftLeft16(Vec256 a) {
  return {_mm256_slli_epi16(a.r, N)};
}
template <int N>
Vec256 ShiftRightArithmetic16(Vec256 a) {
  return {_mm256_srai_epi16(a.r, N)};
}
template <int N>
Vec256 ShiftRight32(Vec256 a) {
  return {_mm256_srli_epi32(a.r, N)};
}
template <int N>
Vec256 ShiftLeft32(Vec256 a) {
  return {_mm256_slli_epi32(a.r, N)};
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

// Thirty-two pixels of B G R (96 bytes) from thirty-two blue, green and red bytes. Within each
// 128-bit lane (sixteen pixels, 48 bytes of output in three 16-byte parts) every byte position
// of the three parts takes each colour once, so one shuffle per colour puts each colour's bytes
// where its parts want them, and two byte selects per part pick among them; the lanes' parts are
// then put in order.
void StoreBgr(UCHAR* out, Vec256 blue, Vec256 green, Vec256 red) {
  const __m256i fromBlue = _mm256_setr_epi8(0, 11, 6, 1, 12, 7, 2, 13, 8, 3, 14, 9, 4, 15, 10, 5, 0,
                                            11, 6, 1, 12, 7, 2, 13, 8, 3, 14, 9, 4, 15, 10, 5);
  const __m256i fromGreen = _mm256_setr_epi8(5, 0, 11, 6, 1, 12, 7, 2, 13, 8, 3, 14, 9, 4, 15, 10,
                                             5, 0, 11, 6, 1, 12, 7, 2, 13, 8, 3, 14, 9, 4, 15, 10);
  const __m256i fromRed = _mm256_setr_epi8(10, 5, 0, 11, 6, 1, 12, 7, 2, 13, 8, 3, 14, 9, 4, 15, 10,
                                           5, 0, 11, 6, 1, 12, 7, 2, 13, 8, 3, 14, 9, 4, 15);
  // Byte positions i with i % 3 == 0, 1, 2.
  const __m256i third0 = _mm256_setr_epi8(-1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, -1,
                                          0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1);
  const __m256i third1 = _mm256_setr_epi8(0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, 0,
                                          -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0);
  const __m256i third2 = _mm256_setr_epi8(0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, 0,
                                          -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0);
  const __m256i b = _mm256_shuffle_epi8(blue.r, fromBlue);
  const __m256i g = _mm256_shuffle_epi8(green.r, fromGreen);
  const __m256i r = _mm256_shuffle_epi8(red.r, fromRed);
  // Part k takes blue where (k + i) % 3 is 0, green where 1, red where 2.
  const __m256i part0 = _mm256_blendv_epi8(_mm256_blendv_epi8(b, g, third1), r, third2);
  const __m256i part1 = _mm256_blendv_epi8(_mm256_blendv_epi8(b, g, third0), r, third1);
  const __m256i part2 = _mm256_blendv_epi8(_mm256_blendv_epi8(b, g, third2), r, third0);
  auto* destination = reinterpret_cast<__m256i*>(out);
  _mm256_storeu_si256(destination, _mm256_permute2x128_si256(part0, part1, 0x20));
  _mm256_storeu_si256(destination + 1, _mm256_permute2x128_si256(part2, part0, 0x30));
  _mm256_storeu_si256(destination + 2, _mm256_permute2x128_si256(part1, part2, 0x31));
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

void BayerInterpolateToLumaColoursAvx2(const BayerRows& rows, ULONG width,
                                       const BayerCoefficients& c, SHORT* luma,
                                       const ColourRows& colours) {
  InterpolateToLumaColoursVector<Vec256>(rows, width, c, luma, colours);
}

void BayerColourPlusEdgeToRgbAvx2(const LumaRows& rows, const ColourRows& colours, ULONG width,
                                  const BayerCoefficients& c, UCHAR* out) {
  ColourPlusEdgeToRgbVector<Vec256>(rows, colours, width, c, out);
}

void BayerToRgbAvx2(const LumaRows& rows, const SHORT* u, const SHORT* v, ULONG width,
                    const BayerCoefficients& c, UCHAR* out) {
  ToRgbVector<Vec256>(rows, u, v, width, c, out);
}

void BayerToYuy2Avx2(const LumaRows& rows, const SHORT* u, const SHORT* v, ULONG width,
                     const BayerCoefficients& c, UCHAR* out) {
  ToYuy2Vector<Vec256>(rows, u, v, width, c, out);
}

#if defined(__clang__)
#pragma clang attribute pop
#endif
