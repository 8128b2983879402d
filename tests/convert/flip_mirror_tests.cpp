// FlipMirror on 24-bit and packed 16-bit images, and the flip that ends a conversion to RGB.
#include "convert_test_support.h"

namespace {

using namespace convert_test;

// Each test runs once per routine set that AvailableRoutines() returns, calling that set's
// flipMirror or handing the set to ConvertYuv.
class FlipMirror : public testing::TestWithParam<const ColorRoutines*> {};

// Pixel (x, y) of a 24-bit image as three distinct bytes.
Bytes NumberedRgb(ULONG width, ULONG height) {
  Bytes image(size_t{3} * width * height);
  for (ULONG y = 0; y < height; ++y) {
    for (ULONG x = 0; x < width; ++x) {
      UCHAR* pixel = &image[(size_t{y} * width + x) * 3];
      // Channel 0 holds x and channel 1 holds y, so within these small test sizes a pixel taken
      // from the wrong place or with its bytes reordered no longer matches.
      pixel[0] = static_cast<UCHAR>(x), pixel[1] = static_cast<UCHAR>(y),
      pixel[2] = static_cast<UCHAR>(x + y);
    }
  }
  return image;
}

TEST_P(FlipMirror, RgbFollowsEachBit) {
  const ULONG width = 21, height = 5;
  const Bytes original = NumberedRgb(width, height);
  // Bits 0 to 3 cover no flip, each bit alone and both; with bits 0 the image must come back
  // unchanged.
  for (ULONG bits = 0; bits < 4; ++bits) {
    SCOPED_TRACE(bits);
    Bytes image = original;
    GetParam()->flipMirror(width, height, image.data(), static_cast<ULONG>(image.size()), false,
                           bits);
    for (ULONG y = 0; y < height; ++y) {
      for (ULONG x = 0; x < width; ++x) {
        // With width 21 the mirror takes x 0 from x 20, and the middle column, x 10, stays where
        // it is.
        const ULONG fromX = (bits & kFlipMirror) ? width - 1 - x : x;
        const ULONG fromY = (bits & kFlipVertical) ? height - 1 - y : y;
        ASSERT_EQ(memcmp(&image[(size_t{y} * width + x) * 3],
                         &original[(size_t{fromY} * width + fromX) * 3], 3),
                  0)
            << x << "," << y;
      }
    }
  }
}

TEST_P(FlipMirror, PackedSwapsRowsWhenTheVerticalBitIsClear) {
  // Groups are (width + 1) / 2 pairs of pixels, so width 7 gives 4 groups and the last one is
  // padded.
  for (ULONG width : {40u, 38u, 7u}) {  // 20 groups (vector body), 19 (odd middle), 4 (padded)
    const ULONG height = 3, groups = (width + 1) / 2;
    const Bytes original = RandomBytes(size_t{PackedRowBytes(width)} * height, width);
    for (ULONG bits = 0; bits < 4; ++bits) {
      SCOPED_TRACE(testing::Message() << "width " << width << " bits " << bits);
      Bytes image = original;
      GetParam()->flipMirror(width, height, image.data(), static_cast<ULONG>(image.size()), true,
                             bits);
      for (ULONG y = 0; y < height; ++y) {
        // For packed images the rows are reversed when kFlipVertical is clear, the opposite of the
        // 24-bit case.
        const ULONG fromY = (bits & kFlipVertical) ? y : height - 1 - y;
        for (ULONG g = 0; g < groups; ++g) {
          const bool mirrored = (bits & kFlipMirror) != 0;
          const UCHAR* from =
              &original[size_t{fromY} * groups * 4 + (mirrored ? groups - 1 - g : g) * 4];
          const UCHAR* to = &image[size_t{y} * groups * 4 + g * 4];
          // Mirroring reverses the order of the groups, and within each group bytes 0 and 2 trade
          // places while bytes 1 and 3 stay.
          const Bytes expected = mirrored ? Bytes{from[2], from[1], from[0], from[3]}
                                          : Bytes{from[0], from[1], from[2], from[3]};
          ASSERT_EQ((Bytes{to[0], to[1], to[2], to[3]}), expected) << "group " << g << " row " << y;
        }
      }
    }
  }
}

TEST_P(FlipMirror, LeavesAnImageLongerThanItsBufferAlone) {
  for (bool sixteenBit : {false, true}) {
    // The buffer is one byte short of width times height times bytes per pixel, for example 3 * 8
    // * 4 - 1 = 95 bytes, so flipMirror must not write to it.
    Bytes image = RandomBytes((sixteenBit ? 2 : 3) * 8 * 4 - 1, 9);
    const Bytes original = image;
    GetParam()->flipMirror(8, 4, image.data(), static_cast<ULONG>(image.size()), sixteenBit,
                           kFlipMirror);
    EXPECT_EQ(image, original) << sixteenBit;
  }
}

// The conversion lays its rows out as FlipMirror would leave them, in one pass: every flip bit,
// every source ratio, widths that end in the kernels' tails (and in a padded pair).
TEST_P(FlipMirror, IsFoldedIntoTheConversionToRgbOnly) {
  const ULONG height = 5;
  for (ULONG width : {24u, 77u, 3u}) {
    for (ULONG ratio : {1u, 2u, 4u}) {
      // The source is ratio times wider and higher than the output, so every ratio in the list is
      // reduced to the same output size.
      const Bytes source =
          RandomBytes(size_t{PackedRowBytes(width * ratio)} * height * ratio, width + ratio);
      Bytes straight = OutputFor(kCompressionRgb24, width, height);
      ASSERT_NE(ConvertYuv(*GetParam(), source, straight, width, height, kCompressionRgb24,
                           width * ratio, height * ratio),
                0u);
      for (ULONG bits : {kFlipVertical, kFlipMirror, kFlipVertical | kFlipMirror}) {
        SCOPED_TRACE(testing::Message() << width << " wide, ratio " << ratio << ", bits " << bits);
        // The expected output is the unflipped conversion with flipMirror applied afterwards; the
        // conversion that is given the bits must produce the same bytes.
        Bytes expected = straight;
        GetParam()->flipMirror(width, height, expected.data(), static_cast<ULONG>(expected.size()),
                               false, bits);
        Bytes flipped = OutputFor(kCompressionRgb24, width, height);
        ASSERT_NE(ConvertYuv(*GetParam(), source, flipped, width, height, kCompressionRgb24,
                             width * ratio, height * ratio, {bits, false, nullptr}),
                  0u);
        EXPECT_EQ(flipped, expected);
      }
    }
  }

  const ULONG width = 24;
  const Bytes source = RandomBytes(size_t{PackedRowBytes(width)} * height, 21);
  Bytes packed = OutputFor(kFourCcYuy2, width, height);
  // A packed YUY2 output with both bits set must be a plain copy of the source, because the flip
  // is applied only in the conversion to RGB.
  ASSERT_NE(ConvertYuv(*GetParam(), source, packed, width, height, kFourCcYuy2, 0, 0,
                       {kFlipVertical | kFlipMirror, false, nullptr}),
            0u);
  EXPECT_EQ(packed, source);
}

INSTANTIATE_TEST_SUITE_P(AllRoutines, FlipMirror, testing::ValuesIn(AvailableRoutines()),
                         RoutineName);

}  // namespace
