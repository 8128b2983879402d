// The raw-sensor path: coefficients and curves against their defining values, the demosaic's
// responses on small mosaics (both layouts, borders, the edge term), and the SIMD kernels against
// the plain ones on random mosaics.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "image/bayer_convert.h"

namespace {

using Bytes = std::vector<UCHAR>;
using Sample = std::function<int(int row, int column)>;

ImageAdjustments Defaults() { return DefaultImageAdjustments(); }

BayerCoefficients Coefficients(const ImageAdjustments& adjustments, bool packed) {
  const DerivedMatrices derived = ComputeDerivedMatrices(adjustments);
  return ComputeBayerCoefficients(adjustments, derived.yuv, packed);
}

// A one-line mosaic from a function of (row, column).
Bytes Mosaic(int width, int height, const Sample& sample) {
  Bytes mosaic(size_t(width) * height);
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) mosaic[size_t(r) * width + c] = UCHAR(sample(r, c));
  return mosaic;
}

// The same mosaic in the two-line layout.
Bytes TwoLine(const Bytes& mosaic, int width, int height) {
  Bytes raw(mosaic.size());
  for (int j = 0; j < height / 2; ++j) {
    for (int k = 0; k < width / 2; ++k) {
      UCHAR* group = &raw[size_t(j) * 2 * width + 4 * k];
      auto at = [&](int r, int c) { return mosaic[size_t(r) * width + c]; };
      group[0] = at(2 * j + 1, 2 * k);
      group[1] = at(2 * j, 2 * k);
      group[2] = at(2 * j, 2 * k + 1);
      group[3] = at(2 * j + 1, 2 * k + 1);
    }
  }
  return raw;
}

struct Converted {
  Bytes image;
  ULONG written;
};

Converted Convert(const Bytes& raw, int width, int height, bool oneLine, ULONG compression,
                  const BayerCoefficients& coefficients, const BayerRowKernels& kernels,
                  ULONG flipBits = 0, WhiteBalanceStatistics* statistics = nullptr) {
  const size_t bytes = size_t(width) * height * (compression == kCompressionRgb24 ? 3 : 2);
  Converted result{Bytes(bytes, 0xA5), 0};
  Bytes work(BayerWorkBytes(width));
  const BayerFrame frame{raw.data(), ULONG(raw.size()), ULONG(width), ULONG(height), oneLine};
  result.written =
      ConvertBayer(kernels, frame, result.image.data(), ULONG(bytes), compression, flipBits,
                   coefficients, work.data(), ULONG(work.size()), statistics);
  return result;
}

const BayerRowKernels& Plain() { return *BayerKernelsFor(BayerKernelSet::Plain); }

// Channel `channel` (0 blue, 1 green, 2 red) of pixel (y, x) of a 24-bit output.
int Rgb(const Bytes& image, int width, int y, int x, int channel) {
  return image[(size_t(y) * width + x) * 3 + channel];
}

TEST(BayerCoefficientsTest, DefaultsAndPackedScalingAreTheDefiningMatrices) {
  const BayerCoefficients rgb = Coefficients(Defaults(), false);
  const SHORT base[9] = {4808, 934, 2449, -4808, 7258, -2449, -4808, -934, 5742};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(rgb.yuv[i], base[i]) << i;
  const BayerCoefficients packed = Coefficients(Defaults(), true);
  const SHORT packedRows[9] = {4808, 934, 2449, -2366, 3572, -1205, -4216, -819, 5035};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(packed.yuv[i], packedRows[i]) << i;
  EXPECT_EQ(rgb.gain, 8192);
  EXPECT_EQ(rgb.coring, 8);
  EXPECT_EQ(rgb.offset, 0);
}

TEST(BayerCoefficientsTest, HueAndSaturationRotateTheColourDifferences) {
  ImageAdjustments adjustments = Defaults();
  adjustments.hue = 64;  // 90 degrees
  DerivedMatrices derived = ComputeDerivedMatrices(adjustments);
  EXPECT_EQ(derived.hueSat[4], 0);     // a
  EXPECT_EQ(derived.hueSat[5], 1024);  // b
  EXPECT_EQ(derived.hueSat[7], -1024);
  EXPECT_EQ(derived.hueSat[0], 1024);  // lumaGain 128 x 8
  // U' = V: the U row of yuvMatrix is the base V row.
  EXPECT_EQ(derived.yuv[3], -4808);
  EXPECT_EQ(derived.yuv[5], 5742);
  adjustments.hue = 0;
  adjustments.saturation = 64;
  derived = ComputeDerivedMatrices(adjustments);
  EXPECT_EQ(derived.hueSat[4], 512);
  EXPECT_EQ(derived.yuv[4], 7258 / 2);
  // Hue 32 (45 degrees): 1024 x cos = 724.07, truncated.
  EXPECT_EQ(HueCosine(32), 724);
  EXPECT_EQ(HueSine(-32), -724);
  EXPECT_EQ(HueCosine(-128), -1024);
}

TEST(BayerCoefficientsTest, ColourMatrixMixesTheChannels) {
  ImageAdjustments adjustments = Defaults();
  // Green taken from blue: column blue of row green is 64, the diagonal green entry 0.
  adjustments.colourMatrix[0] = 0;
  adjustments.colourMatrix[1] = 64;
  const BayerCoefficients c = Coefficients(adjustments, false);
  EXPECT_EQ(c.yuv[0], 0);             // Y from green
  EXPECT_EQ(c.yuv[1], 4808 + 934);    // Y from blue
  EXPECT_EQ(c.yuv[4], -4808 + 7258);  // U from blue
}

TEST(BayerCoefficientsTest, TenBitCurveHasItsKnots) {
  const int knots[16] = {0, 29, 57, 84, 108, 130, 149, 165, 179, 192, 203, 213, 223, 231, 240, 248};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(kTenBitCurve[64 * i], knots[i]) << i;
  for (int i = 1016; i < 1024; ++i) EXPECT_EQ(kTenBitCurve[i], 255);
  for (int i = 1; i < 1024; ++i) ASSERT_GE(kTenBitCurve[i], kTenBitCurve[i - 1]) << i;
}

TEST(BayerDemosaicTest, UniformGreyLosesOnlyTheTruncation) {
  for (int level : {0, 60, 128, 255}) {
    const Bytes mosaic = Mosaic(16, 8, [&](int, int) { return level; });
    const Converted out =
        Convert(mosaic, 16, 8, true, kCompressionRgb24, Coefficients(Defaults(), false), Plain());
    ASSERT_EQ(out.written, 16u * 8 * 3);
    for (size_t i = 0; i < out.image.size(); ++i) {
      ASSERT_LE(std::abs(int{out.image[i]} - level), 3) << "level " << level << " byte " << i;
    }
  }
}

// With the default colour pipeline 24-bit output adds the edge term to the interpolated colours
// instead of converting through U and V and back. The two differ by the round trip's rounding: up
// to three lost to its truncating products, and in green the 0.5 % of blue and red its green
// equation carries.
TEST(BayerDemosaicTest, DefaultColourPipelineSkipsTheRoundTripWithinItsRounding) {
  constexpr int kWidth = 64, kHeight = 32;
  std::mt19937 generator(5);
  std::uniform_int_distribution<int> level(0, 255);
  const Bytes mosaic = Mosaic(kWidth, kHeight, [&](int, int) { return level(generator); });
  BayerCoefficients direct = Coefficients(Defaults(), false);
  ASSERT_TRUE(direct.identityColour);
  BayerCoefficients roundTrip = direct;
  roundTrip.identityColour = false;
  EXPECT_FALSE(Coefficients(Defaults(), true).identityColour);
  ImageAdjustments tinted = Defaults();
  tinted.hue = 10;
  EXPECT_FALSE(Coefficients(tinted, false).identityColour);
  for (bool oneLine : {true, false}) {
    const Bytes raw = oneLine ? mosaic : TwoLine(mosaic, kWidth, kHeight);
    const Converted fast =
        Convert(raw, kWidth, kHeight, oneLine, kCompressionRgb24, direct, Plain());
    const Converted full =
        Convert(raw, kWidth, kHeight, oneLine, kCompressionRgb24, roundTrip, Plain());
    ASSERT_EQ(fast.written, full.written);
    for (size_t i = 0; i < fast.image.size(); ++i) {
      ASSERT_LE(std::abs(int{fast.image[i]} - int{full.image[i]}), 5) << "byte " << i;
    }
  }
}

// The worked responses of the colour interpolation, with the edge term off (gain 0).
TEST(BayerDemosaicTest, SingleSamplesSpreadAsTheWeightsSay) {
  ImageAdjustments adjustments = Defaults();
  adjustments.gain = 0;
  const BayerCoefficients c = Coefficients(adjustments, false);
  constexpr int kSize = 16, kFlat = 100;
  struct Case {
    const char* name;
    int row, column, channel;
  };
  for (const Case& sample : {Case{"blue", 6, 8, 0}, Case{"green", 6, 7, 1}}) {
    SCOPED_TRACE(sample.name);
    const Bytes flat = Mosaic(kSize, kSize, [](int, int) { return kFlat; });
    const Bytes raised = Mosaic(kSize, kSize, [&](int r, int col) {
      return r == sample.row && col == sample.column ? kFlat + 80 : kFlat;
    });
    const Bytes base = Convert(flat, kSize, kSize, true, kCompressionRgb24, c, Plain()).image;
    const Bytes up = Convert(raised, kSize, kSize, true, kCompressionRgb24, c, Plain()).image;
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        const int rise =
            Rgb(up, kSize, y, x, sample.channel) - Rgb(base, kSize, y, x, sample.channel);
        const bool window = (y == sample.row - 1 || y == sample.row) &&
                            (x == sample.column - 1 || x == sample.column);
        int expected = 0;
        if (sample.channel == 0) {
          // Blue: 5/8 in the four windows holding the sample, 1/8 in the twelve squares around.
          const bool square = y >= sample.row - 2 && y <= sample.row + 1 &&
                              x >= sample.column - 2 && x <= sample.column + 1;
          expected = window ? 50 : square ? 10 : 0;
        } else {
          expected = window ? 40 : 0;
        }
        EXPECT_NEAR(rise, expected, 1) << "pixel " << y << ", " << x;
      }
    }
  }
}

// Luma of a 'YUY2' output pixel (the output is stored top-down, the mosaic bottom-up).
int PackedLuma(const Bytes& image, int width, int height, int y, int x) {
  return image[(size_t(height - 1 - y) * width + x) * 2];
}

TEST(BayerDemosaicTest, EdgeTermRespondsToARaisedGreenAndToAStep) {
  constexpr int kSize = 16;
  struct Case {
    UCHAR gain, coring;
    int inside, beside, corner;
  };
  const Bytes raised =
      Mosaic(kSize, kSize, [](int r, int c) { return r == 6 && c == 7 ? 180 : 100; });
  ImageAdjustments none = Defaults();
  none.gain = 0;
  const auto noEdge =
      Convert(raised, kSize, kSize, true, kFourCcYuy2, Coefficients(none, true), Plain()).image;
  for (const Case& test :
       {Case{64, 0, 30, -12, -6}, Case{64, 8, 28, -10, -4}, Case{128, 0, 60, -24, -12}}) {
    SCOPED_TRACE(testing::Message() << "gain " << int{test.gain} << " coring " << int{test.coring});
    ImageAdjustments adjustments = Defaults();
    adjustments.gain = test.gain;
    adjustments.coring = test.coring;
    const BayerCoefficients c = Coefficients(adjustments, true);
    const auto up = Convert(raised, kSize, kSize, true, kFourCcYuy2, c, Plain()).image;
    // A flat field has no edge term, so the difference to the same frame without it is the term.
    auto edge = [&](int y, int x) {
      return PackedLuma(up, kSize, kSize, y, x) - PackedLuma(noEdge, kSize, kSize, y, x);
    };
    // The raised sample's window is output rows 5, 6 and columns 6, 7.
    EXPECT_NEAR(edge(5, 6), test.inside, 3);
    EXPECT_NEAR(edge(6, 7), test.inside, 3);
    EXPECT_NEAR(edge(4, 6), test.beside, 2);
    EXPECT_NEAR(edge(5, 8), test.beside, 2);
    EXPECT_NEAR(edge(4, 5), test.corner, 2);
    EXPECT_NEAR(edge(7, 8), test.corner, 2);
    EXPECT_EQ(edge(5, 11), 0);
  }
  // A vertical step from 100 to 140: a dip before it and a rise after it.
  ImageAdjustments adjustments = Defaults();
  adjustments.coring = 0;
  const Bytes step = Mosaic(kSize, kSize, [](int, int c) { return c < 8 ? 100 : 140; });
  none.coring = 0;
  const auto sharp =
      Convert(step, kSize, kSize, true, kFourCcYuy2, Coefficients(adjustments, true), Plain())
          .image;
  const auto soft =
      Convert(step, kSize, kSize, true, kFourCcYuy2, Coefficients(none, true), Plain()).image;
  int lowest = 0, highest = 0;
  for (int x = 0; x < kSize; ++x) {
    const int difference =
        PackedLuma(sharp, kSize, kSize, 8, x) - PackedLuma(soft, kSize, kSize, 8, x);
    lowest = std::min(lowest, difference);
    highest = std::max(highest, difference);
  }
  EXPECT_NEAR(lowest, -12, 4);
  EXPECT_NEAR(highest, 12, 4);
}

TEST(BayerDemosaicTest, BothLayoutsAgreeAndBordersFollowTheirRules) {
  constexpr int kWidth = 12, kHeight = 8;
  std::mt19937 generator(7);
  std::uniform_int_distribution<int> level(0, 255);
  const Bytes mosaic = Mosaic(kWidth, kHeight, [&](int, int) { return level(generator); });
  ImageAdjustments adjustments = Defaults();
  adjustments.gain = 0;
  const BayerCoefficients c = Coefficients(adjustments, false);
  const auto oneLine = Convert(mosaic, kWidth, kHeight, true, kCompressionRgb24, c, Plain());
  const auto twoLine = Convert(TwoLine(mosaic, kWidth, kHeight), kWidth, kHeight, false,
                               kCompressionRgb24, c, Plain());
  ASSERT_EQ(oneLine.written, twoLine.written);
  // Everything but the last column (whose green the two-line layout takes from that column).
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x + 1 < kWidth; ++x)
      for (int channel = 0; channel < 3; ++channel)
        ASSERT_EQ(Rgb(oneLine.image, kWidth, y, x, channel),
                  Rgb(twoLine.image, kWidth, y, x, channel))
            << y << ", " << x;

  // Row 0's red comes from mosaic row 1 along the row: with only red varying, red of (0, x) is
  // R(1, x + 1) at even x.
  const Bytes redRamp =
      Mosaic(kWidth, kHeight, [](int r, int col) { return (r & 1) && (col & 1) ? 20 * col : 100; });
  const auto ramp = Convert(redRamp, kWidth, kHeight, true, kCompressionRgb24, c, Plain());
  for (int x = 0; x < kWidth - 2; x += 2)
    EXPECT_NEAR(Rgb(ramp.image, kWidth, 0, x, 2), 20 * (x + 1), 3);
  for (int x = 1; x < kWidth - 2; x += 2)
    EXPECT_NEAR(Rgb(ramp.image, kWidth, 0, x, 2), 20 * (x + 1), 3);
}

TEST(BayerDemosaicTest, SizesAndBuffersThatDoNotFitConvertNothing) {
  const BayerCoefficients c = Coefficients(Defaults(), false);
  const Bytes mosaic(8 * 4, 50);
  Bytes out(8 * 4 * 3, 0xA5);
  Bytes work(BayerWorkBytes(8));
  auto convert = [&](ULONG width, ULONG height, ULONG rawLength, ULONG outLength, ULONG compression,
                     ULONG workLength) {
    const BayerFrame frame{mosaic.data(), rawLength, width, height, true};
    return ConvertBayer(Plain(), frame, out.data(), outLength, compression, 0, c, work.data(),
                        workLength, nullptr);
  };
  EXPECT_EQ(convert(8, 4, 32, 96, kCompressionRgb24, ULONG(work.size())), 96u);
  EXPECT_EQ(convert(8, 4, 31, 96, kCompressionRgb24, ULONG(work.size())), 0u);  // not a mosaic size
  EXPECT_EQ(convert(8, 4, 32, 95, kCompressionRgb24, ULONG(work.size())), 0u);  // short output
  EXPECT_EQ(convert(8, 4, 32, 96, kCompressionRgb24, ULONG(work.size()) - 1), 0u);
  EXPECT_EQ(convert(7, 4, 28, 96, kCompressionRgb24, ULONG(work.size())), 0u);  // odd width
  EXPECT_EQ(convert(8, 4, 32, 96, kFourCcI420, ULONG(work.size())), 0u);
  EXPECT_EQ(convert(4, 2, 32, 96, kCompressionRgb24, ULONG(work.size())), 24u);  // 2 x 2 reduced
}

TEST(BayerDemosaicTest, ReducedMosaicTakesOneCellPerPixel) {
  ImageAdjustments adjustments = Defaults();
  adjustments.gain = 0;
  // Cells of blue 40, greens 80 and 120, red 200.
  const Bytes mosaic = Mosaic(8, 8, [](int r, int c) {
    return (r & 1) == 0 ? ((c & 1) == 0 ? 40 : 80) : ((c & 1) == 0 ? 120 : 200);
  });
  const auto out =
      Convert(mosaic, 4, 4, true, kCompressionRgb24, Coefficients(adjustments, false), Plain());
  ASSERT_EQ(out.written, 48u);
  EXPECT_NEAR(Rgb(out.image, 4, 1, 1, 0), 40, 3);
  EXPECT_NEAR(Rgb(out.image, 4, 1, 1, 1), 100, 3);
  EXPECT_NEAR(Rgb(out.image, 4, 1, 1, 2), 200, 3);
}

TEST(BayerDemosaicTest, FlipBitsTurnAndMirrorTheOutput) {
  const Bytes mosaic = Mosaic(8, 4, [](int r, int c) { return 16 * r + 2 * c; });
  const BayerCoefficients rgb = Coefficients(Defaults(), false);
  const BayerCoefficients packed = Coefficients(Defaults(), true);
  const auto plainRgb = Convert(mosaic, 8, 4, true, kCompressionRgb24, rgb, Plain(), 0).image;
  const auto turned =
      Convert(mosaic, 8, 4, true, kCompressionRgb24, rgb, Plain(), kFlipVertical).image;
  const auto mirrored =
      Convert(mosaic, 8, 4, true, kCompressionRgb24, rgb, Plain(), kFlipMirror).image;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x)
      for (int ch = 0; ch < 3; ++ch) {
        ASSERT_EQ(Rgb(turned, 8, 3 - y, x, ch), Rgb(plainRgb, 8, y, x, ch));
        ASSERT_EQ(Rgb(mirrored, 8, y, 7 - x, ch), Rgb(plainRgb, 8, y, x, ch));
      }
  // Packed output is stored the other way up unless bit 0 says otherwise.
  const auto packedDefault = Convert(mosaic, 8, 4, true, kFourCcYuy2, packed, Plain(), 0).image;
  const auto packedTurned =
      Convert(mosaic, 8, 4, true, kFourCcYuy2, packed, Plain(), kFlipVertical).image;
  for (int y = 0; y < 4; ++y)
    for (int i = 0; i < 16; ++i)
      ASSERT_EQ(packedDefault[y * 16 + i], packedTurned[(3 - y) * 16 + i]);
}

TEST(BayerDemosaicTest, PackedChromaIsThePairMean) {
  // Pixels with U of -30 and -10 give the pair's U byte 108; kernels take the rows directly.
  const BayerCoefficients c = Coefficients(Defaults(), true);
  // Read from index 7 to 24; a flat luma of 50 has row sums of 150.
  std::vector<SHORT> luma(32, 50), sums(32, 150), u(32, 0), v(32, 0);
  for (int x = 0; x < 16; x += 2)
    u[8 + x] = -30, u[8 + x + 1] = -10, v[8 + x] = 7, v[8 + x + 1] = 8;
  for (const BayerRowKernels* kernels :
       {BayerKernelsFor(BayerKernelSet::Plain), BayerKernelsFor(BayerKernelSet::Ssse3),
        BayerKernelsFor(BayerKernelSet::Avx2)}) {
    if (kernels == nullptr) continue;
    Bytes out(32);
    const LumaRows rows{luma.data() + 8, sums.data() + 8, sums.data() + 8, sums.data() + 8,
                        nullptr};
    kernels->toYuy2(rows, u.data() + 8, v.data() + 8, 16, c, out.data());
    for (int pair = 0; pair < 8; ++pair) {
      EXPECT_EQ(out[4 * pair + 1], 108) << kernels->name;
      EXPECT_EQ(out[4 * pair + 3], 135) << kernels->name;
      EXPECT_EQ(out[4 * pair], 50) << kernels->name;
    }
  }
}

class BayerSimdTest : public testing::TestWithParam<BayerKernelSet> {};

TEST_P(BayerSimdTest, MatchesPlainOnRandomMosaics) {
  const BayerRowKernels* simd = BayerKernelsFor(GetParam());
  if (simd == nullptr) GTEST_SKIP() << "this processor or build lacks the set";
  std::mt19937 generator(11);
  std::uniform_int_distribution<int> byte(0, 255);
  struct Size {
    int width, height;
  };
  int round = 0;
  // Widths around the 8-, 16- and 32-pixel steps, so that every tail length is met.
  for (Size size : {Size{640, 48}, Size{34, 6}, Size{18, 4}, Size{2, 2}, Size{46, 10}, Size{24, 4},
                    Size{30, 6}, Size{16, 2}, Size{62, 8}, Size{66, 4}, Size{96, 6}, Size{94, 4}}) {
    for (bool oneLine : {true, false}) {
      for (ULONG compression : {kCompressionRgb24, kFourCcYuy2}) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " oneLine "
                                        << oneLine << " compression " << compression);
        const Bytes mosaic =
            Mosaic(size.width, size.height, [&](int, int) { return byte(generator); });
        ImageAdjustments adjustments = Defaults();
        if (round++ % 2 == 1) {
          // Strong adjustments reach the saturation of the 16-bit lanes.
          for (SCHAR& entry : adjustments.colourMatrix) entry = SCHAR(byte(generator) - 128);
          adjustments.hue = SCHAR(byte(generator) - 128);
          adjustments.saturation = UCHAR(byte(generator));
          adjustments.lumaGain = UCHAR(byte(generator));
          adjustments.gain = 255;
          adjustments.offset = -40;
        }
        const BayerCoefficients c = Coefficients(adjustments, compression != kCompressionRgb24);
        WhiteBalanceStatistics plainSums{}, simdSums{};
        const auto expected = Convert(mosaic, size.width, size.height, oneLine, compression, c,
                                      Plain(), 0, &plainSums);
        const auto actual =
            Convert(mosaic, size.width, size.height, oneLine, compression, c, *simd, 0, &simdSums);
        ASSERT_NE(expected.written, 0u);
        ASSERT_EQ(actual.written, expected.written);
        ASSERT_EQ(actual.image, expected.image);
        EXPECT_EQ(plainSums.uSumFirst, simdSums.uSumFirst);
        EXPECT_EQ(plainSums.count, simdSums.count);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, BayerSimdTest,
                         testing::Values(BayerKernelSet::Ssse3, BayerKernelSet::Avx2),
                         [](const testing::TestParamInfo<BayerKernelSet>& info) {
                           return std::string(info.param == BayerKernelSet::Ssse3 ? "ssse3"
                                                                                  : "avx2");
                         });

TEST(BayerRawViewTest, DeinterleaveAndGreyViewFollowTheLayouts) {
  constexpr int kWidth = 4, kHeight = 4;
  const Bytes mosaic = Mosaic(kWidth, kHeight, [](int r, int c) { return 10 * r + c; });
  const Bytes twoLine = TwoLine(mosaic, kWidth, kHeight);
  Bytes rows(mosaic.size());
  ASSERT_EQ(DeinterleaveRawLines(kWidth, kHeight, twoLine.data(), ULONG(twoLine.size()),
                                 rows.data(), ULONG(rows.size()), nullptr, 0),
            16u);
  EXPECT_EQ(rows, mosaic);
  // In place through a scratch row pair.
  Bytes inPlace = twoLine;
  Bytes scratch(2 * kWidth);
  ASSERT_EQ(DeinterleaveRawLines(kWidth, kHeight, inPlace.data(), 16, inPlace.data(), 16,
                                 scratch.data(), 8),
            16u);
  EXPECT_EQ(inPlace, mosaic);
  EXPECT_EQ(
      DeinterleaveRawLines(kWidth, kHeight, inPlace.data(), 16, inPlace.data(), 16, nullptr, 0),
      0u);

  // Grey: 24-bit rows in mosaic order, 'YUY2' the other way up; the two-line layout's two-byte
  // units alternate between the rows.
  Bytes grey(kWidth * kHeight * 3);
  ASSERT_EQ(ShowRawAsGrey(kWidth, kHeight, mosaic.data(), 16, true, grey.data(), ULONG(grey.size()),
                          kCompressionRgb24, 0),
            48u);
  EXPECT_EQ(grey[(1 * kWidth + 2) * 3], 12);
  EXPECT_EQ(grey[(1 * kWidth + 2) * 3 + 2], 12);
  Bytes packed(kWidth * kHeight * 2);
  ASSERT_EQ(
      ShowRawAsGrey(kWidth, kHeight, twoLine.data(), 16, false, packed.data(), 32, kFourCcYuy2, 0),
      32u);
  // Output row 0 (stored last) holds raw bytes 0, 1, 4, 5 of the first raw row pair.
  EXPECT_EQ(packed[(3 * kWidth + 0) * 2], twoLine[0]);
  EXPECT_EQ(packed[(3 * kWidth + 1) * 2], twoLine[1]);
  EXPECT_EQ(packed[(3 * kWidth + 2) * 2], twoLine[4]);
  EXPECT_EQ(packed[(3 * kWidth + 2) * 2 + 1], 0x80);
  EXPECT_EQ(packed[(2 * kWidth + 0) * 2], twoLine[2]);
}

}  // namespace
