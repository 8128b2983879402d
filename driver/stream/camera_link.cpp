/*
 * Gives the stream objects one place to reach the camera. Each helper takes the uncounted
 * ICaptureControl owner, queries the interface it needs through HeldInterface for the span of one
 * call, and returns that query's status when the interface cannot be had. CameraKey opens the
 * device key and then a subkey below it in its constructor. It keeps the opening status as the
 * answer to every later call on a key that did not open, and closes both handles in its
 * destructor. The path helpers build the fixed-size names those keys are opened with.
 */
#include "stream/camera_link.h"

#include "camera/camera_interfaces.h"
#include "config/command_block.h"
#include "core/held_interface.h"
#include "core/image_processor_interface.h"
#include "image/low_light_control.h"
#include "props/change_notice.h"
#include "props/property_set_list.h"

namespace {

// Counts UTF-16 units up to the terminator; text must be zero-terminated, so callers test for null
// first.
ULONG TextLength(PCWSTR text) {
  ULONG length = 0;
  while (text[length] != 0) ++length;
  return length;
}

// Bytes of a value name with its terminator, as the registry operations take it.

// Bytes of a value name with its terminator, as the registry operations take it.
ULONG NameBytes(PCWSTR name) { return (TextLength(name) + 1) * sizeof(WCHAR); }

}  // namespace

BOOLEAN ComposeStreamPath(PWSTR destination, PCWSTR prefix, PCWSTR name) {
  // The destination is emptied before any check, so a FALSE return always leaves an empty string
  // behind.
  destination[0] = 0;
  if (prefix == nullptr || name == nullptr) return FALSE;
  const ULONG prefixLength = TextLength(prefix);
  const ULONG nameLength = TextLength(name);
  // The backslash and the terminator each take a unit. Worked size: a prefix of 10 units and a
  // name of 5 need 10 + 1 + 5 + 1 = 17 units. A total of 261 or more fails.
  if (prefixLength + 1 + nameLength + 1 > kStreamPathChars) return FALSE;
  memcpy(destination, prefix, prefixLength * sizeof(WCHAR));
  destination[prefixLength] = u'\\';
  memcpy(destination + prefixLength + 1, name, nameLength * sizeof(WCHAR));
  destination[prefixLength + 1 + nameLength] = 0;
  return TRUE;
}

BOOLEAN CopyStreamPath(PWSTR destination, PCWSTR source) {
  destination[0] = 0;
  if (source == nullptr) return FALSE;
  const ULONG length = TextLength(source);
  // A 259-unit source plus its terminator fills all 260 units; a 260-unit source fails.
  if (length + 1 > kStreamPathChars) return FALSE;
  memcpy(destination, source, (length + 1) * sizeof(WCHAR));
  return TRUE;
}

// ---- Registry
// -------------------------------------------------------------------------------------
CameraKey::CameraKey(ICaptureControl* owner, PCWSTR path)
    : owner_(owner), deviceKey_(nullptr), key_(nullptr), status_(STATUS_INVALID_PARAMETER) {
  // With no owner or path, status_ stays STATUS_INVALID_PARAMETER, so IsOpen is false and every
  // read and write returns that status.
  if (owner_ == nullptr || path == nullptr) return;
  HeldInterface<ICamera> camera(owner_, IID_ICamera);
  if (!camera) {
    status_ = camera.status();
    return;
  }
  // The subkey is opened relative to this handle, and the destructor needs it to close both.
  status_ = camera->OpenDeviceKey(&deviceKey_);
  if (!NT_SUCCESS(status_)) {
    // Cleared on failure so the destructor, which tests only deviceKey_, closes nothing that was
    // never opened.
    deviceKey_ = nullptr;
    return;
  }
  status_ = camera->OpenKey(deviceKey_, KEY_ALL_ACCESS, path, &key_);
  if (!NT_SUCCESS(status_)) key_ = nullptr;
}

CameraKey::~CameraKey() {
  if (owner_ == nullptr || deviceKey_ == nullptr) return;
  HeldInterface<ICamera> camera(owner_, IID_ICamera);
  if (!camera) return;
  // The subkey is closed before the device key it was opened under.
  if (key_ != nullptr) camera->CloseKey(key_);
  camera->CloseKey(deviceKey_);
}

NTSTATUS CameraKey::ReadBytes(PCWSTR name, void* data, ULONG capacity, ULONG* length) {
  if (!IsOpen()) return status_;
  HeldInterface<ICamera> camera(owner_, IID_ICamera);
  if (!camera) return camera.status();
  *length = capacity;
  return camera->QueryValue(key_, name, NameBytes(name), data, length);
}

bool CameraKey::ReadNumber(PCWSTR name, ULONG* value) {
  // Read into a copy, so that a short value cannot leave half of the default behind.
  ULONG read = *value;
  ULONG length = 0;
  if (!NT_SUCCESS(ReadBytes(name, &read, sizeof read, &length))) return false;
  *value = read;
  return true;
}

NTSTATUS CameraKey::ReadList(IBufferPool* pool, PCWSTR name, StreamRegisterList* list) {
  // Any list held from an earlier read is freed first, so the old entries are never left behind
  // and a failed read leaves the list empty.
  FreeStreamList(pool, list);
  if (!IsOpen()) return status_;
  return registers::ReadRegisterList(pool, key_, name, NameBytes(name), &list->entries,
                                     &list->count);
}

NTSTATUS CameraKey::WriteNumber(PCWSTR name, ULONG value) {
  if (!IsOpen()) return status_;
  HeldInterface<ICamera> camera(owner_, IID_ICamera);
  if (!camera) return camera.status();
  return camera->SetValue(key_, name, REG_DWORD, &value, sizeof value);
}

NTSTATUS CameraKey::EnumerateSubkey(ULONG index, PWSTR name, ULONG nameBytes) {
  if (!IsOpen()) return status_;
  HeldInterface<ICamera> camera(owner_, IID_ICamera);
  if (!camera) return camera.status();
  return camera->EnumerateSubkeyName(key_, index, name, nameBytes);
}

// ---- Registers
// ------------------------------------------------------------------------------------
void FreeStreamList(IBufferPool* pool, StreamRegisterList* list) {
  registers::FreeRegisterList(pool, &list->entries, &list->count);
}

NTSTATUS RunStreamList(ICaptureControl* owner, const StreamRegisterList& list, BOOLEAN toBridge) {
  // An empty list writes nothing and succeeds, without querying IRegisterAccess.
  if (list.count == 0 || list.entries == nullptr) return STATUS_SUCCESS;
  HeldInterface<IRegisterAccess> access(owner, IID_IRegisterAccess);
  if (!access) return access.status();
  return registers::RunRegisterList(access.get(), list.entries, list.count, toBridge);
}

NTSTATUS RunStreamCommandBlock(ICaptureControl* owner, const void* block) {
  HeldInterface<IRegisterAccess> access(owner, IID_IRegisterAccess);
  if (!access) return access.status();
  return access->RunCommandBlock(static_cast<const CommandBlock*>(block));
}

// ---- The camera's other parts -------------------------------------------------------------------
PCWSTR CameraKeyPathOf(ICaptureControl* owner) {
  HeldInterface<ICameraInfo> info(owner, IID_ICameraInfo);
  // Null both when ICameraInfo cannot be had and when it gives no path; CameraKey then opens
  // nothing.
  return info ? info->GetCameraKeyPath() : nullptr;
}

NTSTATUS NotifyFormatChange(ICaptureControl* owner, PKS_DATARANGE_VIDEO range) {
  HeldInterface<IPropertySetList> sets(owner, IID_IPropertySetList);
  if (!sets) return sets.status();
  ChangeNotice notice = {kChangeNoticeSize, kChangeNoticeFormat, range};
  return sets->NotifyChange(&notice);
}

// The query's status is the answer: the control only resets its window.
NTSTATUS TellLowLightFrameRate(ICaptureControl* owner, ULONG frameRate) {
  HeldInterface<ILowLightControl> lowLight(owner, IID_ILowLightControl);
  if (lowLight) lowLight->SetFrameRate(frameRate);
  return lowLight.status();
}

// The processor's format argument is the format object, which it asks for IVideoFormat itself.
NTSTATUS TellImageProcessorOpen(ICaptureControl* owner, IVideoFormat* format, ULONG streamNumber) {
  HeldInterface<IImageProcessor> processor(owner, IID_IImageProcessor);
  if (!processor) return processor.status();
  // The result of OpenStream is not looked at: the call succeeds once the processor was found.
  processor->OpenStream(owner, reinterpret_cast<PKSDATAFORMAT>(format), streamNumber);
  return STATUS_SUCCESS;
}

NTSTATUS TellImageProcessorClose(ICaptureControl* owner, IVideoFormat* format, ULONG streamNumber) {
  HeldInterface<IImageProcessor> processor(owner, IID_IImageProcessor);
  if (!processor) return processor.status();
  // As in the open case, the close result is not looked at.
  processor->CloseStream(owner, reinterpret_cast<PKSDATAFORMAT>(format), streamNumber);
  return STATUS_SUCCESS;
}

IBufferPool* BufferPoolOf(ICaptureControl* owner) {
  HeldInterface<IBufferPool> pool(owner, IID_IBufferPool);
  // The pool lives as long as the device: kept without a reference, like every owner pointer.
  return pool.get();
}
