// The raw sensor's Bayer mosaic: what a bridge in a raw output mode sends of the sensor's pixels.
//
// The sensor is read out from the bottom row of the picture up: sent row 0 is the picture's last
// row. Sent rows and columns form a B G / G R mosaic (blue at even sent rows and even columns, red
// at odd ones, green elsewhere), in one of two layouts:
//   one-line  the sent rows one after another, w samples each;
//   two-line  per sent row pair 2j, 2j + 1 and column pair k the samples G(2j+1, 2k) B(2j, 2k)
//             G(2j, 2k+1) R(2j+1, 2k+1).
// 8-bit samples are one byte; 10-bit samples two: the top eight bits, then the low two bits (the
// 8-bit level extended, so 255 becomes 0x3FF).
#pragma once

#include <cstdint>

#include "test_pattern.h"

namespace camencode {

// Writes the w x h mosaic of `image` (w and h even) to out: w x h bytes, twice that for 10 bits.
void EncodeBayerMosaic(const campattern::RgbImage& image, bool oneLine, bool tenBit, uint8_t* out);

}  // namespace camencode
