// libFuzzer target: the numbers a camera model gives in the registry for its formats and modes
// (sizes, bit counts, FourCCs, frame rates, alternate settings, quality levels, raw frame
// lengths), each replaced by the input, then a start on a fresh emulated camera, every data range
// of the video pin through a data intersection, and the first format that opens run briefly into
// a read of exactly its size. Whatever the numbers, the start fails or works, nothing reads or
// writes outside its buffer, and the device's teardown frees every pool block.
//
// Input: records of one byte choosing the value (format or mode key and value name) and four bytes
// of its new number, little-endian.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client_device.h"
#include "core/driver_entry.h"
#include "emulated_camera.h"
#include "host_control.h"
#include "kernel_registry.h"
#include "registry_control.h"
#include "support/camera_install.h"

namespace {

constexpr const char16_t* kFormatValues[] = {
    u"Width",  u"Height",       u"SourceWidth",  u"SourceHeight", u"BitCount",
    u"FourCC", u"MaxFrameRate", u"MinFrameRate", u"TypFrameRate", u"Tag"};
constexpr const char16_t* kModeValues[] = {u"FrameRate", u"AlternateSetting", u"QualityLevel",
                                           u"RawFrameLength", u"MinCpuSpeed"};
constexpr size_t kFormatCount =
    sizeof camera_install::kDefaultFormats / sizeof(camera_install::FormatEntry);
constexpr size_t kModeCount =
    sizeof camera_install::kDefaultModes / sizeof(camera_install::ModeEntry);

std::u16string Wide(const char* text) {
  std::u16string wide;
  for (; *text != 0; ++text) wide += static_cast<char16_t>(*text);
  return wide;
}

// Writes one value the record chooses below the model's video stream key.
void Apply(const std::u16string& stream, uint8_t choice, uint32_t number) {
  const auto& format = camera_install::kDefaultFormats[choice % kFormatCount];
  std::u16string key = stream + u"\\" + Wide(format.key);
  const char16_t* name;
  choice /= kFormatCount;
  if (choice % 2 == 0) {
    name = kFormatValues[(choice / 2) % (sizeof kFormatValues / sizeof kFormatValues[0])];
  } else {
    choice /= 2;
    key += u"\\" + Wide(camera_install::kDefaultModes[choice % kModeCount].key);
    name = kModeValues[(choice / kModeCount) % (sizeof kModeValues / sizeof kModeValues[0])];
  }
  std::vector<uint8_t> bytes(4);
  memcpy(bytes.data(), &number, 4);
  host::WriteRegistryValue(key, name, REG_DWORD, bytes);
}

void RunFirstFormat(host::ClientDevice& device) {
  const std::vector<host::PinDescription> pins = device.Pins();
  if (pins.empty()) return;
  for (const std::vector<uint8_t>& range : pins[0].dataRanges) {
    std::vector<uint8_t> format;
    ULONG transferred = 0;
    if (device.DataIntersection(0, range, 1024, &format, &transferred) != STATUS_SUCCESS) continue;
    if (format.size() < sizeof(KS_DATAFORMAT_VIDEOINFOHEADER)) abort();
    host::ClientPin* pin = nullptr;
    if (device.OpenPin(0, format, &pin) != STATUS_SUCCESS) continue;
    const ULONG size = reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER*>(format.data())
                           ->VideoInfoHeader.bmiHeader.biSizeImage;
    // A read buffer of the format's size, within reason: an application could not give more.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[size < (64u << 20) ? size : 0]);
    if (pin->SetState(KSSTATE_RUN) == STATUS_SUCCESS && size < (64u << 20)) {
      pin->QueueRead(buffer.get(), size);
      device.RunIsochronous(80);
    }
    pin->SetState(KSSTATE_STOP);
    device.ClosePin(pin);
    return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::unique_ptr<host::DriverImage> image = [] {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    auto started = host::DriverImage::FromEntryPoint(DriverEntry, &status);
    if (status != STATUS_SUCCESS) abort();
    return started;
  }();
  if (size > 40 * 5) return 0;
  const std::u16string name = camera_install::FreshDriverKeyName();
  camera_install::ImportForDriverKey(name, camera_install::DefaultModelText());
  const std::u16string key = camera_install::DriverKeyPath(name);
  const std::u16string stream =
      key + u"\\CameraSetting\\SupportCamera\\EmulatedCamera\\VideoStream";
  for (size_t at = 0; at + 5 <= size; at += 5) {
    uint32_t number;
    memcpy(&number, data + at + 1, 4);
    Apply(stream, data[at], number);
  }
  const size_t blocks = host::PoolOutstandingBlocks();
  {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    auto device =
        host::ClientDevice::Open(*image, std::make_shared<camemu::EmulatedCamera>(), &status, name);
    if (device->started()) RunFirstFormat(*device);
    device->Uninitialize();
  }
  host::DrainDeferredWork();
  host::DeleteRegistryTree(key);
  if (host::PoolOutstandingBlocks() != blocks) {
    fprintf(stderr, "the device left pool blocks:\n%s",
            host::FormatPoolReport(host::PoolReport()).c_str());
    abort();
  }
  return 0;
}
