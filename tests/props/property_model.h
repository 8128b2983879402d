// A camera model for the property suites, and the requests a capture application makes of its
// controls. The model has two packed-YUV formats: 320 x 240 (tag 1, the start format) with modes
// at 30, 15 and 5 fps, and 160 x 120 (tag 2) with one 30 fps mode. Its "DeviceProperties" key
// holds what a test gives: registry text whose keys start with "[PROPS" (the DeviceProperties
// key), values in .reg form.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "client_device.h"
#include "ks.h"

inline std::string PropertyModel(const std::string& properties,
                                 const std::string& extraSettings = "") {
  std::string text = R"([KEY\CameraSetting]
)" + extraSettings + R"(
[KEY\CameraSetting\SupportCamera\Model]
"VersionCheck"=hex:42,29,ff,03
"ResetCamera"=hex:12,80,ff
"CurrentFormat"=dword:1
[KEY\CameraSetting\SupportCamera\Model\DeviceProperties]
[KEY\CameraSetting\SupportCamera\Model\VideoStream\Yuy2_320x240]
"Tag"=dword:1
"Width"=dword:140
"Height"=dword:f0
"SourceWidth"=dword:140
"SourceHeight"=dword:f0
"BitCount"=dword:10
"FourCC"=dword:32595559
"MaxFrameRate"=dword:7530
"MinFrameRate"=dword:1388
"TypFrameRate"=dword:7530
"UsbSetting"=hex:10,00,ff,14,40,ff,15,01,ff,16,f0,ff,17,00,ff
[KEY\CameraSetting\SupportCamera\Model\VideoStream\Yuy2_320x240\Fps30]
"FrameRate"=dword:7530
"AlternateSetting"=dword:1
"RawFrameLength"=dword:25c00
"UsbSetting"=hex:18,1e,ff
[KEY\CameraSetting\SupportCamera\Model\VideoStream\Yuy2_320x240\Fps15]
"FrameRate"=dword:3a98
"AlternateSetting"=dword:1
"RawFrameLength"=dword:25c00
"UsbSetting"=hex:18,0f,ff
[KEY\CameraSetting\SupportCamera\Model\VideoStream\Yuy2_320x240\Fps5]
"FrameRate"=dword:1388
"AlternateSetting"=dword:1
"RawFrameLength"=dword:25c00
"UsbSetting"=hex:18,05,ff
[KEY\CameraSetting\SupportCamera\Model\VideoStream\Yuy2_160x120]
"Tag"=dword:2
"Width"=dword:a0
"Height"=dword:78
"SourceWidth"=dword:a0
"SourceHeight"=dword:78
"BitCount"=dword:10
"FourCC"=dword:32595559
"MaxFrameRate"=dword:7530
"MinFrameRate"=dword:7530
"TypFrameRate"=dword:7530
"UsbSetting"=hex:10,00,ff,14,a0,ff,15,00,ff,16,78,ff,17,00,ff
[KEY\CameraSetting\SupportCamera\Model\VideoStream\Yuy2_160x120\Fps30]
"FrameRate"=dword:7530
"AlternateSetting"=dword:1
"RawFrameLength"=dword:9c00
"UsbSetting"=hex:18,1e,ff
)";
  const std::string marker = "[PROPS";
  const std::string key = "[KEY\\CameraSetting\\SupportCamera\\Model\\DeviceProperties";
  std::string expanded = properties;
  for (size_t at = expanded.find(marker); at != std::string::npos;
       at = expanded.find(marker, at + key.size())) {
    expanded.replace(at, marker.size(), key);
  }
  return text + expanded;
}

// The device key path of a key below "DeviceProperties".
inline std::u16string PropertyKeyPath(const std::u16string& below) {
  return u"CameraSetting\\SupportCamera\\Model\\DeviceProperties\\" + below;
}

// A request structure of type T with its KSPROPERTY left for the call to fill, as bytes.
template <class T>
std::vector<uint8_t> RequestBytes(const T& structure) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&structure);
  return std::vector<uint8_t>(bytes, bytes + sizeof structure);
}

template <class T>
T ReplyAs(const std::vector<uint8_t>& bytes) {
  T reply{};
  memcpy(&reply, bytes.data(), std::min(bytes.size(), sizeof reply));
  return reply;
}

// A proc-amp or camera-control value set or get, as an application sends it.
inline NTSTATUS SetControl(host::ClientDevice* device, const GUID& set, ULONG id, LONG value,
                           ULONG flags = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL) {
  KSPROPERTY_VIDEOPROCAMP_S request{};
  request.Value = value;
  request.Flags = flags;
  std::vector<uint8_t> bytes = RequestBytes(request);
  ULONG returned = 0;
  return device->Property(set, id, KSPROPERTY_TYPE_SET, &bytes, &returned);
}

inline NTSTATUS GetControl(host::ClientDevice* device, const GUID& set, ULONG id,
                           KSPROPERTY_VIDEOPROCAMP_S* reply) {
  std::vector<uint8_t> bytes(sizeof *reply);
  ULONG returned = 0;
  NTSTATUS status = device->Property(set, id, KSPROPERTY_TYPE_GET, &bytes, &returned);
  *reply = ReplyAs<KSPROPERTY_VIDEOPROCAMP_S>(bytes);
  return status;
}

// What basic support tells of a control: its stepping range and its default.
struct ControlRange {
  NTSTATUS status;
  KSPROPERTY_STEPPING_LONG stepping;
  LONG defaultValue;
};
inline ControlRange RangeOf(host::ClientDevice* device, const GUID& set, ULONG id) {
  ControlRange range{};
  std::vector<uint8_t> bytes(256);
  ULONG returned = 0;
  range.status = device->Property(set, id, KSPROPERTY_TYPE_BASICSUPPORT, &bytes, &returned);
  // Description, ranges header and stepping, values header and the default.
  const size_t stepping = sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER);
  const size_t value =
      stepping + sizeof(KSPROPERTY_STEPPING_LONG) + sizeof(KSPROPERTY_MEMBERSHEADER);
  if (NT_SUCCESS(range.status) && returned >= value + sizeof(LONG)) {
    memcpy(&range.stepping, bytes.data() + stepping, sizeof range.stepping);
    memcpy(&range.defaultValue, bytes.data() + value, sizeof range.defaultValue);
  }
  return range;
}
