// The floating-point state of the current thread. The 32-bit kernel does not keep a driver's x87,
// MMX and SSE registers for it: code that uses them runs between a save and the matching restore,
// at one IRQL (at most DISPATCH_LEVEL), saves nesting like brackets. The kernel does not save
// registers wider than SSE's this way, so a driver uses none.
#pragma once

#include "kernel_types.h"

// Where the kernel keeps what it saved; opaque to the driver, which only provides the room.
struct KFLOATING_SAVE {
  ULONG Opaque[8];
};
using PKFLOATING_SAVE = KFLOATING_SAVE*;
static_assert(sizeof(KFLOATING_SAVE) == 32);

constexpr NTSTATUS STATUS_ILLEGAL_FLOAT_CONTEXT = static_cast<NTSTATUS>(0xC000014A);

extern "C" {
// STATUS_SUCCESS when the state is saved. Any failure (no room for the save area, no
// floating-point unit) saves nothing, and the caller must then keep off those registers.
NTSTATUS NTAPI KeSaveFloatingPointState(PKFLOATING_SAVE floatSave);
// Puts back what the matching save kept; the innermost save is restored first.
NTSTATUS NTAPI KeRestoreFloatingPointState(PKFLOATING_SAVE floatSave);
}

// The stand-in's verifier: a driver calls this before it enters a routine that uses vector
// registers, and the host reports the call when the thread holds no saved floating-point state.
// The kernel images have no such check; for them it is empty.
#if defined(CAM_KERNEL_IMAGE)
inline VOID VerifyFloatingPointStateSaved(const CHAR*) {}
#else
extern "C" VOID NTAPI VerifyFloatingPointStateSaved(const CHAR* routine);
#endif
