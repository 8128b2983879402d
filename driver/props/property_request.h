// The size discipline every property handler follows, and what the handlers of the video sets ask
// of the camera's video pin.
//
// A reply buffer of 0 bytes is the caller asking how large the reply is: STATUS_BUFFER_OVERFLOW
// with the size as the byte count. A buffer that is too short is STATUS_BUFFER_TOO_SMALL, also with
// the size. A request structure may come preceded by one more KSPROPERTY (a caller that put the
// property header in front of the whole structure): when the input is exactly that much longer,
// the structure starts 24 bytes in.
#pragma once

#include "ks.h"

class ICaptureControl;
class ICaptureStream;
class IVideoFormat;

// True when the reply cannot be given; *status and *bytes then hold the answer.
inline bool ReplyTooShort(ULONG outputSize, ULONG needed, PULONG bytes, NTSTATUS* status) {
  if (outputSize >= needed) return false;
  *bytes = needed;
  *status = outputSize == 0 ? STATUS_BUFFER_OVERFLOW : STATUS_BUFFER_TOO_SMALL;
  return true;
}

// The request structure in the input, shifted past a leading KSPROPERTY when the handler takes that
// form and the input is the structure's size + 24 bytes; null when the input holds less than
// `needed` bytes of it.
template <class Structure>
Structure* RequestIn(PKSPROPERTY property, ULONG inputSize, ULONG needed = sizeof(Structure),
                     bool takesShifted = true) {
  if (takesShifted && inputSize == sizeof(Structure) + sizeof(KSPROPERTY)) {
    return reinterpret_cast<Structure*>(reinterpret_cast<UCHAR*>(property) + sizeof(KSPROPERTY));
  }
  return inputSize >= needed ? reinterpret_cast<Structure*>(property) : nullptr;
}

// The field of a structure the input must hold for it to be read: its end offset.
#define PROPERTY_FIELD_END(Structure, field) \
  static_cast<ULONG>(offsetof(Structure, field) + sizeof(static_cast<Structure*>(nullptr)->field))

// The camera's video pin (no reference taken), or null.
ICaptureStream* VideoStreamOf(ICaptureControl* owner);
// The current format of the video pin for a stream index, or null.
IVideoFormat* CurrentVideoFormat(ICaptureControl* owner, ULONG streamIndex);
// Frame rates in thousandths of a frame per second as frame intervals in 100 ns; 0 for rate 0.
inline LONGLONG FrameIntervalOf(ULONG rate) {
  return rate == 0 ? 0 : 10000000000LL / static_cast<LONGLONG>(rate);
}
