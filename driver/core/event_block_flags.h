// The event block's flags word is shared by the poll timer's DPC, the poll's work item, whoever
// stops polling and the removal, so every change to it is one interlocked operation.
#pragma once

#include "core/device_context.h"

inline LONG volatile* FlagsOf(EventBlock* block) {
  return reinterpret_cast<LONG volatile*>(&block->flags);
}

inline void SetEventFlags(EventBlock* block, ULONG bits) {
  InterlockedOr(FlagsOf(block), static_cast<LONG>(bits));
}

inline void ClearEventFlags(EventBlock* block, ULONG bits) {
  InterlockedAnd(FlagsOf(block), static_cast<LONG>(~bits));
}

inline bool EventFlagsSet(EventBlock* block, ULONG bits) {
  return (static_cast<ULONG>(InterlockedCompareExchange(FlagsOf(block), 0, 0)) & bits) != 0;
}
