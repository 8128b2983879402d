// The private set's items: register access and registry access for the drivers' tools, the last
// still image, the video pin's current data range, and plain value controls under the other ids.
#include <cstring>

#include "camera/camera_interfaces.h"
#include "config/register_access.h"
#include "core/held_interface.h"
#include "core/image_processor_interface.h"
#include "props/property_item_variants.h"
#include "props/property_request.h"
#include "stream/stream_interfaces.h"

namespace {

// Mode bits of a register request; the first that is set chooses the target.
constexpr ULONG kRegisterModeCamera = registers::kCustomRequestModeCamera;  // the camera itself
constexpr ULONG kRegisterModeSensorWithId = 0x40;  // the sensor whose id is the count field
constexpr ULONG kRegisterModeSensor = 0x04;        // the current sensor
constexpr ULONG kRegisterModeBridgeBytes = 0x80;   // count bytes of one bridge register
// The data field holds the bytes of a multi-byte bridge access.
constexpr ULONG kRegisterDataBytes = sizeof(ULONG);
constexpr ULONG kBitmapHeaderBytes = sizeof(KS_BITMAPINFOHEADER);

}  // namespace

NTSTATUS CustomPropertyItem::InitializeItem() {
  NTSTATUS status = LoadItemSettings();
  item.MinProperty = sizeof(KSPROPERTY_CUSTOM_VALUE_S);
  item.MinData = 0;
  if (IsSpecialId(propertyId)) item.Values = nullptr;
  return status;
}

// The special ids hold no value of their own to bring back.
NTSTATUS CustomPropertyItem::RestoreSpecial(ULONG id, BOOLEAN* handled) {
  *handled = IsSpecialId(id) ? TRUE : FALSE;
  return STATUS_SUCCESS;
}

NTSTATUS CustomPropertyItem::SetProperty(PKSPROPERTY property, PVOID propertyInfo, ULONG inputSize,
                                         ULONG outputSize, PULONG bytes) {
  *bytes = 0;
  switch (propertyId) {
    case KSPROPERTY_CUSTOM_REGISTER:
      if (inputSize < sizeof(CustomPropertyRequestData)) return STATUS_INVALID_PARAMETER;
      return AccessRegister(property, propertyInfo, inputSize, outputSize, TRUE, bytes);
    case KSPROPERTY_CUSTOM_REGISTRY:
      if (inputSize < sizeof(KSPROPERTY_CUSTOM_REGISTRY_S)) return STATUS_INVALID_PARAMETER;
      return RegistryRequest(property, propertyInfo, inputSize, outputSize, TRUE);
    case KSPROPERTY_CUSTOM_DATA_RANGE:
      return STATUS_NOT_SUPPORTED;
    default:
      return ValueRequest(property, propertyInfo, inputSize, outputSize, TRUE, bytes);
  }
}

NTSTATUS CustomPropertyItem::GetProperty(PKSPROPERTY property, PVOID propertyInfo, ULONG inputSize,
                                         ULONG outputSize, PULONG bytes) {
  *bytes = 0;
  NTSTATUS status = STATUS_SUCCESS;
  switch (propertyId) {
    case KSPROPERTY_CUSTOM_REGISTER:
      if (ReplyTooShort(outputSize, sizeof(CustomPropertyRequestData), bytes, &status))
        return status;
      status = AccessRegister(property, propertyInfo, inputSize, outputSize, FALSE, bytes);
      if (*bytes == 0) *bytes = sizeof(CustomPropertyRequestData);
      return status;
    case KSPROPERTY_CUSTOM_LAST_FRAME:
      return GetLastFrame(property, propertyInfo, inputSize, outputSize, bytes);
    case KSPROPERTY_CUSTOM_REGISTRY:
      if (ReplyTooShort(outputSize, sizeof(KSPROPERTY_CUSTOM_REGISTRY_S), bytes, &status))
        return status;
      status = RegistryRequest(property, propertyInfo, inputSize, outputSize, FALSE);
      *bytes = sizeof(KSPROPERTY_CUSTOM_REGISTRY_S);
      return status;
    case KSPROPERTY_CUSTOM_DATA_RANGE:
      return GetCurrentDataRange(property, propertyInfo, inputSize, outputSize, bytes);
    default:
      return ValueRequest(property, propertyInfo, inputSize, outputSize, FALSE, bytes);
  }
}

NTSTATUS CustomPropertyItem::ValueRequest(PKSPROPERTY property, PVOID propertyInfo, ULONG inputSize,
                                          ULONG outputSize, BOOLEAN set, PULONG bytes) {
  auto* request = RequestIn<KSPROPERTY_CUSTOM_VALUE_S>(property, inputSize);
  if (request == nullptr) return STATUS_INVALID_PARAMETER;
  NTSTATUS status = STATUS_SUCCESS;
  if (set) {
    if (!InRange(request->Value)) return STATUS_INVALID_PARAMETER;
    status = SetControlValue(request->Value, request->Flags);
    *bytes = sizeof(KSPROPERTY_CUSTOM_VALUE_S);
    return status;
  }
  if ((request->Flags & KSPROPERTY_CUSTOM_FLAGS_RANGE) != 0) {
    if (ReplyTooShort(outputSize, sizeof(KSPROPERTY_CUSTOM_RANGE), bytes, &status)) return status;
    auto* range = static_cast<KSPROPERTY_CUSTOM_RANGE*>(propertyInfo);
    range->Minimum = SignedMinimum();
    range->Maximum = SignedMaximum();
    range->DefaultValue = defaultValue;
    range->DefaultFlags = defaultFlags;
    range->Step = stepping.SteppingDelta;
    *bytes = sizeof(KSPROPERTY_CUSTOM_RANGE);
    return STATUS_SUCCESS;
  }
  return ReplyValue<KSPROPERTY_CUSTOM_VALUE_S>(propertyInfo, outputSize, bytes);
}

// ---- Registers ----------------------------------------------------------------------------------
NTSTATUS CustomPropertyItem::AccessRegister(PKSPROPERTY property, PVOID propertyInfo,
                                            ULONG inputSize, ULONG outputSize, BOOLEAN write,
                                            PULONG bytes) {
  auto* request = RequestIn<CustomPropertyRequestData>(property, inputSize);
  if (request == nullptr) return STATUS_INVALID_PARAMETER;
  if ((request->mode & kRegisterModeCamera) != 0) {
    HeldInterface<ICaptureControl> camera(owner, IID_ICaptureControl);
    if (!camera) return camera.status();
    // The camera says how many bytes it answered where that is not the request's 40 (the
    // property table, the device descriptor).
    return camera->CustomPropertyRequest(request, propertyInfo, outputSize, write, bytes);
  }
  HeldInterface<IRegisterAccess> access(owner, IID_IRegisterAccess);
  if (!access) return access.status();
  const USHORT registerNumber = request->registerNumber;
  const bool sensor = (request->mode & (kRegisterModeSensorWithId | kRegisterModeSensor)) != 0;
  // Sensor registers are bytes on the serial bus.
  if (sensor && registerNumber > 0xFF) return STATUS_INVALID_PARAMETER;
  const UCHAR sensorRegister = static_cast<UCHAR>(registerNumber);
  const UCHAR byte = static_cast<UCHAR>(request->data & 0xFF);
  if (write) {
    if ((request->mode & kRegisterModeSensorWithId) != 0)
      return access->WriteSensorWithId(static_cast<UCHAR>(request->count), sensorRegister, byte);
    if ((request->mode & kRegisterModeSensor) != 0)
      return access->WriteSensor(sensorRegister, byte);
    if ((request->mode & kRegisterModeBridgeBytes) != 0) {
      // The bytes come from the 4-byte data field: a count beyond it names bytes never sent.
      if (request->count == 0 || request->count > kRegisterDataBytes)
        return STATUS_INVALID_PARAMETER;
      UCHAR data[kRegisterDataBytes];
      memcpy(data, &request->data, sizeof data);
      ULONG count = request->count;
      return access->WriteBridgeBlock(registerNumber, data, &count);
    }
    return access->WriteBridge(registerNumber, byte);
  }
  // A read answers in a copy of the request.
  CustomPropertyRequestData reply = *request;
  NTSTATUS status;
  UCHAR value = 0;
  if ((request->mode & kRegisterModeSensorWithId) != 0) {
    status = access->ReadSensorWithId(static_cast<UCHAR>(request->count), sensorRegister, &value);
    if (NT_SUCCESS(status)) reply.data = value;
  } else if ((request->mode & kRegisterModeBridgeBytes) != 0) {
    if (request->count == 0 || request->count > kRegisterDataBytes) return STATUS_INVALID_PARAMETER;
    UCHAR data[kRegisterDataBytes] = {};
    ULONG count = request->count;
    status = access->ReadBridge(registerNumber, data, &count);
    if (NT_SUCCESS(status)) {
      memcpy(&reply.data, data, sizeof data);
      reply.count = count;
    }
  } else {
    if ((request->mode & kRegisterModeSensor) != 0) {
      status = access->ReadSensor(sensorRegister, &value);
    } else {
      ULONG count = 1;
      status = access->ReadBridge(registerNumber, &value, &count);
    }
    if (NT_SUCCESS(status)) {
      reply.data = value;
      reply.count = 1;
    }
  }
  if (NT_SUCCESS(status)) {
    memcpy(propertyInfo, &reply, sizeof reply);
    *bytes = sizeof reply;
  }
  return status;
}

// ---- The last still and the data range
// -----------------------------------------------------------
NTSTATUS CustomPropertyItem::GetLastFrame(PKSPROPERTY, PVOID propertyInfo, ULONG, ULONG outputSize,
                                          PULONG bytes) {
  NTSTATUS status = STATUS_SUCCESS;
  if (outputSize < sizeof(ULONG)) {
    ReplyTooShort(outputSize, kBitmapHeaderBytes, bytes, &status);
    return status;
  }
  if (outputSize < kBitmapHeaderBytes) {
    // Room for the size only: the caller learns how large the header is.
    const ULONG needed = kBitmapHeaderBytes;
    memcpy(propertyInfo, &needed, sizeof needed);
    *bytes = sizeof needed;
    return STATUS_SUCCESS;
  }
  HeldInterface<IImageProcessor> processor(owner, IID_IImageProcessor);
  if (!processor) return processor.status();
  KS_BITMAPINFOHEADER header;
  memset(&header, 0, sizeof header);
  processor->GetLastFrameHeader(&header);
  memcpy(propertyInfo, &header, sizeof header);
  *bytes = kBitmapHeaderBytes;
  const ULONG frameLength = header.biSizeImage;
  auto* destination = static_cast<UCHAR*>(propertyInfo);
  if (outputSize == kBitmapHeaderBytes || frameLength == 0) return STATUS_SUCCESS;
  if (outputSize == frameLength) {
    // Exactly the frame's size: the pixels alone, from the start of the buffer.
    *bytes = processor->GetLastFrameData(destination, outputSize);
    if (*bytes == 0) *bytes = kBitmapHeaderBytes;
  } else if (static_cast<ULONGLONG>(outputSize) >=
             static_cast<ULONGLONG>(frameLength) + kBitmapHeaderBytes) {
    *bytes = processor->GetLastFrameData(destination + kBitmapHeaderBytes,
                                         outputSize - kBitmapHeaderBytes) +
             kBitmapHeaderBytes;
  }
  return STATUS_SUCCESS;
}

// The range the video pin runs with; there is none while the pin is closed.
NTSTATUS CustomPropertyItem::GetCurrentDataRange(PKSPROPERTY, PVOID propertyInfo, ULONG,
                                                 ULONG outputSize, PULONG bytes) {
  NTSTATUS status = STATUS_SUCCESS;
  if (ReplyTooShort(outputSize, sizeof(KS_DATARANGE_VIDEO), bytes, &status)) return status;
  ICaptureStream* stream = VideoStreamOf(owner);
  IVideoFormat* format = stream != nullptr && stream->IsOpen(kVideoStreamNumber) != 0
                             ? stream->GetCurrentFormat(kVideoStreamNumber)
                             : nullptr;
  PKS_DATARANGE_VIDEO range = format != nullptr ? format->GetDataRange() : nullptr;
  if (range == nullptr) return STATUS_INVALID_DEVICE_STATE;
  memcpy(propertyInfo, range, sizeof(KS_DATARANGE_VIDEO));
  *bytes = sizeof(KS_DATARANGE_VIDEO);
  return STATUS_SUCCESS;
}
