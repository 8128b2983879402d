// Kernel handles: values that look like the target's (multiples of 4, kernel-handle bit set) and
// are handed out once each.
#include "object_handles.h"

#include <map>
#include <mutex>

#include "host_control.h"
#include "kernel.h"
#include "kernel_objects.h"

namespace host::internal {
namespace {

struct HandleEntry {
  HandleKind kind;
  std::shared_ptr<void> object;
};

struct HandleTable {
  std::mutex lock;
  std::map<uintptr_t, HandleEntry> entries;
  // Kernel handles start at the kernel-handle bit plus 4 and step by 4, so their low two bits stay
  // clear, no handle is 0, and a closed value is never handed out again, since next only grows.
  uintptr_t next = kKernelHandleBit | 4;
  // User handles step by 4 as well and live in the same map as kernel handles.
  uintptr_t nextUser = 0x104;  // as a process's first handles after its standard ones
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // never destroyed: handles may close during exit
  return *table;
}

}  // namespace

// Each call returns a fresh value. The table shares ownership of the object until the handle is
// closed.
HANDLE InsertHandle(HandleKind kind, std::shared_ptr<void> object) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  uintptr_t value = table.next;
  table.next += 4;
  table.entries[value] = HandleEntry{kind, std::move(object)};
  return reinterpret_cast<HANDLE>(value);
}

HANDLE InsertUserHandle(HandleKind kind, std::shared_ptr<void> object) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  uintptr_t value = table.nextUser;
  table.nextUser += 4;
  table.entries[value] = HandleEntry{kind, std::move(object)};
  return reinterpret_cast<HANDLE>(value);
}

// kind is written only when the handle is found.
bool HandleKindOf(HANDLE handle, HandleKind* kind) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  auto found = table.entries.find(reinterpret_cast<uintptr_t>(handle));
  if (found == table.entries.end()) return false;
  *kind = found->second.kind;
  return true;
}

// A handle of another kind gives null, the same as an unknown one. The pointer returned keeps the
// object alive even if the handle is closed meanwhile.
std::shared_ptr<void> ReferenceHandle(HANDLE handle, HandleKind kind) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  auto found = table.entries.find(reinterpret_cast<uintptr_t>(handle));
  if (found == table.entries.end() || found->second.kind != kind) return nullptr;
  return found->second.object;
}

bool CloseHandle(HANDLE handle) {
  // Declaring object above the guard is what makes it die after the unlock, since locals are
  // destroyed in reverse order.
  std::shared_ptr<void> object;  // released outside the lock: closing a file runs its destructor
  HandleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  auto found = table.entries.find(reinterpret_cast<uintptr_t>(handle));
  if (found == table.entries.end()) return false;
  object = std::move(found->second.object);
  table.entries.erase(found);
  return true;
}

void CloseAllHandles(HandleKind kind) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  // Erases every entry of this kind in one pass, with the lock held.
  std::erase_if(table.entries, [kind](const auto& entry) { return entry.second.kind == kind; });
}

size_t OpenHandleCount(HandleKind kind) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  size_t count = 0;
  for (const auto& entry : table.entries) count += entry.second.kind == kind ? 1 : 0;
  return count;
}

// Only reports a wrong IRQL; the caller still goes on.
void RequirePassiveLevel(const char* routine) {
  KIRQL irql = KeGetCurrentIrql();
  if (irql != PASSIVE_LEVEL) {
    host::VerifierFailure("%s called at IRQL %u; it runs only at PASSIVE_LEVEL", routine, irql);
  }
}

}  // namespace host::internal

// Closes a handle of any kind. An unknown or already closed handle gives STATUS_INVALID_HANDLE.
extern "C" NTSTATUS NTAPI ZwClose(HANDLE handle) {
  host::internal::RequirePassiveLevel("ZwClose");
  return host::internal::CloseHandle(handle) ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
}
