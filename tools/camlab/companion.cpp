#include "companion.h"

#include <cstdio>
#include <cstring>

#include "ks.h"

namespace camlab {
namespace {

// The drivers' private property set and its register property, which carries the camera's
// requests.
constexpr GUID kPrivatePropertySet = {
    0x85D22798, 0x5568, 0x48F9, {0xAE, 0x83, 0x20, 0x66, 0xA7, 0x0F, 0xE2, 0x7D}};
constexpr ULONG kRegisterProperty = 0;

// The 40-byte request of the private set's register property: the property header, the data,
// the register number (here the request id), the mode bits and the count.
struct CameraRequestBlock {
  KSPROPERTY property;
  uint32_t data;
  uint16_t id;
  uint16_t reserved;
  uint32_t mode;
  uint32_t count;
};
static_assert(sizeof(CameraRequestBlock) == 40);

constexpr uint32_t kModeCamera = 0x08;
constexpr uint32_t kModeEventObject = 0x20;

// The (kind, index) that addresses each slot of the driver.
struct SlotAddress {
  uint32_t kind;
  uint16_t index;
};
constexpr SlotAddress kSlots[CompanionEvents::kKindCount] = {{1, 0}, {1, 1}, {0, 0}, {1, 2}};

}  // namespace

uint32_t CustomReply::Data() const {
  uint32_t value = 0;
  if (bytes.size() >= 28) memcpy(&value, bytes.data() + 24, sizeof value);
  return value;
}

CustomReply CameraRequest(host::ClientDevice& device, uint16_t id, bool set, uint32_t data,
                          uint32_t modeBits, uint32_t count, uint32_t replySize) {
  // The reply holds at least the request.
  CameraRequestBlock block = {};
  block.data = data;
  block.id = id;
  block.mode = kModeCamera | modeBits;
  block.count = count;
  // One structure is the request and the reply, as an application sends it; the client fills in
  // its property header.
  CustomReply reply;
  reply.bytes.assign(replySize > sizeof block ? replySize : sizeof block, 0);
  memcpy(reply.bytes.data(), &block, sizeof block);
  ULONG returned = 0;
  reply.status =
      device.Property(kPrivatePropertySet, kRegisterProperty,
                      set ? KSPROPERTY_TYPE_SET : KSPROPERTY_TYPE_GET, &reply.bytes, &returned);
  if (returned < reply.bytes.size()) reply.bytes.resize(returned);
  return reply;
}

const char* CompanionEvents::Name(Kind kind) {
  static const char* const kNames[kKindCount] = {"launch", "removed", "still", "autoclose"};
  return kNames[kind];
}

CompanionEvents::~CompanionEvents() {
  for (int kind = 0; kind < kKindCount; ++kind) {
    if (events_[kind] == nullptr) continue;
    // A device that is gone refuses nothing here; its driver let the objects go already.
    CameraRequest(device_, kSlots[kind].index, true, 0, kModeEventObject, kSlots[kind].kind);
  }
}

bool CompanionEvents::Register(const std::vector<Kind>& kinds, std::string* error) {
  for (Kind kind : kinds) {
    auto event = std::make_unique<host::UserEvent>();
    CustomReply reply = CameraRequest(device_, kSlots[kind].index, true, event->handle(),
                                      kModeEventObject, kSlots[kind].kind);
    if (!NT_SUCCESS(reply.status)) {
      char text[128];
      snprintf(text, sizeof text, "the driver refused the %s event object (status 0x%08X)",
               Name(kind), static_cast<unsigned>(reply.status));
      *error = text;
      return false;
    }
    events_[kind] = std::move(event);
  }
  return true;
}

bool CompanionEvents::Take(Kind kind) { return events_[kind] != nullptr && events_[kind]->Wait(0); }

}  // namespace camlab
