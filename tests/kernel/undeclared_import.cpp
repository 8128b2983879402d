// A small driver image that the kernel image check must refuse: it calls a kernel routine that the
// platform headers do not declare, and one from a module that is none of the four a driver of this
// project may link against. Declared here on purpose, nowhere else.
#include "kernel_types.h"

extern "C" {
PVOID NTAPI ExAllocatePool(ULONG poolType, SIZE_T numberOfBytes);
VOID NTAPI Sleep(ULONG milliseconds);
NTSTATUS NTAPI DriverEntry(PVOID driverObject, PVOID registryPath);
}

extern "C" NTSTATUS NTAPI DriverEntry(PVOID, PVOID) {
  Sleep(1);
  return ExAllocatePool(0, 16) != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}
