// Encoders from an RGB picture to the bytes of one raw frame in each output format of the camera.
// Each frame's layout is what the image pipeline of the drivers expects:
//   packed YUV 4:2:2  2 x w x h bytes: Y0 U Y1 V per pixel pair, U = B - Y and V = R - Y (means of
//                     the pair) offset by 128, Y = 0.299 R + 0.587 G + 0.114 B;
//   RGB 5:6:5         2 x w x h bytes: per pixel R7..R3 G7..G5, then G4..G2 B7..B3;
//   grey              w x h luma bytes;
//   Bayer             w x h samples of the B G / G R mosaic read out from the bottom row up,
//                     two-line or one-line, 8 or 10 bits (bayer_frames.h);
//   JPEG              a baseline JPEG file from SOI to EOI.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame_format.h"
#include "test_pattern.h"

namespace camencode {

// Y of a pixel, rounded. Inline, so that the encoders' row loops compile to straight arithmetic.
inline uint8_t Luma(uint8_t red, uint8_t green, uint8_t blue) {
  return static_cast<uint8_t>((299u * red + 587u * green + 114u * blue + 500u) / 1000u);
}

// Encodes `image` (which must have the format's size) into `out`. Returns an error text, empty
// on success: a size the format cannot carry (odd or zero sizes), or JPEG without an encoder.
std::string EncodeFrame(const campattern::RgbImage& image, const FrameFormat& format,
                        std::vector<uint8_t>* out);

// Re-encodes rows [firstRow, endRow) of `image` into `frame`, an uncompressed frame of the format
// already EncodeFrame'd at this size; the rest of the frame is left as it is. Both row numbers must
// be even (Bayer rows travel in pairs). False for JPEG, bad rows or a frame of another size.
bool EncodeRows(const campattern::RgbImage& image, const FrameFormat& format, uint32_t firstRow,
                uint32_t endRow, std::vector<uint8_t>* frame);

// The number of bytes an uncompressed frame of this format has (0 for JPEG).
uint64_t UncompressedFrameBytes(const FrameFormat& format);

}  // namespace camencode
