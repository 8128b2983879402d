// What a format or a transfer mode read from the model key may say and still describe frames that
// the driver can deliver. A format or mode outside these bounds is dropped, as a format without
// modes is, rather than sized from its values: a negative width or a 4 GB raw frame would
// otherwise become a pool allocation or a data range that no application can use. The bounds keep
// every value a camera of this class uses; camlab shows the same reasons for what it finds dropped.
#pragma once

#include "kernel_types.h"

namespace format_bounds {

inline constexpr ULONG kMaxDimension = 16384;  // the colour converters' limit
inline constexpr ULONG kMaxFrameBytes = 64u << 20;
inline constexpr ULONG kMaxFrameRate = 1000000;  // thousandths of a frame per second: 1000 fps

// Four characters, each printable ASCII, or 0 for uncompressed RGB.
constexpr bool FourCcReadable(ULONG fourCC) {
  if (fourCC == 0) return true;
  for (int shift = 0; shift < 32; shift += 8) {
    const ULONG character = (fourCC >> shift) & 0xFF;
    if (character < 0x20 || character > 0x7E) return false;
  }
  return true;
}

// Why a format's values describe no deliverable picture, or null when they do.
constexpr const char* FormatProblem(ULONG width, ULONG height, ULONG bitCount, ULONG fourCC,
                                    ULONG maxFrameRate, ULONG minFrameRate,
                                    ULONG typicalFrameRate) {
  if (width == 0 || width > kMaxDimension) return "its width is not 1 to 16384";
  if (height == 0 || height > kMaxDimension) return "its height is not 1 to 16384";
  if (fourCC == 0 ? bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 &&
                        bitCount != 24 && bitCount != 32
                  : bitCount == 0 || bitCount > 32) {
    return "its bit count is not one a picture of its FourCC has";
  }
  if (!FourCcReadable(fourCC)) return "its FourCC is not four printable characters";
  if (static_cast<ULONGLONG>(width) * height * bitCount / 8 > kMaxFrameBytes) {
    return "its pictures are larger than 64 MB";
  }
  if (maxFrameRate > kMaxFrameRate || minFrameRate > kMaxFrameRate ||
      typicalFrameRate > kMaxFrameRate) {
    return "a frame rate is above 1000 fps";
  }
  return nullptr;
}

// Why the sensor frame a format is reduced from (ibexcam) cannot be one, or null when it can.
constexpr const char* SourceSizeProblem(ULONG sourceWidth, ULONG sourceHeight) {
  if (sourceWidth == 0 || sourceWidth > kMaxDimension || sourceHeight == 0 ||
      sourceHeight > kMaxDimension) {
    return "its source size is not 1 to 16384 a side";
  }
  return nullptr;
}

// Why a transfer mode's values describe no deliverable stream, or null when they do. A raw frame
// length of 0 means the sensor's size.
constexpr const char* ModeProblem(ULONG frameRate, ULONG rawFrameLength) {
  if (frameRate == 0 || frameRate > kMaxFrameRate) return "its frame rate is not 0.001 to 1000 fps";
  if (rawFrameLength > kMaxFrameBytes) return "its raw frame length is above 64 MB";
  return nullptr;
}

}  // namespace format_bounds
