// A raw-sensor camera in a session of camlab's own, driven while frames flow: the low-light control
// clocks the sensor down in the dark and back up in the light with the model's register lists in
// their order, the software white balance brings a tinted scene back to grey, and a
// snapshot-button press keeps a still that reads back as a picture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "companion.h"
#include "session.h"
#include "support/tool_run.h"

namespace {

namespace fs = std::filesystem;

// The private device control codes of the last still: its bitmap header and its pixels.
constexpr ULONG kIoctlLastFrameHeader = 0x2F2000;
constexpr ULONG kIoctlLastFrameData = 0x2F2004;

// One register write the camera saw: a bridge register, or a sensor register through the bridge's
// serial-bus registers (0xF2 register, 0xF3 data, 0xF5 = 0x37 write command).
struct Write {
  bool sensor;
  int reg, value;
  bool operator==(const Write&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Write& w) {
  return os << (w.sensor ? "S" : "B") << std::hex << w.reg << "=" << w.value << std::dec;
}

std::vector<Write> WritesTo(const std::vector<camemu::RequestRecord>& records,
                            const std::vector<Write>& registers) {
  std::vector<Write> writes;
  int sensorRegister = 0, sensorData = 0;
  for (const camemu::RequestRecord& record : records) {
    const bool vendorWrite = (record.setup.requestType & 0x80) == 0 &&
                             ((record.setup.requestType >> 5) & 3) == 2 && record.setup.value == 0;
    if (!vendorWrite || record.data.empty()) continue;
    const int index = record.setup.index;
    const int value = record.data[0];
    Write write{false, index, value};
    if (index == 0xF2) sensorRegister = value;
    if (index == 0xF3) sensorData = value;
    if (index == 0xF5 && value == 0x37) write = {true, sensorRegister, sensorData};
    for (const Write& wanted : registers) {
      if (wanted.sensor == write.sensor && wanted.reg == write.reg) writes.push_back(write);
    }
  }
  return writes;
}

class RawSession : public testing::Test {
 protected:
  void SetUp() override { folder_ = FreshTestFolder("camlab-raw-session"); }
  void TearDown() override {
    pin_ = nullptr;
    session_.reset();
    fs::remove_all(folder_);
  }

  void Start(const std::string& model, const std::vector<std::string>& knobs, size_t format,
             const std::string& modelsDir = "") {
    camlab::Options options;
    options.model = model;
    options.modelsDir = modelsDir;
    options.stateDir = folder_.string();
    options.deviceKnobs = knobs;
    std::string error;
    int exit = 0;
    session_ = camlab::Session::Open(options, &error, &exit);
    ASSERT_NE(session_, nullptr) << error;
    host::ClientDevice& device = session_->device();
    const std::vector<host::PinDescription> pins = device.Pins();
    ASSERT_LT(format, pins[0].dataRanges.size());
    std::vector<uint8_t> opened;
    ULONG transferred = 0;
    ASSERT_EQ(device.DataIntersection(0, pins[0].dataRanges[format], 4096, &opened, &transferred),
              STATUS_SUCCESS);
    KS_DATAFORMAT_VIDEOINFOHEADER header;
    memcpy(&header, opened.data(), sizeof header);
    frameBytes_ = header.VideoInfoHeader.bmiHeader.biSizeImage;
    ASSERT_EQ(device.OpenPin(0, opened, &pin_), STATUS_SUCCESS);
    ASSERT_EQ(pin_->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    buffers_.assign(3, std::vector<uint8_t>(frameBytes_));
    for (auto& buffer : buffers_) pin_->QueueRead(buffer.data(), frameBytes_);
  }

  // Reads `count` frames; the last one's bytes and time (100 ns since the run began).
  void ReadFrames(int count, std::vector<uint8_t>* last = nullptr, LONGLONG* time = nullptr) {
    for (int i = 0; i < count; ++i) {
      host::FrameRead frame;
      ASSERT_EQ(pin_->ReadFrame(&frame), STATUS_SUCCESS);
      if (last != nullptr) last->assign(frame.buffer, frame.buffer + frame.bytes);
      if (time != nullptr) *time = frame.presentationTime;
      pin_->QueueRead(frame.buffer, frameBytes_);
    }
  }

  // The rate of the next `count` frames, in frames a second.
  double Rate(int count) {
    LONGLONG first = 0, last = 0;
    ReadFrames(1, nullptr, &first);
    ReadFrames(count, nullptr, &last);
    return count * 1e7 / double(last - first);
  }

  fs::path folder_;
  std::unique_ptr<camlab::Session> session_;
  host::ClientPin* pin_ = nullptr;
  ULONG frameBytes_ = 0;
  std::vector<std::vector<uint8_t>> buffers_;
};

// LynxRaw's "CamAdjust": the exposure opened to its limit (sensor 0x10), then bridge 0x30 and the
// sensor clock divider (0x11); back up: bridge 0x30, the clock, the exposure back to 0x40.
TEST_F(RawSession, LowLightClocksDownInTheDarkAndUpInTheLight) {
  Start("LynxRaw", {"light=10"}, 2);
  session_->camera().ClearRequests();
  EXPECT_NEAR(Rate(10), 30, 1);
  ReadFrames(10);
  EXPECT_NEAR(Rate(10), 15, 1) << "clocked down after the half-second window";
  const std::vector<Write> watched = {{true, 0x10, 0}, {true, 0x11, 0}, {false, 0x30, 0}};
  EXPECT_EQ(WritesTo(session_->camera().Requests(), watched),
            (std::vector<Write>{{true, 0x10, 0x7F}, {false, 0x30, 1}, {true, 0x11, 1}}));

  session_->camera().ClearRequests();
  ASSERT_EQ(session_->camera().SetKnob("light=100"), "");
  ReadFrames(20);
  EXPECT_NEAR(Rate(10), 30, 1) << "clocked up once the window's light was back";
  EXPECT_EQ(WritesTo(session_->camera().Requests(), watched),
            (std::vector<Write>{{false, 0x30, 0}, {true, 0x11, 0}, {true, 0x10, 0x40}}));
}

// The mean of each channel (blue, green, red) of a 24-bit frame.
std::array<double, 3> ChannelMeans(const std::vector<uint8_t>& frame) {
  std::array<double, 3> sums{};
  for (size_t i = 0; i + 2 < frame.size(); i += 3)
    for (int channel = 0; channel < 3; ++channel) sums[channel] += frame[i + channel];
  for (double& sum : sums) sum /= double(frame.size() / 3);
  return sums;
}

// The colour of a frame's mean as the driver's white balance measures it: U = 0.492 (B - Y) and
// V = 0.877 (R - Y), Y = 0.299 R + 0.587 G + 0.114 B.
std::array<double, 2> MeanChroma(const std::vector<uint8_t>& frame) {
  const std::array<double, 3> m = ChannelMeans(frame);
  const double y = 0.299 * m[2] + 0.587 * m[1] + 0.114 * m[0];
  return {0.492 * (m[0] - y), 0.877 * (m[2] - y)};
}

// IbexRaw in a scene lit by coloured light (the colour bars average to grey in white light):
// with the software white balance (custom property 95) on, the driver's steps on the sensor's
// blue and red gains bring the frame's mean colour to within the balance's tolerance of grey (its
// means truncate to at most 3 either way in U and V), and keep a white scene there.
TEST_F(RawSession, WhiteBalanceBringsATintedSceneToGrey) {
  constexpr uint16_t kPropertyWhiteBalance = 95;
  const std::pair<const char*, bool> cases[] = {{"tint=100,100,70", true},
                                                {"tint=70,100,100", true},
                                                {"tint=125,100,85", true},
                                                {"tint=100,100,100", false}};
  for (const auto& [tint, tinted] : cases) {
    SCOPED_TRACE(tint);
    Start("IbexRaw", {tint}, 0);  // 24-bit RGB 640 x 480
    std::vector<uint8_t> frame;
    ReadFrames(3, &frame);
    const std::array<double, 2> before = MeanChroma(frame);
    if (tinted) {
      EXPECT_GT(std::max(std::abs(before[0]), std::abs(before[1])), 7);
    }
    ASSERT_EQ(camlab::CameraRequest(session_->device(), kPropertyWhiteBalance, true, 1).status,
              STATUS_SUCCESS);
    ReadFrames(60, &frame);
    const std::array<double, 2> after = MeanChroma(frame);
    for (int channel = 0; channel < 2; ++channel) {
      EXPECT_LT(std::abs(after[channel]), 4)
          << (channel == 0 ? "U" : "V") << " was " << before[channel];
    }
    TearDown();
  }
}

// Lynx640 with the UV test and its check: while the stream is open the test's lists switch the
// bridge to the planar chroma test layout (bridge 0x10 = 7) and set up the sensor one way or
// another; the low-light control's UV check reads the red and blue bars' chroma from the planes
// and corrects the sensor with the chroma list the colours call for, once, by flipping its bits.
TEST_F(RawSession, UvCheckCorrectsTheChromaWhileTheUvTestIsApplied) {
  struct Case {
    const char* name;
    const char* sensorSetup;  // the UV test's sensor list
    std::vector<Write> corrections;
  };
  const Case cases[] = {
      {"chroma swapped: the reversed list clears the swap bit", "12, 04, 04", {{true, 0x12, 0x00}}},
      {"no colour: the adjust list restores the saturation", "08, 00, FF", {{true, 0x08, 0x40}}},
      {"colours as expected: nothing to correct", "09, 00, FF", {}},
  };
  std::ifstream base(fs::path(CAMLAB_MODELS_DIR) / "lynxcam.settings");
  std::stringstream text;
  text << base.rdbuf();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path models = folder_ / "models";
    fs::create_directories(models);
    std::string settings = text.str();
    const std::string section = "[Model.AddReg]\n";
    settings.insert(settings.find(section) + section.size(),
                    "HKR, %Model%\\CamAdjust, EnableLowUVAdjust, 0x10001, 1\n"
                    "HKR, %Model%\\CamAdjust, ReverseUVCamSetting, 1, 12, 00, 04\n"
                    "HKR, %Model%\\CamAdjust, AdjustYUVCamSetting, 1, 08, 00, 40\n"
                    "HKR, %Model%\\DataProcessing\\UVTest, UsbSetting, 1, 10, 07, FF\n"
                    "HKR, %Model%\\DataProcessing\\UVTest, CameraSetting, 1, " +
                        std::string(c.sensorSetup) + "\n");
    std::ofstream(models / "lynxcam.settings") << settings;
    Start("Lynx640", {}, 1, models.string());  // 'YUY2' 640 x 480 from packed YUV
    ASSERT_EQ(session_->camera().PeekRegister(0x10), 7) << "the UV test is applied";
    session_->camera().ClearRequests();
    ReadFrames(20);
    const std::vector<Write> watched = {{true, 0x12, 0}, {true, 0x08, 0}};
    EXPECT_EQ(WritesTo(session_->camera().Requests(), watched), c.corrections);
    TearDown();
  }
}

// Still mode 4: a short press while streaming drops one frame and keeps the next; the still reads
// back as the 24-bit picture of the stream, whatever the stream's own format.
TEST_F(RawSession, SnapshotKeepsAStillOfTheRawStream) {
  Start("LynxRaw", {}, 1);  // 'YUY2' 640 x 480
  ReadFrames(2);
  host::ClientDevice& device = session_->device();
  session_->camera().PressButton();
  ASSERT_TRUE(device.DeliverDeviceEvent());
  session_->camera().ReleaseButton();
  ASSERT_TRUE(device.DeliverDeviceEvent());
  ReadFrames(4);
  std::vector<uint8_t> header;
  ULONG_PTR information = 0;
  ASSERT_EQ(device.DeviceControl(kIoctlLastFrameHeader, {}, 40, &header, &information),
            STATUS_SUCCESS);
  ASSERT_EQ(information, 40u);
  LONG width = 0, height = 0;
  memcpy(&width, &header[4], 4);
  memcpy(&height, &header[8], 4);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);
  std::vector<uint8_t> still;
  ASSERT_EQ(device.DeviceControl(kIoctlLastFrameData, {}, 640 * 480 * 3, &still, &information),
            STATUS_SUCCESS);
  ASSERT_EQ(information, 640u * 480 * 3);
  // A bottom-up bitmap of the bars: blue, green, red of the yellow bar (140, 140, 0) and the
  // blue one (0, 0, 140) halfway up.
  const uint8_t* yellow = &still[(240 * 640 + 120) * 3];
  const uint8_t* blue = &still[(240 * 640 + 520) * 3];
  EXPECT_NEAR(yellow[0], 0, 5);
  EXPECT_NEAR(yellow[1], 140, 5);
  EXPECT_NEAR(yellow[2], 140, 5);
  EXPECT_NEAR(blue[0], 140, 5);
  EXPECT_NEAR(blue[2], 0, 5);
}

}  // namespace
