// Frame routines that use the processor's vector registers (the SIMD routine sets) run only inside
// a saved floating-point state: the 32-bit kernel does not keep a driver's x87, MMX and SSE
// registers for it, so without the save a frame conversion could corrupt another thread's
// floating-point work, or have its own registers changed under it.
#pragma once

#include "kernel_float.h"

// Whether routine sets on 256-bit registers may be chosen. The kernel's saved floating-point state
// holds the x87, MMX and SSE registers only, so the kernel images keep to SSE2 and the plain
// routines; the host build, whose operating system keeps every register, may use AVX2.
#if defined(CAM_KERNEL_IMAGE)
inline constexpr bool kWideVectorRoutines = false;
#else
inline constexpr bool kWideVectorRoutines = true;
#endif

// Saves the thread's floating-point state for the scope when `wanted` (the stream uses a SIMD
// routine set) and restores it when the scope ends. Saved() is false when nothing was saved, by
// choice or because the save failed; the caller then uses the plain routines.
class FloatingPointScope {
 public:
  explicit FloatingPointScope(bool wanted)
      : saved_(wanted && NT_SUCCESS(KeSaveFloatingPointState(&state_))) {}
  ~FloatingPointScope() {
    if (saved_) KeRestoreFloatingPointState(&state_);
  }
  FloatingPointScope(const FloatingPointScope&) = delete;
  FloatingPointScope& operator=(const FloatingPointScope&) = delete;
  bool Saved() const { return saved_; }

 private:
  KFLOATING_SAVE state_{};
  bool saved_;
};
