// AVX2 kernels of the packed-YUV-to-RGB, decoded-plane, RGB 5:6:5 and grey conversions, with the
// arithmetic of the SSE2 kernels. Compiled for AVX2 by attribute only; the routine table hands it
// out after CPUID and the operating system's register-state check said yes.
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

// Three registers of 16-byte pieces, each lane one piece of a 48-byte run (lane 0 of the first
// run, lane 1 of the second), stored as 96 consecutive bytes: piece k of run r lands at 48 r + 16
// k.
__attribute__((target("avx2"))) inline void StorePieces(__m256i first, __m256i second,
                                                        __m256i third, UCHAR* destination) {
  __m256i* out = reinterpret_cast<__m256i*>(destination);
  _mm256_storeu_si256(out, _mm256_permute2x128_si256(first, second, 0x20));
  _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(third, first, 0x30));
  _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(second, third, 0x31));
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
  StorePieces(pieces[0], pieces[1], pieces[2], destination);
}

// The packed conversion works on output bytes directly. Every output byte is one pixel's luma
// plus one colour difference of its pair (U' for blue, minus the green offset, V' for red), so a
// byte shuffle of the source gives the lumas in output order and a second one the differences;
// with the lumas' top bit flipped, a signed saturating byte add is the clamped sum less 128.
//
// Sixteen pixels (eight pairs, 32 source bytes) make 48 output bytes, three 16-byte pieces. Piece
// k covers pixels 16k/3 ... (16k + 15)/3, whose pairs all lie in the 16 source bytes from 8k: the
// window of piece k. Mirrored, piece k covers the same pixels counted from the end of the sixteen,
// so its pairs lie in the window from 8 (2 - k).
struct PackedPieceShuffles {
  signed char luma[3][16];         // piece k from its window: Y0' or Y1' of each byte's pixel
  signed char differences[3][16];  // piece k from its window with the green offset over Y0'
};

constexpr PackedPieceShuffles MakePackedPieceShuffles(bool mirrored) {
  PackedPieceShuffles shuffles{};
  for (int k = 0; k < 3; ++k) {
    const int window = mirrored ? 8 * (2 - k) : 8 * k;
    for (int j = 0; j < 16; ++j) {
      const int outputPixel = (16 * k + j) / 3;
      const int component = (16 * k + j) % 3;  // blue, green, red
      const int pixel = mirrored ? 15 - outputPixel : outputPixel;
      const int pair = (pixel / 2) * 4 - window;
      shuffles.luma[k][j] = static_cast<signed char>(pair + (pixel % 2) * 2);
      constexpr int kDifferenceByte[3] = {1, 0, 3};  // U', green offset, V'
      shuffles.differences[k][j] = static_cast<signed char>(pair + kDifferenceByte[component]);
    }
  }
  return shuffles;
}

constexpr PackedPieceShuffles kForwardShuffles = MakePackedPieceShuffles(false);
constexpr PackedPieceShuffles kMirroredShuffles = MakePackedPieceShuffles(true);

// One 256-bit shuffle of two 16-byte halves.
__attribute__((target("avx2"))) inline __m256i ShufflePair(const signed char (&low)[16],
                                                           const signed char (&high)[16]) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

// Sources with the top bit of every byte flipped (Y - 128, U', Y - 128, V' as signed bytes), and
// the same with byte 0 of each pair replaced by minus its green offset, (190 U' + 520 V') >> 10.
// The offset's magnitude stays below 90, so the byte holds it.
struct SignedRun {
  __m256i pairs;
  __m256i differences;
  __m256i chroma;  // U', V' as 16-bit words, for the statistics
};

__attribute__((target("avx2"))) inline SignedRun MakeSignedRun(__m256i raw) {
  const __m256i topBits = _mm256_set1_epi8(static_cast<char>(0x80));
  // -(s >> 10) is (-s + 1023) >> 10.
  const __m256i negatedGreenWeights = _mm256_set1_epi32((-520 << 16) | (-190 & 0xFFFF));
  const __m256i roundUp = _mm256_set1_epi32(1023);
  const __m256i firstByte = _mm256_set1_epi32(0xFF);
  SignedRun run;
  run.pairs = _mm256_xor_si256(raw, topBits);
  run.chroma = _mm256_srai_epi16(run.pairs, 8);
  const __m256i negatedGreen = _mm256_srai_epi32(
      _mm256_add_epi32(_mm256_madd_epi16(run.chroma, negatedGreenWeights), roundUp), 10);
  run.differences = _mm256_blendv_epi8(run.pairs, negatedGreen, firstByte);
  return run;
}

// Statistics: U', V' of the first two pairs of every 16-byte step are summed in 16-bit lanes (two
// steps per lane and loop, at most 64 loops: well inside their range) and widened to 32 bits from
// time to time.
struct StatisticsLanes {
  __m256i sums;
  __m256i recent;
  ULONG recentSteps = 0;

  __attribute__((target("avx2"))) StatisticsLanes()
      : sums(_mm256_setzero_si256()), recent(_mm256_setzero_si256()) {}

  __attribute__((target("avx2"))) void Add(__m256i first, __m256i second) {
    recent = _mm256_add_epi16(recent, _mm256_add_epi16(first, second));
    if (++recentSteps == 64) Widen();
  }
  __attribute__((target("avx2"))) void Widen() {
    sums = _mm256_add_epi32(sums, _mm256_srai_epi32(_mm256_unpacklo_epi16(recent, recent), 16));
    recent = _mm256_setzero_si256();
    recentSteps = 0;
  }
  __attribute__((target("avx2"))) void Finish(WhiteBalanceAccumulator* accumulator, ULONG pixels) {
    Widen();
    const __m128i both =
        _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    alignas(16) LONG lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), both);
    accumulator->uFirst += lanes[0];
    accumulator->vFirst += lanes[1];
    accumulator->uSecond += lanes[2];
    accumulator->vSecond += lanes[3];
    accumulator->steps += pixels / 8;
  }
};

// Two pieces of output, one per lane, from the lanes' windows.
__attribute__((target("avx2"))) inline __m256i ConvertPieces(const SignedRun& run, __m256i luma,
                                                             __m256i differences) {
  return _mm256_xor_si256(_mm256_adds_epi8(_mm256_shuffle_epi8(run.pairs, luma),
                                           _mm256_shuffle_epi8(run.differences, differences)),
                          _mm256_set1_epi8(static_cast<char>(0x80)));
}

// Thirty-two pixels per step from 64 source bytes, whose six windows come as three registers
// straight from memory: the windows from 0 and 16 (one load), from 32 and 48 (one load), and from 8
// and 40. Returns the pixels converted.
template <bool kMirrored, bool kStatistics>
__attribute__((target("avx2"))) ULONG PackedToRgb32Avx2(const UCHAR* source, UCHAR* destination,
                                                        ULONG pixels,
                                                        WhiteBalanceAccumulator* accumulator) {
  const PackedPieceShuffles& table = kMirrored ? kMirroredShuffles : kForwardShuffles;
  // The piece each window serves: forward the windows from 0, 8 and 16 give pieces 0, 1 and 2 of
  // their sixteen pixels, mirrored pieces 2, 1 and 0.
  const int outer = kMirrored ? 2 : 0;
  const __m256i wideLuma = ShufflePair(table.luma[outer], table.luma[2 - outer]);
  const __m256i wideDifferences =
      ShufflePair(table.differences[outer], table.differences[2 - outer]);
  const __m256i middleLuma = ShufflePair(table.luma[1], table.luma[1]);
  const __m256i middleDifferences = ShufflePair(table.differences[1], table.differences[1]);
  StatisticsLanes statistics;
  ULONG x = 0;
  for (; x + 32 <= pixels; x += 32, destination += 96) {
    // Mirrored, output pixels x ... x + 31 come from source pixels pixels - x - 32 ... reversed.
    const UCHAR* block = kMirrored ? source + 2 * (pixels - x - 32) : source + 2 * x;
    // The processor's own prefetch follows a descending walk less readily than an ascending one.
    if (kMirrored && pixels - x >= 160) {
      _mm_prefetch(reinterpret_cast<const char*>(block) - 256, _MM_HINT_T0);
    }
    const SignedRun low =
        MakeSignedRun(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block)));
    const SignedRun high =
        MakeSignedRun(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32)));
    const SignedRun middle = MakeSignedRun(_mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 40)), 1));
    const __m256i lowPieces = ConvertPieces(low, wideLuma, wideDifferences);
    const __m256i highPieces = ConvertPieces(high, wideLuma, wideDifferences);
    const __m256i middlePieces = ConvertPieces(middle, middleLuma, middleDifferences);
    __m256i* out = reinterpret_cast<__m256i*>(destination);
    if (kMirrored) {
      _mm256_storeu_si256(out, _mm256_permute2x128_si256(highPieces, middlePieces, 0x31));
      _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(highPieces, lowPieces, 0x30));
      _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(middlePieces, lowPieces, 0x20));
    } else {
      _mm256_storeu_si256(out, _mm256_permute2x128_si256(lowPieces, middlePieces, 0x20));
      _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(lowPieces, highPieces, 0x21));
      _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(middlePieces, highPieces, 0x31));
    }
    if (kStatistics) statistics.Add(low.chroma, high.chroma);
  }
  if (kStatistics) statistics.Finish(accumulator, x);
  return x;
}

}  // namespace

// The forward kernel keeps the statistics of its 16-byte steps as it goes; the SSE2 kernel
// converts the tail.
__attribute__((target("avx2"))) void PackedToRgbRowAvx2(const UCHAR* source, UCHAR* destination,
                                                        ULONG pixels,
                                                        WhiteBalanceAccumulator* accumulator) {
  const ULONG x = accumulator != nullptr
                      ? PackedToRgb32Avx2<false, true>(source, destination, pixels, accumulator)
                      : PackedToRgb32Avx2<false, false>(source, destination, pixels, nullptr);
  if (x < pixels) PackedToRgbRowSse2(source + 2 * x, destination + 3 * x, pixels - x, accumulator);
}

__attribute__((target("avx2"))) void PackedToRgbMirroredStepsAvx2(
    const UCHAR* source, UCHAR* destination, ULONG pixels, WhiteBalanceAccumulator* accumulator) {
  const ULONG x = accumulator != nullptr
                      ? PackedToRgb32Avx2<true, true>(source, destination, pixels, accumulator)
                      : PackedToRgb32Avx2<true, false>(source, destination, pixels, nullptr);
  if (x < pixels) {
    PackedToRgbMirroredStepsSse2(source, destination + 3 * x, pixels - x, accumulator);
  }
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

namespace {

// The 32 bytes in reverse order: each lane reversed, then the lanes exchanged.
__attribute__((target("avx2"))) inline __m256i ReverseBytes(__m256i bytes) {
  const __m256i reverse = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15,
                                           14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  const __m256i lanesReversed = _mm256_shuffle_epi8(bytes, reverse);
  return _mm256_permute2x128_si256(lanesReversed, lanesReversed, 0x01);
}

// Blue, green and red bytes of 32 camera pixels in the order StoreBgr32 takes: lane 0 pixels 0-15,
// lane 1 pixels 16-31.
struct GreyBytes {
  static constexpr ULONG kBytes = 1;
  __attribute__((target("avx2"))) static void Load(const UCHAR* in, __m256i* blue, __m256i* green,
                                                   __m256i* red) {
    *blue = *green = *red = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  }
};

// The SSE2 kernel's word arithmetic on 32 pixels, packed back to bytes; the pack works per lane,
// so a 64-bit permutation restores the pixel order.
struct Rgb565Bytes {
  static constexpr ULONG kBytes = 2;
  __attribute__((target("avx2"))) static __m256i PackInOrder(__m256i first, __m256i second) {
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(first, second), _MM_SHUFFLE(3, 1, 2, 0));
  }
  __attribute__((target("avx2"))) static void Load(const UCHAR* in, __m256i* blue, __m256i* green,
                                                   __m256i* red) {
    __m256i channels[2][3];
    for (int half = 0; half < 2; ++half) {
      const __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in) + half);
      channels[half][0] = _mm256_and_si256(_mm256_srli_epi16(words, 5), _mm256_set1_epi16(0xF8));
      channels[half][1] =
          _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(words, _mm256_set1_epi16(7)), 5),
                          _mm256_slli_epi16(_mm256_srli_epi16(words, 13), 2));
      channels[half][2] = _mm256_and_si256(words, _mm256_set1_epi16(0xF8));
    }
    *blue = PackInOrder(channels[0][0], channels[1][0]);
    *green = PackInOrder(channels[0][1], channels[1][1]);
    *red = PackInOrder(channels[0][2], channels[1][2]);
  }
};

// Thirty-two pixels per step through the byte interleave of the decoded kernel, stored reversed
// at the mirrored place when mirroring; the rest of the row through the SSE2 kernel.
template <class Channels>
__attribute__((target("avx2"))) void ExpandRowAvx2(const UCHAR* source, UCHAR* destination,
                                                   ULONG pixels, bool mirror,
                                                   ExpandRowRoutine rest) {
  const BgrPieceMasks masks = MakeBgrPieceMasks();
  ULONG x = 0;
  for (; x + 32 <= pixels; x += 32) {
    __m256i blue, green, red;
    Channels::Load(source + x * Channels::kBytes, &blue, &green, &red);
    if (mirror) {
      StoreBgr32(masks, ReverseBytes(blue), ReverseBytes(green), ReverseBytes(red),
                 destination + 3 * (pixels - 32 - x));
    } else {
      StoreBgr32(masks, blue, green, red, destination + 3 * x);
    }
  }
  if (x < pixels) {
    rest(source + x * Channels::kBytes, mirror ? destination : destination + 3 * x, pixels - x,
         mirror);
  }
}

}  // namespace

__attribute__((target("avx2"))) void ExpandRgb565RowAvx2(const UCHAR* source, UCHAR* destination,
                                                         ULONG pixels, bool mirror) {
  ExpandRowAvx2<Rgb565Bytes>(source, destination, pixels, mirror, ExpandRgb565RowSse2);
}

__attribute__((target("avx2"))) void ExpandGreyRowAvx2(const UCHAR* source, UCHAR* destination,
                                                       ULONG pixels, bool mirror) {
  ExpandRowAvx2<GreyBytes>(source, destination, pixels, mirror, ExpandGreyRowSse2);
}
