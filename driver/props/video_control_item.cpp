// The video-control items: capabilities, actual frame rate, the frame rates of a format, and the
// mode whose flips and trigger reach the camera as command values of the item's value table.
#include <cstring>

#include "camera/camera_interfaces.h"
#include "core/held_interface.h"
#include "core/image_processor_interface.h"
#include "props/property_item_variants.h"
#include "props/property_request.h"
#include "stream/stream_interfaces.h"

namespace {

// Command values of the mode item's value table.
constexpr LONG kFlipHorizontalOn = 1;
constexpr LONG kFlipHorizontalOff = static_cast<LONG>(0x80000001);
constexpr LONG kFlipVerticalOn = 2;
constexpr LONG kFlipVerticalOff = static_cast<LONG>(0x80000002);
constexpr LONG kTriggerCommand = 0x20;
// Mode bits that arm the external trigger, and those that fire it once (never kept in the mode).
constexpr LONG kTriggerEnableBits = 0x14;
constexpr LONG kTriggerFireBits = 0x28;

struct VideoControlId {
  ULONG id;
  bool setSupported;
  ULONG minProperty;
  ULONG minData;
};
constexpr VideoControlId kVideoControlIds[] = {
    {KSPROPERTY_VIDEOCONTROL_CAPS, false, 32, 32},
    {KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE, false, 56, 56},
    {KSPROPERTY_VIDEOCONTROL_FRAME_RATES, false, 40, 0},
    {KSPROPERTY_VIDEOCONTROL_MODE, true, 32, 32},
};

}  // namespace

NTSTATUS VideoControlItem::InitializeItem() {
  // These ids describe the camera rather than a range, so a key without "DefaultValue" serves.
  LoadItemSettings();
  for (const VideoControlId& entry : kVideoControlIds) {
    if (entry.id != propertyId) continue;
    item.SetPropertyHandler = KsHandlerSupported(entry.setSupported);
    item.MinProperty = entry.minProperty;
    item.MinData = entry.minData;
    item.Values = nullptr;
    return STATUS_SUCCESS;
  }
  return STATUS_NOT_SUPPORTED;
}

NTSTATUS VideoControlItem::ApplyFlips(LONG mode, LONG previousMode) {
  NTSTATUS status = STATUS_SUCCESS;
  const LONG changed = mode ^ previousMode;
  if ((changed & KS_VideoControlFlag_FlipHorizontal) != 0) {
    status = SetControlValue(
        (mode & KS_VideoControlFlag_FlipHorizontal) != 0 ? kFlipHorizontalOn : kFlipHorizontalOff,
        0);
  }
  if ((changed & KS_VideoControlFlag_FlipVertical) != 0) {
    NTSTATUS vertical = SetControlValue(
        (mode & KS_VideoControlFlag_FlipVertical) != 0 ? kFlipVerticalOn : kFlipVerticalOff, 0);
    if (NT_SUCCESS(status)) status = vertical;
  }
  return status;
}

NTSTATUS VideoControlItem::SetProperty(PKSPROPERTY property, PVOID, ULONG inputSize, ULONG,
                                       PULONG bytes) {
  *bytes = 0;
  if (propertyId != KSPROPERTY_VIDEOCONTROL_MODE) return STATUS_NOT_SUPPORTED;
  auto* request = RequestIn<KSPROPERTY_VIDEOCONTROL_MODE_S>(property, inputSize);
  if (request == nullptr) return STATUS_INVALID_PARAMETER;
  const LONG oldValue = currentValue;
  LONG mode = request->Mode;
  // Each flip is compared with the mode in force before this request, so that a request that
  // turns one flip off and leaves the other alone changes exactly that one.
  NTSTATUS status = ApplyFlips(mode, oldValue);
  NTSTATUS trigger = SetExternalTrigger((mode & kTriggerEnableBits) != 0 ? TRUE : FALSE);
  if (NT_SUCCESS(status)) status = trigger;
  if ((mode & kTriggerFireBits) != 0) {
    NTSTATUS fire = SetControlValue(kTriggerCommand, 0);
    if (NT_SUCCESS(status)) status = fire;
    mode &= ~kTriggerFireBits;
  }
  // The flips went through the value table as command values; the item's value is the mode.
  if (NT_SUCCESS(status)) {
    currentFlags = 0;
    currentValue = mode;
  } else {
    currentValue = oldValue;
  }
  PersistIfChanged(lastValue, lastFlags);
  *bytes = sizeof(KSPROPERTY_VIDEOCONTROL_MODE_S);
  return status;
}

NTSTATUS VideoControlItem::RestoreSpecial(ULONG id, BOOLEAN* handled) {
  if (id != KSPROPERTY_VIDEOCONTROL_MODE) return PropertyItem::RestoreSpecial(id, handled);
  *handled = TRUE;
  const LONG mode = lastValue;
  SetControlValue(
      (mode & KS_VideoControlFlag_FlipHorizontal) != 0 ? kFlipHorizontalOn : kFlipHorizontalOff, 0);
  SetControlValue(
      (mode & KS_VideoControlFlag_FlipVertical) != 0 ? kFlipVerticalOn : kFlipVerticalOff, 0);
  NTSTATUS status =
      SetExternalTrigger((mode & KS_VideoControlFlag_ExternalTriggerEnable) != 0 ? TRUE : FALSE);
  currentValue = mode & ~kTriggerFireBits;
  PersistIfChanged(lastValue, lastFlags);
  return status;
}

// The external trigger makes the image processor keep frames as stills.
NTSTATUS VideoControlItem::SetExternalTrigger(BOOLEAN enable) {
  HeldInterface<IImageProcessor> processor(owner, IID_IImageProcessor);
  if (!processor) return processor.status();
  return processor->EnableLastFrame(enable);
}

NTSTATUS VideoControlItem::GetProperty(PKSPROPERTY property, PVOID propertyInfo, ULONG inputSize,
                                       ULONG outputSize, PULONG bytes) {
  *bytes = 0;
  LONG value = 0;
  ULONG flags = 0;
  NTSTATUS status = GetControlValue(&value, &flags);
  switch (propertyId) {
    case KSPROPERTY_VIDEOCONTROL_CAPS:
    case KSPROPERTY_VIDEOCONTROL_MODE: {
      if (ReplyTooShort(outputSize, sizeof(KSPROPERTY_VIDEOCONTROL_MODE_S), bytes, &status))
        return status;
      // Caps and mode share one layout: the flags follow the stream index.
      static_cast<KSPROPERTY_VIDEOCONTROL_MODE_S*>(propertyInfo)->Mode = value;
      *bytes = sizeof(KSPROPERTY_VIDEOCONTROL_MODE_S);
      return STATUS_SUCCESS;
    }
    case KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE: {
      auto* request = RequestIn<KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S>(
          property, inputSize,
          PROPERTY_FIELD_END(KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S, StreamIndex));
      if (request == nullptr) return STATUS_INVALID_PARAMETER;
      if (request->StreamIndex == kStillStreamNumber) return STATUS_NOT_SUPPORTED;
      if (ReplyTooShort(outputSize, sizeof(KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S), bytes,
                        &status))
        return status;
      return GetActualFrameRate(request->StreamIndex, propertyInfo, bytes);
    }
    case KSPROPERTY_VIDEOCONTROL_FRAME_RATES:
      return GetFrameRates(property, propertyInfo, inputSize, outputSize, bytes);
    default:
      return STATUS_NOT_SUPPORTED;
  }
}

NTSTATUS VideoControlItem::GetActualFrameRate(ULONG streamIndex, PVOID reply, PULONG bytes) {
  IVideoFormat* format = CurrentVideoFormat(owner, streamIndex);
  if (format == nullptr) return STATUS_NOT_SUPPORTED;
  IFormatMode* mode = format->GetCurrentMode();
  PKS_DATARANGE_VIDEO range = format->GetDataRange();
  if (mode == nullptr || range == nullptr) return STATUS_NOT_SUPPORTED;
  auto* answer = static_cast<KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S*>(reply);
  const LONGLONG interval = FrameIntervalOf(mode->GetFrameRate());
  answer->CurrentActualFrameRate = interval;
  // A mode chosen because the bus refused the faster ones is the fastest the pin can now reach.
  answer->CurrentMaxAvailableFrameRate =
      format->GetBandwidthFailed() != 0 ? interval : range->ConfigCaps.MinFrameInterval;
  *bytes = sizeof(KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S);
  return STATUS_SUCCESS;
}

namespace {

// The format of the list at position index, or null.
IVideoFormat* FormatAt(PointerList* formats, ULONG index) {
  ULONG at = 0;
  for (PointerListNode* node = formats->head; node != nullptr; node = node->next, ++at) {
    if (at == index) return static_cast<IVideoFormat*>(node->item);
  }
  return nullptr;
}

// The first format of the list that takes the format built from `base`'s range at the size asked.
IVideoFormat* FormatForSize(PointerList* formats, IVideoFormat* base, LONG width, LONG height) {
  PKS_DATARANGE_VIDEO range = base->GetDataRange();
  if (range == nullptr) return nullptr;
  KS_DATAFORMAT_VIDEOINFOHEADER probe;
  memset(&probe, 0, sizeof probe);
  probe.DataFormat = range->DataRange;
  probe.VideoInfoHeader = range->VideoInfoHeader;
  KS_BITMAPINFOHEADER& header = probe.VideoInfoHeader.bmiHeader;
  probe.DataFormat.FormatSize = header.biSize + 112;
  header.biWidth = width;
  header.biHeight = height;
  const LONGLONG stride = ((static_cast<LONGLONG>(header.biBitCount) * width + 31) / 8) & ~3LL;
  // The size comes from the application: one whose image could not be counted in the format's
  // 32-bit image size matches no format (and its product would overflow).
  const LONGLONG rowBytes = stride < 0 ? -stride : stride;
  const LONGLONG rows = height < 0 ? -static_cast<LONGLONG>(height) : height;
  if (rowBytes != 0 && rows > 0xFFFFFFFFLL / rowBytes) return nullptr;
  const LONGLONG image = stride * height;
  header.biSizeImage = static_cast<ULONG>(image < 0 ? -image : image);
  probe.DataFormat.SampleSize = header.biSizeImage;
  for (PointerListNode* node = formats->head; node != nullptr; node = node->next) {
    auto* format = static_cast<IVideoFormat*>(node->item);
    if (format->MatchFormat(&probe)) return format;
  }
  return nullptr;
}

}  // namespace

NTSTATUS VideoControlItem::GetFrameRates(PKSPROPERTY property, PVOID propertyInfo, ULONG inputSize,
                                         ULONG outputSize, PULONG bytes) {
  *bytes = 0;
  auto* request = RequestIn<KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S>(property, inputSize);
  if (request == nullptr) return STATUS_INVALID_PARAMETER;
  if (request->StreamIndex == kStillStreamNumber) return STATUS_NOT_SUPPORTED;
  ICaptureStream* stream = VideoStreamOf(owner);
  if (stream == nullptr) return STATUS_NOT_SUPPORTED;
  PointerList* formats = stream->GetFormats(request->StreamIndex);
  if (formats == nullptr || formats->head == nullptr) return STATUS_NOT_SUPPORTED;
  IVideoFormat* format = nullptr;
  if (request->RangeIndex == 0xFFFFFFFF) {
    format = stream->GetCurrentFormat(request->StreamIndex);
  } else {
    // A position past the last format names none (the list has `count` of them, from 0).
    if (request->RangeIndex >= formats->count) return STATUS_INVALID_PARAMETER;
    IVideoFormat* base = FormatAt(formats, request->RangeIndex);
    if (base != nullptr)
      format = FormatForSize(formats, base, request->Dimensions.cx, request->Dimensions.cy);
  }
  if (format == nullptr) format = static_cast<IVideoFormat*>(formats->head->item);
  PointerList* modes = format->GetModes();
  const ULONG count = modes != nullptr ? modes->count : 0;
  const ULONG needed = sizeof(KSMULTIPLE_ITEM) + count * sizeof(LONGLONG);
  NTSTATUS status = STATUS_SUCCESS;
  if (ReplyTooShort(outputSize, needed, bytes, &status)) return status;
  auto* header = static_cast<KSMULTIPLE_ITEM*>(propertyInfo);
  header->Size = count * sizeof(LONGLONG);
  header->Count = count;
  // The modes are held fastest first; the intervals go out from the last slot backwards, so the
  // reply runs from the longest interval to the shortest.
  UCHAR* slots = static_cast<UCHAR*>(propertyInfo) + sizeof(KSMULTIPLE_ITEM);
  ULONG slot = count;
  for (PointerListNode* node = modes != nullptr ? modes->head : nullptr;
       node != nullptr && slot > 0; node = node->next) {
    --slot;
    const LONGLONG interval =
        FrameIntervalOf(static_cast<IFormatMode*>(node->item)->GetFrameRate());
    memcpy(slots + slot * sizeof(LONGLONG), &interval, sizeof interval);
  }
  *bytes = needed;
  return STATUS_SUCCESS;
}
