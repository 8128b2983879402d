// What camlab's companion commands share: the camera's custom requests through the private property
// set (as a companion program sends them), and the four event objects it registers with the driver.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client_device.h"
#include "user_events.h"

namespace camlab {

struct CustomReply {
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  std::vector<uint8_t> bytes;  // the reply as the driver left it, cut to the bytes it returned
  uint32_t Data() const;       // the reply's data field (offset 24)
};

// One request of the camera (mode 0x08, plus modeBits) with the given id, count and data; a get
// answers in a reply of replySize bytes.
CustomReply CameraRequest(host::ClientDevice& device, uint16_t id, bool set, uint32_t data = 0,
                          uint32_t modeBits = 0, uint32_t count = 0, uint32_t replySize = 40);

// The event objects a companion program waits on, registered in the driver's four slots; each is
// cleared again (handle 0) when the set goes.
class CompanionEvents {
 public:
  enum Kind { kLaunch, kRemoved, kStill, kAutoClose, kKindCount };
  static const char* Name(Kind kind);

  explicit CompanionEvents(host::ClientDevice& device) : device_(device) {}
  ~CompanionEvents();
  // Registers the kinds asked for; false with a message naming the one the driver refused.
  bool Register(const std::vector<Kind>& kinds, std::string* error);
  // True (and the event consumed) when the kind's object was set.
  bool Take(Kind kind);

 private:
  host::ClientDevice& device_;
  std::unique_ptr<host::UserEvent> events_[kKindCount];
};

}  // namespace camlab
