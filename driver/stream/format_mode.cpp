/*
 * Holds one transfer mode of a video format, read from a mode subkey of the camera key: its frame
 * rate, alternate setting, quality level, raw frame length, register lists, quantisation tables
 * and an optional command block. The constructor copies the key path and then runs Load and
 * LoadQuantTables, which take every buffer they keep from the owner's buffer pool; the destructor
 * gives those buffers back to the same pool. The owning format asks IsSupported once to decide
 * whether to keep the mode. It calls Apply after selecting the mode's alternate setting; Apply
 * writes the mode to the camera once and sets applied, and ClearApplied makes the next Apply write
 * it again.
 */
#include "stream/format_mode.h"

#include <cstring>

#include "camera/camera_interfaces.h"
#include "core/held_interface.h"
#include "stream/format_bounds.h"

// The first default for the Y table: LoadQuantTables copies it, lets the camera overwrite the
// copy, and a valid table in the mode key replaces both.
const UCHAR kBuiltInYQuantTable[kQuantTableBytes] = {
    0, 1, 1, 2, 2, 3, 3, 4,  //
    1, 1, 1, 2, 2, 3, 4, 4,  //
    1, 1, 2, 2, 3, 4, 4, 4,  //
    2, 2, 2, 3, 4, 4, 4, 4,  //
    2, 2, 3, 4, 4, 5, 5, 5,  //
    3, 3, 4, 4, 5, 5, 5, 5,  //
    3, 4, 4, 4, 5, 5, 5, 5,  //
    4, 4, 4, 4, 5, 5, 5, 5,  //
};
// The same starting default for the UV table, used the same way.
const UCHAR kBuiltInUvQuantTable[kQuantTableBytes] = {
    0, 2, 2, 3, 4, 4, 4, 4,  //
    2, 2, 2, 4, 4, 4, 4, 4,  //
    2, 2, 3, 4, 4, 4, 4, 4,  //
    3, 4, 4, 4, 4, 4, 4, 4,  //
    4, 4, 4, 4, 4, 4, 4, 4,  //
    4, 4, 4, 4, 4, 4, 4, 4,  //
    4, 4, 4, 4, 4, 4, 4, 4,  //
    4, 4, 4, 4, 4, 4, 4, 4,  //
};

namespace {

// Kept when the mode key has no AlternateSetting value.
constexpr UCHAR kDefaultAlternateSetting = 7;
constexpr ULONG kDefaultBitCount = 8;
// Used when the owner gives no ICameraInfo; in Load the camera's default and then the key's
// QualityLevel come after it.
constexpr ULONG kFallbackQualityLevel = 2;

}  // namespace

FormatMode::FormatMode(PCWSTR path, ICaptureControl* ownerControl, IVideoFormat* ownerFormat)
    : UnknownPart<FormatMode>(nullptr),
      owner(ownerControl),
      format(ownerFormat),
      applied(0),
      alternateSetting(kDefaultAlternateSetting),
      usbSettings{},
      cameraSettings{},
      keyPath{},
      frameRate(0),
      qualityLevel(0),
      rawFrameLength(0),
      cameraDataType(0),
      yTable(nullptr),
      uvTable(nullptr),
      commandBlock(nullptr),
      ownYTable(0),
      ownUvTable(0),
      rawDataFlags(0),
      minCpuSpeed(0),
      bitCount(0),
      bufferPool(BufferPoolOf(ownerControl)) {
  // The key path must be in place before Load and LoadQuantTables, because both open the mode key
  // through it.
  CopyStreamPath(keyPath, path);
  Load();
  LoadQuantTables();
}

FormatMode::~FormatMode() {
  // Every buffer the mode keeps comes from this pool, so without one there is nothing to give
  // back.
  if (bufferPool == nullptr) return;
  FreeStreamList(bufferPool, &usbSettings);
  FreeStreamList(bufferPool, &cameraSettings);
  if (yTable != nullptr) bufferPool->Free(yTable);
  if (uvTable != nullptr) bufferPool->Free(uvTable);
  if (commandBlock != nullptr) bufferPool->Free(commandBlock);
}

NTSTATUS FormatMode::QueryClassInterface(REFGUID iid, void** result) {
  if (IsEqualGuid(iid, IID_IFormatMode)) return AnswerInterface<IFormatMode>(this, result);
  return UnknownBase::QueryInterface(iid, result);
}

NTSTATUS FormatMode::ClearApplied() {
  applied = 0;
  return STATUS_SUCCESS;
}
UCHAR FormatMode::IsApplied() { return applied; }
ULONG FormatMode::GetFrameRate() { return frameRate; }
ULONG FormatMode::GetBitCount() { return bitCount; }
UCHAR FormatMode::GetAlternateSetting() { return alternateSetting; }
ULONG FormatMode::GetQualityLevel() { return qualityLevel; }
ULONG FormatMode::GetCameraDataType() { return cameraDataType; }
UCHAR FormatMode::GetRawDataFlags() { return rawDataFlags; }

// Both destinations must hold kQuantTableBytes bytes; when either table could not be allocated,
// nothing is copied and FALSE is returned.
BOOLEAN FormatMode::GetQuantTables(UCHAR* yDestination, UCHAR* uvDestination) {
  if (yTable == nullptr || uvTable == nullptr) return FALSE;
  memcpy(yDestination, yTable, kQuantTableBytes);
  memcpy(uvDestination, uvTable, kQuantTableBytes);
  return TRUE;
}

// A length of 0 is replaced by the sensor size at two bytes a pixel and cached in the field, so
// the camera is asked only while the result is still 0; a 640 by 480 sensor gives 614400 bytes.
ULONG FormatMode::GetRawFrameLength() {
  if (rawFrameLength == 0) {
    HeldInterface<ICameraInfo> info(owner, IID_ICameraInfo);
    if (info) {
      ULONG width = 0;
      ULONG height = 0;
      info->GetSensorSize(&width, &height);
      rawFrameLength = width * height * 2;
    }
  }
  return rawFrameLength;
}

NTSTATUS FormatMode::Load() {
  // The defaults are set before the pool check, so even a mode without a pool reports a bit count
  // of 8 and a quality level.
  bitCount = kDefaultBitCount;
  qualityLevel = kFallbackQualityLevel;
  {
    HeldInterface<ICameraInfo> info(owner, IID_ICameraInfo);
    if (info) qualityLevel = info->GetDefaultQualityLevel();
  }
  if (bufferPool == nullptr) return STATUS_INVALID_PARAMETER;
  CameraKey key(owner, keyPath);
  if (!key.IsOpen()) return key.status();

  ULONG value = 0;
  // Only the low byte of RawData is kept. OneLine and DownSample are looked at only when that byte
  // is nonzero, and each counts only when its value is exactly 1.
  if (key.ReadNumber(u"RawData", &value)) rawDataFlags = static_cast<UCHAR>(value);
  if (rawDataFlags != 0) {
    value = 0;
    if (key.ReadNumber(u"OneLine", &value) && value == 1) rawDataFlags |= kRawDataOneLine;
    value = 0;
    if (key.ReadNumber(u"DownSample", &value) && value == 1) rawDataFlags |= kRawDataDownSample;
  }
  key.ReadNumber(u"FrameRate", &frameRate);
  key.ReadNumber(u"MinCpuSpeed", &minCpuSpeed);
  key.ReadNumber(u"BitCount", &bitCount);
  // Seeding value with the current setting keeps the default 7 when the read fails, because the
  // field is assigned only on success; larger values keep only their low byte.
  value = alternateSetting;
  if (key.ReadNumber(u"AlternateSetting", &value)) alternateSetting = static_cast<UCHAR>(value);
  key.ReadNumber(u"CameraDataType", &cameraDataType);
  key.ReadNumber(u"QualityLevel", &qualityLevel);
  key.ReadNumber(u"RawFrameLength", &rawFrameLength);
  key.ReadList(bufferPool, u"UsbSetting", &usbSettings);
  key.ReadList(bufferPool, u"CameraSetting", &cameraSettings);

  // The command block keeps its total length, these 4 bytes included, before the script.
  auto* script =
      static_cast<UCHAR*>(bufferPool->Allocate(NonPagedPool, kMaxListBytes, kBufferScratch));
  if (script == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  ULONG length = 0;
  // UsbCBR is read into a scratch buffer of kMaxListBytes because its length is not known in
  // advance. The block then gets exactly length plus 4 bytes, so a 12-byte script gives a 16-byte
  // block whose first word is 16.
  if (NT_SUCCESS(key.ReadBytes(u"UsbCBR", script, kMaxListBytes, &length)) && length != 0) {
    commandBlock = static_cast<ULONG*>(
        bufferPool->Allocate(NonPagedPool, length + sizeof(ULONG), kBufferPersistent));
    // A failed allocation leaves the mode without a command block, and Load still returns success.
    if (commandBlock != nullptr) {
      commandBlock[0] = length + sizeof(ULONG);
      memcpy(commandBlock + 1, script, length);
    }
  }
  // The scratch buffer is freed whether or not a block was made.
  bufferPool->Free(script);
  return STATUS_SUCCESS;
}

// Allocates the table on first use and overwrites it in place afterwards; if the allocation fails,
// *table stays null for the caller to see.
void FormatMode::CopyTable(UCHAR** table, const UCHAR* source) {
  if (*table == nullptr) {
    *table = static_cast<UCHAR*>(
        bufferPool->Allocate(NonPagedPool, kQuantTableBytes, kBufferPersistent));
  }
  if (*table != nullptr) memcpy(*table, source, kQuantTableBytes);
}

NTSTATUS FormatMode::LoadQuantTables() {
  if (bufferPool == nullptr) return STATUS_INVALID_PARAMETER;
  UCHAR defaultY[kQuantTableBytes];
  UCHAR defaultUv[kQuantTableBytes];
  memcpy(defaultY, kBuiltInYQuantTable, kQuantTableBytes);
  memcpy(defaultUv, kBuiltInUvQuantTable, kQuantTableBytes);
  {
    HeldInterface<ICameraInfo> info(owner, IID_ICameraInfo);
    // The camera may overwrite the built-in defaults; a valid table in the mode key overrides
    // either.
    if (info) info->GetDefaultQuantTables(defaultY, defaultUv);
  }
  // A table of the mode key counts only with exactly 64 bytes.
  CameraKey key(owner, keyPath);
  UCHAR table[kQuantTableBytes];
  ULONG length = 0;
  ownYTable = NT_SUCCESS(key.ReadBytes(u"YQuanTable", table, sizeof table, &length)) &&
              length == kQuantTableBytes;
  CopyTable(&yTable, ownYTable != 0 ? table : defaultY);
  // The own flag is dropped when no buffer could be had, so it only ever claims a table that
  // exists.
  if (yTable == nullptr) ownYTable = 0;
  ownUvTable = NT_SUCCESS(key.ReadBytes(u"UVQuanTable", table, sizeof table, &length)) &&
               length == kQuantTableBytes;
  CopyTable(&uvTable, ownUvTable != 0 ? table : defaultUv);
  if (uvTable == nullptr) ownUvTable = 0;
  return STATUS_SUCCESS;
}

NTSTATUS FormatMode::Apply() {
  // Once the mode is applied, nothing is written again until ClearApplied; VideoFormat calls
  // ClearApplied before a re-selection.
  if (applied != 0) return STATUS_SUCCESS;
  // The UsbSetting list runs before the CameraSetting list, and neither list's status is checked
  // here.
  RunStreamList(owner, usbSettings, TRUE);
  RunStreamList(owner, cameraSettings, FALSE);
  // Only tables of the mode's own are written: the camera's defaults are already in force.
  if (yTable != nullptr && uvTable != nullptr && (ownYTable != 0 || ownUvTable != 0)) {
    HeldInterface<IRegisterAccess> access(owner, IID_IRegisterAccess);
    // Each register takes one pair of adjacent entries, so a table fills kQuantTableBytes / 2
    // registers from its base. Both tables must exist for either to be written, and the loop does
    // not run at all without IRegisterAccess.
    for (USHORT i = 0; access && i < kQuantTableBytes / 2; ++i) {
      if (ownYTable != 0) {
        access->WriteBridge(kYQuantRegisters + i, PackQuantPair(yTable[2 * i], yTable[2 * i + 1]));
      }
      if (ownUvTable != 0) {
        access->WriteBridge(kUvQuantRegisters + i,
                            PackQuantPair(uvTable[2 * i], uvTable[2 * i + 1]));
      }
    }
  }
  if (commandBlock != nullptr) RunStreamCommandBlock(owner, commandBlock);
  // This is the only step whose failure is returned; applied then stays 0, and the next Apply runs
  // every list again.
  const NTSTATUS status = TellLowLightFrameRate(owner, frameRate);
  if (!NT_SUCCESS(status)) return status;
  applied = 1;
  return status;
}

BOOLEAN FormatMode::IsSupported() {
  ULONG cpuSpeed = 0;
  {
    HeldInterface<ICameraInfo> info(owner, IID_ICameraInfo);
    DeviceContext* context = info ? info->GetUsbcamdContext() : nullptr;
    if (context != nullptr) cpuSpeed = context->cpuSpeed;
  }
  // Recorded in the mode key, so that an installer can see what the gate compared.
  CameraKey key(owner, keyPath);
  // Written on every call, including for modes that are then rejected.
  key.WriteNumber(u"CpuSpeed", cpuSpeed);
  // A mode whose rate or raw frame cannot be had is never offered: its raw frame length would
  // size the framework's buffer and its rate the frame interval.
  if (format_bounds::ModeProblem(frameRate, rawFrameLength) != nullptr) return FALSE;
  // Without a device context cpuSpeed stays 0, so only a mode whose minCpuSpeed is 0 passes.
  return cpuSpeed >= minCpuSpeed;
}
