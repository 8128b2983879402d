// The names user mode finds the camera by: "CreateFileName" in the device key, the path a companion
// program opens the capture interface with, and the capture interface's "FriendlyName", the name
// capture applications show.
#include <cstring>

#include "camera/camera.h"
#include "camera/camera_values.h"
#include "kernel_io.h"
#include "kernel_strings.h"

namespace {

constexpr ULONG kNameBlockBytes = 1024;
constexpr ULONG kNameTextBytes = kRegistryPathBytes;  // 520: what the names are read into

// The first link of a zero-terminated list, or null when the list is empty.
PCWSTR FirstLink(PCWSTR list) { return list != nullptr && list[0] != 0 ? list : nullptr; }

// Copies the installer's "DriverDesc" (with "ShowCameraId") or "FriendlyName" (with
// "AddSerialNumber") onto the capture interface's key.
void PublishFriendlyName(Camera* camera, HANDLE deviceKey, PCWSTR link, UCHAR* text) {
  UNICODE_STRING linkName;
  RtlInitUnicodeString(&linkName, link);
  HANDLE interfaceKey = nullptr;
  if (!NT_SUCCESS(IoOpenDeviceInterfaceRegistryKey(&linkName, KEY_ALL_ACCESS, &interfaceKey))) {
    return;
  }
  memset(text, 0, kNameTextBytes + sizeof(WCHAR));
  ULONG length = kNameTextBytes;
  NTSTATUS status =
      camera->showCameraId != 0
          ? camera->QueryValue(deviceKey, u"DriverDesc", sizeof(u"DriverDesc"), text, &length)
          : camera->QueryValue(deviceKey, u"FriendlyName", sizeof(u"FriendlyName"), text, &length);
  if (NT_SUCCESS(status)) camera->SetValue(interfaceKey, u"FriendlyName", REG_SZ, text, length);
  camera->CloseKey(interfaceKey);
}

}  // namespace

NTSTATUS Camera::PublishInterfaceNames() {
  HANDLE deviceKey = nullptr;
  NTSTATUS status = OpenDeviceKey(&deviceKey);
  if (!NT_SUCCESS(status)) return status;
  WCHAR existing[kRegistryPathChars];
  ULONG length = sizeof existing;
  const bool haveCreateFileName = NT_SUCCESS(
      QueryValue(deviceKey, u"CreateFileName", sizeof(u"CreateFileName"), existing, &length));
  if (haveCreateFileName && addSerialNumber == 0) {
    CloseKey(deviceKey);
    return STATUS_SUCCESS;
  }
  auto* block =
      static_cast<UCHAR*>(bufferPool->Allocate(NonPagedPool, kNameBlockBytes, kBufferScratch));
  if (block == nullptr) {
    CloseKey(deviceKey);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  memset(block, 0, kNameBlockBytes);
  PWSTR links = nullptr;
  // Inactive interfaces count: at power-up the capture interface may not be enabled yet.
  status = IoGetDeviceInterfaces(&KSCATEGORY_CAPTURE, interfaceDevice,
                                 DEVICE_INTERFACE_INCLUDE_NONACTIVE, &links);
  PCWSTR link = NT_SUCCESS(status) ? FirstLink(links) : nullptr;
  if (NT_SUCCESS(status) && link == nullptr) status = STATUS_OBJECT_NAME_NOT_FOUND;
  if (link != nullptr && (addSerialNumber != 0 || showCameraId != 0)) {
    PublishFriendlyName(this, deviceKey, link, block);
  }
  if (link != nullptr && !haveCreateFileName) {
    // "\??\USB#...#{class}\global" opens from user mode as "\\.\USB#...#{class}\global": the
    // link from its first backslash after the first character, behind "\\.". A link without one,
    // or one too long for the block, gives no name rather than a wrong one.
    ULONG from = 1;
    while (link[from] != 0 && link[from] != u'\\') ++from;
    const ULONG rest = camera_values::TextLength(link + from);
    const ULONG units = 3 + rest + 1;
    if (link[from] == 0 || units * sizeof(WCHAR) > kNameBlockBytes) {
      status = STATUS_OBJECT_NAME_INVALID;
    } else {
      auto* name = reinterpret_cast<PWSTR>(block);
      memcpy(name, u"\\\\.", 3 * sizeof(WCHAR));
      memcpy(name + 3, link + from, (rest + 1) * sizeof(WCHAR));
      status = SetValue(deviceKey, u"CreateFileName", REG_SZ, name, units * sizeof(WCHAR));
    }
  }
  if (links != nullptr) ExFreePool(links);
  CloseKey(deviceKey);
  bufferPool->Free(block);
  return status;
}
