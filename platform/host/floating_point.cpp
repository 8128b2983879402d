// The thread's floating-point state as the 32-bit kernel hands it to a driver. The host's own
// operating system keeps every register, so nothing is really saved here; what the stand-in keeps
// is the bookkeeping the verifier needs: the saves each thread holds, innermost last, with the IRQL
// of each. Saves can be made to fail, to exercise a driver's fallback.
#include <atomic>
#include <vector>

#include "host_control.h"
#include "kernel.h"
#include "kernel_float.h"

namespace {

struct SavedState {
  const KFLOATING_SAVE* area;
  KIRQL irql;
};

thread_local std::vector<SavedState> t_saved;
std::atomic<bool> g_failSaves{false};

}  // namespace

extern "C" NTSTATUS NTAPI KeSaveFloatingPointState(PKFLOATING_SAVE floatSave) {
  const KIRQL irql = KeGetCurrentIrql();
  if (irql > DISPATCH_LEVEL) {
    host::VerifierFailure("KeSaveFloatingPointState at IRQL %u", irql);
    return STATUS_ILLEGAL_FLOAT_CONTEXT;
  }
  if (floatSave == nullptr) {
    host::VerifierFailure("KeSaveFloatingPointState without a save area");
    return STATUS_INVALID_PARAMETER;
  }
  if (g_failSaves) return STATUS_INSUFFICIENT_RESOURCES;
  t_saved.push_back({floatSave, irql});
  return STATUS_SUCCESS;
}

extern "C" NTSTATUS NTAPI KeRestoreFloatingPointState(PKFLOATING_SAVE floatSave) {
  if (t_saved.empty() || t_saved.back().area != floatSave) {
    host::VerifierFailure("KeRestoreFloatingPointState(%p) is not the thread's innermost save",
                          static_cast<void*>(floatSave));
    return STATUS_INVALID_PARAMETER;
  }
  const KIRQL irql = KeGetCurrentIrql();
  if (irql != t_saved.back().irql) {
    host::VerifierFailure("KeRestoreFloatingPointState at IRQL %u; the state was saved at %u", irql,
                          t_saved.back().irql);
  }
  t_saved.pop_back();
  return STATUS_SUCCESS;
}

extern "C" VOID NTAPI VerifyFloatingPointStateSaved(const CHAR* routine) {
  if (t_saved.empty()) {
    host::VerifierFailure("SIMD routine set \"%s\" entered outside a saved floating-point state",
                          routine != nullptr ? routine : "?");
  }
}

namespace host {
void FailFloatingPointSaves(bool fail) { g_failSaves = fail; }
size_t SavedFloatingPointStates() { return t_saved.size(); }
}  // namespace host
