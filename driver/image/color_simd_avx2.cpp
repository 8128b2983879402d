// AVX2 kernels of the packed-YUV-to-RGB and decoded-plane conversions, with the arithmetic of the
// SSE2 kernels. Compiled for AVX2 by attribute only; the routine table hands it out after CPUID
// and the operating system's register-state check said yes.
#include <immintrin.h>

#include "image/color_kernels.h"

namespace {

// Byte shuffles that interleave sixteen pixels of blue, green and red bytes per 128-bit lane into
// three 16-byte pieces of B G R: byte j of piece k takes component j % 3 of pixel (16 k + j) / 3;
// -1 is a byte another component fills.
struct BgrPieceMasks {
  __m256i blue[3], green[3], red[3];
};

__attribute__((target("avx2"))) inline BgrPieceMasks MakeBgrPieceMasks() {
  BgrPieceMasks masks;
  masks.blue[0] = _mm256_setr_epi8(0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1, 5, 0, -1,
                                   -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1, 5);
  masks.green[0] = _mm256_setr_epi8(-1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1, -1,
                                    0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1);
  masks.red[0] = _mm256_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1, -1,
                                  0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
  masks.blue[1] = _mm256_setr_epi8(-1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10, -1, -1,
                                   -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10, -1);
  masks.green[1] = _mm256_setr_epi8(5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10, 5,
                                    -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10);
  masks.red[1] = _mm256_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, -1, 5,
                                  -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1);
  masks.blue[2] = _mm256_setr_epi8(-1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1, -1,
                                   -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1, -1);
  masks.green[2] = _mm256_setr_epi8(-1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1,
                                    -1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1);
  masks.red[2] = _mm256_setr_epi8(10, -1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15,
                                  10, -1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15);
  return masks;
}

// 32 pixels of blue, green and red bytes (lane 0 pixels 0-15, lane 1 pixels 16-31) to 96 bytes of
// B G R: each lane interleaved to three pieces, which are regrouped so that the step stores exactly
// 96 bytes.
__attribute__((target("avx2"))) inline void StoreBgr32(const BgrPieceMasks& masks, __m256i blue,
                                                       __m256i green, __m256i red,
                                                       UCHAR* destination) {
  __m256i pieces[3];
  for (int k = 0; k < 3; ++k) {
    pieces[k] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(blue, masks.blue[k]),
                                                _mm256_shuffle_epi8(green, masks.green[k])),
                                _mm256_shuffle_epi8(red, masks.red[k]));
  }
  __m256i* out = reinterpret_cast<__m256i*>(destination);
  _mm256_storeu_si256(out, _mm256_permute2x128_si256(pieces[0], pieces[1], 0x20));
  _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(pieces[2], pieces[0], 0x30));
  _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(pieces[1], pieces[2], 0x31));
}

// Blue, green and red of sixteen pixels (16-bit lanes, saturated but not yet clamped to bytes)
// from 32 source bytes, the SSE2 kernel's arithmetic; chroma keeps the pairs' U', V' for the
// statistics.
struct WordPixels {
  __m256i blue, green, red, chroma;
};

__attribute__((target("avx2"))) inline WordPixels UnitGainWords(__m256i in) {
  const __m256i lumaMask = _mm256_set1_epi16(0x00FF);
  const __m256i bias = _mm256_set1_epi16(128);
  const __m256i greenWeights = _mm256_set1_epi32((520 << 16) | 190);
  // The low word of every 32-bit lane twice, and the high word twice: U' or V' (or the green
  // offset of a pair) for each of the pair's two pixels.
  const __m256i lowWords = _mm256_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13, 0,
                                            1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13);
  const __m256i highWords =
      _mm256_setr_epi8(2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15, 2, 3, 2, 3, 6, 7, 6,
                       7, 10, 11, 10, 11, 14, 15, 14, 15);
  const __m256i luma = _mm256_and_si256(in, lumaMask);
  const __m256i chroma = _mm256_sub_epi16(_mm256_srli_epi16(in, 8), bias);
  const __m256i greenOffset =
      _mm256_shuffle_epi8(_mm256_srai_epi32(_mm256_madd_epi16(chroma, greenWeights), 10), lowWords);
  WordPixels pixels;
  pixels.blue = _mm256_adds_epi16(luma, _mm256_shuffle_epi8(chroma, lowWords));
  pixels.green = _mm256_subs_epi16(luma, greenOffset);
  pixels.red = _mm256_adds_epi16(luma, _mm256_shuffle_epi8(chroma, highWords));
  pixels.chroma = chroma;
  return pixels;
}

}  // namespace

// Thirty-two pixels per step. The source is loaded so that lane 0 holds pixels 0-7 and 8-15 of
// the two registers and lane 1 pixels 16-23 and 24-31: the in-lane packs then give each lane
// sixteen consecutive pixels, which StoreBgr32 interleaves.
__attribute__((target("avx2"))) void PackedToRgbRowAvx2(const UCHAR* source, UCHAR* destination,
                                                        ULONG pixels,
                                                        WhiteBalanceAccumulator* accumulator) {
  const BgrPieceMasks masks = MakeBgrPieceMasks();
  const __m256i zero = _mm256_setzero_si256();
  // Statistics: U', V' of the first two pairs of every 16-byte step are summed in 16-bit lanes
  // (two steps per lane and loop, at most 64 loops: well inside their range) and widened to 32
  // bits from time to time.
  __m256i sums = zero;
  __m256i recent = zero;
  ULONG recentSteps = 0;
  ULONG x = 0;
  for (; x + 32 <= pixels; x += 32, source += 64, destination += 96) {
    const auto* in = reinterpret_cast<const __m128i*>(source);
    const WordPixels first = UnitGainWords(_mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(in)), _mm_loadu_si128(in + 2), 1));
    const WordPixels second = UnitGainWords(_mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(in + 1)), _mm_loadu_si128(in + 3), 1));
    StoreBgr32(masks, _mm256_packus_epi16(first.blue, second.blue),
               _mm256_packus_epi16(first.green, second.green),
               _mm256_packus_epi16(first.red, second.red), destination);
    if (accumulator != nullptr) {
      recent = _mm256_add_epi16(recent, _mm256_add_epi16(first.chroma, second.chroma));
      if (++recentSteps == 64) {
        sums = _mm256_add_epi32(sums, _mm256_srai_epi32(_mm256_unpacklo_epi16(recent, recent), 16));
        recent = zero;
        recentSteps = 0;
      }
    }
  }
  if (accumulator != nullptr) {
    sums = _mm256_add_epi32(sums, _mm256_srai_epi32(_mm256_unpacklo_epi16(recent, recent), 16));
    const __m128i both =
        _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    alignas(16) LONG lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), both);
    accumulator->uFirst += lanes[0];
    accumulator->vFirst += lanes[1];
    accumulator->uSecond += lanes[2];
    accumulator->vSecond += lanes[3];
    accumulator->steps += x / 8;
  }
  if (x < pixels) PackedToRgbRowSse2(source, destination, pixels - x, accumulator);
}

namespace {

// The chrominance offsets of sixteen Cb, Cr sample pairs, equal to the plain routine's tables to
// the bit: blue (116130 x + 32768) >> 16 is x + (25297 x + 16384) >> 15, which the rounding
// multiply gives; red (91881 x + 32768) >> 16 is x + ((26345 x) >> 15 rounded half up by one
// more halving); green keeps the exact 32-bit sum of both products.
struct ChromaOffsets {
  __m256i blue, green, red;
};

__attribute__((target("avx2"))) inline ChromaOffsets DecodedChromaOffsets(const UCHAR* cb,
                                                                          const UCHAR* cr) {
  const __m256i bias = _mm256_set1_epi16(128);
  const __m256i blueDifference = _mm256_sub_epi16(
      _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cb))), bias);
  const __m256i redDifference = _mm256_sub_epi16(
      _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cr))), bias);
  ChromaOffsets offsets;
  offsets.blue = _mm256_add_epi16(blueDifference,
                                  _mm256_mulhrs_epi16(blueDifference, _mm256_set1_epi16(25297)));
  const __m256i redHalfUnits =
      _mm256_mulhi_epi16(_mm256_slli_epi16(redDifference, 1), _mm256_set1_epi16(26345));
  offsets.red = _mm256_add_epi16(
      redDifference, _mm256_srai_epi16(_mm256_add_epi16(redHalfUnits, _mm256_set1_epi16(1)), 1));
  // -22554 b + 18734 r + 32768, shifted down by 16, less r: -46802 = 18734 - 65536.
  const __m256i weights = _mm256_set1_epi32((18734 << 16) | (-22554 & 0xFFFF));
  const __m256i rounding = _mm256_set1_epi32(32768);
  const __m256i low = _mm256_srai_epi32(
      _mm256_add_epi32(
          _mm256_madd_epi16(_mm256_unpacklo_epi16(blueDifference, redDifference), weights),
          rounding),
      16);
  const __m256i high = _mm256_srai_epi32(
      _mm256_add_epi32(
          _mm256_madd_epi16(_mm256_unpackhi_epi16(blueDifference, redDifference), weights),
          rounding),
      16);
  offsets.green = _mm256_sub_epi16(_mm256_packs_epi32(low, high), redDifference);
  return offsets;
}

// Clamped y + offset for 32 pixels as bytes: lane 0 pixels 0-15, lane 1 pixels 16-31. lumaLow and
// lumaHigh hold pixels 0-7 | 16-23 and 8-15 | 24-31, as the in-lane unpacks leave them.
__attribute__((target("avx2"))) inline __m256i AddOffsets(__m256i lumaLow, __m256i lumaHigh,
                                                          __m256i offsets) {
  return _mm256_packus_epi16(_mm256_add_epi16(lumaLow, _mm256_unpacklo_epi16(offsets, offsets)),
                             _mm256_add_epi16(lumaHigh, _mm256_unpackhi_epi16(offsets, offsets)));
}

}  // namespace

// Thirty-two pixels per step: each 128-bit lane carries sixteen, interleaved to 48 bytes of B G R
// by byte shuffles, and the three results are regrouped so that the step stores exactly 96 bytes.
__attribute__((target("avx2"))) void DecodedRowToRgbAvx2(const UCHAR* luma, const UCHAR* cb,
                                                         const UCHAR* cr, UCHAR* destination,
                                                         ULONG width,
                                                         const DecodedColorTables& tables) {
  const BgrPieceMasks masks = MakeBgrPieceMasks();
  const __m256i zero = _mm256_setzero_si256();
  ULONG x = 0;
  for (; x + 32 <= width; x += 32, destination += 96) {
    const ChromaOffsets offsets = DecodedChromaOffsets(cb + x / 2, cr + x / 2);
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(luma + x));
    const __m256i lumaLow = _mm256_unpacklo_epi8(y, zero);
    const __m256i lumaHigh = _mm256_unpackhi_epi8(y, zero);
    const __m256i blue = AddOffsets(lumaLow, lumaHigh, offsets.blue);
    const __m256i green = AddOffsets(lumaLow, lumaHigh, offsets.green);
    const __m256i red = AddOffsets(lumaLow, lumaHigh, offsets.red);
    StoreBgr32(masks, blue, green, red, destination);
  }
  if (x < width)
    DecodedRowToRgbSse2(luma + x, cb + x / 2, cr + x / 2, destination, width - x, tables);
}
