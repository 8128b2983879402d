// ScaleImage: the worked steps of a 2:1 reduction, a non-integer ratio, equal sizes and a
// destination of one pixel.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "image/scale_image.h"

namespace {

using Bytes = std::vector<UCHAR>;

// A source whose pixel (x, y) holds x & 255, y & 255 and (x + y) & 255, with the blend row after
// it.
Bytes Ramp(ULONG width, ULONG height) {
  Bytes image((height + 1) * width * 3, 0);
  for (ULONG y = 0; y < height; ++y)
    for (ULONG x = 0; x < width; ++x) {
      UCHAR* pixel = &image[(y * width + x) * 3];
      pixel[0] = UCHAR(x), pixel[1] = UCHAR(y), pixel[2] = UCHAR(x + y);
    }
  return image;
}

TEST(ScaleImageTest, HalvingTakesTheWorkedSteps) {
  // 640 x 480 to 320 x 240: steps 512 and 513 (in 1/256 pixel). Output x takes source 2x exactly;
  // output row y sits at 513 y / 256, between two rows.
  Bytes source = Ramp(640, 480);
  Bytes out(320 * 240 * 3);
  EXPECT_EQ(ScaleImage(640, 480, 24, source.data(), ULONG(source.size()), 320, 240, out.data(),
                       ULONG(out.size())),
            0u);
  auto at = [&](ULONG x, ULONG y, int channel) { return int{out[(y * 320 + x) * 3 + channel]}; };
  EXPECT_EQ(at(319, 0, 0), 638 & 255);  // position 319 x 512 = 163,328: pixel 638 exactly
  EXPECT_EQ(at(100, 0, 0), 200);
  // Row 1 at 513 / 256: row 2 and 1/256 of row 3: (2 x 255 + 3) >> 8 = 2.
  EXPECT_EQ(at(0, 1, 1), 2);
  // Row 239 at 239 x 513 = 122,607: row 478 with fraction 239 of row 479.
  EXPECT_EQ(at(0, 239, 1), (478 * 17 + 479 * 239) >> 8 & 255);
}

TEST(ScaleImageTest, NonIntegerRatioBlendsNeighbours) {
  // 640 x 480 to 352 x 288 in 8 bits: every output pixel lies between its two source neighbours.
  const ULONG sw = 640, sh = 480, dw = 352, dh = 288;
  Bytes source((sh + 1) * sw);
  for (ULONG y = 0; y < sh; ++y)
    for (ULONG x = 0; x < sw; ++x) source[y * sw + x] = UCHAR((x * 255) / (sw - 1));
  Bytes out(dw * dh);
  ScaleImage(sw, sh, 8, source.data(), ULONG(source.size()), dw, dh, out.data(), ULONG(out.size()));
  const ULONG step = (sw * 256 - 256) / (dw - 1);
  for (ULONG x = 0; x < dw; ++x) {
    const ULONG position = x * step;
    const ULONG left = source[position >> 8];
    const ULONG right = source[std::min(sw - 1, (position >> 8) + 1)];
    ASSERT_GE(out[7 * dw + x], left) << x;
    ASSERT_LE(out[7 * dw + x], right) << x;
  }
  EXPECT_EQ(out[0], 0);
  EXPECT_GE(out[dw - 1], 253);
}

TEST(ScaleImageTest, EqualSizesCopyAndOnePixelTakesTheFirst) {
  Bytes source = Ramp(5, 3);
  Bytes same(5 * 3 * 3);
  ScaleImage(5, 3, 24, source.data(), ULONG(source.size()), 5, 3, same.data(), ULONG(same.size()));
  EXPECT_TRUE(std::equal(same.begin(), same.end(), source.begin()));
  for (auto [dw, dh] : {std::pair<ULONG, ULONG>{1, 1}, {1, 3}, {5, 1}}) {
    Bytes out(dw * dh * 3, 0xA5);
    ScaleImage(5, 3, 24, source.data(), ULONG(source.size()), dw, dh, out.data(),
               ULONG(out.size()));
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[(dw * dh - 1) * 3], dw == 1 ? 0 : 4);
  }
}

TEST(ScaleImageTest, ShortBuffersAndOtherBitCountsWriteNothing) {
  Bytes source = Ramp(4, 4);
  Bytes out(2 * 2 * 3, 0xA5);
  // No room for the blend row.
  ScaleImage(4, 4, 24, source.data(), 4 * 4 * 3, 2, 2, out.data(), ULONG(out.size()));
  EXPECT_EQ(out, Bytes(12, 0xA5));
  ScaleImage(4, 4, 24, source.data(), ULONG(source.size()), 2, 2, out.data(), 11);
  ScaleImage(4, 4, 16, source.data(), ULONG(source.size()), 2, 2, out.data(), 12);
  ScaleImage(0, 4, 24, source.data(), ULONG(source.size()), 2, 2, out.data(), 12);
  EXPECT_EQ(out, Bytes(12, 0xA5));
}

// The SIMD routines give the plain routine's bytes: random pictures, 24 and 8 bits and the 4-byte
// pixel pairs of packed YUV, whole and non-whole ratios both ways, rows that end inside a SIMD
// step, and destinations of one pixel.
class ScaleSimdTest : public testing::TestWithParam<ScaleKernelSet> {};

TEST_P(ScaleSimdTest, MatchesPlain) {
  const ScaleKernels* simd = ScaleKernelsFor(GetParam());
  if (simd == nullptr) GTEST_SKIP() << "this processor or build lacks the set";
  const ScaleKernels& plain = *ScaleKernelsFor(ScaleKernelSet::Plain);
  struct Case {
    ULONG sw, sh, unit, dw, dh;
  };
  const Case cases[] = {{640, 480, 3, 352, 288}, {640, 480, 3, 320, 240}, {640, 480, 1, 352, 288},
                        {176, 144, 1, 88, 72},   {160, 120, 4, 88, 72},   {37, 11, 3, 53, 17},
                        {33, 9, 1, 1, 1},        {33, 9, 3, 1, 5},        {33, 9, 4, 7, 1}};
  std::mt19937 generator(5);
  std::uniform_int_distribution<int> byte(0, 255);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.sw << "x" << c.sh << " unit " << c.unit << " to " << c.dw << "x" << c.dh);
    Bytes source((c.sh + 1) * c.sw * c.unit);
    for (UCHAR& value : source) value = UCHAR(byte(generator));
    Bytes simdSource = source;
    Bytes expected(c.dw * c.dh * c.unit), actual(expected.size());
    const ULONG written = ScaleUnits(plain, c.sw, c.sh, c.unit, source.data(), ULONG(source.size()),
                                     c.dw, c.dh, expected.data(), ULONG(expected.size()));
    ASSERT_EQ(written, expected.size());
    ASSERT_EQ(ScaleUnits(*simd, c.sw, c.sh, c.unit, simdSource.data(), ULONG(simdSource.size()),
                         c.dw, c.dh, actual.data(), ULONG(actual.size())),
              written);
    ASSERT_EQ(actual, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, ScaleSimdTest,
                         testing::Values(ScaleKernelSet::Sse2, ScaleKernelSet::Ssse3,
                                         ScaleKernelSet::Avx2),
                         [](const testing::TestParamInfo<ScaleKernelSet>& info) {
                           switch (info.param) {
                             case ScaleKernelSet::Sse2:
                               return std::string("sse2");
                             case ScaleKernelSet::Ssse3:
                               return std::string("ssse3");
                             default:
                               return std::string("avx2");
                           }
                         });

}  // namespace
