// Event objects of the user-mode program: what a companion program creates and hands to a driver
// by handle, then waits on. The driver takes its own references (ObReferenceObjectByHandle) and
// sets the event; the program keeps its handle until it closes it, and the object lives on while
// the driver still holds a reference.
#pragma once

#include <cstdint>

#include "kernel_types.h"

namespace host {

class UserEvent {
 public:
  // An unsignalled event; a synchronization event gives one waiter each signal, a notification
  // event stays set until Reset.
  explicit UserEvent(bool notification = false);
  ~UserEvent();
  UserEvent(const UserEvent&) = delete;
  UserEvent& operator=(const UserEvent&) = delete;

  // The 32-bit handle value the program passes to the driver; stale once closed.
  ULONG handle() const { return handle_; }
  bool IsSet() const;
  // Waits up to timeout100ns (virtual time moves on at once in the virtual clock mode); true when
  // the event was signalled, and then a synchronization event is reset.
  bool Wait(LONGLONG timeout100ns);
  void Reset();
  // Closes the program's handle; the value is stale from then on.
  void CloseHandle();
  // The references that others (the driver) hold on the object.
  long ForeignReferences() const;

 private:
  void* object_;
  ULONG handle_;
  bool handleOpen_ = true;
};

// Event objects not yet freed (a driver that forgot to dereference keeps them).
size_t LiveUserEventCount();

}  // namespace host
