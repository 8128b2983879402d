#include "bayer_frames.h"

namespace camencode {
namespace {

// The sample at sent row `row`, column x: the colour by the sent position, the level from the
// picture row the readout reaches there (from the bottom up).
uint8_t MosaicSample(const campattern::RgbImage& image, uint32_t x, uint32_t row) {
  const uint8_t* p = image.At(x, image.height - 1 - row);
  if ((row & 1) == 0 && (x & 1) == 0) return p[2];
  if ((row & 1) == 1 && (x & 1) == 1) return p[0];
  return p[1];
}

void PutSample(uint8_t level, bool tenBit, uint8_t*& out) {
  *out++ = level;
  if (tenBit) *out++ = static_cast<uint8_t>(level >> 6);
}

}  // namespace

void EncodeBayerMosaic(const campattern::RgbImage& image, bool oneLine, bool tenBit, uint8_t* out) {
  if (oneLine) {
    for (uint32_t row = 0; row < image.height; ++row) {
      for (uint32_t x = 0; x < image.width; ++x)
        PutSample(MosaicSample(image, x, row), tenBit, out);
    }
    return;
  }
  for (uint32_t row = 0; row < image.height; row += 2) {
    for (uint32_t x = 0; x < image.width; x += 2) {
      PutSample(MosaicSample(image, x, row + 1), tenBit, out);
      PutSample(MosaicSample(image, x, row), tenBit, out);
      PutSample(MosaicSample(image, x + 1, row), tenBit, out);
      PutSample(MosaicSample(image, x + 1, row + 1), tenBit, out);
    }
  }
}

}  // namespace camencode
