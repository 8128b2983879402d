// camlab info: what a companion program learns of the camera: the names it is opened and shown by
// ("CreateFileName", the capture interface's "FriendlyName"), its "CameraStatus", the model the
// driver detected ("AttachedCamera"), the sensor size (custom request 1) and the USB device
// descriptor (custom request 4).
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "companion.h"
#include "io_manager.h"
#include "json_output.h"
#include "ks.h"
#include "registry_control.h"
#include "session.h"

namespace camlab {
namespace {

// These are ids of custom gets sent through CameraRequest. The first eight bytes of the sensor
// reply are read as width and height, and the descriptor reply as a USB device descriptor.
constexpr uint16_t kRequestSensorSize = 1;
constexpr uint16_t kRequestDeviceDescriptor = 4;
// A USB device descriptor is 18 bytes, and the reply must hold that many before offsets 2 to 17
// are read.
constexpr size_t kDeviceDescriptorBytes = 18;

// Decodes the value as little-endian UTF-16 units of two bytes each, stopping at the first zero
// unit or the last whole pair; an odd trailing byte is ignored. For example, bytes 41 00 42 00 00
// 00 give "AB".
std::optional<std::string> StringValue(const std::u16string& key, const std::u16string& name) {
  std::optional<host::RegistryValue> value = host::ReadRegistryValue(key, name);
  if (!value) return std::nullopt;
  std::u16string text;
  for (size_t at = 0; at + 1 < value->data.size(); at += 2) {
    const char16_t unit = static_cast<char16_t>(value->data[at] | value->data[at + 1] << 8);
    if (unit == 0) break;
    text += unit;
  }
  return host::Utf8FromUtf16(text);
}

// Only a value of exactly four bytes counts; a missing value or any other size gives nullopt.
std::optional<uint32_t> DwordValue(const std::u16string& key, const std::u16string& name) {
  std::optional<host::RegistryValue> value = host::ReadRegistryValue(key, name);
  if (!value || value->data.size() != 4) return std::nullopt;
  // memcpy reads the four bytes in host order without an unaligned load.
  uint32_t number;
  memcpy(&number, value->data.data(), sizeof number);
  return number;
}

// Where the driver writes "CameraStatus": the key "CameraStatusPath" names, below the machine key
// or, with "Status2HKR", below the device key.
std::optional<uint32_t> CameraStatus(const Session& session) {
  const std::u16string settings = session.deviceKey() + u"\\CameraSetting";
  std::optional<std::string> path = StringValue(settings, u"CameraStatusPath");
  if (!path || path->empty()) return std::nullopt;
  std::optional<uint32_t> toDeviceKey = DwordValue(settings, u"Status2HKR");
  // Only the low byte of Status2HKR decides. 0x1 selects the device key, while 0x100, 0 or a
  // missing value select the machine key.
  const std::u16string root = toDeviceKey && (*toDeviceKey & 0xFF) != 0
                                  ? session.deviceKey()
                                  : std::u16string(u"\\Registry\\Machine");
  // The path read as UTF-8 is converted back to UTF-16 and appended below the chosen root.
  return DwordValue(root + u"\\" + host::Utf16FromUtf8(*path), u"CameraStatus");
}

// The "FriendlyName" of the capture interface the camera is published under.
std::optional<std::string> InterfaceFriendlyName() {
  // Returns the name under the first enabled interface whose class GUID matches
  // KSCATEGORY_CAPTURE, comparing the GUIDs byte by byte; with no match the result is nullopt.
  for (const host::DeviceInterfaceRecord& record : host::DeviceInterfaces()) {
    if (record.enabled && memcmp(&record.interfaceClass, &KSCATEGORY_CAPTURE, sizeof(GUID)) == 0) {
      return StringValue(host::DeviceInterfaceKeyPath(record), u"FriendlyName");
    }
  }
  return std::nullopt;
}

// A missing value becomes JSON null rather than being left out, so each key is present in the
// output.
Json Optional(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

std::string Shown(const std::optional<std::string>& text) { return text ? *text : "(none)"; }

int RunInfo(const Options& options) {
  int exit = kExitOk;
  std::unique_ptr<Session> session = Session::OpenOrReport(options, &exit);
  if (!session) return exit;
  host::ClientDevice& device = session->device();
  const std::optional<std::string> createFileName =
      StringValue(session->deviceKey(), u"CreateFileName");
  const std::optional<std::string> friendlyName = InterfaceFriendlyName();
  const std::optional<uint32_t> status = CameraStatus(*session);
  const std::optional<std::string> attached =
      StringValue(session->deviceKey() + u"\\CameraSetting\\SupportCamera", u"AttachedCamera");

  // Both are gets with a 40-byte reply, the size of the request block itself.
  CustomReply size = CameraRequest(device, kRequestSensorSize, false, 0, 0, 0, 40);
  CustomReply descriptor = CameraRequest(device, kRequestDeviceDescriptor, false, 0, 0, 0, 40);
  // A failed or short reply from either request stops the command before any output. The status
  // printed is the sensor request's when that one failed, and otherwise the descriptor request's,
  // even when that one succeeded and only a reply was short.
  if (!NT_SUCCESS(size.status) || size.bytes.size() < 8 || !NT_SUCCESS(descriptor.status) ||
      descriptor.bytes.size() < kDeviceDescriptorBytes) {
    fprintf(stderr, "camlab: the camera did not answer its custom requests (status 0x%08X)\n",
            static_cast<unsigned>(NT_SUCCESS(size.status) ? descriptor.status : size.status));
    return kExitDevice;
  }
  uint32_t sensor[2];
  memcpy(sensor, size.bytes.data(), sizeof sensor);
  const uint8_t* d = descriptor.bytes.data();
  // Reads a little-endian 16-bit field of the descriptor: bytes 34 12 at offset 8 give 0x1234.
  auto word = [d](int at) { return static_cast<unsigned>(d[at] | d[at + 1] << 8); };

  if (options.json) {
    // Offsets follow the USB device descriptor: bcdUSB at 2, class at 4, max packet size at 7,
    // vendor at 8, product at 10, release at 12 and configuration count at 17.
    Json usb = {{"bcdUSB", word(2)},      {"deviceClass", d[4]},   {"maxPacketSize0", d[7]},
                {"vendorId", word(8)},    {"productId", word(10)}, {"deviceRelease", word(12)},
                {"configurations", d[17]}};
    printf("%s\n", JsonText({{"model", session->model().name},
                             {"driver", session->model().variant},
                             {"createFileName", Optional(createFileName)},
                             {"friendlyName", Optional(friendlyName)},
                             {"cameraStatus", status ? Json(*status) : Json(nullptr)},
                             {"attachedCamera", Optional(attached)},
                             {"sensorWidth", sensor[0]},
                             {"sensorHeight", sensor[1]},
                             {"usbDevice", usb}})
                       .c_str());
    return kExitOk;
  }
  printf("model            %s (%s)\n", session->model().name.c_str(),
         session->model().variant.c_str());
  printf("CreateFileName   %s\n", Shown(createFileName).c_str());
  printf("FriendlyName     %s\n", Shown(friendlyName).c_str());
  // The temporary from std::to_string lives until the end of the printf statement, so its c_str()
  // stays valid for the call.
  printf("CameraStatus     %s\n", status ? std::to_string(*status).c_str() : "(none)");
  printf("AttachedCamera   %s\n", Shown(attached).c_str());
  printf("sensor           %u x %u\n", sensor[0], sensor[1]);
  // The BCD fields are split into high and low bytes, so bcdUSB 0x0200 prints as "USB 2.00" and
  // release 0x0105 as "1.05".
  printf("USB device       %04X:%04X release %X.%02X, USB %X.%02X, %u configuration%s\n", word(8),
         word(10), word(12) >> 8, word(12) & 0xFF, word(2) >> 8, word(2) & 0xFF, d[17],
         d[17] == 1 ? "" : "s");
  return kExitOk;
}

}  // namespace

void RegisterInfoCommand(CommandLine& line) {
  line.AddCommand("info", "show the camera's names, status, model, sensor and USB device", RunInfo);
}

}  // namespace camlab
