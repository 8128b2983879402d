// The camera's share of the private custom property set: what a companion program asks of the
// camera itself. Ids 0xA000 to 0xA00F are sixteen values kept for user mode; mode bit 0x20
// registers and reads event objects; ids 0, 1, 2, 4, 8 and the firmware id are the camera's own
// (still mode, sensor size, property table, device descriptor, long-press time, firmware); every
// other id, the camera-served bridge registers of ibexcam among them, is the image processor's.
#include <cstring>

#include "camera/camera.h"
#include "camera/property_table_export.h"
#include "core/camera_device.h"
#include "core/event_notifier_interface.h"
#include "core/image_processor_interface.h"

namespace {

constexpr USHORT kFirstUserSlot = 0xA000;
constexpr USHORT kLastUserSlot = 0xA00F;
constexpr ULONG kModeEventHandle = 0x20;

enum CustomRequestId : USHORT {
  kIdStillMode = 0,
  kIdSensorSize = 1,
  kIdPropertyTable = 2,
  kIdDeviceDescriptor = 4,
  kIdLongPressTime = 8,
};

// The button is polled every 250 ms, so a long-press time becomes a number of polls.
constexpr ULONG kPollPeriodMs = 250;
constexpr ULONG kDeviceDescriptorBytes = 18;

// Where the firmware file is looked for.
constexpr WCHAR kFirmwareDirectory[] = u"\\DosDevices\\C:\\vmr";
constexpr WCHAR kFirmwareFile[] = u"vvtlnx.frw";

// A get that answers in the data field of the reply; the reply must reach past that field.
NTSTATUS AnswerDataField(PVOID reply, ULONG replySize, ULONG value) {
  constexpr ULONG kEnd = offsetof(CustomPropertyRequestData, data) + sizeof(ULONG);
  if (reply == nullptr || replySize < kEnd) return STATUS_BUFFER_TOO_SMALL;
  memcpy(static_cast<UCHAR*>(reply) + offsetof(CustomPropertyRequestData, data), &value,
         sizeof value);
  return STATUS_SUCCESS;
}

void SetReturned(PULONG returned, ULONG bytes) {
  if (returned != nullptr) *returned = bytes;
}

}  // namespace

NTSTATUS Camera::CustomPropertyRequest(PVOID request, PVOID reply, ULONG replySize, BOOLEAN set,
                                       PULONG returned) {
  if (request == nullptr) return STATUS_INVALID_PARAMETER;
  CustomPropertyRequestData in;
  memcpy(&in, request, sizeof in);
  const USHORT id = in.registerNumber;

  if (id >= kFirstUserSlot && id <= kLastUserSlot) {
    if (set) {
      userSlots[id - kFirstUserSlot] = in.data;
      return STATUS_SUCCESS;
    }
    return AnswerDataField(reply, replySize, userSlots[id - kFirstUserSlot]);
  }

  if ((in.mode & kModeEventHandle) != 0) {
    // Register number: the event index; count: the event kind; data: the program's handle.
    if (eventNotifier == nullptr) return STATUS_INVALID_PARAMETER;
    ULONG value = in.data;
    NTSTATUS status = eventNotifier->AccessEventHandle(usbcamdContext, in.count, id, &value, set);
    if (NT_SUCCESS(status) && !set) status = AnswerDataField(reply, replySize, value);
    return status;
  }

  if (id == kFirmwareRequestId) {
    return set ? DownloadFirmware(kFirmwareDirectory, kFirmwareFile) : STATUS_NOT_SUPPORTED;
  }
  switch (id) {
    case kIdStillMode:
      if (!set) return AnswerDataField(reply, replySize, stillSupportType);
      if (NT_SUCCESS(EnsureImageProcessor())) imageProcessor->SetStillMode(in.data, 1);
      stillSupportType = in.data;
      return STATUS_SUCCESS;
    case kIdSensorSize: {
      if (set) return STATUS_NOT_SUPPORTED;
      if (reply == nullptr || replySize < 2 * sizeof(ULONG)) return STATUS_INSUFFICIENT_RESOURCES;
      const ULONG size[2] = {sensorWidth, sensorHeight};
      memcpy(reply, size, sizeof size);
      return STATUS_SUCCESS;
    }
    case kIdPropertyTable:
      if (set) return STATUS_NOT_SUPPORTED;
      return ExportPropertyTable(request, reply, sizeof in, replySize, returned);
    case kIdDeviceDescriptor: {
      if (set) return STATUS_NOT_SUPPORTED;
      SetReturned(returned, kDeviceDescriptorBytes);
      if (reply == nullptr || replySize < kDeviceDescriptorBytes) return STATUS_BUFFER_TOO_SMALL;
      const USB_DEVICE_DESCRIPTOR* descriptor =
          device != nullptr ? device->GetDeviceDescriptor() : nullptr;
      if (descriptor == nullptr) return STATUS_DEVICE_NOT_CONNECTED;
      memcpy(reply, descriptor, kDeviceDescriptorBytes);
      return STATUS_SUCCESS;
    }
    case kIdLongPressTime:
      if (set) {
        const ULONG polls = in.data / kPollPeriodMs;
        longPressPolls = polls != 0 ? polls : 1;
      }
      break;  // and the image processor keeps the time as well
    default:
      break;
  }
  if (!NT_SUCCESS(EnsureImageProcessor())) return STATUS_INVALID_PARAMETER;
  return imageProcessor->HandleCustomProperty(request, reply, replySize, set);
}

NTSTATUS Camera::ExportPropertyTable(PVOID, PVOID data, ULONG, ULONG outputSize, PULONG returned) {
  KSPROPERTY_SET* table = nullptr;
  const ULONG count = GetDeviceProperties(&table);
  const ULONG size = count != 0 ? PropertyTableExportSize(table, count) : 0;
  if (count != 0 && size == 0) return STATUS_INSUFFICIENT_RESOURCES;  // beyond 32 bits
  if (outputSize == 0) {
    SetReturned(returned, size);
    return STATUS_BUFFER_OVERFLOW;
  }
  if (outputSize < size) {
    // A 4-byte buffer asks for the size alone.
    if (outputSize == sizeof(ULONG) && data != nullptr) {
      memcpy(data, &size, sizeof size);
      SetReturned(returned, sizeof(ULONG));
      return STATUS_SUCCESS;
    }
    SetReturned(returned, size);
    return STATUS_BUFFER_TOO_SMALL;
  }
  if (data == nullptr) return STATUS_INVALID_PARAMETER;
  memset(data, 0, outputSize);
  if (count != 0) WritePropertyTableExport(table, count, static_cast<UCHAR*>(data));
  SetReturned(returned, size);
  return STATUS_SUCCESS;
}
