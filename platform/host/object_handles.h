// The host's table of handles: kernel handles (registry keys and files) and the handles of the
// user-mode program (event objects). Handle values are never reused, so a stale handle, or one of
// another kind, is recognised and refused rather than reaching the wrong object.
#pragma once

#include <cstddef>
#include <memory>

#include "kernel_types.h"

namespace host::internal {

enum class HandleKind { RegistryKey, File, Event };

HANDLE InsertHandle(HandleKind kind, std::shared_ptr<void> object);
// A handle of the user-mode program: a small value without the kernel-handle bit.
HANDLE InsertUserHandle(HandleKind kind, std::shared_ptr<void> object);
// The kind of an open handle; false when it is not open.
bool HandleKindOf(HANDLE handle, HandleKind* kind);
constexpr uintptr_t kKernelHandleBit = 0x80000000;
// The object behind an open handle of the given kind, or null.
std::shared_ptr<void> ReferenceHandle(HANDLE handle, HandleKind kind);
template <class T>
std::shared_ptr<T> ReferenceHandleAs(HANDLE handle, HandleKind kind) {
  return std::static_pointer_cast<T>(ReferenceHandle(handle, kind));
}
// False when the handle is not open.
bool CloseHandle(HANDLE handle);
void CloseAllHandles(HandleKind kind);
size_t OpenHandleCount(HandleKind kind);

// Registry and file routines may only be called at PASSIVE_LEVEL; anything else is a verifier
// failure naming the routine.
void RequirePassiveLevel(const char* routine);

}  // namespace host::internal
