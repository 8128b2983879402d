#include "props/event_notifier.h"

#include <cstring>

#include "camera/camera_interfaces.h"
#include "core/event_block_flags.h"
#include "core/held_interface.h"
#include "kernel_objects.h"

namespace {

// Kinds of AccessEventHandle: bit 31 says the value is an object pointer, not a handle.
constexpr ULONG kKindStill = 0;
constexpr ULONG kKindNotify = 1;
constexpr ULONG kKindObjectPointer = 0x80000000;
// The priority boost given to a waiter when the block's semaphore is released.
constexpr LONG kSemaphoreBoost = 16;

bool IsRemoved(DeviceContext* context) {
  return DeviceRemoved(context) ||
         (context->eventBlock != nullptr && EventFlagsSet(context->eventBlock, kEventFlagRemoved));
}

// Cameras with an interrupt pipe report the button as interrupt data and need no timer.
bool PollsWithTimer(DeviceContext* context) { return context->pipeCount == 1; }

void NTAPI PollDpc(PKDPC, PVOID deferredContext, PVOID, PVOID);

void ArmPollTimer(DeviceContext* context) {
  EventBlock* block = context->eventBlock;
  KeInitializeTimerEx(&block->pollTimer, SynchronizationTimer);
  KeInitializeDpc(&block->pollDpc, PollDpc, context);
  LARGE_INTEGER due;
  due.QuadPart = kButtonPollInterval;
  KeSetTimer(&block->pollTimer, due, &block->pollDpc);
}

// One poll at PASSIVE_LEVEL, serialised against StopButtonPolling by the block's semaphore; the
// next one is 250 ms after this one ends.
void NTAPI PollWork(PVOID parameter) {
  auto* context = static_cast<DeviceContext*>(parameter);
  EventBlock* block = context->eventBlock;
  KeWaitForSingleObject(&block->semaphore, Executive, KernelMode, FALSE, nullptr);
  if (EventFlagsSet(block, kEventFlagPollingEnabled)) {
    {
      HeldInterface<ICaptureControl> control(context->device, IID_ICaptureControl);
      if (control) control->PollSnapButton(context);
    }
    if (EventFlagsSet(block, kEventFlagPollingEnabled)) ArmPollTimer(context);
  }
  ClearEventFlags(block, kEventFlagPollQueued);
  KeReleaseSemaphore(&block->semaphore, kSemaphoreBoost, 1, FALSE);
}

// The queued mark goes up before polling is checked, so that StopButtonPolling, which clears
// polling before it looks at the mark, either sees the mark and waits or makes this DPC stand down.
void NTAPI PollDpc(PKDPC, PVOID deferredContext, PVOID, PVOID) {
  auto* context = static_cast<DeviceContext*>(deferredContext);
  EventBlock* block = context->eventBlock;
  SetEventFlags(block, kEventFlagPollQueued);
  if (!EventFlagsSet(block, kEventFlagPollingEnabled)) {
    ClearEventFlags(block, kEventFlagPollQueued);
    return;
  }
  ExInitializeWorkItem(&block->pollWorkItem, PollWork, context);
  ExQueueWorkItem(&block->pollWorkItem, DelayedWorkQueue);
}

// The event-object slot of a (kind, index) pair; false for pairs that name none.
bool SlotOf(ULONG kind, ULONG index, EventSlot* slot) {
  switch (kind & ~kKindObjectPointer) {
    case kKindStill:
      if (index != 0) return false;
      *slot = kSlotStillFrame;
      return true;
    case kKindNotify:
      if (index == 0) *slot = kSlotLaunch;
      if (index == 1) *slot = kSlotDeviceRemoved;
      if (index == 2) *slot = kSlotAutoClose;
      return index <= 2;
    default:
      return false;
  }
}

void RaiseDeviceEvent(PVOID extension, const GUID& set, ULONG eventId) {
  StreamClassDeviceNotification(SignalMultipleDeviceEvents, extension, &set, eventId);
}

// When the camera's last event client goes while a launch object is registered, the poll goes on
// for that object and becomes its registration's to stop.
bool LaunchObjectTakesOverPoll(DeviceContext* context) {
  HeldInterface<IEventNotifier> notifier(context->device, IID_IEventNotifier);
  if (!notifier) return false;
  auto* self = static_cast<EventNotifier*>(notifier.get());
  if (self->eventObjects[kSlotLaunch] == nullptr) return false;
  self->pollStartedByHandle = 1;
  return true;
}

}  // namespace

void StartPolling(DeviceContext* context) {
  EventBlock* block = context->eventBlock;
  if (block == nullptr || IsRemoved(context) || block->pollingActive != 0) return;
  SetEventFlags(block, kEventFlagPollingEnabled);
  if (PollsWithTimer(context)) ArmPollTimer(context);
  block->pollingActive = 1;
}

void StopPolling(DeviceContext* context) {
  EventBlock* block = context->eventBlock;
  if (block == nullptr || block->pollingActive == 0 || EventFlagsSet(block, kEventFlagRemoved))
    return;
  ClearEventFlags(block, kEventFlagPollingEnabled);
  if (PollsWithTimer(context)) {
    KeCancelTimer(&block->pollTimer);
    KeRemoveQueueDpc(&block->pollDpc);
  }
  if (KeGetCurrentIrql() < DISPATCH_LEVEL) {
    // A poll already queued or running finishes before polling counts as stopped.
    while (EventFlagsSet(block, kEventFlagPollQueued)) {
      LARGE_INTEGER interval;
      interval.QuadPart = kButtonPollInterval;
      KeDelayExecutionThread(KernelMode, FALSE, &interval);
    }
    KeWaitForSingleObject(&block->semaphore, Executive, KernelMode, FALSE, nullptr);
    KeReleaseSemaphore(&block->semaphore, kSemaphoreBoost, 1, FALSE);
  }
  block->pollingActive = 0;
}

NTSTATUS NTAPI OnEventEnable(PHW_EVENT_DESCRIPTOR descriptor) {
  DeviceContext* context = ContextFromExtension(descriptor->DeviceExtension);
  EventBlock* block = context->eventBlock;
  if (block == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  if (descriptor->EnableEventSetIndex == kStillEventSetIndex) {
    if (descriptor->Enable) {
      // A byte, as the block keeps it: more clients than that are not counted.
      if (block->stillEnableCount < 0xFF) ++block->stillEnableCount;
      block->stillExtension = descriptor->DeviceExtension;
    } else if (block->stillEnableCount > 0) {
      --block->stillEnableCount;
    }
  } else if (descriptor->EnableEventSetIndex == kNotifyEventSetIndex) {
    if (descriptor->Enable) {
      block->notifyExtension = descriptor->DeviceExtension;
      if (block->notifyEnableCount == 0) StartPolling(context);
      if (block->notifyEnableCount < 0xFF) ++block->notifyEnableCount;
    } else if (block->notifyEnableCount > 0) {
      if (--block->notifyEnableCount == 0 && !LaunchObjectTakesOverPoll(context)) {
        StopPolling(context);
      }
    }
  }
  return STATUS_SUCCESS;
}

EventNotifier::EventNotifier(ICaptureControl* ownerInterface, IUnknown* outerUnknown)
    : UnknownPart<EventNotifier>(outerUnknown), owner(ownerInterface) {
  BuildEventTables();
}

void EventNotifier::BuildEventTables() {
  memset(stillEvents, 0, sizeof stillEvents);
  memset(notifyEvents, 0, sizeof notifyEvents);
  stillEvents[0].EventId = KSEVENT_VIDCAPTOSTI_EXT_TRIGGER;
  for (ULONG id = 0; id < 3; ++id) notifyEvents[id].EventId = id;
  eventSets[kStillEventSetIndex] = {&KSEVENTSETID_VIDCAPTOSTI, 1, stillEvents};
  eventSets[kNotifyEventSetIndex] = {&EVENTSETID_CameraNotify, 3, notifyEvents};
}

NTSTATUS EventNotifier::QueryClassInterface(REFGUID iid, void** result) {
  if (IsEqualGuid(iid, IID_IEventNotifier)) return AnswerInterface<IEventNotifier>(this, result);
  return UnknownBase::QueryInterface(iid, result);
}

EventNotifier::~EventNotifier() {
  for (ULONG slot = 0; slot < kEventSlotCount; ++slot)
    ReleaseEventObject(static_cast<EventSlot>(slot));
}

void EventNotifier::ReleaseEventObject(EventSlot slot) {
  PKEVENT object = eventObjects[slot];
  eventObjects[slot] = nullptr;
  if (object != nullptr) ObfDereferenceObject(object);
}

// Registers, clears or reads one event object. A handle is taken as one of the calling program's
// and must name an event: any other object, or a kernel handle, would have the signals write into
// something that is no event. The pointer form (bit 31 of the kind) is for callers inside the
// kernel, and only where an object pointer fits the 32-bit value.
NTSTATUS EventNotifier::AccessEventHandle(DeviceContext* context, ULONG kind, ULONG index,
                                          ULONG* value, UCHAR set) {
  EventSlot slot;
  if (!SlotOf(kind, index, &slot) || value == nullptr) return STATUS_INVALID_PARAMETER;
  const bool objectPointer = (kind & kKindObjectPointer) != 0;
  if (objectPointer && sizeof(PVOID) != sizeof(ULONG)) return STATUS_NOT_SUPPORTED;
  if (!set) {
    *value = objectPointer ? static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(eventObjects[slot]))
                           : eventHandles[slot];
    return STATUS_SUCCESS;
  }
  if (objectPointer) {
    auto* object = reinterpret_cast<PKEVENT>(static_cast<ULONG_PTR>(*value));
    if (object != nullptr) ObfReferenceObject(object);
    ReleaseEventObject(slot);
    eventObjects[slot] = object;
    return STATUS_SUCCESS;
  }
  eventHandles[slot] = *value;
  ReleaseEventObject(slot);
  if (*value == 0) {
    if (slot == kSlotLaunch && pollStartedByHandle != 0) {
      // Clients of the camera's set still listen to a poll that this registration started.
      EventBlock* block = context->eventBlock;
      if (block == nullptr || block->notifyEnableCount == 0) StopPolling(context);
      pollStartedByHandle = 0;
    }
    return STATUS_SUCCESS;
  }
  PVOID object = nullptr;
  NTSTATUS status =
      ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(*value)),
                                EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &object, nullptr);
  if (!NT_SUCCESS(status)) {
    // Nothing is registered, so a read says so rather than answering the refused handle.
    eventHandles[slot] = 0;
    return status;
  }
  eventObjects[slot] = static_cast<PKEVENT>(object);
  // A registered launch object is someone who listens for the button: it needs the poll. It is
  // marked as this registration's only when this registration started it, so that clearing the
  // handle never stops a poll that the camera's event clients started.
  if (slot == kSlotLaunch && pollStartedByHandle == 0 && context->eventBlock != nullptr &&
      context->eventBlock->pollingActive == 0) {
    StartPolling(context);
    pollStartedByHandle = context->eventBlock->pollingActive;
  }
  return STATUS_SUCCESS;
}

void EventNotifier::FillEventInfo(PHW_STREAM_REQUEST_BLOCK request) {
  HW_STREAM_HEADER& header = request->CommandData.StreamBuffer->StreamHeader;
  header.NumDevEventArrayEntries = 2;
  header.DeviceEventsArray = eventSets;
  header.DeviceEventRoutine = OnEventEnable;
}

void EventNotifier::SignalCameraEvent(DeviceContext* context, EventSlot slot, ULONG eventId) {
  if (eventObjects[slot] != nullptr) {
    KeSetEvent(eventObjects[slot], 0, FALSE);
    return;
  }
  EventBlock* block = context->eventBlock;
  if (block != nullptr && block->notifyEnableCount > 0) {
    RaiseDeviceEvent(block->notifyExtension, EVENTSETID_CameraNotify, eventId);
  }
}

void EventNotifier::SignalLaunch(DeviceContext* context) {
  SignalCameraEvent(context, kSlotLaunch, kCameraEventLaunch);
}

void EventNotifier::SignalDeviceRemoved(DeviceContext* context) {
  SignalCameraEvent(context, kSlotDeviceRemoved, kCameraEventDeviceRemoved);
}

// The camera's set has an auto-close event, so its clients hear of a long press as they hear of a
// launch, when no user event object takes it.
void EventNotifier::SignalAutoClose(DeviceContext* context) {
  SignalCameraEvent(context, kSlotAutoClose, kCameraEventAutoClose);
}

// Both the user event object and the still-image clients are told.
void EventNotifier::SignalStillFrame(DeviceContext* context) {
  if (eventObjects[kSlotStillFrame] != nullptr) KeSetEvent(eventObjects[kSlotStillFrame], 0, FALSE);
  EventBlock* block = context->eventBlock;
  if (block != nullptr && block->stillEnableCount > 0) {
    RaiseDeviceEvent(block->stillExtension, KSEVENTSETID_VIDCAPTOSTI,
                     KSEVENT_VIDCAPTOSTI_EXT_TRIGGER);
  }
}

// Polling resumes only for someone who listens: a client of the camera's events or a registered
// launch object.
void EventNotifier::StartButtonPolling(DeviceContext* context) {
  EventBlock* block = context->eventBlock;
  if (block == nullptr || IsRemoved(context)) return;
  if (block->notifyEnableCount > 0 || eventObjects[kSlotLaunch] != nullptr) StartPolling(context);
}

void EventNotifier::StopButtonPolling(DeviceContext* context) { StopPolling(context); }
