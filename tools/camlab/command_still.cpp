// camlab still: takes a still the way a user does: with the video running, the snapshot button is
// pressed (by camlab with --press, or by the `button` knob), the driver stores the next frame but
// one and sets the still event object, and the picture is fetched through the device control
// codes of the last still frame and written as a PNG.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>

#include "companion.h"
#include "host_control.h"
#include "json_output.h"
#include "png_writer.h"
#include "session.h"

namespace camlab {
namespace {

struct StillOptions {
  std::string output;
  bool press = false;
  double seconds = 5;
};
StillOptions g_still;

constexpr ULONG kIoctlLastFrameHeader = 0x2F2000;
constexpr ULONG kIoctlLastFrameData = 0x2F2004;
constexpr int64_t kShortPress100ns = 1000000;  // 100 ms

// The still's 40-byte bitmap header as the driver answers it.
struct StillHeader {
  uint32_t size;
  int32_t width;
  int32_t height;
  uint16_t planes;
  uint16_t bitCount;
  uint32_t compression;
  uint32_t imageSize;
  int32_t xPelsPerMeter;
  int32_t yPelsPerMeter;
  uint32_t colorsUsed;
  uint32_t colorsImportant;
};
static_assert(sizeof(StillHeader) == 40);

int Fail(int status, const std::string& message) {
  fprintf(stderr, "camlab: %s\n", message.c_str());
  return status;
}

std::string StatusText(NTSTATUS status) {
  char text[24];
  snprintf(text, sizeof text, "status 0x%08X", static_cast<unsigned>(status));
  return text;
}

// Fetches the stored still and writes it; the still goes with the video stream, so this runs while
// the pin is still open.
int SaveStill(host::ClientDevice& device, const std::string& path, StillHeader* header) {
  std::vector<uint8_t> bytes;
  ULONG_PTR information = 0;
  NTSTATUS status =
      device.DeviceControl(kIoctlLastFrameHeader, {}, sizeof(StillHeader), &bytes, &information);
  if (!NT_SUCCESS(status) || information < sizeof(StillHeader)) {
    return Fail(kExitDevice, "the driver gave no still header (" + StatusText(status) + ")");
  }
  memcpy(header, bytes.data(), sizeof *header);
  if (header->bitCount != 24 || header->compression != 0 || header->width <= 0 ||
      header->height <= 0 || header->width > 8192 || header->height > 8192) {
    return Fail(kExitDevice, "the still is not a 24-bit picture camlab can write");
  }
  const uint32_t imageBytes = 3u * static_cast<uint32_t>(header->width) * header->height;
  status = device.DeviceControl(kIoctlLastFrameData, {}, imageBytes, &bytes, &information);
  if (!NT_SUCCESS(status) || information < imageBytes) {
    return Fail(kExitDevice, "the driver gave " + std::to_string(information) + " of the still's " +
                                 std::to_string(imageBytes) + " bytes (" + StatusText(status) +
                                 ")");
  }
  std::string error;
  if (!WriteBottomUpBgrAsPng(path, bytes.data(), static_cast<uint32_t>(header->width),
                             static_cast<uint32_t>(header->height), &error)) {
    return Fail(kExitOutput, error);
  }
  return kExitOk;
}

int RunStill(const Options& options) {
  if (g_still.output.empty()) return Fail(kExitUsage, "still needs --output FILE.png");
  std::string error;
  int exit = kExitOk;
  std::unique_ptr<Session> session = Session::Open(options, &error, &exit);
  if (!session) return Fail(exit, error);
  host::ClientDevice& device = session->device();
  CompanionEvents events(device);
  if (!events.Register({CompanionEvents::kStill}, &error)) return Fail(kExitDevice, error);

  // The video pin in the first format the driver offers for its first range.
  std::vector<host::PinDescription> pins = device.Pins();
  if (pins.empty() || pins[0].dataRanges.empty()) {
    return Fail(kExitDevice, "model " + session->model().name + " offers no video format");
  }
  std::vector<uint8_t> format;
  ULONG transferred = 0;
  NTSTATUS status = device.DataIntersection(0, pins[0].dataRanges[0], 4096, &format, &transferred);
  if (!NT_SUCCESS(status) || format.size() < sizeof(KS_DATAFORMAT_VIDEOINFOHEADER)) {
    return Fail(kExitDevice, "the driver offered no video format (" + StatusText(status) + ")");
  }
  KS_DATAFORMAT_VIDEOINFOHEADER opened;
  memcpy(&opened, format.data(), sizeof opened);
  host::ClientPin* pin = nullptr;
  status = device.OpenPin(0, format, &pin);
  if (NT_SUCCESS(status)) status = pin->SetState(KSSTATE_RUN);
  if (!NT_SUCCESS(status)) {
    return Fail(kExitDevice, "the video pin did not run (" + StatusText(status) + ")");
  }
  const KS_BITMAPINFOHEADER& bitmap = opened.VideoInfoHeader.bmiHeader;
  const ULONG size = bitmap.biSizeImage != 0
                         ? bitmap.biSizeImage
                         : static_cast<ULONG>(bitmap.biWidth) * bitmap.biHeight * 4;
  std::vector<std::vector<uint8_t>> buffers(3, std::vector<uint8_t>(size));
  for (auto& buffer : buffers) pin->QueueRead(buffer.data(), size);

  // One frame first, so that the press lands on a running stream.
  bool pressed = false, stored = false;
  const LONGLONG end = host::Now100ns() + static_cast<LONGLONG>(g_still.seconds * 1e7);
  while (!stored && host::Now100ns() < end) {
    host::FrameRead frame;
    status = pin->ReadFrame(&frame);
    if (!NT_SUCCESS(status)) {
      return Fail(kExitDevice, "no frame came from the camera (" + StatusText(status) + ")");
    }
    pin->QueueRead(frame.buffer, size);
    if (g_still.press && !pressed) {
      session->camera().HoldButton(kShortPress100ns);
      pressed = true;
    }
    while (device.DeliverDeviceEvent()) {
    }
    stored = events.Take(CompanionEvents::kStill);
  }
  if (!stored) {
    return Fail(kExitDevice,
                "no still came from the camera: press its button (--press, or --device "
                "button=press)");
  }
  StillHeader header;
  int result = SaveStill(device, g_still.output, &header);
  pin->SetState(KSSTATE_STOP);
  device.ClosePin(pin);
  if (result != kExitOk) return result;
  if (options.json) {
    printf("%s\n", JsonText({{"model", session->model().name},
                             {"output", g_still.output},
                             {"width", header.width},
                             {"height", header.height}})
                       .c_str());
  } else {
    printf("still %d x %d written to %s\n", header.width, header.height, g_still.output.c_str());
  }
  return kExitOk;
}

}  // namespace

void RegisterStillCommand(CommandLine& line) {
  CLI::App* command =
      line.AddCommand("still", "take a still while the video runs and write it as a PNG", RunStill);
  command->add_option("-o,--output", g_still.output, "the PNG file to write")->required();
  command->add_flag("--press", g_still.press, "press the emulated snapshot button");
  command->add_option("--seconds", g_still.seconds, "how long to wait for the still (default 5)")
      ->check(CLI::Range(0.1, 3600.0));
}

}  // namespace camlab
