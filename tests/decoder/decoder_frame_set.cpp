/*
 * Builds the JPEG frames the decoder tests share. PhotoPixels paints a scene from five octaves of
 * ValueNoise, PatternText writes it to a binary PPM in the temporary directory and returns the
 * pattern text that names it, and MakeFrame selects that text, removes the file, renders the
 * pattern's frame 0 and encodes it. AllFrameCases and CaseName list and name the combinations.
 * Every generator has a fixed seed, so a given case and size give the same frame each time.
 */
#include "decoder_frame_set.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "image/decoder.h"
#include "jpeg_frames.h"
#include "test_pattern.h"

namespace decoder_frames {
namespace {

// Smooth random relief: bilinear interpolation of a random grid of the given cell size.
class ValueNoise {
 public:
  // Two extra grid columns and rows keep gx + 1 and gy + 1 inside the grid: for width 640 and cell
  // 97, columns_ is 8 and the largest gx is 6.
  ValueNoise(uint32_t cell, uint32_t width, uint32_t height, std::mt19937& random)
      : cell_(cell), columns_(width / cell + 2) {
    grid_.resize(size_t{columns_} * (height / cell + 2));
    for (double& value : grid_) value = std::uniform_real_distribution<double>(-1, 1)(random);
  }
  // Blends the four surrounding grid values by the position within the cell; with cell 7 and x =
  // 10, gx is 1 and fx is 3/7.
  double At(uint32_t x, uint32_t y) const {
    uint32_t gx = x / cell_, gy = y / cell_;
    double fx = double(x % cell_) / cell_, fy = double(y % cell_) / cell_;
    auto g = [&](uint32_t cx, uint32_t cy) { return grid_[size_t{cy} * columns_ + cx]; };
    double top = g(gx, gy) * (1 - fx) + g(gx + 1, gy) * fx;
    double bottom = g(gx, gy + 1) * (1 - fx) + g(gx + 1, gy + 1) * fx;
    return top * (1 - fy) + bottom * fy;
  }

 private:
  uint32_t cell_;
  uint32_t columns_;
  std::vector<double> grid_;
};

// A natural-looking scene: a sky-like vertical gradient, hills of fractal relief with textured
// surfaces, a few hard-edged objects, and (grain > 0) sensor noise of +-grain levels.
std::vector<uint8_t> PhotoPixels(uint32_t width, uint32_t height, int grain) {
  // The octaves draw their grids from one generator in the order of the cell list, so reordering
  // the cells changes every grid.
  std::mt19937 random(2024);
  std::vector<ValueNoise> octaves;
  for (uint32_t cell : {97u, 41u, 17u, 7u, 3u}) octaves.emplace_back(cell, width, height, random);
  std::vector<uint8_t> pixels(size_t{width} * height * 3);
  // Grain has its own generator, so adding grain leaves the relief and shapes untouched.
  std::mt19937 grainRandom(99);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // The amplitudes fall by 0.55 per octave, so relief stays within about +-2.2.
      double relief = 0, amplitude = 1;
      for (const ValueNoise& octave : octaves) {
        relief += amplitude * octave.At(x, y);
        amplitude *= 0.55;
      }
      // The horizon sits at 45% of the height and moves by up to 12% along x, following the
      // coarsest octave on row 0.
      double horizon = height * (0.45 + 0.12 * octaves[0].At(x, 0));
      double rgb[3];
      if (y < horizon) {
        double t = double(y) / horizon;
        rgb[0] = 120 + 60 * t + 8 * relief;
        rgb[1] = 150 + 50 * t + 8 * relief;
        rgb[2] = 220 - 20 * t + 6 * relief;
      } else {
        rgb[0] = 90 + 45 * relief;
        rgb[1] = 110 + 55 * relief;
        rgb[2] = 60 + 30 * relief;
      }
      // A house-like block and a disc with hard edges.
      if (x > width / 8 && x < width / 3 && y > height / 2 && y < height * 4 / 5) {
        rgb[0] = 190 + 10 * relief;
        rgb[1] = 170;
        rgb[2] = 150;
      }
      double dx = double(x) - width * 0.72, dy = double(y) - height * 0.25;
      if (dx * dx + dy * dy < (height / 9.0) * (height / 9.0)) {
        rgb[0] = 250;
        rgb[1] = 235;
        rgb[2] = 160;
      }
      for (int c = 0; c < 3; ++c) {
        double level = rgb[c];
        // The remainder lies in 0 to 2 * grain, so the offset spans -grain to +grain; grain 30
        // gives -30 to 30.
        if (grain > 0) level += static_cast<int>(grainRandom() % (2 * grain + 1)) - grain;
        // Clamping before rounding keeps each level a valid byte.
        pixels[(size_t{y} * width + x) * 3 + c] =
            static_cast<uint8_t>(std::lround(std::clamp(level, 0.0, 255.0)));
      }
    }
  }
  return pixels;
}

// The pattern's text for the scene: the bars as they are, the pictures through a picture file.
std::string PatternText(Scene scene, uint32_t width, uint32_t height) {
  if (scene == Scene::Bars) return "bars";
  // The process id in the name keeps test processes that run at once from sharing a file.
  const std::string path =
      (std::filesystem::temp_directory_path() /
       ("decoder_frames_" + std::string(scene == Scene::Photo ? "photo" : "noise") + "_" +
        std::to_string(getpid()) + ".ppm"))
          .string();
  // Only the Noise scene gets grain, of 30 levels; Photo is the same picture without it.
  std::vector<uint8_t> pixels = PhotoPixels(width, height, scene == Scene::Noise ? 30 : 0);
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << width << " " << height << "\n255\n";
  out.write(reinterpret_cast<const char*>(pixels.data()),
            static_cast<std::streamsize>(pixels.size()));
  // An empty result marks a failed write, which MakeFrame reports instead of selecting a pattern.
  return out ? "image:" + path : std::string();
}

}  // namespace

std::vector<FrameCase> AllFrameCases() {
  std::vector<FrameCase> cases;
  for (Scene scene : {Scene::Bars, Scene::Photo, Scene::Noise}) {
    for (camjpeg::ChromaSampling sampling :
         {camjpeg::ChromaSampling::k422, camjpeg::ChromaSampling::k420}) {
      // Three scenes, two samplings and two restart settings give 12 cases.
      for (bool restarts : {false, true}) cases.push_back({scene, sampling, restarts});
    }
  }
  return cases;
}

std::string CaseName(const FrameCase& frameCase) {
  const char* scene = frameCase.scene == Scene::Bars    ? "bars"
                      : frameCase.scene == Scene::Photo ? "photo"
                                                        : "noise";
  return std::string(scene) +
         (frameCase.sampling == camjpeg::ChromaSampling::k422 ? "_422" : "_420") +
         (frameCase.restarts ? "_rst" : "");
}

std::vector<uint8_t> MakeFrame(const FrameCase& frameCase, uint32_t width, uint32_t height,
                               std::string* error) {
  campattern::TestPattern pattern;
  pattern.SetSize(width, height);
  const std::string text = PatternText(frameCase.scene, width, height);
  std::string failure = text.empty() ? "the picture file was not written" : pattern.Select(text);
  // Only picture patterns have a file; substr(6) drops the "image:" prefix.
  if (text.rfind("image:", 0) == 0) {
    // The pattern keeps the picture it read; the file is not needed any more.
    std::error_code ignored;
    std::filesystem::remove(text.substr(6), ignored);
  }
  std::vector<uint8_t> frame;
  if (failure.empty()) {
    camencode::FrameFormat format;
    format.format = frameCase.sampling == camjpeg::ChromaSampling::k420
                        ? camencode::OutputFormat::Jpeg420
                        : camencode::OutputFormat::Jpeg422;
    format.width = width;
    format.height = height;
    // One interval per MCU row, as the emulator's restart modes choose by default.
    format.restartInterval = frameCase.restarts ? (width + 15) / 16 : 0;
    for (int i = 0; i < 64; ++i) {
      format.lumaQuant[i] = kBuiltInQuantTable0[i];
      format.chromaQuant[i] = kBuiltInQuantTable1[i];
    }
    failure = camencode::EncodeJpegFrame(pattern.Render(0), format, &frame);
  }
  // A failure from the file, Select or the encoder leaves an empty frame, and the reason goes out
  // only when error is given.
  if (!failure.empty()) {
    if (error != nullptr) *error = failure;
    frame.clear();
  }
  return frame;
}

}  // namespace decoder_frames
