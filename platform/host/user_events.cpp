// The object manager's part for event objects: the program's handles to them, references by
// handle with the checks of the access mode, access and type, and the counts that free an object
// with its last reference.
#include "user_events.h"

#include <atomic>
#include <mutex>
#include <set>

#include "host_control.h"
#include "kernel.h"
#include "kernel_objects.h"
#include "object_handles.h"

struct OBJECT_TYPE {
  const char* name;
};

namespace {

OBJECT_TYPE g_eventType = {"Event"};
POBJECT_TYPE g_eventTypePointer = &g_eventType;

// The event comes first, so that the object's address is the PKEVENT a driver sets.
struct EventObject {
  KEVENT event;
  std::atomic<long> references;
};

std::mutex& ObjectsLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::set<void*>& LiveObjects() {
  static auto* objects = new std::set<void*>;
  return *objects;
}

EventObject* LiveEvent(void* object) {
  std::lock_guard<std::mutex> guard(ObjectsLock());
  return LiveObjects().count(object) != 0 ? static_cast<EventObject*>(object) : nullptr;
}

void Dereference(EventObject* object) {
  if (object->references.fetch_sub(1) != 1) return;
  {
    std::lock_guard<std::mutex> guard(ObjectsLock());
    LiveObjects().erase(object);
  }
  delete object;
}

// The handle table holds the handle's reference: closing the handle drops it.
std::shared_ptr<void> HandleReference(EventObject* object) {
  object->references.fetch_add(1);
  return std::shared_ptr<void>(object,
                               [](void* held) { Dereference(static_cast<EventObject*>(held)); });
}

}  // namespace

extern "C" {
POBJECT_TYPE* ExEventObjectType = &g_eventTypePointer;

NTSTATUS NTAPI ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK desiredAccess,
                                         POBJECT_TYPE objectType, KPROCESSOR_MODE accessMode,
                                         PVOID* object,
                                         POBJECT_HANDLE_INFORMATION handleInformation) {
  if (object == nullptr) return STATUS_INVALID_PARAMETER;
  *object = nullptr;
  const auto value = reinterpret_cast<uintptr_t>(handle);
  // A program can only name its own handles; kernel handles are out of its reach.
  if (accessMode == UserMode && (value & host::internal::kKernelHandleBit) != 0) {
    return STATUS_INVALID_HANDLE;
  }
  host::internal::HandleKind kind;
  if (!host::internal::HandleKindOf(handle, &kind)) return STATUS_INVALID_HANDLE;
  // The stand-in's keys and files are not objects a driver can hold by pointer: only events are.
  if (kind != host::internal::HandleKind::Event) return STATUS_OBJECT_TYPE_MISMATCH;
  if (objectType != nullptr && objectType != &g_eventType) return STATUS_OBJECT_TYPE_MISMATCH;
  auto held = host::internal::ReferenceHandle(handle, kind);
  if (held == nullptr) return STATUS_INVALID_HANDLE;  // closed meanwhile
  // Event handles of the program carry every right on the event.
  constexpr ACCESS_MASK kGranted = EVENT_QUERY_STATE | EVENT_MODIFY_STATE | SYNCHRONIZE;
  if (accessMode == UserMode && (desiredAccess & ~kGranted) != 0) return STATUS_ACCESS_DENIED;
  auto* event = static_cast<EventObject*>(held.get());
  event->references.fetch_add(1);
  *object = event;
  if (handleInformation != nullptr) *handleInformation = {0, kGranted};
  return STATUS_SUCCESS;
}

LONG_PTR FASTCALL ObfReferenceObject(PVOID object) {
  EventObject* event = LiveEvent(object);
  if (event == nullptr) {
    host::VerifierFailure("ObfReferenceObject of %p, which is no live object", object);
    return 0;
  }
  return event->references.fetch_add(1) + 1;
}

LONG_PTR FASTCALL ObfDereferenceObject(PVOID object) {
  EventObject* event = LiveEvent(object);
  if (event == nullptr) {
    host::VerifierFailure("ObfDereferenceObject of %p, which is no live object", object);
    return 0;
  }
  long left = event->references.load() - 1;
  Dereference(event);
  return left;
}
}  // extern "C"

namespace host {

UserEvent::UserEvent(bool notification) {
  auto* event = new EventObject;
  KeInitializeEvent(&event->event, notification ? NotificationEvent : SynchronizationEvent, FALSE);
  event->references = 1;  // this program's own hold, beside its handle
  {
    std::lock_guard<std::mutex> guard(ObjectsLock());
    LiveObjects().insert(event);
  }
  object_ = event;
  handle_ = static_cast<ULONG>(reinterpret_cast<uintptr_t>(
      internal::InsertUserHandle(internal::HandleKind::Event, HandleReference(event))));
}

UserEvent::~UserEvent() {
  CloseHandle();
  Dereference(static_cast<EventObject*>(object_));
}

bool UserEvent::IsSet() const {
  return KeReadStateEvent(&static_cast<EventObject*>(object_)->event) != 0;
}

bool UserEvent::Wait(LONGLONG timeout100ns) {
  LARGE_INTEGER timeout;
  timeout.QuadPart = -timeout100ns;
  return KeWaitForSingleObject(&static_cast<EventObject*>(object_)->event, UserRequest, UserMode,
                               FALSE, &timeout) == STATUS_SUCCESS;
}

void UserEvent::Reset() { KeResetEvent(&static_cast<EventObject*>(object_)->event); }

void UserEvent::CloseHandle() {
  if (!handleOpen_) return;
  handleOpen_ = false;
  internal::CloseHandle(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle_)));
}

long UserEvent::ForeignReferences() const {
  return static_cast<EventObject*>(object_)->references.load() - 1 - (handleOpen_ ? 1 : 0);
}

size_t LiveUserEventCount() {
  std::lock_guard<std::mutex> guard(ObjectsLock());
  return LiveObjects().size();
}

}  // namespace host
