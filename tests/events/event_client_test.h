// The camera fixture as a stream-class client of the camera's event sets sees it: enabling a set
// as the stream class does, and the events raised since the last look.
#pragma once

#include <string>

#include "camera_fixture.h"
#include "props/event_notifier.h"

class EventClientTest : public CameraTest {
 protected:
  // One client enabling (or disabling) one of the two event sets, as the stream class does.
  NTSTATUS Enable(ULONG setIndex, bool enable) {
    HW_EVENT_DESCRIPTOR descriptor = {};
    descriptor.Enable = enable;
    descriptor.DeviceExtension = device_->DeviceExtension();
    descriptor.EnableEventSetIndex = setIndex;
    return OnEventEnable(&descriptor);
  }

  // The events raised since the last call: "L" launch, "R" removed, "A" auto close, "S" still
  // trigger, "." none.
  std::string Events() {
    std::string seen;
    for (const host::DeviceEventSignal& signal : device_->TakeEvents()) {
      if (IsEqualGuid(signal.eventSet, EVENTSETID_CameraNotify)) {
        seen += "LRA"[signal.eventId < 3 ? signal.eventId : 0];
      } else if (IsEqualGuid(signal.eventSet, KSEVENTSETID_VIDCAPTOSTI)) {
        seen += "S";
      }
    }
    return seen.empty() ? "." : seen;
  }
};
