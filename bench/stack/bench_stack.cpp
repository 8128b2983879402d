// Frames per second of the whole capture stack on one core in virtual time: the emulated default
// camera builds each frame and cuts it into isochronous packets, the framework stand-in carries
// them to the lynxcam driver, which builds the frame and converts it into the application's buffer,
// and the benchmark reads it as a capture application does. One iteration is one 640 x 480 frame;
// items_per_second is frames per second of host time. Patterns: the colour bars, a photo-like
// picture (image:FILE, generated) and noise of the same kind, each with the frame counter and the
// moving marker drawn over it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "client_device.h"
#include "core/driver_entry.h"
#include "emulated_camera.h"
#include "host_control.h"
#include "support/camera_install.h"

namespace {

constexpr LONG kWidth = 640, kHeight = 480;

// A binary PPM: smooth shading with edges (photo-like), or that with strong noise.
std::string WritePicture(bool noisy) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            (noisy ? "bench_stack_noise.ppm" : "bench_stack_photo.ppm"))
                               .string();
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << kWidth << " " << kHeight << "\n255\n";
  std::mt19937 random(7);
  for (LONG y = 0; y < kHeight; ++y) {
    for (LONG x = 0; x < kWidth; ++x) {
      for (int c = 0; c < 3; ++c) {
        double level = 110 + 60 * std::sin(x / (19.0 + 7 * c)) * std::cos(y / 23.0) +
                       ((x / 64 + y / 48) % 2 ? 30 : 0);
        if (noisy) level += static_cast<int>(random() % 61) - 30;
        out.put(static_cast<char>(std::lround(std::fmin(255, std::fmax(0, level)))));
      }
    }
  }
  return path;
}

void CaptureStack(benchmark::State& state, std::string pattern, USHORT bitCount) {
  host::SetClockMode(host::ClockMode::Virtual);
  if (pattern == "photo") pattern = "image:" + WritePicture(false);
  if (pattern == "noise") pattern = "image:" + WritePicture(true);
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  std::unique_ptr<host::DriverImage> image =
      host::DriverImage::FromEntryPoint(DriverEntry, &status);
  std::string error;
  std::shared_ptr<camemu::EmulatedCamera> camera =
      camemu::EmulatedCamera::Create({"pattern=" + pattern, "counter=1", "marker=1"}, &error);
  if (status != STATUS_SUCCESS || camera == nullptr) {
    state.SkipWithError(("no stack: " + error).c_str());
    return;
  }
  auto device =
      host::ClientDevice::Open(*image, camera, &status, camera_install::InstallDefaultCamera());
  if (device == nullptr) {
    state.SkipWithError("the device does not open");
    return;
  }
  std::vector<uint8_t> format;
  const std::vector<host::PinDescription> pins = device->Pins();
  for (const std::vector<uint8_t>& range : pins[0].dataRanges) {
    const auto& video = *reinterpret_cast<const KS_DATARANGE_VIDEO*>(range.data());
    const KS_BITMAPINFOHEADER& bitmap = video.VideoInfoHeader.bmiHeader;
    ULONG transferred = 0;
    if (bitmap.biWidth == kWidth && bitmap.biHeight == kHeight && bitmap.biBitCount == bitCount &&
        device->DataIntersection(0, range, 1024, &format, &transferred) == STATUS_SUCCESS) {
      break;
    }
    format.clear();
  }
  host::ClientPin* pin = nullptr;
  if (format.empty() || device->OpenPin(0, format, &pin) != STATUS_SUCCESS ||
      pin->SetState(KSSTATE_RUN) != STATUS_SUCCESS) {
    state.SkipWithError("the video pin does not run");
    return;
  }
  std::vector<uint8_t> picture(static_cast<size_t>(kWidth) * kHeight * bitCount / 8);
  for (auto _ : state) {
    host::FrameRead frame;
    if (pin->QueueRead(picture.data(), static_cast<ULONG>(picture.size())) != STATUS_PENDING ||
        pin->ReadFrame(&frame) != STATUS_SUCCESS || frame.bytes != picture.size()) {
      state.SkipWithError("a frame did not arrive whole");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  pin->SetState(KSSTATE_STOP);
  device->ClosePin(pin);
  device->Uninitialize();
}

// Packed YUV as the camera sends it, and 24-bit RGB converted from it.
BENCHMARK_CAPTURE(CaptureStack, yuy2_bars, std::string("bars"), 16)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(CaptureStack, yuy2_photo, std::string("photo"), 16)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(CaptureStack, yuy2_noise, std::string("noise"), 16)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(CaptureStack, rgb24_bars, std::string("bars"), 24)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
