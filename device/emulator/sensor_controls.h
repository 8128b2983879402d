// The sensor's image controls: what its registers do to the picture, as one table of register,
// reset value and effect, and the one place of the frame path where they are applied to the
// pixel rows (ExposeRows). At the reset values the rows pass unchanged (a copy).
#pragma once

#include <cstdint>

#include "test_pattern.h"

namespace camemu {

// One control register of the sensor.
struct SensorControl {
  uint8_t reg;
  uint8_t reset;
  const char* name;
  const char* effect;
};

// The controls in the order they act on a pixel (the chroma swap and the clock are not image
// controls: the packed YUV encoder and the frame timing read them).
inline constexpr SensorControl kSensorControls[] = {
    {0x10, 0x40, "exposure", "every channel x value / 0x40 (with gain: the overall level)"},
    {0x00, 0x40, "gain", "every channel x value / 0x40"},
    {0x02, 0x80, "red gain", "red x value / 0x80"},
    {0x01, 0x80, "blue gain", "blue x value / 0x80"},
    {0x06, 0x00, "brightness", "signed offset added to every channel"},
    {0x07, 0x40, "contrast", "distance from mid-grey (128) x value / 0x40"},
    {0x08, 0x40, "saturation", "distance from the pixel's luma x value / 0x40"},
    {0x09, 0x00, "hue", "signed: colour turned around the grey axis by value x 180 / 128 degrees"},
    {0x12, 0x00, "control", "bit 0 mirror (rows right to left), bit 1 upside down"},
};

namespace sensor_reg {
constexpr uint8_t kGain = 0x00;            // global gain, 0x40 = 1.0
constexpr uint8_t kBlueGain = 0x01;        // 0x80 = 1.0
constexpr uint8_t kRedGain = 0x02;         // 0x80 = 1.0
constexpr uint8_t kBrightness = 0x06;      // signed offset added to every channel
constexpr uint8_t kContrast = 0x07;        // 0x40 = 1.0, around mid-grey
constexpr uint8_t kSaturation = 0x08;      // 0x40 = 1.0, around the pixel's luma
constexpr uint8_t kHue = 0x09;             // signed, 128 = half a turn
constexpr uint8_t kExposure = 0x10;        // 0x40 = 1.0
constexpr uint8_t kClock = 0x11;           // bits 0-5: clock divider - 1
constexpr uint8_t kControl = 0x12;         // bits 0 mirror, 1 upside down, 2 chroma swap, 7 reset
constexpr uint8_t kAutoExposure = 0x13;    // bit 0: exposure follows the picture
constexpr uint8_t kExposureTarget = 0x14;  // mean luma auto exposure aims at
constexpr uint8_t kLightness = 0x30;       // read-only: mean luma of the last frame
}  // namespace sensor_reg

namespace sensor_bits {
constexpr uint8_t kMirror = 0x01;
constexpr uint8_t kUpsideDown = 0x02;
constexpr uint8_t kChromaSwap = 0x04;
constexpr uint8_t kSoftReset = 0x80;
constexpr uint8_t kClockDividerMask = 0x3F;
constexpr uint8_t kAutoExposureOn = 0x01;
}  // namespace sensor_bits

// What the sensor's registers do to the picture, read once per frame.
struct SensorPicture {
  double scale[3];     // multiplier per channel, red, green, blue
  int offset;          // added after scaling
  uint8_t contrast;    // 0x40 = 1.0
  uint8_t saturation;  // 0x40 = 1.0
  int8_t hue;          // 128 = half a turn
  bool mirror;
  bool upsideDown;
  bool chromaSwap;
  uint32_t clockDivider;  // 1 = full speed; frame rate divides by it

  // True when the picture passes unchanged.
  bool IsIdentity() const;
  // Every field, so that the frame source knows when a cached exposure no longer holds.
  bool operator==(const SensorPicture&) const = default;
};

// The scene as the sensor sends it, rows [first, end): every control applied into the same rows
// of `out` (sized as the scene; interleaved red, green, blue), and each row's luma sum into
// rowLuma[row - first], for the sensor's lightness register and its automatic exposure. An
// upside-down picture takes each row from the scene's opposite one.
void ExposeRows(const campattern::RgbImage& scene, const SensorPicture& picture, uint32_t first,
                uint32_t end, campattern::RgbImage* out, uint64_t* rowLuma);

}  // namespace camemu
