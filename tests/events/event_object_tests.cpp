// Event objects that a companion program registers through the camera's custom requests (mode
// 0x20): which slot each (kind, index) names, the poll that a launch object starts and stops, which
// notification goes to the object and which to the stream-class clients, the handles refused, and
// removal setting the removal object with nothing left referenced or queued.
#include <memory>
#include <string>

#include "config/register_access.h"
#include "core/framework_callbacks.h"
#include "core/held_interface.h"
#include "event_client_test.h"
#include "one_format_model.h"
#include "props/event_notifier.h"
#include "registry_control.h"
#include "user_events.h"

namespace {

constexpr ULONG kModeEventObject = 0x08 | 0x20;
constexpr LONGLONG kPollPeriod = -kButtonPollInterval;

// (kind, index) of each slot.
struct SlotAddress {
  ULONG kind;
  USHORT index;
};
constexpr SlotAddress kStill = {0, 0};
constexpr SlotAddress kLaunch = {1, 0};
constexpr SlotAddress kRemoved = {1, 1};
constexpr SlotAddress kAutoClose = {1, 2};

class EventObjects : public EventClientTest {
 protected:
  // Registers (or clears, with handle 0) the slot's event object as the companion program does.
  NTSTATUS Register(SlotAddress slot, ULONG handle) { return Access(slot, handle, true).first; }
  // What the slot holds, as the program reads it back.
  ULONG Registered(SlotAddress slot) { return Access(slot, 0, false).second; }

  std::pair<NTSTATUS, ULONG> Access(SlotAddress slot, ULONG handle, bool set) {
    CustomPropertyRequestData request = {};
    request.property.Set = kCustomPropertySet;
    request.property.Flags = set ? KSPROPERTY_TYPE_SET : KSPROPERTY_TYPE_GET;
    request.data = handle;
    request.registerNumber = slot.index;
    request.mode = kModeEventObject;
    request.count = slot.kind;
    CustomPropertyRequestData reply = request;
    reply.data = 0xDEAD;
    NTSTATUS status = control_->CustomPropertyRequest(&request, &reply, sizeof reply, set);
    return {status, reply.data};
  }

  HeldInterface<IEventNotifier> Notifier() {
    return HeldInterface<IEventNotifier>(context_->device, IID_IEventNotifier);
  }
};

TEST_F(EventObjects, ALaunchRegistrationStartsThePollOnceAndHandleZeroStopsIt) {
  ASSERT_EQ(Start(OneFormatModel(false), {"pipes=1"}), STATUS_SUCCESS);
  host::UserEvent launch, other;
  EXPECT_EQ(host::QueuedTimerCount(), 0u);
  ASSERT_EQ(Register(kLaunch, launch.handle()), STATUS_SUCCESS);
  EXPECT_EQ(Registered(kLaunch), launch.handle());
  EXPECT_EQ(host::QueuedTimerCount(), 1u);
  ASSERT_EQ(Register(kLaunch, other.handle()), STATUS_SUCCESS);
  EXPECT_EQ(host::QueuedTimerCount(), 1u) << "no second poll";
  EXPECT_EQ(launch.ForeignReferences(), 0) << "the replaced object was let go";
  EXPECT_EQ(other.ForeignReferences(), 1);

  ASSERT_EQ(Register(kLaunch, 0), STATUS_SUCCESS);
  EXPECT_EQ(host::QueuedTimerCount(), 0u);
  EXPECT_EQ(context_->eventBlock->pollingActive, 0);
  EXPECT_EQ(other.ForeignReferences(), 0);
  EXPECT_EQ(Registered(kLaunch), 0u);
}

// The poll is shared: neither the launch object nor the camera's event clients stop it for the
// other.
TEST_F(EventObjects, ThePollGoesOnWhileEitherListenerIsLeft) {
  ASSERT_EQ(Start(OneFormatModel(false), {"pipes=1"}), STATUS_SUCCESS);
  host::UserEvent launch;
  ASSERT_EQ(Enable(kNotifyEventSetIndex, true), STATUS_SUCCESS);
  ASSERT_EQ(Register(kLaunch, launch.handle()), STATUS_SUCCESS);
  ASSERT_EQ(Register(kLaunch, 0), STATUS_SUCCESS);
  EXPECT_EQ(host::QueuedTimerCount(), 1u) << "the client still listens";

  ASSERT_EQ(Register(kLaunch, launch.handle()), STATUS_SUCCESS);
  ASSERT_EQ(Enable(kNotifyEventSetIndex, false), STATUS_SUCCESS);
  EXPECT_EQ(host::QueuedTimerCount(), 1u) << "the launch object still listens";
  ASSERT_EQ(Register(kLaunch, 0), STATUS_SUCCESS);
  EXPECT_EQ(host::QueuedTimerCount(), 0u);
}

TEST_F(EventObjects, APressSetsTheLaunchObjectInsteadOfRaisingADeviceEvent) {
  ASSERT_EQ(Start(OneFormatModel(false), {"pipes=1"}), STATUS_SUCCESS);
  ASSERT_EQ(Enable(kNotifyEventSetIndex, true), STATUS_SUCCESS);
  host::UserEvent launch;
  ASSERT_EQ(Register(kLaunch, launch.handle()), STATUS_SUCCESS);
  emulator_->PressButton();
  host::AdvanceVirtualTime(kPollPeriod);
  EXPECT_TRUE(launch.IsSet());
  EXPECT_EQ(Events(), ".");

  // Without the object the client hears of the press.
  ASSERT_EQ(Register(kLaunch, 0), STATUS_SUCCESS);
  emulator_->ReleaseButton();
  host::AdvanceVirtualTime(kPollPeriod);
  emulator_->PressButton();
  host::AdvanceVirtualTime(kPollPeriod);
  EXPECT_EQ(Events(), "L");
}

TEST_F(EventObjects, EachSignalSetsItsOwnObjectAndAStillAlsoTellsTheStillClients) {
  ASSERT_EQ(Start(OneFormatModel(false), {"pipes=2"}), STATUS_SUCCESS);
  host::UserEvent still, autoClose, launch;
  ASSERT_EQ(Register(kStill, still.handle()), STATUS_SUCCESS);
  ASSERT_EQ(Register(kAutoClose, autoClose.handle()), STATUS_SUCCESS);
  ASSERT_EQ(Register(kLaunch, launch.handle()), STATUS_SUCCESS);
  ASSERT_EQ(Enable(kStillEventSetIndex, true), STATUS_SUCCESS);
  ASSERT_EQ(Enable(kNotifyEventSetIndex, true), STATUS_SUCCESS);
  auto notifier = Notifier();
  ASSERT_TRUE(notifier);

  notifier->SignalStillFrame(context_);
  EXPECT_TRUE(still.Wait(0));
  EXPECT_EQ(Events(), "S") << "both notifications";
  notifier->SignalAutoClose(context_);
  EXPECT_TRUE(autoClose.Wait(0));
  EXPECT_FALSE(launch.IsSet());
  EXPECT_EQ(Events(), ".");
  notifier->SignalLaunch(context_);
  EXPECT_TRUE(launch.Wait(0));
  EXPECT_FALSE(still.IsSet());
}

TEST_F(EventObjects, PairsNamingNoSlotAndHandlesOfNoEventAreRefused) {
  ASSERT_EQ(Start(OneFormatModel(false), {"pipes=2"}), STATUS_SUCCESS);
  host::UserEvent event;
  const SlotAddress refused[] = {{2, 0}, {0, 1}, {1, 3}, {0x80000002, 0}};
  for (SlotAddress slot : refused) {
    EXPECT_EQ(Register(slot, event.handle()), STATUS_INVALID_PARAMETER)
        << slot.kind << "," << slot.index;
    EXPECT_EQ(Access(slot, 0, false).first, STATUS_INVALID_PARAMETER);
  }
  // A kernel object pointer cannot come from user mode where it would not fit the value.
  EXPECT_EQ(Register({0x80000001, 0}, 0x1234), STATUS_NOT_SUPPORTED);

  host::UserEvent closed;
  const ULONG stale = closed.handle();
  closed.CloseHandle();
  HANDLE key = host::OpenRegistryKeyHandle(u"\\Registry\\Machine", false);
  const ULONG keyHandle = static_cast<ULONG>(reinterpret_cast<uintptr_t>(key));
  const std::pair<ULONG, NTSTATUS> handles[] = {{stale, STATUS_INVALID_HANDLE},
                                                {0x7FF0, STATUS_INVALID_HANDLE},
                                                {keyHandle, STATUS_INVALID_HANDLE}};
  for (auto [handle, status] : handles) {
    EXPECT_EQ(Register(kLaunch, handle), status) << std::hex << handle;
    EXPECT_EQ(Registered(kLaunch), 0u) << "nothing registered";
    EXPECT_EQ(host::QueuedTimerCount(), 0u) << "no poll for a refused object";
  }
  ZwClose(key);
  EXPECT_EQ(event.ForeignReferences(), 0);
}

TEST_F(EventObjects, SurpriseRemovalSetsTheRemovalObjectAndLeavesNothingBehind) {
  ASSERT_EQ(Start(OneFormatModel(false, "\"CameraStatusPath\"=\"Software\\\\Vendor\\\\Cam\"\n"),
                  {"pipes=1"}),
            STATUS_SUCCESS);
  auto removed = std::make_unique<host::UserEvent>();
  host::UserEvent launch;
  ASSERT_EQ(Enable(kNotifyEventSetIndex, true), STATUS_SUCCESS);
  ASSERT_EQ(Register(kRemoved, removed->handle()), STATUS_SUCCESS);
  ASSERT_EQ(Register(kLaunch, launch.handle()), STATUS_SUCCESS);
  // The program closes its handle and keeps waiting on its object; the driver's reference holds.
  removed->CloseHandle();
  device_->SurpriseRemove();
  EXPECT_TRUE(removed->Wait(0));
  EXPECT_EQ(Events(), ".") << "the object took the removal";
  auto status =
      host::ReadRegistryValue(u"\\Registry\\Machine\\Software\\Vendor\\Cam", u"CameraStatus");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->data, (std::vector<uint8_t>{8, 0, 0, 0}));
  EXPECT_EQ(host::QueuedTimerCount(), 0u);
  Stop();
  host::DrainDeferredWork();
  EXPECT_EQ(host::QueuedTimerCount(), 0u) << "nothing queued after the device went";
  EXPECT_EQ(removed->ForeignReferences(), 0);
  EXPECT_EQ(launch.ForeignReferences(), 0);
}

}  // namespace
