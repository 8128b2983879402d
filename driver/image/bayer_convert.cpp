// The demosaic's row walk, the kernel tables, the line de-interleave and the grey view.
#include "image/bayer_convert.h"

#include <cstring>

#include "hal.h"
#include "image/color_kernels.h"
#include "image/vector_state.h"

namespace {

// The SIMD sets interpolate with the plain kernel only the rows of the 2 x 2-reduced mosaic.
constexpr BayerRowKernels kPlainKernels{BayerInterpolatePlain,
                                        BayerToYuvPlain,
                                        nullptr,
                                        nullptr,
                                        BayerColourPlusEdgeToRgbPlain,
                                        BayerToRgbPlain,
                                        BayerToYuy2Plain,
                                        FlipMirrorPlain,
                                        "plain"};
constexpr BayerRowKernels kSsse3Kernels{BayerInterpolatePlain,
                                        BayerToYuvSsse3,
                                        BayerInterpolateToYuvSsse3,
                                        BayerInterpolateToLumaColoursSsse3,
                                        BayerColourPlusEdgeToRgbSsse3,
                                        BayerToRgbSsse3,
                                        BayerToYuy2Ssse3,
                                        FlipMirrorSse2,
                                        "ssse3"};
constexpr BayerRowKernels kAvx2Kernels{BayerInterpolatePlain,
                                       BayerToYuvAvx2,
                                       BayerInterpolateToYuvAvx2,
                                       BayerInterpolateToLumaColoursAvx2,
                                       BayerColourPlusEdgeToRgbAvx2,
                                       BayerToRgbAvx2,
                                       BayerToYuy2Avx2,
                                       FlipMirrorSse2,
                                       "avx2"};

// Mosaic rows are kept with room to read 16 columns before column 0 and 32 after the last.
constexpr ULONG kMosaicLeftPad = 16;
constexpr ULONG kMosaicRightPad = 32;
constexpr ULONG kMosaicSlots = 6;
// Rows of 16-bit values: 8 values of room either side.
constexpr ULONG kValuePad = 8;
constexpr ULONG kValueRows = 13;  // green, blue, red; three luma and their sums; two each of U, V

constexpr ULONG MosaicStride(ULONG mosaicWidth) {
  return mosaicWidth + kMosaicLeftPad + kMosaicRightPad;
}
constexpr ULONG ValueStride(ULONG width) { return width + 2 * kValuePad; }
// Rows of colour bytes (identityColour): blue, green and red for two output rows.
constexpr ULONG kColourRows = 6;
constexpr ULONG ColourStride(ULONG width) { return width + 32; }

// A row index past the image, mirrored back into it (the same colour, since the distance is even).
LONG Reflect(LONG row, LONG rows) {
  while (row < 0 || row >= rows) row = row < 0 ? -row : 2 * (rows - 1) - row;
  return row;
}

// The mosaic rows of one frame, fetched into padded slots on demand.
class MosaicRows {
 public:
  MosaicRows(const BayerFrame& frame, ULONG mosaicWidth, ULONG mosaicHeight, UCHAR* area)
      : frame_(frame), width_(mosaicWidth), height_(mosaicHeight), area_(area) {
    for (LONG& tag : tags_) tag = -1;
  }

  // Column 0 of mosaic row `row` (reflected into the image).
  const UCHAR* Row(LONG row) {
    row = Reflect(row, static_cast<LONG>(height_));
    const ULONG slot = static_cast<ULONG>(row) % kMosaicSlots;
    UCHAR* line = area_ + slot * MosaicStride(width_) + kMosaicLeftPad;
    if (tags_[slot] != row) {
      Fill(static_cast<ULONG>(row), line);
      tags_[slot] = row;
    }
    return line;
  }

 private:
  void Fill(ULONG row, UCHAR* line) const {
    if (frame_.oneLine) {
      memcpy(line, frame_.raw + static_cast<SIZE_T>(row) * width_, width_);
    } else {
      // Bytes 1 and 2 of each group belong to the even row, 0 and 3 to the odd one.
      const UCHAR* pair = frame_.raw + static_cast<SIZE_T>(row / 2) * 2 * width_;
      const ULONG first = (row & 1) == 0 ? 1 : 0, second = (row & 1) == 0 ? 2 : 3;
      for (ULONG k = 0; k < width_ / 2; ++k) {
        line[2 * k] = pair[4 * k + first];
        line[2 * k + 1] = pair[4 * k + second];
      }
    }
    // Left: mirrored; right: the sample of the same colour two columns to the left.
    line[-1] = line[1];
    line[-2] = line[width_ > 2 ? 2 : 0];
    line[width_] = line[width_ - 2];
    line[width_ + 1] = line[width_ - 1];
    memset(line + width_ + 2, 0, kMosaicRightPad - 2);
  }

  const BayerFrame& frame_;
  ULONG width_;
  ULONG height_;
  UCHAR* area_;
  LONG tags_[kMosaicSlots];
};

struct ValueRows {
  SHORT* green;
  SHORT* blue;
  SHORT* red;
  SHORT* luma[3];
  SHORT* lumaSums[3];
  SHORT* u[2];
  SHORT* v[2];
};

// The rows of the full-size demosaic for output row y.
BayerRows FullSizeRows(MosaicRows& mosaic, LONG y) {
  BayerRows rows{};
  const bool even = (y & 1) == 0;
  rows.greenUpper = mosaic.Row(y);
  rows.greenLower = mosaic.Row(y + 1);
  rows.upperGreenOdd = even;
  // Blue rows are even: the square spans y, y + 2 (y even) or y - 1, y + 1 (y odd); the window's
  // sample is in the even row of y, y + 1. Red rows are odd, the other way round.
  rows.blueTop = mosaic.Row(even ? y : y - 1);
  rows.blueBottom = mosaic.Row(even ? y + 2 : y + 1);
  rows.blueWindowBottom = !even;
  rows.redTop = mosaic.Row(even ? y - 1 : y);
  rows.redBottom = mosaic.Row(even ? y + 1 : y + 2);
  rows.redWindowBottom = even;
  rows.redAlongRow = y == 0;
  return rows;
}

// The second (two-line layout): the last column's green from that column alone, its own sample on
// even rows, the mean of the rows above and below on odd rows.
SHORT LastColumnGreen(MosaicRows& mosaic, LONG y, ULONG width) {
  const LONG last = static_cast<LONG>(width) - 1;
  return (y & 1) == 0
             ? mosaic.Row(y)[last]
             : static_cast<SHORT>((mosaic.Row(y - 1)[last] + mosaic.Row(y + 1)[last] + 1) >> 1);
}

// Output pixel (y, x) of the 2 x 2-reduced demosaic: one mosaic cell each.
void ReducedRow(MosaicRows& mosaic, LONG y, ULONG width, const ValueRows& rows) {
  const UCHAR* top = mosaic.Row(2 * y);
  const UCHAR* bottom = mosaic.Row(2 * y + 1);
  for (ULONG x = 0; x < width; ++x) {
    rows.blue[x] = top[2 * x];
    rows.green[x] = static_cast<SHORT>((top[2 * x + 1] + bottom[2 * x] + 1) >> 1);
    rows.red[x] = bottom[2 * x + 1];
  }
}

void AccumulateStatistics(const SHORT* u, const SHORT* v, ULONG width,
                          WhiteBalanceAccumulator* sums) {
  for (ULONG x = 0; x + 8 <= width; x += 8) {
    sums->uFirst += u[x];
    sums->uSecond += u[x + 2];
    sums->vFirst += v[x];
    sums->vSecond += v[x + 2];
    ++sums->steps;
  }
}

}  // namespace

const BayerRowKernels* BayerKernelsFor(BayerKernelSet set) {
  switch (set) {
    case BayerKernelSet::Plain:
      return &kPlainKernels;
    case BayerKernelSet::Ssse3:
      return ProcessorHasSsse3() ? &kSsse3Kernels : nullptr;
    case BayerKernelSet::Avx2:
      // The colour routines' AVX2 set answers whether this build, the processor and the
      // operating system allow the 256-bit registers.
      if constexpr (kWideVectorRoutines) {
        return ProcessorHasSsse3() && ColorRoutinesFor(ColorRoutineSet::Avx2) != nullptr
                   ? &kAvx2Kernels
                   : nullptr;
      } else {
        return nullptr;
      }
  }
  return &kPlainKernels;
}

const BayerRowKernels* SelectBayerKernels(bool useSimd) {
  if (!useSimd) return &kPlainKernels;
  if (const BayerRowKernels* wide = BayerKernelsFor(BayerKernelSet::Avx2)) return wide;
  if (const BayerRowKernels* ssse3 = BayerKernelsFor(BayerKernelSet::Ssse3)) return ssse3;
  return &kPlainKernels;
}

ULONG BayerWorkBytes(ULONG width) {
  if (width == 0 || width > kMaxColorDimension) return 0;
  return kMosaicSlots * MosaicStride(2 * width) +
         kValueRows * ValueStride(width) * static_cast<ULONG>(sizeof(SHORT)) + 16 +
         kColourRows * ColourStride(width);
}

ULONG ConvertBayer(const BayerRowKernels& kernels, const BayerFrame& frame, UCHAR* destination,
                   ULONG destinationLength, ULONG compression, ULONG flipBits,
                   const BayerCoefficients& coefficients, UCHAR* work, ULONG workLength,
                   WhiteBalanceStatistics* statistics) {
  const ULONG width = frame.width, height = frame.height;
  if (frame.raw == nullptr || destination == nullptr || work == nullptr ||
      !ColorSizeAllowed(width, height) || (width & 1) != 0 || (height & 1) != 0 || width < 2) {
    return 0;
  }
  if (compression != kCompressionRgb24 && compression != kFourCcYuy2) return 0;
  const ULONGLONG pixels = static_cast<ULONGLONG>(width) * height;
  bool reduced;
  if (frame.rawLength == pixels) {
    reduced = false;
  } else if (frame.rawLength == 4 * pixels) {
    reduced = true;
  } else {
    return 0;
  }
  const bool rgb = compression == kCompressionRgb24;
  const ULONG rowBytes = rgb ? RgbRowBytes(width) : PackedRowBytes(width);
  const ULONG outputBytes = rowBytes * height;
  if (destinationLength < outputBytes || workLength < BayerWorkBytes(width)) return 0;

  const ULONG mosaicWidth = reduced ? 2 * width : width;
  const ULONG mosaicHeight = reduced ? 2 * height : height;
  // 16-byte aligned value rows after the mosaic slots.
  const SIZE_T mosaicBytes = kMosaicSlots * MosaicStride(mosaicWidth);
  auto* values = reinterpret_cast<SHORT*>((reinterpret_cast<SIZE_T>(work) + mosaicBytes + 15) &
                                          ~static_cast<SIZE_T>(15));
  SHORT* rowsStart[kValueRows];
  for (ULONG i = 0; i < kValueRows; ++i) rowsStart[i] = values + i * ValueStride(width) + kValuePad;
  const ValueRows rows{rowsStart[0],
                       rowsStart[1],
                       rowsStart[2],
                       {rowsStart[3], rowsStart[4], rowsStart[5]},
                       {rowsStart[6], rowsStart[7], rowsStart[8]},
                       {rowsStart[9], rowsStart[10]},
                       {rowsStart[11], rowsStart[12]}};
  auto* colourStart = reinterpret_cast<UCHAR*>(values + kValueRows * ValueStride(width));
  ColourRows colourRows[2];
  for (ULONG i = 0; i < 2; ++i) {
    UCHAR* slot = colourStart + 3 * i * ColourStride(width);
    colourRows[i] = {slot, slot + ColourStride(width), slot + 2 * ColourStride(width)};
  }
  MosaicRows mosaic(frame, mosaicWidth, mosaicHeight, work);
  WhiteBalanceAccumulator sums{};

  // The white balance statistics need U and V, which the identity walk does not form.
  const bool identity = rgb && coefficients.identityColour && statistics == nullptr;
  const bool twoLine = !frame.oneLine;
  const LONG last = static_cast<LONG>(width) - 1;
  // The SIMD row kernel of the walk, if the set has one: colours and luma, or Y, U and V.
  const bool vectorRows = !reduced && (identity ? kernels.interpolateToLumaColours != nullptr
                                                : kernels.interpolateToYuv != nullptr);
  auto computeRow = [&](LONG y) {
    SHORT* luma = rows.luma[y % 3];
    SHORT* u = rows.u[y & 1];
    SHORT* v = rows.v[y & 1];
    const ColourRows& colours = colourRows[y & 1];
    // The columns left for the plain conversion below, their green, blue and red in the value rows.
    LONG first = 0, count = static_cast<LONG>(width);
    if (vectorRows) {
      const BayerRows mosaicRows = FullSizeRows(mosaic, y);
      if (identity) {
        kernels.interpolateToLumaColours(mosaicRows, width, coefficients, luma, colours);
      } else {
        kernels.interpolateToYuv(mosaicRows, width, coefficients, luma, u, v);
      }
      count = 0;
      if (twoLine) {
        // The last pixel again, with its own green (the kernels take rows from an even column).
        BayerInterpolatePlain(BayerRowsFrom(mosaicRows, last - 1), 2, rows.green + last - 1,
                              rows.blue + last - 1, rows.red + last - 1);
        rows.green[last] = LastColumnGreen(mosaic, y, width);
        first = last, count = 1;
      }
    } else if (reduced) {
      ReducedRow(mosaic, y, width, rows);
    } else {
      kernels.interpolate(FullSizeRows(mosaic, y), width, rows.green, rows.blue, rows.red);
      if (twoLine) rows.green[last] = LastColumnGreen(mosaic, y, width);
    }
    if (count > 0 && identity) {
      BayerColoursToLumaPlain(rows.green + first, rows.blue + first, rows.red + first,
                              static_cast<ULONG>(count), coefficients, luma + first,
                              ColourRowsFrom(colours, first));
    } else if (count > 0) {
      kernels.toYuv(rows.green + first, rows.blue + first, rows.red + first,
                    static_cast<ULONG>(count), coefficients, luma + first, u + first, v + first);
    }
    // The edge term reads one luma past each end: the end values repeated.
    luma[-1] = luma[0];
    luma[width] = luma[width - 1];
    memset(luma + width + 1, 0, (kValuePad - 1) * sizeof(SHORT));
    // The output pass over the row above forms each row's sums; only row 0 has none above it.
    if (y == 0) BayerLumaRowSumsPlain(luma, width, rows.lumaSums[0]);
    if (statistics != nullptr) AccumulateStatistics(u, v, width, &sums);
  };

  // Packed output is stored top-down, the bitmap bottom-up; the mosaic's first row is the
  // picture's bottom row.
  const bool turnOver = rgb == ((flipBits & kFlipVertical) != 0);
  const LONG lastRow = static_cast<LONG>(height) - 1;
  computeRow(0);
  for (LONG y = 0; y <= lastRow; ++y) {
    if (y < lastRow) computeRow(y + 1);
    // Past the first and last rows the edge term takes the row itself again.
    const LumaRows luma{rows.luma[y % 3], rows.lumaSums[(y == 0 ? 0 : y - 1) % 3],
                        rows.lumaSums[y % 3], rows.lumaSums[(y == lastRow ? y : y + 1) % 3],
                        y < lastRow ? rows.luma[(y + 1) % 3] : nullptr};
    UCHAR* out = destination + static_cast<SIZE_T>(turnOver ? lastRow - y : y) * rowBytes;
    if (identity) {
      kernels.colourPlusEdgeToRgb(luma, colourRows[y & 1], width, coefficients, out);
    } else {
      (rgb ? kernels.toRgb : kernels.toYuy2)(luma, rows.u[y & 1], rows.v[y & 1], width,
                                             coefficients, out);
    }
  }
  if ((flipBits & kFlipMirror) != 0) {
    // Only the mirror is left: the rows are already where they belong.
    kernels.flipMirror(width, height, destination, outputBytes, !rgb,
                       rgb ? kFlipMirror : kFlipMirror | kFlipVertical);
  }
  if (statistics != nullptr) {
    statistics->uSumFirst = sums.uFirst;
    statistics->uSumSecond = sums.uSecond;
    statistics->vSumFirst = sums.vFirst;
    statistics->vSumSecond = sums.vSecond;
    statistics->count = static_cast<LONG>(sums.steps / 4);
  }
  return outputBytes;
}

ULONG DeinterleaveRawLines(ULONG width, ULONG height, const UCHAR* raw, ULONG rawLength,
                           UCHAR* destination, ULONG destinationLength, UCHAR* scratch,
                           ULONG scratchLength) {
  if (raw == nullptr || destination == nullptr || !ColorSizeAllowed(width, height) ||
      (width & 1) != 0 || (height & 1) != 0) {
    return 0;
  }
  const ULONG bytes = width * height;
  if (rawLength < bytes || destinationLength < bytes) return 0;
  const bool inPlace = raw == destination;
  if (inPlace && (scratch == nullptr || scratchLength < 2 * width)) return 0;
  if (!inPlace && raw < destination + bytes && destination < raw + bytes) return 0;
  for (ULONG pair = 0; pair < height / 2; ++pair) {
    const UCHAR* source = raw + static_cast<SIZE_T>(pair) * 2 * width;
    if (inPlace) {
      memcpy(scratch, source, 2 * width);
      source = scratch;
    }
    UCHAR* first = destination + static_cast<SIZE_T>(pair) * 2 * width;
    UCHAR* second = first + width;
    for (ULONG k = 0; k < width / 2; ++k, source += 4) {
      first[2 * k] = source[1], first[2 * k + 1] = source[2];
      second[2 * k] = source[0], second[2 * k + 1] = source[3];
    }
  }
  return bytes;
}

ULONG ShowRawAsGrey(ULONG width, ULONG height, const UCHAR* raw, ULONG rawLength, bool oneLine,
                    UCHAR* destination, ULONG destinationLength, ULONG compression,
                    ULONG flipBits) {
  if (raw == nullptr || destination == nullptr || !ColorSizeAllowed(width, height)) return 0;
  if (compression != kCompressionRgb24 && compression != kFourCcYuy2) return 0;
  if (!oneLine && ((width & 1) != 0 || (height & 1) != 0)) return 0;
  const bool rgb = compression == kCompressionRgb24;
  if ((width & 1) != 0 && !rgb) return 0;
  const ULONG rowBytes = rgb ? RgbRowBytes(width) : 2 * width;
  if (rawLength < width * height || destinationLength < rowBytes * height) return 0;
  const bool turnOver = rgb == ((flipBits & kFlipVertical) != 0);
  for (ULONG y = 0; y < height; ++y) {
    UCHAR* out = destination + static_cast<SIZE_T>(turnOver ? height - 1 - y : y) * rowBytes;
    for (ULONG x = 0; x < width; ++x) {
      ULONG index;
      if (oneLine) {
        index = y * width + x;
      } else {
        // Two-byte units alternate between the pair's first and second row.
        index = (y / 2) * 2 * width + (x / 2) * 4 + (y & 1) * 2 + (x & 1);
      }
      if (rgb) {
        memset(out + 3 * x, raw[index], 3);
      } else {
        out[2 * x] = raw[index];
        out[2 * x + 1] = 0x80;
      }
    }
  }
  return rowBytes * height;
}
