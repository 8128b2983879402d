#include "image/low_light_control.h"

#include <cstring>

#include "camera/camera_interfaces.h"
#include "config/registry_access.h"
#include "core/held_interface.h"
#include "core/image_processor_interface.h"

namespace {

// Value names of the lists, by LowLightList; "Cam" lists go to the sensor, "Usb" to the bridge.
constexpr PCWSTR kLowLightListNames[kLowLightListCount] = {
    u"PreClockDownCamRegs", u"PreClockDownUsbRegs",  u"ClockDownUsbRegs",
    u"ClockDownCamRegs",    u"PostClockDownCamRegs", u"PostClockDownUsbRegs",
    u"PreClockUpCamRegs",   u"PreClockUpUsbRegs",    u"ClockUpUsbRegs",
    u"ClockUpCamRegs",      u"PostClockUpCamRegs",   u"PostClockUpUsbRegs",
    u"ReverseUVCamSetting", u"ReverseUVUsbSetting",  u"AdjustYUVCamSetting",
    u"AdjustYUVUsbSetting"};

constexpr bool IsBridgeList(LowLightList list) {
  return list == kPreClockDownUsb || list == kClockDownUsb || list == kPostClockDownUsb ||
         list == kPreClockUpUsb || list == kClockUpUsb || list == kPostClockUpUsb ||
         list == kReverseUvUsb || list == kAdjustYuvUsb;
}

// Brightness is sampled every kSampleSpacing bytes, away from the frame's edges.
constexpr ULONG kSampleSpacing = 12;
// The UV check's windows and its decision margin.
constexpr ULONG kDefaultSensorWidth = 352;
constexpr LONG kChromaMargin = 51;

}  // namespace

LowLightControl::LowLightControl(PCWSTR keyPath, ICaptureControl* ownerInterface,
                                 IUnknown* outerUnknown)
    : UnknownPart<LowLightControl>(outerUnknown), owner(ownerInterface), pool(nullptr), path{} {
  // The pool lives as long as the device: kept without a reference.
  void* answer = nullptr;
  if (owner != nullptr && NT_SUCCESS(owner->QueryInterface(IID_IBufferPool, &answer))) {
    pool = static_cast<IBufferPool*>(answer);
    pool->Release();
  }
  if (keyPath != nullptr) {
    ULONG length = 0;
    while (length + 1 < kRegistryPathChars && keyPath[length] != 0) ++length;
    memcpy(path, keyPath, length * sizeof(WCHAR));
    path[length] = 0;
  }
  LoadSettings();
}

LowLightControl::~LowLightControl() {
  for (StreamRegisterList& list : lists) FreeStreamList(pool, &list);
}

// The "CamAdjust" values that are present replace their defaults; a missing key leaves the
// control disabled.
void LowLightControl::LoadSettings() {
  if (owner == nullptr || path[0] == 0) return;
  CameraKey key(owner, path);
  if (!key.IsOpen()) return;
  ULONG value = lowLightEnabled;
  if (key.ReadNumber(u"EnableLowLightControl", &value)) lowLightEnabled = static_cast<UCHAR>(value);
  value = uvAdjustEnabled;
  if (key.ReadNumber(u"EnableLowUVAdjust", &value)) uvAdjustEnabled = static_cast<UCHAR>(value);
  key.ReadNumber(u"CheckTime", &checkTime);
  key.ReadNumber(u"ClockUpTh", &clockUpThreshold);
  key.ReadNumber(u"ClockDownTh", &clockDownThreshold);
  value = lightnessRegister;
  if (key.ReadNumber(u"LightnessReg", &value)) lightnessRegister = static_cast<UCHAR>(value);
  UCHAR exposure[8] = {};
  ULONG read = 0;
  if (NT_SUCCESS(key.ReadBytes(u"ExposureCheck", exposure, sizeof exposure, &read)) && read >= 2) {
    exposureRegister = exposure[0];
    exposureLimit = exposure[1];
  }
  if (pool == nullptr) return;
  for (ULONG index = 0; index < kLowLightListCount; ++index) {
    key.ReadList(pool, kLowLightListNames[index], &lists[index]);
  }
}

NTSTATUS LowLightControl::QueryClassInterface(REFGUID iid, void** result) {
  if (IsEqualGuid(iid, IID_ILowLightControl))
    return AnswerInterface<ILowLightControl>(this, result);
  return UnknownBase::QueryInterface(iid, result);
}

NTSTATUS LowLightControl::SetFrameRate(ULONG frameRate) {
  // The window is checkTime tenths of a second of frames; the ring holds no more than its size,
  // so a longer window would count values it no longer has.
  const ULONGLONG frames = static_cast<ULONGLONG>(checkTime) * frameRate / 10000;
  windowFrames = frames < kLowLightRingSize ? static_cast<ULONG>(frames) : kLowLightRingSize;
  upLimit = clockUpThreshold * windowFrames;
  downLimit = clockDownThreshold * windowFrames;
  oldest = newest = count = sum = 0;
  uvCountdown = kUvCheckInterval;
  return STATUS_SUCCESS;
}

NTSTATUS LowLightControl::BeginFrame() {
  newFrame = 1;
  return STATUS_SUCCESS;
}

NTSTATUS LowLightControl::AnalyseFrame(ULONG width, ULONG height, ULONG bits, const UCHAR* data,
                                       ULONG length) {
  NTSTATUS status = STATUS_SUCCESS;
  if (lowLightEnabled != 0) status = LowLightStep(width, height, data, length);
  if (uvAdjustEnabled != 0) status = UvCheck(width, height, bits, data, length);
  newFrame = 0;
  return status;
}

ULONG LowLightControl::MeasureBrightness(ULONG width, ULONG height, const UCHAR* data,
                                         ULONG length) {
  if (lightnessRegister != 0) {
    HeldInterface<IRegisterAccess> access(owner, IID_IRegisterAccess);
    UCHAR value = 0;
    if (!access || !NT_SUCCESS(access->ReadSensor(lightnessRegister, &value))) {
      return kBrightnessUnknown;
    }
    return value;
  }
  // Rows of `width` bytes from the start of the data; only rows the data really holds count.
  if (data == nullptr || height < 2 * kSampleSpacing || width == 0) return kBrightnessUnknown;
  ULONG rows = (height - kSampleSpacing) / kSampleSpacing;
  if (rows > length / width) rows = length / width;
  // The sum starts at 256, a small bias towards "bright" that keeps a near-black frame above 0.
  ULONG total = 256;
  ULONG samples = 0;
  for (ULONG row = 0; row < rows; ++row) {
    const UCHAR* line = data + static_cast<SIZE_T>(row) * width;
    for (ULONG offset = kSampleSpacing; offset + kSampleSpacing <= width;
         offset += kSampleSpacing) {
      total += line[offset];
      ++samples;
    }
  }
  return samples != 0 ? total / samples : kBrightnessUnknown;
}

NTSTATUS LowLightControl::LowLightStep(ULONG width, ULONG height, const UCHAR* data, ULONG length) {
  // A window of no frames (no rate yet, or a CheckTime of 0) decides nothing.
  if (newFrame == 0 || windowFrames == 0) return STATUS_SUCCESS;
  const ULONG brightness = MeasureBrightness(width, height, data, length);
  // The ring keeps the last windowFrames values: the newest goes in, and once the window is full
  // the oldest leaves the sum.
  if (count < windowFrames) {
    ++count;
    sum += brightness;
  } else {
    sum = sum + brightness - ring[oldest];
    oldest = (oldest + 1) % kLowLightRingSize;
  }
  ring[newest] = brightness;
  newest = (newest + 1) % kLowLightRingSize;

  if (count >= windowFrames && clockedDown == 0 && sum < downLimit) {
    ApplyList(kPreClockDownCam);
    ApplyList(kPreClockDownUsb);
    // Clocking down only helps once the exposure can grow no further.
    HeldInterface<IRegisterAccess> access(owner, IID_IRegisterAccess);
    UCHAR exposure = 0;
    if (!access || !NT_SUCCESS(access->ReadSensor(exposureRegister, &exposure)) ||
        exposure >= exposureLimit) {
      NTSTATUS status = ApplyList(kClockDownUsb);
      if (lists[kClockDownCam].count != 0) status = ApplyList(kClockDownCam);
      if (NT_SUCCESS(status)) clockedDown = 1;
    }
    ApplyList(kPostClockDownCam);
    ApplyList(kPostClockDownUsb);
  }
  if (clockedDown != 0 && sum > upLimit) {
    ApplyList(kPreClockUpCam);
    ApplyList(kPreClockUpUsb);
    NTSTATUS status = ApplyList(kClockUpUsb);
    if (lists[kClockUpCam].count != 0) status = ApplyList(kClockUpCam);
    if (NT_SUCCESS(status)) clockedDown = 0;
    ApplyList(kPostClockUpCam);
    ApplyList(kPostClockUpUsb);
  }
  return STATUS_SUCCESS;
}

NTSTATUS LowLightControl::UvCheck(ULONG width, ULONG height, ULONG bits, const UCHAR* data,
                                  ULONG length) {
  if (bits <= 8 || data == nullptr || width < 2 || height == 0) return STATUS_SUCCESS;
  if (uvCountdown != 0 && --uvCountdown != 0) return STATUS_SUCCESS;
  {
    HeldInterface<IImageProcessor> processor(owner, IID_IImageProcessor);
    if (!processor) return processor.status();
    if (processor->IsUvTestActive() == 0) return STATUS_SUCCESS;
  }
  ULONG sensorWidth = kDefaultSensorWidth, sensorHeight = 0;
  {
    HeldInterface<ICameraInfo> info(owner, IID_ICameraInfo);
    if (info) info->GetSensorSize(&sensorWidth, &sensorHeight);
  }
  // The two windows sit where the test's colours are, in the frame's own scale.
  const ULONG scale = sensorWidth / width > 1 ? sensorWidth / width : 1;
  const ULONG block = sensorWidth / (8 * scale);
  const ULONG samples = block / 4;
  const LONG margin = (static_cast<LONG>(sensorWidth / scale) - static_cast<LONG>(width)) / 2;
  const LONG first = ((21 * static_cast<LONG>(block)) / 4 - margin) / 2;
  const LONG second = ((25 * static_cast<LONG>(block)) / 4 - margin) / 2;
  const ULONGLONG pixels = static_cast<ULONGLONG>(width) * height;
  const ULONGLONG uPlane = pixels;
  const ULONGLONG vPlane = pixels + (static_cast<ULONGLONG>(bits - 8) * pixels) / 16;
  const ULONG rows = ((bits - 8) * height) / 8;
  const ULONG rowBytes = width / 2;
  const ULONG divisor = rows * samples;
  if (divisor == 0 || first < 0 || second < 0) return STATUS_SUCCESS;
  // Every byte read must lie in the frame.
  const ULONGLONG lastColumn = static_cast<ULONG>(second > first ? second : first) + samples;
  if (lastColumn > rowBytes || vPlane + static_cast<ULONGLONG>(rows) * rowBytes > length) {
    return STATUS_SUCCESS;
  }
  LONG u1 = 0, v1 = 0, u2 = 0, v2 = 0;
  for (ULONG row = 0; row < rows; ++row) {
    const UCHAR* uRow = data + uPlane + static_cast<SIZE_T>(row) * rowBytes;
    const UCHAR* vRow = data + vPlane + static_cast<SIZE_T>(row) * rowBytes;
    for (ULONG i = 0; i < samples; ++i) {
      u1 += uRow[first + i];
      v1 += vRow[first + i];
      u2 += uRow[second + i];
      v2 += vRow[second + i];
    }
  }
  u1 /= divisor, v1 /= divisor, u2 /= divisor, v2 /= divisor;
  if (uvCountdown != 0) --uvCountdown;
  // The test shows a reddish window, then a bluish one.
  const bool expected = (u1 < 128 && v1 > 128 && u2 > 128 && v2 < 128) ||
                        v1 - u1 >= kChromaMargin || u2 - v2 >= kChromaMargin;
  if (expected || uvCountdown != 0) return STATUS_SUCCESS;
  const bool reversed = (v1 < 128 && u1 > 128 && v2 > 128 && u2 < 128) ||
                        u1 - v1 >= kChromaMargin || v2 - u2 >= kChromaMargin;
  NTSTATUS status;
  if (reversed) {
    ApplyChromaList(kReverseUvCam);
    status = ApplyChromaList(kReverseUvUsb);
  } else {
    ApplyChromaList(kAdjustYuvCam);
    status = ApplyChromaList(kAdjustYuvUsb);
  }
  uvCountdown = kUvCheckInterval;
  return status;
}

NTSTATUS LowLightControl::ApplyList(LowLightList list) {
  return RunStreamList(owner, lists[list], IsBridgeList(list) ? TRUE : FALSE);
}

NTSTATUS LowLightControl::ApplyChromaList(LowLightList list) {
  const StreamRegisterList& entries = lists[list];
  if (entries.count == 0) return STATUS_SUCCESS;
  HeldInterface<IRegisterAccess> access(owner, IID_IRegisterAccess);
  if (!access) return access.status();
  NTSTATUS status = STATUS_SUCCESS;
  for (ULONG index = 0; index < entries.count; ++index) {
    const RegisterListEntry& entry = entries.entries[index];
    UCHAR current = 0;
    if (IsBridgeList(list)) {
      ULONG read = 1;
      access->ReadBridge(entry.registerIndex, &current, &read);
      status = access->WriteBridge(entry.registerIndex, static_cast<UCHAR>(current ^ entry.mask));
    } else {
      access->ReadSensor(static_cast<UCHAR>(entry.registerIndex), &current);
      status = access->WriteSensor(static_cast<UCHAR>(entry.registerIndex),
                                   static_cast<UCHAR>(current ^ entry.mask));
    }
  }
  return status;
}
