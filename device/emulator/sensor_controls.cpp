/*
 * Applies the sensor's picture controls to rows of an RGB image. The per-channel effects (scale,
 * offset, contrast) are folded into one 256-entry lookup table per channel. Saturation and hue
 * become one fixed-point 3 x 3 colour matrix. Each ExposeRows call builds both once. It then maps
 * the rows through the tables, mixes them with the matrix when needed, flips or mirrors them, and
 * sums their luma.
 */
#include "sensor_controls.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "frame_encoders.h"

namespace camemu {
namespace {

constexpr int kUnityContrast = 0x40;
constexpr int kUnitySaturation = 0x40;
constexpr int kMidGrey = 128;
constexpr int kMatrixShift = 12;  // colour matrix in 1/4096 steps

// Per channel: exposure, gains, brightness and contrast are each a function of the channel's own
// level, so they make one table per channel.
using ChannelTables = std::array<std::array<uint8_t, 256>, 3>;

ChannelTables BuildChannelTables(const SensorPicture& picture) {
  ChannelTables tables;
  for (int channel = 0; channel < 3; ++channel) {
    for (int level = 0; level < 256; ++level) {
      // Each level is scaled and rounded, then offset, then clamped, then stretched around
      // mid-grey. With contrast 0x60, a value of 200 becomes 128 + 72 x 96 / 64 = 236 before the
      // final clamp.
      double value = std::lround(level * picture.scale[channel]) + picture.offset;
      value = std::clamp(value, 0.0, 255.0);
      value = kMidGrey + (value - kMidGrey) * picture.contrast / kUnityContrast;
      tables[channel][level] = static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
    }
  }
  return tables;
}

// Saturation and hue mix the channels: the colour's distance from grey in the luma and chroma
// space of T.871 (full-range 601), scaled and turned there, brought back as one 3 x 3 matrix.
std::array<int, 9> BuildColourMatrix(const SensorPicture& picture) {
  const double toYcc[3][3] = {
      {0.299, 0.587, 0.114}, {-0.168736, -0.331264, 0.5}, {0.5, -0.418688, -0.081312}};
  const double toRgb[3][3] = {{1.0, 0.0, 1.402}, {1.0, -0.344136, -0.714136}, {1.0, 1.772, 0.0}};
  // A hue of 64 is a quarter turn (90 degrees). Saturation 0 scales both chroma terms to zero, so
  // every pixel becomes the grey of its own luma.
  const double angle = picture.hue * M_PI / 128.0;
  const double gain = static_cast<double>(picture.saturation) / kUnitySaturation;
  // The turn leaves luma alone and scales and rotates the two chroma terms; the result is toRgb x
  // turn x toYcc.
  const double turn[3][3] = {{1.0, 0.0, 0.0},
                             {0.0, gain * std::cos(angle), -gain * std::sin(angle)},
                             {0.0, gain * std::sin(angle), gain * std::cos(angle)}};
  double middle[3][3] = {};
  for (int row = 0; row < 3; ++row)
    for (int column = 0; column < 3; ++column)
      for (int k = 0; k < 3; ++k) middle[row][column] += turn[row][k] * toYcc[k][column];
  std::array<int, 9> matrix{};
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      double sum = 0;
      for (int k = 0; k < 3; ++k) sum += toRgb[row][k] * middle[k][column];
      // Entries are in 1/4096 steps, so at unity saturation and zero hue the matrix comes out
      // close to 4096 on the diagonal and 0 elsewhere.
      matrix[row * 3 + column] = static_cast<int>(std::lround(sum * (1 << kMatrixShift)));
    }
  }
  return matrix;
}

uint8_t Clamp(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

}  // namespace

bool SensorPicture::IsIdentity() const {
  // The scale must be exactly 1.0. A clock divider above 1, or any gain or exposure away from
  // unity, therefore sends the frame through the tables.
  return offset == 0 && scale[0] == 1.0 && scale[1] == 1.0 && scale[2] == 1.0 &&
         contrast == kUnityContrast && saturation == kUnitySaturation && hue == 0 && !mirror &&
         !upsideDown;
}

void ExposeRows(const campattern::RgbImage& scene, const SensorPicture& picture, uint32_t first,
                uint32_t end, campattern::RgbImage* out, uint64_t* rowLuma) {
  out->width = scene.width;
  out->height = scene.height;
  out->pixels.resize(scene.pixels.size());
  const size_t rowBytes = static_cast<size_t>(scene.width) * 3;
  const bool identity = picture.IsIdentity();
  // The tables are built only for non-identity pictures, and the matrix only when saturation or
  // hue differ from unity.
  const ChannelTables tables = identity ? ChannelTables{} : BuildChannelTables(picture);
  const bool mixes = picture.saturation != kUnitySaturation || picture.hue != 0;
  const std::array<int, 9> matrix = mixes ? BuildColourMatrix(picture) : std::array<int, 9>{};
  constexpr int kRound = 1 << (kMatrixShift - 1);
  for (uint32_t y = first; y < end; ++y) {
    // In the identity case upsideDown is false, so the copy takes row y itself.
    const uint32_t sourceRow = picture.upsideDown ? scene.height - 1 - y : y;
    const uint8_t* source = scene.pixels.data() + sourceRow * rowBytes;
    uint8_t* target = out->pixels.data() + y * rowBytes;
    if (identity) {
      std::copy_n(source, rowBytes, target);
    } else {
      for (uint32_t x = 0; x < scene.width; ++x) {
        const uint8_t* in = source + (picture.mirror ? scene.width - 1 - x : x) * 3;
        const int red = tables[0][in[0]];
        const int green = tables[1][in[1]];
        const int blue = tables[2][in[2]];
        uint8_t* pixel = target + static_cast<size_t>(x) * 3;
        if (!mixes) {
          pixel[0] = static_cast<uint8_t>(red);
          pixel[1] = static_cast<uint8_t>(green);
          pixel[2] = static_cast<uint8_t>(blue);
          continue;
        }
        for (int channel = 0; channel < 3; ++channel) {
          const int* row = &matrix[channel * 3];
          // Adding 2048 before the shift rounds to the nearest step; the result is then clamped to
          // 0-255.
          pixel[channel] =
              Clamp((row[0] * red + row[1] * green + row[2] * blue + kRound) >> kMatrixShift);
        }
      }
    }
    uint64_t sum = 0;
    // The luma is taken from the output row after every control has been applied, which is what
    // auto exposure measures.
    for (size_t i = 0; i + 2 < rowBytes; i += 3) {
      sum += camencode::Luma(target[i], target[i + 1], target[i + 2]);
    }
    rowLuma[y - first] = sum;
  }
}

}  // namespace camemu
