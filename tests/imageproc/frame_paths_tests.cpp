// The stateless raw-frame paths: compressed copy, RGB 5:6:5 and grey expansion, 10-bit reduction.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "image/color_convert.h"
#include "image/frame_paths.h"

namespace {

// CopyCompressedFrame copies the smallest of the frame buffer size, the raw buffer size and the
// received count: (80, 100, 50) gives 50, (80, 100, 1000) gives 80, and (80, 30, 1000) gives 30.
// frame[50] staying 0 shows that nothing is written past the returned count.
TEST(FramePaths, CompressedCopyIsCutToTheSmallestBound) {
  std::vector<UCHAR> raw(100, 7), frame(80, 0);
  EXPECT_EQ(CopyCompressedFrame(frame.data(), 80, raw.data(), 100, 50), 50u);
  EXPECT_EQ(frame[49], 7);
  EXPECT_EQ(frame[50], 0);
  EXPECT_EQ(CopyCompressedFrame(frame.data(), 80, raw.data(), 100, 1000), 80u);
  EXPECT_EQ(CopyCompressedFrame(frame.data(), 80, raw.data(), 30, 1000), 30u);
}

TEST(FramePaths, Rgb565WorkedValuesAndBounds) {
  // Each pair is read with its first byte high. 0xFFFF gives 31 << 3 = 0xF8, 63 << 2 = 0xFC, 0xF8.
  // F8 1F is 0xF81F, which is five ones, six zeros and five ones, so 0xF8 0x00 0xF8. The zero pair
  // fills bytes 6 to 8.
  const UCHAR raw[] = {0xFF, 0xFF, 0xF8, 0x1F, 0x00, 0x00};
  std::vector<UCHAR> frame(9, 0x55);
  ASSERT_EQ(ExpandRgb565(frame.data(), 9, raw, sizeof raw), 9u);
  EXPECT_EQ(std::vector<UCHAR>(frame.begin(), frame.begin() + 6),
            (std::vector<UCHAR>{0xF8, 0xFC, 0xF8, 0xF8, 0x00, 0xF8}));
  // A frame buffer shorter than the raw frame's output takes only the whole pixels that fit.
  std::vector<UCHAR> shortFrame(8, 0x55);
  // A destination of 7 bytes holds two whole 3-byte pixels, so 6 bytes are written and the third
  // pixel is dropped rather than cut. The eighth byte of the vector lies outside the stated size.
  EXPECT_EQ(ExpandRgb565(shortFrame.data(), 7, raw, sizeof raw), 6u);
  EXPECT_EQ(shortFrame[6], 0x55);
}

TEST(FramePaths, GreyBecomesThreeEqualBytesWithinTheBuffer) {
  const UCHAR raw[] = {10, 200, 30};
  std::vector<UCHAR> frame(8, 0);
  // Three grey bytes would need 9 output bytes. The 8-byte buffer holds two whole pixels, so the
  // result is 6.
  EXPECT_EQ(ExpandGrey(frame.data(), 8, raw, 3), 6u);
  EXPECT_EQ(std::vector<UCHAR>(frame.begin(), frame.begin() + 6),
            (std::vector<UCHAR>{10, 10, 10, 200, 200, 200}));
}

// Every routine set's picture expansion gives exactly the bytes of the expansion in arrival order
// followed by the plain flip pass, for every flip bit and for widths of one pixel, shorter than a
// vector step, with a tail and without.
TEST(FramePaths, PictureExpansionsLayOutRowsAsTheFlipPassWould) {
  using Linear = ULONG (*)(UCHAR*, ULONG, const UCHAR*, ULONG);
  using Picture =
      ULONG (*)(const ColorRoutines&, UCHAR*, ULONG, const UCHAR*, ULONG, ULONG, ULONG, ULONG);
  // Each path pairs a linear expansion with its picture form. sourceBytesPerPixel sizes the random
  // source for that path.
  struct Path {
    const char* name;
    ULONG sourceBytesPerPixel;
    Linear linear;
    Picture picture;
  };
  const Path paths[] = {{"rgb565", 2, ExpandRgb565, ExpandRgb565Picture},
                        {"grey", 1, ExpandGrey, ExpandGreyPicture}};
  const struct {
    ULONG width, height;
  } sizes[] = {{1, 1}, {1, 4}, {5, 1}, {7, 3}, {16, 6}, {21, 2}, {77, 2}, {640, 4}};
  // The reference is always the Plain set's flip. Each set's picture expansion, Plain included, is
  // therefore checked against plain linear expansion followed by the plain flip.
  const FlipMirrorRoutine flip = ColorRoutinesFor(ColorRoutineSet::Plain)->flipMirror;
  std::mt19937 generator(16);
  for (ColorRoutineSet set :
       {ColorRoutineSet::Plain, ColorRoutineSet::Sse2, ColorRoutineSet::Avx2}) {
    const ColorRoutines* routines = ColorRoutinesFor(set);
    if (routines == nullptr) continue;  // not on this processor
    for (const Path& path : paths) {
      for (const auto& size : sizes) {
        const ULONG pixels = size.width * size.height;
        std::vector<UCHAR> source(size_t{pixels} * path.sourceBytesPerPixel);
        for (UCHAR& byte : source) byte = static_cast<UCHAR>(generator());
        const ULONG sourceBytes = static_cast<ULONG>(source.size());
        // Steps through every value from zero up to both flag bits together, so each flag alone,
        // both, and neither are covered.
        for (ULONG bits = 0; bits <= (kFlipVertical | kFlipMirror); ++bits) {
          SCOPED_TRACE(testing::Message() << routines->name << " " << path.name << " " << size.width
                                          << " x " << size.height << " bits " << bits);
          std::vector<UCHAR> expected(3 * size_t{pixels});
          ASSERT_EQ(path.linear(expected.data(), 3 * pixels, source.data(), sourceBytes),
                    3 * pixels);
          flip(size.width, size.height, expected.data(), 3 * pixels, false, bits);
          std::vector<UCHAR> picture(3 * size_t{pixels});
          EXPECT_EQ(path.picture(*routines, picture.data(), 3 * pixels, source.data(), sourceBytes,
                                 size.width, size.height, bits),
                    3 * pixels);
          // Both buffers start zeroed and have the same size, so the check also catches any byte
          // the picture path leaves unwritten.
          EXPECT_EQ(picture, expected);
        }
      }
    }
  }
}

// A picture that its source or destination cannot hold in full is not expanded at all.
TEST(FramePaths, PictureExpansionsWriteNothingUnlessTheWholePictureFits) {
  // Two bytes per pixel is enough for the 5:6:5 path and more than the grey path needs. The cases
  // therefore shorten the source through the stated byte count only.
  const ULONG width = 4, height = 3, pixels = width * height;
  const std::vector<UCHAR> source(2 * pixels, 0x5A);
  const ColorRoutines& routines = *ColorRoutinesFor(ColorRoutineSet::Plain);
  struct Case {
    bool rgb565;
    ULONG sourceBytes, destinationBytes, width, height;
  };
  // Each case is one byte short on exactly one side, or has a zero width or height, with
  // everything else exact.
  const Case cases[] = {
      {true, 2 * pixels - 1, 3 * pixels, width, height},  // source one byte short
      {false, pixels - 1, 3 * pixels, width, height},
      {true, 2 * pixels, 3 * pixels - 1, width, height},  // destination one byte short
      {false, pixels, 3 * pixels - 1, width, height},
      {true, 2 * pixels, 3 * pixels, 0, height},  // no picture
      {false, pixels, 3 * pixels, width, 0},
  };
  for (const Case& c : cases) {
    // The 0x11 fill shows any byte written before the size check rejects the picture.
    std::vector<UCHAR> frame(3 * pixels, 0x11);
    const ULONG written =
        c.rgb565 ? ExpandRgb565Picture(routines, frame.data(), c.destinationBytes, source.data(),
                                       c.sourceBytes, c.width, c.height, kFlipVertical)
                 : ExpandGreyPicture(routines, frame.data(), c.destinationBytes, source.data(),
                                     c.sourceBytes, c.width, c.height, kFlipVertical);
    EXPECT_EQ(written, 0u) << c.rgb565 << " " << c.sourceBytes << " " << c.destinationBytes;
    EXPECT_EQ(frame, std::vector<UCHAR>(3 * pixels, 0x11));
  }
}

TEST(FramePaths, TenBitSamplesReduceInPlaceOrNotAtAll) {
  std::vector<UCHAR> raw = {0xFF, 0x03, 0x12, 0x01, 0x34, 0x02};
  std::vector<UCHAR> curve(1024);
  // The curve maps each ten-bit index i to i >> 2, so a lookup returns the low byte: 0x12 * 4 + 1
  // = 73, and 73 >> 2 = 18 = 0x12.
  for (int i = 0; i < 1024; ++i) curve[i] = static_cast<UCHAR>(i >> 2);
  std::vector<UCHAR> viaCurve = raw;
  // Six bytes hold three two-byte samples. The reduced bytes land in place in the first three
  // positions.
  ASSERT_TRUE(ReduceTenBitSamples(viaCurve.data(), 6, 3, curve.data()));
  // Index is low byte x 4 plus bits 8 and 9.
  EXPECT_EQ(viaCurve[0], curve[0xFF * 4 + 3]);
  EXPECT_EQ(viaCurve[1], curve[0x12 * 4 + 1]);
  // With no curve, each sample keeps its low byte, so FF 03, 12 01 and 34 02 become FF, 12, 34.
  ASSERT_TRUE(ReduceTenBitSamples(raw.data(), 6, 3, nullptr));
  EXPECT_EQ((std::vector<UCHAR>(raw.begin(), raw.begin() + 3)),
            (std::vector<UCHAR>{0xFF, 0x12, 0x34}));
  std::vector<UCHAR> shortRaw = {1, 2, 3};
  // Three bytes cannot hold two two-byte samples. The call fails before touching the buffer, as
  // the unchanged contents show.
  EXPECT_FALSE(ReduceTenBitSamples(shortRaw.data(), 3, 2, nullptr));
  EXPECT_EQ(shortRaw, (std::vector<UCHAR>{1, 2, 3}));
}

}  // namespace
