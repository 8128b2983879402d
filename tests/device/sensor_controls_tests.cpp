// The sensor's image controls: each register changes the pixels the way the register table says,
// and at the reset values the picture passes unchanged.
#include <gtest/gtest.h>

#include <functional>

#include "sensor.h"

namespace camemu {
namespace {

// Two rows of three pixels: mid-grey, a dark grey, pure red / a light grey, green, blue.
campattern::RgbImage Scene() {
  campattern::RgbImage scene;
  scene.width = 3;
  scene.height = 2;
  // Pixels are stored row by row as R, G, B triples, so each row of three pixels takes nine bytes.
  // The second row starts at (0, 1) with the light grey 200.
  scene.pixels = {128, 128, 128, 60, 60,  60, 200, 0, 0,  //
                  200, 200, 200, 0,  200, 0,  0,   0, 200};
  return scene;
}

using Check = std::function<void(const campattern::RgbImage& scene, const campattern::RgbImage&)>;

// One test row: a single write of `value` to sensor register `reg` on a freshly made sensor, then
// `check` compares the output picture with the untouched scene.
struct Case {
  const char* name;
  uint8_t reg;
  uint8_t value;
  Check check;
};

const uint8_t* Pixel(const campattern::RgbImage& image, uint32_t x, uint32_t y) {
  return image.At(x, y);
}

// Each case writes one register on its own, so every check isolates the effect of that register
// from all the others.
TEST(SensorControls, EachRegisterChangesThePictureAsItsTableSays) {
  const Case cases[] = {
      {"exposure doubles", sensor_reg::kExposure, 0x80,
       [](const auto& scene, const auto& out) {
         // The dark grey at (1, 0) doubles from 60 to 120.
         EXPECT_EQ(Pixel(out, 1, 0)[0], 120);
         // The light grey at (0, 1) would double from 200 to 400, so it is clamped at 255.
         EXPECT_EQ(Pixel(out, 0, 1)[1], 255) << "clamped";
         // The green channel of the red pixel is 0 in the scene, and scaling 0 still gives 0.
         EXPECT_EQ(Pixel(out, 2, 0)[1], Pixel(scene, 2, 0)[1]) << "black stays black";
       }},
      {"gain halves", sensor_reg::kGain, 0x20,
       [](const auto&, const auto& out) { EXPECT_EQ(Pixel(out, 0, 0)[2], 64); }},
      {"brightness adds", sensor_reg::kBrightness, 20,
       [](const auto&, const auto& out) {
         // 128 + 20 = 148 for mid-grey. The red pixel's green channel goes from 0 to 20, so an
         // offset also lifts channels that start at zero.
         EXPECT_EQ(Pixel(out, 0, 0)[0], 148);
         EXPECT_EQ(Pixel(out, 2, 0)[1], 20);
       }},
      {"brightness subtracts", sensor_reg::kBrightness, static_cast<uint8_t>(-70),
       [](const auto&, const auto& out) { EXPECT_EQ(Pixel(out, 1, 0)[0], 0); }},
      {"contrast doubles around mid-grey", sensor_reg::kContrast, 0x80,
       [](const auto&, const auto& out) {
         // Contrast 0x80 maps a level L to 128 + 2 × (L − 128): 128 stays 128, 60 gives −8 and
         // clamps to 0, and 200 gives 272 and clamps to 255.
         EXPECT_EQ(Pixel(out, 0, 0)[0], 128);
         EXPECT_EQ(Pixel(out, 1, 0)[0], 0);
         EXPECT_EQ(Pixel(out, 0, 1)[0], 255);
       }},
      {"contrast 0 is flat grey", sensor_reg::kContrast, 0,
       [](const auto&, const auto& out) {
         // At contrast 0 every channel of every pixel becomes 128.
         for (uint8_t level : out.pixels) EXPECT_EQ(level, 128);
       }},
      {"saturation 0 is grey", sensor_reg::kSaturation, 0,
       [](const auto& scene, const auto& out) {
         const uint8_t* red = Pixel(out, 2, 0);
         // The fully desaturated red keeps only its luma, which the test expects to be 60 within
         // 1.
         EXPECT_NEAR(red[0], 60, 1);  // the luma of (200, 0, 0)
         EXPECT_EQ(red[0], red[1]);
         EXPECT_EQ(red[1], red[2]);
         EXPECT_EQ(Pixel(out, 1, 0)[0], Pixel(scene, 1, 0)[0]) << "greys keep their level";
       }},
      {"hue half a turn", sensor_reg::kHue, 0x80,
       [](const auto& scene, const auto& out) {
         // A half turn moves pure red towards cyan, so red falls below both green and blue. The
         // light grey at (0, 1) has no hue, so each of its channels may move by at most 1.
         const uint8_t* red = Pixel(out, 2, 0);
         EXPECT_LT(red[0], red[1]);
         EXPECT_LT(red[0], red[2]);
         for (int channel = 0; channel < 3; ++channel)
           EXPECT_NEAR(Pixel(out, 0, 1)[channel], Pixel(scene, 0, 1)[channel], 1);
       }},
      {"mirror", sensor_reg::kControl, sensor_bits::kMirror,
       [](const auto& scene, const auto& out) {
         // With a width of 3, mirroring swaps column 0 and column 2 in both rows.
         EXPECT_EQ(Pixel(out, 0, 0)[0], Pixel(scene, 2, 0)[0]);
         EXPECT_EQ(Pixel(out, 2, 1)[2], Pixel(scene, 0, 1)[2]);
       }},
      {"upside down", sensor_reg::kControl, sensor_bits::kUpsideDown,
       [](const auto& scene, const auto& out) {
         // With a height of 2, turning the picture upside down swaps the two rows.
         EXPECT_EQ(Pixel(out, 1, 0)[1], Pixel(scene, 1, 1)[1]);
       }},
  };
  const campattern::RgbImage scene = Scene();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sensor for each case keeps one case's register write from carrying into the next.
    Sensor sensor{EmulatorConfig{}};
    sensor.Write(c.reg, c.value);
    campattern::RgbImage out;
    // The value returned is the mean luma, which this test ignores. It is checked in the next
    // test.
    ApplySensorControls(sensor.Picture(100), scene, &out);
    ASSERT_EQ(out.pixels.size(), scene.pixels.size());
    c.check(scene, out);
  }
}

// At the reset values (and again after a soft reset) nothing is changed; the mean luma is that of
// the picture sent.
TEST(SensorControls, ResetValuesPassThePictureUnchanged) {
  Sensor sensor{EmulatorConfig{}};
  // Every register listed in kSensorControls must read back its table reset value on a new sensor.
  for (const SensorControl& control : kSensorControls)
    EXPECT_EQ(sensor.Read(control.reg), control.reset);
  EXPECT_TRUE(sensor.Picture(100).IsIdentity());
  sensor.Write(sensor_reg::kContrast, 0x50);
  // The soft reset bit in the control register has to undo the contrast write made just before it.
  sensor.Write(sensor_reg::kControl, sensor_bits::kSoftReset);
  EXPECT_TRUE(sensor.Picture(100).IsIdentity());
  const campattern::RgbImage scene = Scene();
  campattern::RgbImage out;
  const uint8_t mean = ApplySensorControls(sensor.Picture(100), scene, &out);
  EXPECT_EQ(out.pixels, scene.pixels);
  // The greys count at their own level. Red counts as 60, green as 117 and blue as 23. That gives
  // 588 / 6 = 98 in integer division.
  EXPECT_EQ(mean, (128 + 60 + 60 + 200 + 117 + 23) / 6);
}

}  // namespace
}  // namespace camemu
