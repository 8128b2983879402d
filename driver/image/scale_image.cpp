#include "image/scale_image.h"

#include <cstring>

namespace {

constexpr ULONG kMaxScaleDimension = 16384;

// The step between output positions, in 1/256 pixel; 0 for a single output pixel.
ULONG Step(ULONG source, ULONG destination) {
  return destination > 1 ? (source * 256 - 256) / (destination - 1) : 0;
}

void BlendBytes(const UCHAR* a, const UCHAR* b, ULONG fraction, ULONG count, UCHAR* out) {
  const ULONG keep = 256 - fraction;
  for (ULONG i = 0; i < count; ++i) {
    out[i] = static_cast<UCHAR>((a[i] * keep + b[i] * fraction) >> 8);
  }
}

}  // namespace

ULONG ScaleUnits(ULONG sw, ULONG sh, ULONG unitBytes, UCHAR* source, ULONG sourceLength, ULONG dw,
                 ULONG dh, UCHAR* destination, ULONG destinationLength) {
  if (source == nullptr || destination == nullptr || unitBytes == 0 || unitBytes > 4) return 0;
  if (sw == 0 || sh == 0 || dw == 0 || dh == 0 || sw > kMaxScaleDimension ||
      sh > kMaxScaleDimension || dw > kMaxScaleDimension || dh > kMaxScaleDimension) {
    return 0;
  }
  const ULONG sourceRow = sw * unitBytes;
  const ULONG destinationRow = dw * unitBytes;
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
    if (fractionY != 0 && row + 1 < sh) {
      BlendBytes(line, line + sourceRow, fractionY, sourceRow, blendRow);
      line = blendRow;
    }
    UCHAR* out = destination + static_cast<SIZE_T>(y) * destinationRow;
    ULONG positionX = 0;
    for (ULONG x = 0; x < dw; ++x, positionX += stepX, out += unitBytes) {
      const ULONG pixel = positionX >> 8, fractionX = positionX & 255;
      const UCHAR* here = line + pixel * unitBytes;
      if (fractionX == 0) {
        memcpy(out, here, unitBytes);
      } else {
        const UCHAR* next = pixel + 1 < sw ? here + unitBytes : line + (sw - 1) * unitBytes;
        BlendBytes(here, next, fractionX, unitBytes, out);
      }
    }
  }
  return destinationRow * dh;
}

ULONG ScaleImage(ULONG sw, ULONG sh, ULONG bits, UCHAR* source, ULONG sourceLength, ULONG dw,
                 ULONG dh, UCHAR* destination, ULONG destinationLength) {
  if (bits == 24 || bits == 8) {
    ScaleUnits(sw, sh, bits / 8, source, sourceLength, dw, dh, destination, destinationLength);
  }
  return 0;
}
