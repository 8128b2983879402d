// The video-compression items. The key-frame rate is the frame rate of the running mode: setting it
// selects the current format again at that frame interval, with the isochronous stream stopped.
#include "camera/camera_interfaces.h"
#include "core/camera_device.h"
#include "core/held_interface.h"
#include "props/property_item_variants.h"
#include "props/property_request.h"
#include "stream/stream_interfaces.h"

namespace {

// Reported as DefaultQuality in the GETINFO reply.
constexpr LONG kDefaultQuality = 5000;
// Pipe states of the framework's isochronous stream.
constexpr ULONG kIsoPipeStop = 1;
constexpr ULONG kIsoPipeStart = 0;

}  // namespace

// Loads the item's settings, then sets the sizes its id needs. An id outside the four handled here
// fails with STATUS_NOT_SUPPORTED.
NTSTATUS VideoCompressionItem::InitializeItem() {
  NTSTATUS status = LoadItemSettings();
  item.Values = nullptr;
  switch (propertyId) {
    case KSPROPERTY_VIDEOCOMPRESSION_GETINFO:
      // GETINFO is read-only.
      item.SetPropertyHandler = KsHandlerSupported(false);
      item.MinProperty = item.MinData = sizeof(KSPROPERTY_VIDEOCOMPRESSION_GETINFO_S);
      return status;
    case KSPROPERTY_VIDEOCOMPRESSION_KEYFRAME_RATE:
    case KSPROPERTY_VIDEOCOMPRESSION_PFRAMES_PER_KEYFRAME:
    case KSPROPERTY_VIDEOCOMPRESSION_QUALITY:
      item.MinProperty = item.MinData = sizeof(KSPROPERTY_VIDEOCOMPRESSION_S);
      return status;
    default:
      return STATUS_NOT_SUPPORTED;
  }
}

NTSTATUS VideoCompressionItem::SetProperty(PKSPROPERTY property, PVOID, ULONG inputSize, ULONG,
                                           PULONG bytes) {
  *bytes = 0;
  auto* request = RequestIn<KSPROPERTY_VIDEOCOMPRESSION_S>(property, inputSize);
  if (request == nullptr) return STATUS_INVALID_PARAMETER;
  // The still pin has no compression settings, so both its sets and its gets are refused.
  if (request->StreamIndex == kStillStreamNumber) return STATUS_NOT_SUPPORTED;
  switch (propertyId) {
    case KSPROPERTY_VIDEOCOMPRESSION_KEYFRAME_RATE: {
      // The format is selected again first. The value passed to SetControlValue is the rate read
      // back from the current mode, not request->Value, so it follows whatever mode the selection
      // settled on.
      NTSTATUS status = SetFrameRate(static_cast<ULONG>(request->Value), request->StreamIndex);
      if (!NT_SUCCESS(status)) return status;
      return SetControlValue(static_cast<LONG>(GetCurrentFrameRate(request->StreamIndex)), 0);
    }
    case KSPROPERTY_VIDEOCOMPRESSION_PFRAMES_PER_KEYFRAME:
    case KSPROPERTY_VIDEOCOMPRESSION_QUALITY:
      // These two go to the control as given, with flags 0.
      return SetControlValue(request->Value, 0);
    default:
      return STATUS_NOT_SUPPORTED;
  }
}

NTSTATUS VideoCompressionItem::GetProperty(PKSPROPERTY property, PVOID propertyInfo,
                                           ULONG inputSize, ULONG outputSize, PULONG bytes) {
  *bytes = 0;
  LONG value = 0;
  ULONG flags = 0;
  NTSTATUS status = GetControlValue(&value, &flags);
  switch (propertyId) {
    case KSPROPERTY_VIDEOCOMPRESSION_GETINFO: {
      // The reply buffer is checked before the request is read.
      if (ReplyTooShort(outputSize, sizeof(KSPROPERTY_VIDEOCOMPRESSION_GETINFO_S), bytes, &status))
        return status;
      auto* request = RequestIn<KSPROPERTY_VIDEOCOMPRESSION_GETINFO_S>(
          property, inputSize,
          PROPERTY_FIELD_END(KSPROPERTY_VIDEOCOMPRESSION_GETINFO_S, StreamIndex));
      if (request == nullptr) return STATUS_INVALID_PARAMETER;
      if (request->StreamIndex == kStillStreamNumber) return STATUS_NOT_SUPPORTED;
      auto* reply = static_cast<KSPROPERTY_VIDEOCOMPRESSION_GETINFO_S*>(propertyInfo);
      // Reads as 0 when the pin has no current format or mode.
      reply->DefaultKeyFrameRate = static_cast<LONG>(GetCurrentFrameRate(request->StreamIndex));
      reply->DefaultPFrameRate = 0;
      reply->DefaultQuality = kDefaultQuality;
      reply->NumberOfQualitySettings = 0;
      // Capabilities carries the item's current value.
      reply->Capabilities = currentValue;
      *bytes = sizeof(KSPROPERTY_VIDEOCOMPRESSION_GETINFO_S);
      return STATUS_SUCCESS;
    }
    case KSPROPERTY_VIDEOCOMPRESSION_KEYFRAME_RATE:
    case KSPROPERTY_VIDEOCOMPRESSION_PFRAMES_PER_KEYFRAME:
    case KSPROPERTY_VIDEOCOMPRESSION_QUALITY: {
      if (ReplyTooShort(outputSize, sizeof(KSPROPERTY_VIDEOCOMPRESSION_S), bytes, &status))
        return status;
      auto* reply = static_cast<KSPROPERTY_VIDEOCOMPRESSION_S*>(propertyInfo);
      if (propertyId == KSPROPERTY_VIDEOCOMPRESSION_KEYFRAME_RATE) {
        auto* request = RequestIn<KSPROPERTY_VIDEOCOMPRESSION_S>(
            property, inputSize, PROPERTY_FIELD_END(KSPROPERTY_VIDEOCOMPRESSION_S, StreamIndex));
        if (request == nullptr) return STATUS_INVALID_PARAMETER;
        if (request->StreamIndex == kStillStreamNumber) return STATUS_NOT_SUPPORTED;
        // The key-frame rate is read live from the running mode rather than from currentValue.
        reply->Value = static_cast<LONG>(GetCurrentFrameRate(request->StreamIndex));
      } else {
        reply->Value = currentValue;
      }
      *bytes = sizeof(KSPROPERTY_VIDEOCOMPRESSION_S);
      return STATUS_SUCCESS;
    }
    default:
      return STATUS_NOT_SUPPORTED;
  }
}

// Gives 0 when there is no format or no current mode, for example on a pin not yet running.
ULONG VideoCompressionItem::GetCurrentFrameRate(ULONG streamIndex) {
  IVideoFormat* format = CurrentVideoFormat(owner, streamIndex);
  IFormatMode* mode = format != nullptr ? format->GetCurrentMode() : nullptr;
  return mode != nullptr ? mode->GetFrameRate() : 0;
}

NTSTATUS VideoCompressionItem::SetFrameRate(ULONG rate, ULONG streamIndex) {
  ICaptureStream* stream = VideoStreamOf(owner);
  // The pin must be open with a current format whose data range is known.
  if (stream == nullptr || stream->IsOpen(streamIndex) == 0) return STATUS_NOT_SUPPORTED;
  IVideoFormat* format = stream->GetCurrentFormat(streamIndex);
  PKS_DATARANGE_VIDEO range = format != nullptr ? format->GetDataRange() : nullptr;
  if (range == nullptr) return STATUS_NOT_SUPPORTED;
  HeldInterface<ICameraDevice> device(owner, IID_ICameraDevice);
  if (!device) return device.status();
  // The isochronous stream is stopped around the format selection.
  device->SetIsoPipeState(kIsoPipeStop);
  KS_DATAFORMAT_VIDEOINFOHEADER request = {};
  request.DataFormat = range->DataRange;
  // The request is built from the range's data format and header, sized as the whole structure.
  request.DataFormat.FormatSize = sizeof request;
  request.VideoInfoHeader = range->VideoInfoHeader;
  // Only the frame interval differs from the range's header; FrameIntervalOf turns the asked rate
  // into it.
  request.VideoInfoHeader.AvgTimePerFrame = FrameIntervalOf(rate);
  NTSTATUS status = format->SelectFormat(&request);
  // The stream is started again whatever SelectFormat returned.
  device->SetIsoPipeState(kIsoPipeStart);
  return status;
}
