// The low-light control's window on its own (no camera: every list is empty and the exposure
// cannot be read, so a qualifying window always clocks down): the clock goes down exactly when a
// full window's sum falls below its limit, up as soon as the sliding sum passes the other limit,
// also before a window emptied by a rate change has refilled.
#include <gtest/gtest.h>

#include <vector>

#include "image/low_light_control.h"

namespace {

// A frame of 48 x 48 bytes of one level: the grid samples nine of them, so its brightness is
// level + 256 / 9 (the measure's sum starts at 256).
class Frames {
 public:
  explicit Frames(LowLightControl* control) : control_(control) {}
  // Feeds `count` frames of `level`; the number of the frame at which clockedDown changed, or 0.
  int Feed(int count, UCHAR level) {
    const std::vector<UCHAR> frame(48 * 48, level);
    const UCHAR before = control_->clockedDown;
    for (int i = 1; i <= count; ++i) {
      control_->BeginFrame();
      control_->AnalyseFrame(48, 48, 16, frame.data(), ULONG(frame.size()));
      if (control_->clockedDown != before) return i;
    }
    return 0;
  }

 private:
  LowLightControl* control_;
};

TEST(LowLightWindowTest, ClockChangesFollowTheSlidingSum) {
  LowLightControl control(nullptr, nullptr, nullptr);
  control.lowLightEnabled = 1;
  control.checkTime = 10;
  control.SetFrameRate(30000);  // 30 frames; limits 75 x 30 = 2250 and 100 x 30 = 3000
  ASSERT_EQ(control.windowFrames, 30u);
  Frames frames(&control);
  // Dark frames (brightness 28): down at the 30th, when the window is first full.
  EXPECT_EQ(frames.Feed(40, 0), 30);
  EXPECT_EQ(control.clockedDown, 1);
  // Bright frames (228) replace dark ones one by one: 28 x (30 - k) + 228 k passes 3000 at k = 11.
  EXPECT_EQ(frames.Feed(40, 200), 11);
  EXPECT_EQ(control.clockedDown, 0);
  // Bright frames keep it up; dark ones bring it down once the sum falls below 2250 again:
  // 228 x (30 - k) + 28 k < 2250 from k = 23.
  EXPECT_EQ(frames.Feed(30, 200), 0);
  EXPECT_EQ(frames.Feed(40, 0), 23);
  // A rate change empties the window but keeps the clock down; up as soon as the new sum passes
  // 3000 (228 k > 3000 at k = 14), without waiting for the window to refill.
  control.SetFrameRate(30000);
  EXPECT_EQ(control.clockedDown, 1);
  EXPECT_EQ(frames.Feed(40, 200), 14);
}

TEST(LowLightWindowTest, ShortFramesAndEmptyWindowsDecideNothing) {
  LowLightControl control(nullptr, nullptr, nullptr);
  const std::vector<UCHAR> frame(48 * 48, 0);
  // Fewer than 24 rows give no sample: brightness 256.
  EXPECT_EQ(control.MeasureBrightness(48, 23, frame.data(), ULONG(frame.size())), 256u);
  EXPECT_EQ(control.MeasureBrightness(48, 24, frame.data(), ULONG(frame.size())), 256u / 3);
  // Rows the data does not hold are not read.
  EXPECT_EQ(control.MeasureBrightness(48, 48, frame.data(), 47), 256u);
  // No rate yet, or a CheckTime of 0: the window has no frames and nothing changes.
  control.lowLightEnabled = 1;
  control.checkTime = 0;
  control.SetFrameRate(30000);
  Frames frames(&control);
  EXPECT_EQ(frames.Feed(100, 0), 0);
  EXPECT_EQ(control.clockedDown, 0);
}

}  // namespace
