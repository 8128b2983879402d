// What the camera tells user mode through the registry outside its device key: the status values
// ("CameraStatus" 3 once the device is initialised, 8 when it was pulled out) under the key that
// "CameraStatusPath" names, and the removal of the uninstall entry that a setup run left behind.
#include "camera/camera.h"
#include "camera/camera_values.h"

namespace {

constexpr WCHAR kMachineRoot[] = u"\\Registry\\Machine";
constexpr WCHAR kSetupKey[] = u"\\Registry\\Machine\\Software\\Velmora";
constexpr WCHAR kUninstallKey[] =
    u"\\Registry\\Machine\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

}  // namespace

// The status path is relative to the device key with "Status2HKR", otherwise to the machine key.
NTSTATUS Camera::WriteStatus(PCWSTR name, ULONG value) {
  if (cameraStatusPath == nullptr) return STATUS_SUCCESS;
  if (name == nullptr) return STATUS_INVALID_PARAMETER;
  HANDLE root = nullptr;
  NTSTATUS status = status2Hkr != 0 ? OpenDeviceKey(&root)
                                    : OpenKey(nullptr, KEY_ALL_ACCESS, kMachineRoot, &root);
  if (!NT_SUCCESS(status)) return status;
  HANDLE key = nullptr;
  status = CreateKeyPath(root, KEY_ALL_ACCESS, cameraStatusPath, &key);
  if (NT_SUCCESS(status)) {
    status = SetValue(key, name, REG_DWORD, &value, sizeof value);
    CloseKey(key);
  }
  CloseKey(root);
  return status;
}

// A setup program sets "Setup" to 1 and leaves the name of its uninstall entry in the device's
// "UninstallPath"; the next initialisation of a camera resets "Setup" and removes that entry.
NTSTATUS Camera::CleanUninstallEntry() {
  HANDLE setupKey = nullptr;
  NTSTATUS status = OpenKey(nullptr, KEY_ALL_ACCESS, kSetupKey, &setupKey);
  if (!NT_SUCCESS(status)) return status;
  ULONG setup = 0;
  if (!camera_values::ReadNumber(bufferPool, setupKey, u"Setup", &setup) || setup != 1) {
    CloseKey(setupKey);
    return STATUS_SUCCESS;
  }
  ULONG cleared = 0;
  status = SetValue(setupKey, u"Setup", REG_DWORD, &cleared, sizeof cleared);
  CloseKey(setupKey);

  HANDLE deviceKey = nullptr;
  status = OpenDeviceKey(&deviceKey);
  if (!NT_SUCCESS(status)) return status;
  WCHAR entry[kRegistryPathChars];
  const bool named = camera_values::ReadString(bufferPool, deviceKey, u"UninstallPath", entry);
  CloseKey(deviceKey);
  // An empty or path-like name would reach another key than an entry of the uninstall list.
  if (!named || entry[0] == 0) return STATUS_OBJECT_NAME_NOT_FOUND;
  for (ULONG unit = 0; entry[unit] != 0; ++unit) {
    if (entry[unit] == u'\\') return STATUS_OBJECT_NAME_INVALID;
  }
  HANDLE uninstall = nullptr;
  status = OpenKey(nullptr, KEY_ALL_ACCESS, kUninstallKey, &uninstall);
  if (!NT_SUCCESS(status)) return status;
  HANDLE entryKey = nullptr;
  status = OpenKey(uninstall, KEY_ALL_ACCESS, entry, &entryKey);
  if (NT_SUCCESS(status)) {
    status = DeleteKey(entryKey);
    CloseKey(entryKey);
  }
  CloseKey(uninstall);
  return status;
}
