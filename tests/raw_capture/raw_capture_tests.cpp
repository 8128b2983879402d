// The raw-sensor models through camlab: the emulated sensor's Bayer mosaic comes back through the
// demosaic as the colour bars, in 24-bit RGB, 'YUY2' and 'I420', from 8- and 10-bit samples in
// both layouts, at the sensor's size and (ibexcam) resampled to one that is not a whole ratio of
// it; in the dark the low-light control clocks the sensor down and the frame rate follows.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/colour_bars.h"
#include "support/tool_run.h"

namespace {

namespace fs = std::filesystem;
using colour_bars::kBars;

class RawCapture : public testing::Test {
 protected:
  void SetUp() override { folder_ = FreshTestFolder("camlab-raw"); }
  void TearDown() override { fs::remove_all(folder_); }

  ToolRun Camlab(const std::string& arguments) const {
    return RunTool(folder_, "'" CAMLAB_BINARY "' " + arguments);
  }

  std::vector<uint8_t> ReadBytes(const std::string& name) const {
    std::ifstream in(folder_ / name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
  }

  fs::path folder_;
};

// Each output format of the two raw models, by table index (camlab formats lists them).
struct FormatCase {
  const char* model;
  int index;
  int width, height;
  const char* kind;  // "RGB24", "YUY2" or "I420"
};
const FormatCase kFormats[] = {
    {"LynxRaw", 0, 640, 480, "RGB24"},  // 8-bit, two-line
    {"LynxRaw", 1, 640, 480, "YUY2"},   // 8-bit, one-line
    {"LynxRaw", 2, 320, 240, "RGB24"},  // 10-bit, two-line
    {"LynxRaw", 3, 320, 240, "I420"},   // 8-bit, one-line, through packed staging
    {"IbexRaw", 0, 640, 480, "RGB24"},  // the sensor's own size
    {"IbexRaw", 1, 352, 288, "YUY2"},   // resampled from 640 x 480 pixel pairs
    {"IbexRaw", 2, 320, 240, "YUY2"},   // 10-bit, resampled
    {"IbexRaw", 3, 352, 288, "RGB24"},  // resampled from 640 x 480
};

// The raw path's packed YUV: U = 0.492 (B - Y), V = 0.877 (R - Y), offset by 128.
std::array<int, 3> BarYuv(int bar) {
  const auto& [r, g, b] = kBars[bar];
  const double y = 0.299 * r + 0.587 * g + 0.114 * b;
  return {int(std::lround(y)), int(std::lround(128 + 0.492 * (b - y))),
          int(std::lround(128 + 0.877 * (r - y)))};
}

TEST_F(RawCapture, EveryFormatOfTheRawModelsCarriesTheBars) {
  for (const FormatCase& format : kFormats) {
    SCOPED_TRACE(std::string(format.model) + " format " + std::to_string(format.index));
    const bool rgb = std::string(format.kind) == "RGB24";
    const std::string name =
        std::string(format.model) + std::to_string(format.index) + (rgb ? ".png" : ".raw");
    ToolRun run = Camlab("capture --model " + std::string(format.model) + " --frames 1 --format " +
                         std::to_string(format.index) + " --output " + name);
    ASSERT_EQ(run.exit, 0) << run.output;
    const int width = format.width, height = format.height;
    // Sampled at the middle of each bar, at a quarter, half and three quarters of the height.
    for (int bar = 0; bar < 8; ++bar) {
      const int x = bar * width / 8 + width / 16;
      for (int row : {height / 4, height / 2, 3 * height / 4}) {
        if (rgb) {
          png_image image = {};
          image.version = PNG_IMAGE_VERSION;
          ASSERT_TRUE(png_image_begin_read_from_file(&image, (folder_ / name).c_str()));
          image.format = PNG_FORMAT_RGB;
          ASSERT_EQ(int(image.width), width);
          ASSERT_EQ(int(image.height), height);
          std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
          ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
          const uint8_t* pixel = &pixels[(size_t(row) * width + x) * 3];
          // The demosaic loses up to 3 levels to its truncating products.
          for (int channel = 0; channel < 3; ++channel) {
            EXPECT_NEAR(pixel[channel], kBars[bar][channel], 5)
                << "bar " << bar << " row " << row << " channel " << channel;
          }
          continue;
        }
        const std::vector<uint8_t> frame = ReadBytes(name);
        const size_t luma = size_t(width) * height;
        const std::array<int, 3> expected = BarYuv(bar);
        int y, u, v;
        if (std::string(format.kind) == "YUY2") {
          ASSERT_EQ(frame.size(), 2 * luma);
          const uint8_t* pair = &frame[(size_t(row) * width + (x & ~1)) * 2];
          y = pair[0], u = pair[1], v = pair[3];
        } else {
          ASSERT_EQ(frame.size(), luma + 2 * (luma / 4));
          y = frame[size_t(row) * width + x];
          const size_t chroma = size_t(row / 2) * (width / 2) + x / 2;
          u = frame[luma + chroma];
          v = frame[luma + luma / 4 + chroma];
        }
        EXPECT_NEAR(y, expected[0], 4) << "bar " << bar << " row " << row;
        EXPECT_NEAR(u, expected[1], 4) << "bar " << bar << " row " << row;
        EXPECT_NEAR(v, expected[2], 4) << "bar " << bar << " row " << row;
      }
    }
  }
}

// The per-frame rates camlab prints ("   0.133 s   30.30 fps seq 3 ...").
std::vector<double> FrameRates(const std::string& output) {
  std::vector<double> rates;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    double seconds = 0, fps = 0;
    if (sscanf(line.c_str(), " %lf s %lf fps", &seconds, &fps) == 2) rates.push_back(fps);
  }
  return rates;
}

// The models' window is half a second (15 frames at 30 fps): in a dark scene the sensor clock is
// halved after it, and the rate camlab reports halves with it; in full light it stays.
TEST_F(RawCapture, InTheDarkTheClockGoesDownAndTheRateFollows) {
  // Formats whose frames the bus carries at 30 fps (ibexcam's come from the whole mosaic).
  const std::pair<const char*, const char*> cases[] = {{"LynxRaw", "320x240"},
                                                       {"IbexRaw", "352x288"}};
  for (const auto& [model, format] : cases) {
    SCOPED_TRACE(model);
    ToolRun dark = Camlab(std::string("capture --model ") + model + " --format " + format +
                          " --frames 40 --frame-lines --device light=10 --output dark.raw");
    ASSERT_EQ(dark.exit, 0) << dark.output;
    const std::vector<double> rates = FrameRates(dark.output);
    ASSERT_EQ(rates.size(), 40u) << dark.output;
    EXPECT_NEAR(rates[5], 30, 1.5) << dark.output;
    EXPECT_NEAR(rates[39], 15, 1) << dark.output;
    ToolRun light = Camlab(std::string("capture --model ") + model + " --format " + format +
                           " --frames 40 --frame-lines --output light.raw");
    ASSERT_EQ(light.exit, 0) << light.output;
    EXPECT_NEAR(FrameRates(light.output).back(), 30, 1.5) << light.output;
  }
}

}  // namespace
