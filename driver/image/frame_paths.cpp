/*
 * Converts raw camera frames into output buffers without keeping any state of its own: a bounded
 * copy of compressed data, expansion of RGB 5:6:5 pairs and grey bytes into three-byte blue,
 * green, red pixels, and an in-place reduction of 16-bit samples to one byte each. Per-pixel
 * structs supply a byte width and an Expand step, and the ExpandRow template loops them over a
 * row, forwards or mirrored. The Plain row routines wrap that template. The picture entry points
 * take a row routine from a ColorRoutines set and hand it to ExpandPicture, which checks sizes
 * first and writes nothing unless the whole picture fits.
 */
#include "image/frame_paths.h"

#include <cstring>

#include "image/color_kernels.h"

namespace {
ULONG Smallest(ULONG a, ULONG b) { return a < b ? a : b; }
}  // namespace

ULONG CopyCompressedFrame(UCHAR* destination, ULONG destinationLength, const UCHAR* source,
                          ULONG sourceLength, ULONG limit) {
  if (destination == nullptr || source == nullptr) return 0;
  // The count is the smallest of the three lengths: source 500, destination 400 and limit 600 copy
  // 400 bytes.
  const ULONG count = Smallest(Smallest(sourceLength, destinationLength), limit);
  memcpy(destination, source, count);
  return count;
}

namespace {

// One camera pixel to blue, green, red.
struct Rgb565Pixel {
  static constexpr ULONG kBytes = 2;
  static void Expand(const UCHAR* in, UCHAR* out) {
    const UCHAR b0 = in[0], b1 = in[1];
    out[0] = static_cast<UCHAR>((b1 & 0x1F) << 3);
    // Green joins the low three bits of b0 with the top three of b1: b0 = 0x07 and b1 = 0xE0 give
    // 0xE0 | 0x1C = 0xFC.
    out[1] = static_cast<UCHAR>(((b0 & 7) << 5) | ((b1 >> 5) << 2));
    out[2] = static_cast<UCHAR>(b0 & 0xF8);
  }
};

struct GreyPixel {
  static constexpr ULONG kBytes = 1;
  static void Expand(const UCHAR* in, UCHAR* out) { out[0] = out[1] = out[2] = in[0]; }
};

// `pixels` pixels of one row; mirrored, source pixel i becomes output pixel pixels - 1 - i.
template <class Pixel>
void ExpandRow(const UCHAR* source, UCHAR* destination, ULONG pixels, bool mirror) {
  if (mirror) {
    for (ULONG i = 0; i < pixels; ++i) {
      // Each output pixel is three bytes, so with 4 pixels source pixel 0 lands at byte 9 and
      // pixel 3 at byte 0.
      Pixel::Expand(source + i * Pixel::kBytes, destination + 3 * (pixels - 1 - i));
    }
  } else {
    for (ULONG i = 0; i < pixels; ++i) {
      Pixel::Expand(source + i * Pixel::kBytes, destination + 3 * i);
    }
  }
}

// The flip bits are the order in which rows are written and the direction of each row, so the
// picture is final once each source row has been read once.
ULONG ExpandPicture(ExpandRowRoutine expandRow, ULONG sourceBytesPerPixel, UCHAR* destination,
                    ULONG destinationLength, const UCHAR* source, ULONG sourceLength, ULONG width,
                    ULONG height, ULONG flipBits) {
  if (destination == nullptr || source == nullptr || !ColorSizeAllowed(width, height)) return 0;
  const ULONGLONG pixels = static_cast<ULONGLONG>(width) * height;
  // Both lengths are checked before any row is expanded, so a short buffer leaves the destination
  // untouched.
  if (sourceLength < pixels * sourceBytesPerPixel || destinationLength < 3 * pixels) return 0;
  const bool upsideDown = (flipBits & kFlipVertical) != 0;
  const bool mirror = (flipBits & kFlipMirror) != 0;
  const SIZE_T sourceRowBytes = static_cast<SIZE_T>(width) * sourceBytesPerPixel;
  for (ULONG y = 0; y < height; ++y) {
    // Source rows are read in order while the output row is chosen, so with height 3 and the
    // vertical bit set, source row 0 goes to output row 2.
    const ULONG row = upsideDown ? height - 1 - y : y;
    expandRow(source + y * sourceRowBytes, destination + static_cast<SIZE_T>(row) * 3 * width,
              width, mirror);
  }
  return static_cast<ULONG>(3 * pixels);
}

}  // namespace

void ExpandRgb565RowPlain(const UCHAR* source, UCHAR* destination, ULONG pixels, bool mirror) {
  ExpandRow<Rgb565Pixel>(source, destination, pixels, mirror);
}

void ExpandGreyRowPlain(const UCHAR* source, UCHAR* destination, ULONG pixels, bool mirror) {
  ExpandRow<GreyPixel>(source, destination, pixels, mirror);
}

ULONG ExpandRgb565(UCHAR* destination, ULONG destinationLength, const UCHAR* source,
                   ULONG sourceLength) {
  if (destination == nullptr || source == nullptr) return 0;
  // Only whole pixels are converted: 9 source bytes and 12 destination bytes give min(4, 4) = 4
  // pixels and a return of 12, and the odd source byte is ignored.
  const ULONG pairs = Smallest(sourceLength / 2, destinationLength / 3);
  ExpandRgb565RowPlain(source, destination, pairs, false);
  return 3 * pairs;
}

ULONG ExpandGrey(UCHAR* destination, ULONG destinationLength, const UCHAR* source,
                 ULONG sourceLength) {
  if (destination == nullptr || source == nullptr) return 0;
  // Each grey byte needs three output bytes, so a 10-byte destination takes at most 3 grey bytes.
  const ULONG count = Smallest(sourceLength, destinationLength / 3);
  ExpandGreyRowPlain(source, destination, count, false);
  return 3 * count;
}

ULONG ExpandRgb565Picture(const ColorRoutines& routines, UCHAR* destination,
                          ULONG destinationLength, const UCHAR* source, ULONG sourceLength,
                          ULONG width, ULONG height, ULONG flipBits) {
  return ExpandPicture(routines.expandRgb565Row, 2, destination, destinationLength, source,
                       sourceLength, width, height, flipBits);
}

ULONG ExpandGreyPicture(const ColorRoutines& routines, UCHAR* destination, ULONG destinationLength,
                        const UCHAR* source, ULONG sourceLength, ULONG width, ULONG height,
                        ULONG flipBits) {
  return ExpandPicture(routines.expandGreyRow, 1, destination, destinationLength, source,
                       sourceLength, width, height, flipBits);
}

BOOLEAN ReduceTenBitSamples(UCHAR* raw, ULONG rawLength, ULONG samples, const UCHAR* curve) {
  if (raw == nullptr || samples > rawLength / 2) return FALSE;
  // Forward order is safe in place: byte i is written after samples 0 ... i were read.
  for (ULONG index = 0; index < samples; ++index) {
    const UCHAR low = raw[2 * index];
    const UCHAR high = raw[2 * index + 1];
    // The curve index is the low byte shifted up by two with the two low bits of the high byte
    // below it: low 0x80 and high 0x01 give index 0x201.
    raw[index] =
        curve != nullptr ? curve[(static_cast<ULONG>(low) << 2 | (high & 3)) & 0x3FF] : low;
  }
  return TRUE;
}
