/*
 * Turns an RGB picture into the bytes of one uncompressed frame, either whole through EncodeFrame
 * or as a range of rows through EncodeRows, and hands JPEG to EncodeJpegFrame. EncodeFrame checks
 * the sizes, sizes the output with UncompressedFrameBytes and dispatches through
 * EncodeUncompressedRows. EncodeRows reuses that dispatch on a frame EncodeFrame already sized, so
 * only the changed rows are redone. Packed and planar YUV both take their samples from EncodePair,
 * so the two layouts carry identical values.
 */
#include "frame_encoders.h"

#include <algorithm>

#include "bayer_frames.h"
#include "jpeg_frames.h"

namespace camencode {
namespace {

uint8_t Clamp(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

// The samples of the pixel pair at (x, y), x even: its two lumas and the pair's U and V.
struct PairSamples {
  uint8_t y0, u, y1, v;
};
// Reads pixel x + 1, so x must be even and the width even, which EncodeFrame's size check
// guarantees.
PairSamples EncodePair(const campattern::RgbImage& image, bool chromaSwap, uint32_t x, uint32_t y) {
  const uint8_t* p0 = image.At(x, y);
  const uint8_t* p1 = image.At(x + 1, y);
  int y0 = Luma(p0[0], p0[1], p0[2]);
  int y1 = Luma(p1[0], p1[1], p1[2]);
  // Plain colour differences of the pair, rounded half away from zero.
  int sumU = (p0[2] - y0) + (p1[2] - y1);
  int sumV = (p0[0] - y0) + (p1[0] - y1);
  // Halving the pair's sum gives the mean difference. For example, sumU = 5 becomes (5 + 1) / 2 =
  // 3, so U = 131, and sumU = -5 becomes -6 / 2 = -3, so U = 125. The mean of 2.5 is pushed
  // outward symmetrically.
  uint8_t u = Clamp(128 + (sumU >= 0 ? sumU + 1 : sumU - 1) / 2);
  uint8_t v = Clamp(128 + (sumV >= 0 ? sumV + 1 : sumV - 1) / 2);
  if (chromaSwap) std::swap(u, v);
  return {static_cast<uint8_t>(y0), u, static_cast<uint8_t>(y1), v};
}

// Each encoder writes rows [first, end) of the frame at `frame`.
void EncodeYuv422(const campattern::RgbImage& image, bool chromaSwap, uint32_t first, uint32_t end,
                  uint8_t* frame) {
  // Packed rows are 2 x width bytes, so row `first` starts at first x width x 2. `out` then
  // advances 4 bytes per pair straight across the rows.
  uint8_t* out = frame + static_cast<size_t>(first) * image.width * 2;
  for (uint32_t y = first; y < end; ++y) {
    for (uint32_t x = 0; x < image.width; x += 2, out += 4) {
      const PairSamples pair = EncodePair(image, chromaSwap, x, y);
      out[0] = pair.y0;
      out[1] = pair.u;
      out[2] = pair.y1;
      out[3] = pair.v;
    }
  }
}

void EncodeYuv422Planar(const campattern::RgbImage& image, bool chromaSwap, uint32_t first,
                        uint32_t end, uint8_t* frame) {
  const size_t pixels = static_cast<size_t>(image.width) * image.height;
  const size_t chromaRow = image.width / 2;
  for (uint32_t y = first; y < end; ++y) {
    uint8_t* luma = frame + static_cast<size_t>(y) * image.width;
    // The U plane follows the w x h luma bytes, with w / 2 bytes per row. The V plane follows U,
    // which is (w / 2) x h = pixels / 2 bytes long.
    uint8_t* u = frame + pixels + y * chromaRow;
    uint8_t* v = u + pixels / 2;
    for (uint32_t x = 0; x < image.width; x += 2) {
      const PairSamples pair = EncodePair(image, chromaSwap, x, y);
      luma[x] = pair.y0;
      luma[x + 1] = pair.y1;
      u[x / 2] = pair.u;
      v[x / 2] = pair.v;
    }
  }
}

void EncodeRgb565(const campattern::RgbImage& image, uint32_t first, uint32_t end, uint8_t* out) {
  // The index i counts pixels from the first row's start to the end row's start. The RGB source is
  // read at 3 x i, and the output is written at 2 x i here or at i in EncodeGrey.
  for (size_t i = static_cast<size_t>(first) * image.width;
       i < static_cast<size_t>(end) * image.width; ++i) {
    const uint8_t* p = &image.pixels[i * 3];
    // For example, R = 0xFF, G = 0x80, B = 0x40 gives 0xF8 | 0x04 = 0xFC. The second byte is then
    // 0x00 | 0x08 = 0x08.
    out[2 * i] = static_cast<uint8_t>((p[0] & 0xF8) | (p[1] >> 5));
    out[2 * i + 1] = static_cast<uint8_t>(((p[1] << 3) & 0xE0) | (p[2] >> 3));
  }
}

void EncodeGrey(const campattern::RgbImage& image, uint32_t first, uint32_t end, uint8_t* out) {
  for (size_t i = static_cast<size_t>(first) * image.width;
       i < static_cast<size_t>(end) * image.width; ++i) {
    const uint8_t* p = &image.pixels[i * 3];
    out[i] = Luma(p[0], p[1], p[2]);
  }
}

// Rows [first, end) of an uncompressed format.
bool EncodeUncompressedRows(const campattern::RgbImage& image, const FrameFormat& format,
                            uint32_t first, uint32_t end, uint8_t* out) {
  switch (format.format) {
    case OutputFormat::Yuv422:
      EncodeYuv422(image, format.chromaSwap, first, end, out);
      return true;
    case OutputFormat::Yuv422Planar:
      EncodeYuv422Planar(image, format.chromaSwap, first, end, out);
      return true;
    case OutputFormat::Rgb565:
      EncodeRgb565(image, first, end, out);
      return true;
    case OutputFormat::Grey:
      EncodeGrey(image, first, end, out);
      return true;
    case OutputFormat::Bayer8:
    case OutputFormat::Bayer10:
      // The mosaic is sent bottom row first, so its rows are not the picture's: only whole frames.
      if (first != 0 || end != image.height) return false;
      EncodeBayerMosaic(image, format.oneLineBayer, format.format == OutputFormat::Bayer10, out);
      return true;
    default:
      return false;
  }
}

}  // namespace

bool EncodeRows(const campattern::RgbImage& image, const FrameFormat& format, uint32_t firstRow,
                uint32_t endRow, std::vector<uint8_t>* frame) {
  // The exact byte count ties `frame` to this format and size. A frame from EncodeFrame at another
  // size or format fails here rather than being overrun.
  if (IsCompressed(format.format) || (firstRow & 1) || (endRow & 1) || firstRow > endRow ||
      endRow > image.height || image.width != format.width || image.height != format.height ||
      frame->size() != UncompressedFrameBytes(format)) {
    return false;
  }
  return EncodeUncompressedRows(image, format, firstRow, endRow, frame->data());
}

// For example, 640 x 480 gives 614400 bytes for the two-byte formats and 307200 for Bayer8 or
// grey.
uint64_t UncompressedFrameBytes(const FrameFormat& format) {
  uint64_t pixels = static_cast<uint64_t>(format.width) * format.height;
  switch (format.format) {
    case OutputFormat::Yuv422:
    case OutputFormat::Yuv422Planar:
    case OutputFormat::Rgb565:
    case OutputFormat::Bayer10:
      return 2 * pixels;
    case OutputFormat::Bayer8:
    case OutputFormat::Grey:
      return pixels;
    default:
      return 0;
  }
}

std::string EncodeFrame(const campattern::RgbImage& image, const FrameFormat& format,
                        std::vector<uint8_t>* out) {
  // For example, a 641 x 480 format yields "frame size 641 x 480 is not a non-zero even size".
  if (format.width == 0 || format.height == 0 || (format.width & 1) || (format.height & 1)) {
    return "frame size " + std::to_string(format.width) + " x " + std::to_string(format.height) +
           " is not a non-zero even size";
  }
  if (image.width != format.width || image.height != format.height ||
      image.pixels.size() != static_cast<size_t>(image.width) * image.height * 3) {
    return "picture size does not match the frame size";
  }
  if (IsCompressed(format.format)) return EncodeJpegFrame(image, format, out);
  // An unknown format sizes `out` to 0 here. The dispatch below then returns false, which yields
  // the error text.
  out->resize(UncompressedFrameBytes(format));
  if (!EncodeUncompressedRows(image, format, 0, image.height, out->data())) {
    return "unknown output format " + std::to_string(static_cast<int>(format.format));
  }
  return {};
}

}  // namespace camencode
