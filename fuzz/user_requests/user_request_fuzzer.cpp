// libFuzzer target: any bytes as one request from an application to a started lynxcam device, in
// the shapes the stream class lets through: a property request of one of the camera's property
// sets (id, flags, value buffer size and bytes), a device control code (input bytes and output
// size), a data intersection (range bytes and format buffer size) or a pin opened with the format
// bytes given (then run briefly and closed). Buffers are exactly the sizes asked for.
//
// Input: a byte choosing the request (by its value modulo 4: property, device control, data
// intersection, pin), then its fields little-endian: property: set index, id, 4 flag bytes, 2 size
// bytes, value; device control: code choice (0 header, 1 pixels, else 4 code bytes follow), 3
// output-size bytes, input; intersection: pin, 2 buffer-size bytes, range; pin: pin, format.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/camera_device.h"
#include "started_device.h"

namespace {

// The property sets an application may address: the four standard video capture sets and the
// camera's private custom set.
constexpr GUID kPropertySets[] = {
    {0xC6E13360, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}},
    {0xC6E13370, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}},
    {0x6A2E0670, 0x28E4, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}},
    {0xC6E13343, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}},
    {0x85D22798, 0x5568, 0x48F9, {0xAE, 0x83, 0x20, 0x66, 0xA7, 0x0F, 0xE2, 0x7D}},
};
constexpr size_t kSetCount = sizeof kPropertySets / sizeof kPropertySets[0];

class Fields {
 public:
  Fields(const uint8_t* data, size_t size) : next_(data), end_(data + size) {}
  uint32_t Take(int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes && next_ < end_; ++i)
      value |= static_cast<uint32_t>(*next_++) << 8 * i;
    return value;
  }
  std::vector<uint8_t> Rest() { return std::vector<uint8_t>(next_, end_); }

 private:
  const uint8_t* next_;
  const uint8_t* end_;
};

void Property(host::ClientDevice& device, Fields& fields) {
  const GUID& set = kPropertySets[fields.Take(1) % kSetCount];
  const ULONG id = fields.Take(1);
  const ULONG flags = fields.Take(4);
  const size_t size = fields.Take(2) % 4097;
  std::vector<uint8_t> value = fields.Rest();
  value.resize(size);
  ULONG returned = 0;
  const NTSTATUS status = device.Property(set, id, flags, &value, &returned);
  // With the two size answers the count is the size the reply needs; otherwise it is what was
  // written, which cannot pass the buffer.
  const bool sizeAnswer = status == STATUS_BUFFER_OVERFLOW || status == STATUS_BUFFER_TOO_SMALL;
  if (!sizeAnswer && returned > value.size()) abort();
}

void DeviceControl(host::ClientDevice& device, Fields& fields) {
  const uint32_t choice = fields.Take(1);
  const ULONG code = choice == 0   ? kIoctlLastFrameHeader
                     : choice == 1 ? kIoctlLastFrameData
                                   : fields.Take(4);
  const ULONG outputSize = fields.Take(3) & 0xFFFFF;
  std::vector<uint8_t> output;
  ULONG_PTR information = 0;
  device.DeviceControl(code, fields.Rest(), outputSize, &output, &information);
  if (information > outputSize) abort();
}

void Intersection(host::ClientDevice& device, Fields& fields) {
  const ULONG pin = fields.Take(1) % 3;
  const ULONG bufferSize = fields.Take(2);
  std::vector<uint8_t> format;
  ULONG transferred = 0;
  const NTSTATUS status =
      device.DataIntersection(pin, fields.Rest(), bufferSize, &format, &transferred);
  if (NT_SUCCESS(status) && bufferSize >= sizeof(ULONG) && transferred > bufferSize) abort();
}

void OpenPin(host::ClientDevice& device, Fields& fields) {
  const ULONG number = fields.Take(1) % 3;
  host::ClientPin* pin = nullptr;
  if (!NT_SUCCESS(device.OpenPin(number, fields.Rest(), &pin))) return;
  if (NT_SUCCESS(pin->SetState(KSSTATE_RUN))) device.RunIsochronous(40);
  pin->SetState(KSSTATE_STOP);
  device.ClosePin(pin);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzing::StartedDevice started = [] {
    std::string error;
    return fuzzing::Start(camemu::EmulatedCamera::Create({}, &error), "lynxcam.settings");
  }();
  if (size < 1 || size > 8192) return 0;
  Fields fields(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      Property(*started.device, fields);
      break;
    case 1:
      DeviceControl(*started.device, fields);
      break;
    case 2:
      Intersection(*started.device, fields);
      break;
    default:
      OpenPin(*started.device, fields);
      break;
  }
  return 0;
}
