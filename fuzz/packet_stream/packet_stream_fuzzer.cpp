// libFuzzer target: any bytes as the isochronous packets of a running video pin, through the
// driver's packet callback and raw-frame conversion into the application's reads, for every
// output format of the shipped lynxcam models (packed YUV to 24-bit RGB, 'YUY2', 'I420', 'YVU9'
// and decoded JPEG). The control pipe is the emulated camera's; only the data pipe is fuzzed.
//
// Input: one byte choosing the model and the format, then packets as a 16-bit little-endian
// length and that many bytes (a length past the pipe's packet size or the input is cut).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "emulated_camera.h"
#include "started_device.h"

namespace {

// The emulated camera with the data pipe served from the input.
class FuzzedDataPipe : public host::UsbDevice {
 public:
  explicit FuzzedDataPipe(std::shared_ptr<camemu::EmulatedCamera> camera)
      : camera_(std::move(camera)) {}
  void Feed(const uint8_t* data, size_t size) {
    next_ = data;
    end_ = data + size;
  }
  std::vector<uint8_t> DeviceDescriptor() const override { return camera_->DeviceDescriptor(); }
  std::vector<uint8_t> ConfigurationDescriptor() const override {
    return camera_->ConfigurationDescriptor();
  }
  uint8_t AlternateSettingCount() const override { return camera_->AlternateSettingCount(); }
  std::vector<host::UsbPipeInfo> Pipes(uint8_t setting) const override {
    return camera_->Pipes(setting);
  }
  host::UsbResult ControlTransfer(const host::UsbSetupPacket& setup, uint8_t* data,
                                  uint32_t* length) override {
    return camera_->ControlTransfer(setup, data, length);
  }
  host::UsbResult SelectAlternateSetting(uint8_t setting) override {
    return camera_->SelectAlternateSetting(setting);
  }
  uint8_t CurrentAlternateSetting() const override { return camera_->CurrentAlternateSetting(); }
  host::UsbSpeed Speed() const override { return camera_->Speed(); }
  host::UsbResult ReadIsochronousPacket(uint64_t, uint8_t* buffer, uint32_t capacity,
                                        uint32_t* length) override {
    *length = 0;
    if (end_ - next_ < 2) return host::UsbResult::Ok;
    uint32_t size = next_[0] | next_[1] << 8;
    next_ += 2;
    if (size > capacity) size = capacity;
    if (size > static_cast<uint32_t>(end_ - next_)) size = static_cast<uint32_t>(end_ - next_);
    memcpy(buffer, next_, size);
    next_ += size;
    *length = size;
    return host::UsbResult::Ok;
  }
  host::UsbResult ReadInterruptPacket(uint8_t* buffer, uint32_t capacity,
                                      uint32_t* length) override {
    return camera_->ReadInterruptPacket(buffer, capacity, length);
  }
  bool Connected() const override { return true; }
  bool Exhausted() const { return end_ - next_ < 2; }

 private:
  std::shared_ptr<camemu::EmulatedCamera> camera_;
  const uint8_t* next_ = nullptr;
  const uint8_t* end_ = nullptr;
};

struct Model {
  std::shared_ptr<FuzzedDataPipe> pipe;
  fuzzing::StartedDevice started;
  std::vector<std::vector<uint8_t>> formats;  // the video pin's formats, by data intersection
};

Model StartModel(const char* settingFile) {
  Model model;
  std::string error;
  model.pipe = std::make_shared<FuzzedDataPipe>(camemu::EmulatedCamera::Create({}, &error));
  model.started = fuzzing::Start(model.pipe, settingFile);
  const std::vector<host::PinDescription> pins = model.started.device->Pins();
  for (const std::vector<uint8_t>& range : pins[0].dataRanges) {
    std::vector<uint8_t> format;
    ULONG transferred = 0;
    if (model.started.device->DataIntersection(0, range, 1024, &format, &transferred) ==
        STATUS_SUCCESS) {
      model.formats.push_back(format);
    }
  }
  if (model.formats.empty()) abort();
  return model;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Model models[] = {StartModel("lynxcam.settings"), StartModel("lynxjpeg.settings")};
  if (size < 1) return 0;
  Model& model = models[data[0] & 1];
  const std::vector<uint8_t>& format = model.formats[(data[0] >> 1) % model.formats.size()];
  model.pipe->Feed(data + 1, size - 1);
  host::ClientDevice& device = *model.started.device;
  host::ClientPin* pin = nullptr;
  if (device.OpenPin(0, format, &pin) != STATUS_SUCCESS) abort();
  if (pin->SetState(KSSTATE_RUN) == STATUS_SUCCESS) {
    // Reads of exactly the format's size, so that a write past a frame's end hits a red zone.
    const auto* video = reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER*>(format.data());
    const ULONG frameSize = video->VideoInfoHeader.bmiHeader.biSizeImage;
    std::vector<std::unique_ptr<uint8_t[]>> buffers;
    for (int read = 0; read < 3; ++read) {
      buffers.emplace_back(new uint8_t[frameSize]);
      pin->QueueRead(buffers.back().get(), frameSize);
    }
    while (!model.pipe->Exhausted()) device.RunIsochronous(1);
    device.RunIsochronous(1);
    pin->SetState(KSSTATE_STOP);
  }
  device.ClosePin(pin);
  return 0;
}
