// The controls of the shipped models (models/*.settings), loaded as an installation loads them:
// what a capture application finds, and that a set reaches the sensor register the model names.
#include <cstdlib>

#include "camera_fixture.h"
#include "one_format_model.h"
#include "property_model.h"
#include "registry_control.h"
#include "variant.h"

namespace {

class ShippedModels : public CameraTest {
 protected:
  // Starts the device with the model's setting file named in the device key.
  NTSTATUS StartModel(const std::string& file, const std::vector<std::string>& knobs = {}) {
    host::SetFileRoot(CAM_SOURCE_DIR);
    return Start(R"([KEY\CameraSetting]
"FileDir"="\\DosDevices\\C:\\models"
[KEY\CameraSetting\CamSettingFiles]
"0"=")" + file + "\"\n",
                 knobs);
  }
  UCHAR Sensor(UCHAR reg) const { return emulator_->PeekSensorRegister(reg); }
};

struct Control {
  const GUID* set;
  ULONG id;
  UCHAR reg;  // the sensor register it writes
  LONG defaultValue;
  LONG value;  // a value to set; the register then holds its low byte
  ULONG capabilities;
};

// Brightness, contrast, saturation, gain and exposure on every model, and hue on the default one:
// each reports its default, a set lands in its register, and exposure has an automatic mode that
// switches the sensor's own.
TEST_F(ShippedModels, TheirControlsReachTheSensor) {
  struct Model {
    const char* file;
    std::vector<std::string> knobs;
    bool hasHue;
  };
  std::vector<Model> models;
  if (kIsLynxcam) {
    models = {{"lynxcam.settings", {}, true},
              {"lynxjpeg.settings", {}, false},
              {"lynxraw.settings", {}, false}};
  } else {
    models = {{"ibexcam.settings", {"sensor_id=0x60"}, false},
              {"ibexraw.settings", {"sensor_id=0x60"}, false}};
  }
  const Control controls[] = {
      {&PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, 0x06, 0, -20, 2},
      {&PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_CONTRAST, 0x07, 64, 90, 2},
      {&PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_SATURATION, 0x08, 64, 10, 2},
      {&PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_GAIN, 0x00, 64, 100, 2},
      {&PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_EXPOSURE, 0x10, 64, 30, 3},
      {&PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_HUE, 0x09, 0, 40, 2},
  };
  for (const Model& model : models) {
    SCOPED_TRACE(model.file);
    ASSERT_EQ(StartModel(model.file, model.knobs), STATUS_SUCCESS);
    for (const Control& control : controls) {
      SCOPED_TRACE(control.id);
      KSPROPERTY_VIDEOPROCAMP_S reply{};
      const NTSTATUS status = GetControl(device_, *control.set, control.id, &reply);
      if (control.reg == 0x09 && !model.hasHue) {
        EXPECT_EQ(status, STATUS_NOT_FOUND);
        continue;
      }
      ASSERT_EQ(status, STATUS_SUCCESS);
      EXPECT_EQ(reply.Value, control.defaultValue);
      EXPECT_EQ(reply.Capabilities, control.capabilities);
      EXPECT_EQ(Sensor(control.reg), static_cast<UCHAR>(control.defaultValue));
      EXPECT_EQ(SetControl(device_, *control.set, control.id, control.value), STATUS_SUCCESS);
      EXPECT_EQ(Sensor(control.reg), static_cast<UCHAR>(control.value));
    }
    EXPECT_EQ(SetControl(device_, PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_EXPOSURE,
                         30, KSPROPERTY_CAMERACONTROL_FLAGS_AUTO),
              STATUS_SUCCESS);
    EXPECT_EQ(Sensor(0x13) & 1, 1);
    EXPECT_EQ(SetControl(device_, PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_EXPOSURE,
                         30, KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL),
              STATUS_SUCCESS);
    EXPECT_EQ(Sensor(0x13) & 1, 0);
    Stop();
  }
}

// The default lynxcam model's video mode flips the picture through the sensor's mirror bit.
TEST_F(ShippedModels, TheVideoModeFlipsThroughTheSensor) {
  if (!kIsLynxcam) GTEST_SKIP() << "lynxcam's default model";
  ASSERT_EQ(StartModel("lynxcam.settings"), STATUS_SUCCESS);
  KSPROPERTY_VIDEOCONTROL_MODE_S mode{};
  mode.Mode = KS_VideoControlFlag_FlipHorizontal;
  std::vector<uint8_t> bytes = RequestBytes(mode);
  ULONG returned = 0;
  ASSERT_EQ(device_->Property(PROPSETID_VIDCAP_VIDEOCONTROL, KSPROPERTY_VIDEOCONTROL_MODE,
                              KSPROPERTY_TYPE_SET, &bytes, &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(Sensor(0x12) & 3, 1);
  mode.Mode = 0;
  bytes = RequestBytes(mode);
  ASSERT_EQ(device_->Property(PROPSETID_VIDCAP_VIDEOCONTROL, KSPROPERTY_VIDEOCONTROL_MODE,
                              KSPROPERTY_TYPE_SET, &bytes, &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(Sensor(0x12) & 3, 0);
}

// ibexcam's model: white balance by a table of light sources, and a gain range that follows the
// exposure.
TEST_F(ShippedModels, WhiteBalanceRowsAndAGainThatFollowsTheExposure) {
  if (!kIsIbexcam) GTEST_SKIP() << "ibexcam's model";
  ASSERT_EQ(StartModel("ibexcam.settings", {"sensor_id=0x60"}), STATUS_SUCCESS);
  EXPECT_EQ(SetControl(device_, PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE,
                       3200),
            STATUS_SUCCESS);
  EXPECT_EQ(Sensor(0x02), 0x60);
  EXPECT_EQ(Sensor(0x01), 0xA0);
  KSPROPERTY_VIDEOPROCAMP_S reply{};
  ASSERT_EQ(GetControl(device_, PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE,
                       &reply),
            STATUS_SUCCESS);
  EXPECT_EQ(reply.Value, 2800) << "the row that wrote the red gain";
  EXPECT_EQ(RangeOf(device_, PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_GAIN)
                .stepping.Bounds.SignedMaximum,
            255);
  EXPECT_EQ(
      SetControl(device_, PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_EXPOSURE, 200),
      STATUS_SUCCESS);
  EXPECT_EQ(RangeOf(device_, PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_GAIN)
                .stepping.Bounds.SignedMaximum,
            128);
  EXPECT_EQ(SetControl(device_, PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_GAIN, 200),
            STATUS_INVALID_PARAMETER);
}

// Mean luma and mean chroma distance from grey of a packed YUV 4:2:2 picture.
struct YuvLevels {
  double luma;
  double chroma;
};
YuvLevels LevelsOf(const std::vector<uint8_t>& picture) {
  double luma = 0;
  double chroma = 0;
  for (size_t at = 0; at + 1 < picture.size(); at += 2) {
    luma += picture[at];
    chroma += std::abs(picture[at + 1] - 128);
  }
  const double samples = static_cast<double>(picture.size() / 2);
  return {luma / samples, chroma / samples};
}

// A control set through the driver changes the next pictures the camera sends, the way it says:
// brightness lifts the level, saturation 0 leaves no colour, and back at the defaults the picture
// is the first one again.
TEST_F(ShippedModels, ControlsShowInThePicture) {
  // The shipped models send 1023-byte packet units, which the camera must be built with.
  ASSERT_EQ(kIsLynxcam ? StartModel("lynxcam.settings", {"packet_unit=1023"})
                       : StartModel("ibexcam.settings", {"sensor_id=0x60", "packet_unit=1023"}),
            STATUS_SUCCESS);
  std::vector<host::PinDescription> pins = device_->Pins();
  std::vector<uint8_t> yuy2Range;
  for (const std::vector<uint8_t>& range : pins[0].dataRanges) {
    const auto video = ReplyAs<KS_DATARANGE_VIDEO>(range);
    if (video.VideoInfoHeader.bmiHeader.biWidth == 320 &&
        video.VideoInfoHeader.bmiHeader.biCompression == 0x32595559)
      yuy2Range = range;
  }
  ASSERT_FALSE(yuy2Range.empty());
  host::ClientPin* pin = nullptr;
  ASSERT_EQ(device_->OpenPin(0, FormatOf(yuy2Range), &pin), STATUS_SUCCESS);
  ASSERT_EQ(pin->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  std::vector<uint8_t> picture(320 * 240 * 2);
  // The picture after the frame in flight when a control changed.
  auto next = [&]() {
    for (int frame = 0; frame < 2; ++frame) {
      EXPECT_EQ(pin->QueueRead(picture.data(), static_cast<ULONG>(picture.size())), STATUS_PENDING);
      host::FrameRead read;
      EXPECT_EQ(pin->ReadFrame(&read), STATUS_SUCCESS);
    }
    return LevelsOf(picture);
  };
  const YuvLevels plain = next();
  EXPECT_GT(plain.chroma, 10) << "colour bars";
  ASSERT_EQ(
      SetControl(device_, PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, 40),
      STATUS_SUCCESS);
  EXPECT_GT(next().luma, plain.luma + 20);
  ASSERT_EQ(
      SetControl(device_, PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, 0),
      STATUS_SUCCESS);
  ASSERT_EQ(
      SetControl(device_, PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_SATURATION, 0),
      STATUS_SUCCESS);
  EXPECT_LT(next().chroma, 1.5);
  ASSERT_EQ(
      SetControl(device_, PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_SATURATION, 64),
      STATUS_SUCCESS);
  const YuvLevels again = next();
  EXPECT_NEAR(again.luma, plain.luma, 1.0);
  EXPECT_NEAR(again.chroma, plain.chroma, 1.0);
  EXPECT_EQ(pin->SetState(KSSTATE_STOP), STATUS_SUCCESS);
  EXPECT_EQ(device_->ClosePin(pin), STATUS_SUCCESS);
}

}  // namespace
