/*
 * Finds the video pin through the owner's ICameraInfo interface and asks it for a stream's current
 * format; a missing interface or pin gives null.
 */
#include "props/property_request.h"

#include "camera/camera_interfaces.h"
#include "core/held_interface.h"
#include "stream/stream_interfaces.h"

ICaptureStream* VideoStreamOf(ICaptureControl* owner) {
  HeldInterface<ICameraInfo> info(owner, IID_ICameraInfo);
  return info ? info->GetVideoStream() : nullptr;
}

IVideoFormat* CurrentVideoFormat(ICaptureControl* owner, ULONG streamIndex) {
  ICaptureStream* stream = VideoStreamOf(owner);
  return stream != nullptr ? stream->GetCurrentFormat(streamIndex) : nullptr;
}
