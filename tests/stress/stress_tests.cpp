// One running device on a shipped model in real-time mode, with an application's threads at it at
// once: one reading frames, one pressing the snapshot button and reading the still back, one
// getting and setting properties, and one pulling the camera out while the others run. Nothing
// may race (the thread sanitizer build), every read after the removal fails, and the teardown
// leaves nothing behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/camera_device.h"
#include "core/driver_entry.h"
#include "device_life.h"
#include "host_control.h"

namespace {

using namespace std::chrono_literals;

// The video processing-amplifier property set, and its brightness control.
constexpr GUID kVideoProcAmp = {
    0xC6E13360, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
constexpr ULONG kBrightness = 0;

class RealTime : public testing::Test {
 protected:
  void SetUp() override { host::SetClockMode(host::ClockMode::Real); }
  void TearDown() override { host::SetClockMode(host::ClockMode::Virtual); }
};

TEST_F(RealTime, ReadsStillsPropertiesAndRemovalFromSeveralThreads) {
  host::ScopedVerifierCapture verifier;
  const device_life::Model model = device_life::ModelsOfThisVariant().front();
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  auto image = host::DriverImage::FromEntryPoint(DriverEntry, &status);
  ASSERT_EQ(status, STATUS_SUCCESS);
  std::string error;
  std::shared_ptr<camemu::EmulatedCamera> camera =
      camemu::EmulatedCamera::Create(model.knobs, &error);
  ASSERT_NE(camera, nullptr) << error;
  auto device = host::ClientDevice::Open(*image, camera, &status, device_life::InstallModel(model));
  ASSERT_EQ(status, STATUS_SUCCESS);
  std::vector<uint8_t> format;
  {
    const std::vector<host::PinDescription> pins = device->Pins();
    for (const std::vector<uint8_t>& range : pins[0].dataRanges) {
      const auto* video = reinterpret_cast<const KS_DATARANGE_VIDEO*>(range.data());
      if (video->VideoInfoHeader.bmiHeader.biWidth != model.width ||
          video->VideoInfoHeader.bmiHeader.biHeight != model.height)
        continue;
      ULONG transferred = 0;
      ASSERT_EQ(device->DataIntersection(0, range, 1024, &format, &transferred), STATUS_SUCCESS);
      break;
    }
  }
  ASSERT_FALSE(format.empty());
  host::ClientPin* pin = nullptr;
  ASSERT_EQ(device->OpenPin(0, format, &pin), STATUS_SUCCESS);
  ASSERT_EQ(pin->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  const ULONG frameSize = reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER*>(format.data())
                              ->VideoInfoHeader.bmiHeader.biSizeImage;

  // Stills are kept as 24-bit RGB whatever the video format.
  const ULONG stillSize = static_cast<ULONG>(model.width * model.height * 3);
  std::atomic<bool> removed{false}, stop{false};
  std::atomic<int> framesBefore{0}, framesAfter{0}, stills{0}, properties{0};
  std::thread reader([&] {
    std::vector<uint8_t> buffer(frameSize);
    while (!stop) {
      const bool gone = removed;
      if (pin->QueueRead(buffer.data(), frameSize) != STATUS_PENDING) break;
      host::FrameRead frame;
      const NTSTATUS read = pin->ReadFrame(&frame, 200);
      if (NT_SUCCESS(read)) ++(gone ? framesAfter : framesBefore);
      if (!NT_SUCCESS(read) && gone) break;
    }
  });
  std::thread button([&] {
    while (!stop) {
      camera->PressButton();
      device->DeliverDeviceEvent();
      camera->ReleaseButton();
      device->DeliverDeviceEvent();
      std::vector<uint8_t> header, pixels;
      ULONG_PTR information = 0;
      if (NT_SUCCESS(device->DeviceControl(kIoctlLastFrameHeader, {}, 40, &header, &information)) &&
          NT_SUCCESS(
              device->DeviceControl(kIoctlLastFrameData, {}, stillSize, &pixels, &information)) &&
          information != 0) {
        ++stills;
      }
      // A press re-arms the capture, so presses come slower than the two frames a still takes.
      std::this_thread::sleep_for(100ms);
    }
  });
  std::thread controls([&] {
    LONG brightness = 0;
    while (!stop) {
      std::vector<uint8_t> value(48);
      ULONG returned = 0;
      device->Property(kVideoProcAmp, kBrightness, KSPROPERTY_TYPE_GET, &value, &returned);
      memcpy(value.data() + 24, &brightness, sizeof brightness);
      device->Property(kVideoProcAmp, kBrightness, KSPROPERTY_TYPE_SET, &value, &returned);
      brightness = (brightness + 7) % 256;
      ++properties;
      // A slider moved now and then: each change makes the sensor redo its picture, and changes
      // that came faster than frames would starve the stream on slow sanitizer builds.
      std::this_thread::sleep_for(100ms);
    }
  });
  // The threads run together until frames and a still have come back (slow sanitizer builds take
  // longer), then the camera goes while they are still at it.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while ((framesBefore < 10 || stills < 1) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  camera->Unplug();
  removed = true;
  EXPECT_EQ(device->SurpriseRemove(), STATUS_SUCCESS);
  std::this_thread::sleep_for(200ms);
  stop = true;
  for (std::thread* thread : {&reader, &button, &controls}) thread->join();

  EXPECT_GT(framesBefore.load(), 0);
  EXPECT_EQ(framesAfter.load(), 0) << "a read after the removal brought a frame";
  EXPECT_GT(properties.load(), 0);
  EXPECT_GT(stills.load(), 0) << "no still came back through the device control codes";
  pin->SetState(KSSTATE_STOP);
  EXPECT_EQ(pin->Counts().readsPending, 0u) << "reads stayed with the framework after the stop";
  EXPECT_EQ(device->ClosePin(pin), STATUS_SUCCESS);
  EXPECT_EQ(device->Uninitialize(), STATUS_SUCCESS);
  device.reset();
  image.reset();
  for (const std::string& message : verifier.Messages()) ADD_FAILURE() << "verifier: " << message;
  printf("%d frames, %d stills, %d property rounds before the removal\n", framesBefore.load(),
         stills.load(), properties.load());
}

}  // namespace
