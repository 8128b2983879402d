// The camera keeps the encoded background and redoes only the rows under the frame counter and the
// moving marker: every frame it sends must still be exactly the whole picture encoded afresh, in
// every uncompressed output format, and re-encoding rows must equal encoding the whole frame.
#include <gtest/gtest.h>

#include "device_test_support.h"
#include "frame_encoders.h"
#include "test_pattern.h"

namespace camemu {
namespace {

constexpr uint32_t kWidth = 96, kHeight = 64;

struct CachedFormatCase {
  const char* name;
  uint8_t format;
  uint8_t options;
};
void PrintTo(const CachedFormatCase& value, std::ostream* os) { *os << value.name; }

class CachedFrames : public testing::TestWithParam<CachedFormatCase> {};

camencode::FrameFormat FormatOf(const CachedFormatCase& c) {
  camencode::FrameFormat format;
  format.format = static_cast<camencode::OutputFormat>(c.format);
  format.width = kWidth;
  format.height = kHeight;
  format.oneLineBayer = (c.options & 1) != 0;
  return format;
}

// The picture of frame n from a pattern that has drawn nothing before.
campattern::RgbImage FreshPicture(const std::string& pattern, uint32_t frameNumber) {
  campattern::TestPattern fresh;
  fresh.SetSize(kWidth, kHeight);
  EXPECT_EQ(fresh.Select(pattern), "");
  fresh.SetFrameCounter(true);
  fresh.SetMovingMarker(true);
  return fresh.Render(frameNumber);
}

TEST_P(CachedFrames, EveryFrameEqualsItsPictureEncodedAfresh) {
  const camencode::FrameFormat format = FormatOf(GetParam());
  for (const char* pattern : {"bars", "checker"}) {
    SCOPED_TRACE(pattern);
    auto camera = MakeCamera({std::string("pattern=") + pattern, "counter=on", "marker=on"});
    Host host(*camera);
    host.Write(0x10, {GetParam().format, GetParam().options});
    host.Write(0x14, {kWidth, 0, kHeight, 0});
    host.Write(0x18, {0});  // frames back to back
    ASSERT_EQ(camera->SelectAlternateSetting(7), host::UsbResult::Ok);
    FrameCollector collector;
    Stream(*camera, collector, 12);
    ASSERT_EQ(collector.frames().size(), 12u);
    const size_t frameBytes = camencode::UncompressedFrameBytes(format);
    for (uint32_t n = 0; n < collector.frames().size(); ++n) {
      std::vector<uint8_t> expected;
      ASSERT_EQ(camencode::EncodeFrame(FreshPicture(pattern, n), format, &expected), "");
      const std::vector<uint8_t>& sent = collector.frames()[n];
      ASSERT_GE(sent.size(), frameBytes);
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), sent.begin())) << "frame " << n;
    }
  }
}

TEST_P(CachedFrames, RowsEncodeAsTheWholeFrameDoes) {
  const camencode::FrameFormat format = FormatOf(GetParam());
  const campattern::RgbImage before = FreshPicture("bars", 0);
  const campattern::RgbImage after = FreshPicture("bars", 9);
  std::vector<uint8_t> expected, patched;
  ASSERT_EQ(camencode::EncodeFrame(after, format, &expected), "");
  ASSERT_EQ(camencode::EncodeFrame(before, format, &patched), "");
  ASSERT_TRUE(camencode::EncodeRows(after, format, 0, kHeight, &patched));
  EXPECT_EQ(patched, expected);
  // Odd rows, rows past the picture and a frame of another size are refused.
  EXPECT_FALSE(camencode::EncodeRows(after, format, 1, 4, &patched));
  EXPECT_FALSE(camencode::EncodeRows(after, format, 0, kHeight + 2, &patched));
  patched.pop_back();
  EXPECT_FALSE(camencode::EncodeRows(after, format, 0, 2, &patched));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, CachedFrames,
    testing::Values(CachedFormatCase{"Yuv422", 0, 0}, CachedFormatCase{"BayerTwoLine", 1, 0},
                    CachedFormatCase{"BayerOneLine", 1, 1}, CachedFormatCase{"Bayer10", 2, 0},
                    CachedFormatCase{"Rgb565", 3, 0}, CachedFormatCase{"Grey", 4, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace camemu
