// The camera's JPEG frames the decoder is measured and checked on: the emulator's colour bars, a
// photo-like picture shown through its image:FILE pattern, and that picture with heavy grain, each
// sampled 4:2:2 and 4:2:0, with and without restart markers. The benchmark times them and the tests
// hold the fast decoder to the plain one on the same set, so neither is tuned to one picture.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "camjpeg.h"

namespace decoder_frames {

enum class Scene { Bars, Photo, Noise };

struct FrameCase {
  Scene scene;
  camjpeg::ChromaSampling sampling;
  bool restarts;  // one restart interval per MCU row, as the camera's restart modes send
};

// Every combination of scene, sampling and restart markers.
std::vector<FrameCase> AllFrameCases();
// "photo_420_rst" and the like.
std::string CaseName(const FrameCase& frameCase);
// Test output shows the case by its name.
inline void PrintTo(const FrameCase& frameCase, std::ostream* os) { *os << CaseName(frameCase); }

// The frame as the emulated camera encodes it: the pattern rendered at width x height and coded
// with the decoder's built-in quantisation tables and the Annex K Huffman tables. Empty on failure,
// with the reason in *error.
std::vector<uint8_t> MakeFrame(const FrameCase& frameCase, uint32_t width, uint32_t height,
                               std::string* error);

}  // namespace decoder_frames
