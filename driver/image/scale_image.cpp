/*
 * Bilinear scaling in 1/256-pixel fixed point. ScaleUnits checks the sizes, then builds each
 * output row in two passes. First, the two source rows around the row's position are blended into
 * the scratch row past the image. Then that line is resampled horizontally. A ScaleKernels set
 * pairs the two passes; SelectScaleKernels picks the widest set the processor allows, while
 * ScaleImage always uses the plain set.
 */
#include "image/scale_image.h"

#include "image/color_convert.h"
#include "image/vector_state.h"

namespace {

// Caps each size so that positions (below 16384 x 256) and the returned byte count (at most 65536
// x 16384 = 2^30) fit in a ULONG.
constexpr ULONG kMaxScaleDimension = 16384;

constexpr ScaleKernels kPlainScale{BlendRowsPlain, ResampleLinePlain, "plain"};
constexpr ScaleKernels kSse2Scale{BlendRowsSse2, ResampleLineSse2, "sse2"};
// The SSSE3 set reuses the SSE2 row blender; only its line resampler differs.
constexpr ScaleKernels kSsse3Scale{BlendRowsSse2, ResampleLineSsse3, "ssse3"};
constexpr ScaleKernels kAvx2Scale{BlendRowsAvx2, ResampleLineAvx2, "avx2"};

// The step between output positions, in 1/256 pixel; 0 for a single output pixel.
ULONG Step(ULONG source, ULONG destination) {
  // For example, 640 to 320 gives (163840 - 256) / 319 = 512; the last output sits at 319 x 512 =
  // 163328, pixel 638, one short of 639 through truncation.
  return destination > 1 ? (source * 256 - 256) / (destination - 1) : 0;
}

// The unit loop of the plain resampling, with the unit size a constant so that it unrolls. A
// whole position blends with weight 0, which gives the unit itself.
template <ULONG kUnit>
void ResampleUnits(const UCHAR* line, ULONG sw, ULONG position, ULONG step, ULONG count,
                   UCHAR* out) {
  const UCHAR* lastUnit = line + (sw - 1) * kUnit;
  for (ULONG x = 0; x < count; ++x, position += step, out += kUnit) {
    const ULONG pixel = position >> 8, fraction = position & 255, keep = 256 - fraction;
    const UCHAR* here = line + pixel * kUnit;
    // At the last unit, "next" is that unit itself, so the blend never reads past the line.
    const UCHAR* next = pixel + 1 < sw ? here + kUnit : lastUnit;
    for (ULONG i = 0; i < kUnit; ++i) {
      // keep + fraction is 256, so the result is at most 255 x 256 >> 8 = 255 and fits a byte.
      out[i] = static_cast<UCHAR>((here[i] * keep + next[i] * fraction) >> 8);
    }
  }
}

}  // namespace

void BlendRowsPlain(const UCHAR* a, const UCHAR* b, ULONG fraction, ULONG count, UCHAR* out) {
  const ULONG keep = 256 - fraction;
  for (ULONG i = 0; i < count; ++i) {
    out[i] = static_cast<UCHAR>((a[i] * keep + b[i] * fraction) >> 8);
  }
}

void ResampleLinePlain(const UCHAR* line, ULONG sw, ULONG unitBytes, ULONG position, ULONG step,
                       ULONG count, UCHAR* out) {
  // A unit size outside 1-4 leaves out untouched; ScaleUnits rejects such sizes first.
  switch (unitBytes) {
    case 1:
      return ResampleUnits<1>(line, sw, position, step, count, out);
    case 2:
      return ResampleUnits<2>(line, sw, position, step, count, out);
    case 3:
      return ResampleUnits<3>(line, sw, position, step, count, out);
    case 4:
      return ResampleUnits<4>(line, sw, position, step, count, out);
  }
}

const ScaleKernels* ScaleKernelsFor(ScaleKernelSet set) {
  // The colour routines' sets answer whether the processor (and, for AVX2, this build and the
  // operating system) allow each register width.
  switch (set) {
    case ScaleKernelSet::Plain:
      return &kPlainScale;
    case ScaleKernelSet::Sse2:
      return ColorRoutinesFor(ColorRoutineSet::Sse2) != nullptr ? &kSse2Scale : nullptr;
    case ScaleKernelSet::Ssse3:
      return ProcessorHasSsse3() ? &kSsse3Scale : nullptr;
    case ScaleKernelSet::Avx2:
      // Without wide routines in the build, the AVX2 branch is discarded at compile time.
      if constexpr (kWideVectorRoutines) {
        return ColorRoutinesFor(ColorRoutineSet::Avx2) != nullptr ? &kAvx2Scale : nullptr;
      } else {
        return nullptr;
      }
  }
  // Reached only for a value outside the enumeration.
  return &kPlainScale;
}

const ScaleKernels* SelectScaleKernels(bool useSimd) {
  if (!useSimd) return &kPlainScale;
  if (const ScaleKernels* wide = ScaleKernelsFor(ScaleKernelSet::Avx2)) return wide;
  if (const ScaleKernels* ssse3 = ScaleKernelsFor(ScaleKernelSet::Ssse3)) return ssse3;
  if (const ScaleKernels* sse2 = ScaleKernelsFor(ScaleKernelSet::Sse2)) return sse2;
  return &kPlainScale;
}

ULONG ScaleUnits(const ScaleKernels& kernels, ULONG sw, ULONG sh, ULONG unitBytes, UCHAR* source,
                 ULONG sourceLength, ULONG dw, ULONG dh, UCHAR* destination,
                 ULONG destinationLength) {
  if (source == nullptr || destination == nullptr || unitBytes == 0 || unitBytes > 4) return 0;
  if (sw == 0 || sh == 0 || dw == 0 || dh == 0 || sw > kMaxScaleDimension ||
      sh > kMaxScaleDimension || dw > kMaxScaleDimension || dh > kMaxScaleDimension) {
    return 0;
  }
  const ULONG sourceRow = sw * unitBytes;
  const ULONG destinationRow = dw * unitBytes;
  // sh + 1 rows: the extra row is the blend row's scratch space, written in place inside the
  // caller's source buffer.
  if (static_cast<ULONGLONG>(sourceRow) * (sh + 1) > sourceLength ||
      static_cast<ULONGLONG>(destinationRow) * dh > destinationLength) {
    return 0;
  }
  const ULONG stepY = Step(sh, dh), stepX = Step(sw, dw);
  UCHAR* blendRow = source + static_cast<SIZE_T>(sourceRow) * sh;
  ULONG positionY = 0;
  for (ULONG y = 0; y < dh; ++y, positionY += stepY) {
    const ULONG row = positionY >> 8, fractionY = positionY & 255;
    const UCHAR* line = source + static_cast<SIZE_T>(row) * sourceRow;
    // A position exactly on a row (fraction 0) uses the source row directly and skips the blend.
    if (fractionY != 0 && row + 1 < sh) {
      kernels.blendRows(line, line + sourceRow, fractionY, sourceRow, blendRow);
      line = blendRow;
    }
    // Every row starts at horizontal position 0, so its first output is the line's first unit.
    kernels.resampleLine(line, sw, unitBytes, 0, stepX, dw,
                         destination + static_cast<SIZE_T>(y) * destinationRow);
  }
  return destinationRow * dh;
}

ULONG ScaleImage(ULONG sw, ULONG sh, ULONG bits, UCHAR* source, ULONG sourceLength, ULONG dw,
                 ULONG dh, UCHAR* destination, ULONG destinationLength) {
  // Only 8- and 24-bit pixels scale, as one- and three-byte units; the byte count is dropped and 0
  // returned.
  if (bits == 24 || bits == 8) {
    ScaleUnits(kPlainScale, sw, sh, bits / 8, source, sourceLength, dw, dh, destination,
               destinationLength);
  }
  return 0;
}
