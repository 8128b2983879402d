// The kernel routines a driver of this project may call: pool, IRQL, interlocked operations,
// dispatcher objects (events, semaphores, timers), waits and delays, deferred procedure calls and
// work items. Declared with the platform's names; the host implementation is in platform/host.
#pragma once

#include <cstring>

#include "kernel_types.h"

// ---- IRQL ---------------------------------------------------------------------------------------
constexpr KIRQL PASSIVE_LEVEL = 0;
// IRQL values rise with priority; code at DISPATCH_LEVEL must not wait on dispatcher objects.
constexpr KIRQL APC_LEVEL = 1;
constexpr KIRQL DISPATCH_LEVEL = 2;

extern "C" {
KIRQL NTAPI KeGetCurrentIrql();
// The caller keeps the level that oldIrql receives and hands it back to KeLowerIrql, so raises and
// lowers pair up like brackets.
VOID NTAPI KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql);
VOID NTAPI KeLowerIrql(KIRQL newIrql);
}

// ---- Pool ---------------------------------------------------------------------------------------
enum POOL_TYPE : int {
  // The values are the platform's own; the cache-aligned kinds are the base kind plus 4, so 4 is
  // non-paged and 5 is paged.
  NonPagedPool = 0,
  PagedPool = 1,
  NonPagedPoolMustSucceed = 2,
  NonPagedPoolCacheAligned = 4,
  PagedPoolCacheAligned = 5,
};

extern "C" {
PVOID NTAPI ExAllocatePoolWithTag(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag);
VOID NTAPI ExFreePool(PVOID block);
VOID NTAPI ExFreePoolWithTag(PVOID block, ULONG tag);
}

// These wrap the C library directly: zeroing is a fill of 0.
inline VOID RtlZeroMemory(PVOID destination, SIZE_T length) { memset(destination, 0, length); }
// memcpy underneath, so the source and destination must not overlap; RtlMoveMemory is the one for
// overlapping ranges.
inline VOID RtlCopyMemory(PVOID destination, const void* source, SIZE_T length) {
  memcpy(destination, source, length);
}
inline VOID RtlMoveMemory(PVOID destination, const void* source, SIZE_T length) {
  memmove(destination, source, length);
}
// The length comes before the fill byte, the reverse of memset's order.
inline VOID RtlFillMemory(PVOID destination, SIZE_T length, UCHAR fill) {
  memset(destination, fill, length);
}

// ---- Interlocked operations (full barriers, as on the target) -----------------------------------
// Byte flags read and written by several threads without a lock: an ordinary load and store on the
// target, ordered against the accesses around them.
inline UCHAR ReadUCharAcquire(UCHAR const volatile* source) {
  // Acquire order: reads after this load cannot move before it, matching the release store below.
  return __atomic_load_n(source, __ATOMIC_ACQUIRE);
}
inline VOID WriteUCharRelease(UCHAR volatile* destination, UCHAR value) {
  __atomic_store_n(destination, value, __ATOMIC_RELEASE);
}
// Returns the new value: a count of 4 becomes 5 and 5 is returned.
inline LONG InterlockedIncrement(LONG volatile* addend) {
  return __atomic_add_fetch(addend, 1, __ATOMIC_SEQ_CST);
}
// Also returns the new value, so a result of 0 tells the caller it dropped the last count.
inline LONG InterlockedDecrement(LONG volatile* addend) {
  return __atomic_sub_fetch(addend, 1, __ATOMIC_SEQ_CST);
}
// Returns the value held before the exchange.
inline LONG InterlockedExchange(LONG volatile* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
// Or and And return the value before the change, not the result.
inline LONG InterlockedOr(LONG volatile* destination, LONG value) {
  return __atomic_fetch_or(destination, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedAnd(LONG volatile* destination, LONG value) {
  return __atomic_fetch_and(destination, value, __ATOMIC_SEQ_CST);
}
// Unlike InterlockedIncrement this returns the old value: 5 plus 3 stores 8 and returns 5.
inline LONG InterlockedExchangeAdd(LONG volatile* addend, LONG value) {
  return __atomic_fetch_add(addend, value, __ATOMIC_SEQ_CST);
}
// The value is replaced only when it equals comparand.
inline LONG InterlockedCompareExchange(LONG volatile* destination, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(destination, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  // On a mismatch the builtin writes the current value into comparand, and on a match comparand
  // already equals it, so the value before the call is always returned; a result equal to the
  // caller's comparand means the exchange happened, e.g. 7 held, comparand 7, exchange 9 stores 9
  // and returns 7.
  return comparand;
}

// ---- Dispatcher objects -------------------------------------------------------------------------
enum KOBJECTS : UCHAR {
  // These values go into DISPATCHER_HEADER.Type.
  EventNotificationObject = 0,
  EventSynchronizationObject = 1,
  SemaphoreObject = 5,
  TimerNotificationObject = 8,
  TimerSynchronizationObject = 9,
};

struct DISPATCHER_HEADER {
  UCHAR Type;
  UCHAR Inserted;  // timers: 1 while in the timer queue
  UCHAR Size;
  UCHAR Reserved;
  // Nonzero while the object is signalled.
  LONG SignalState;
};

enum EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 };
enum TIMER_TYPE { NotificationTimer = 0, SynchronizationTimer = 1 };
enum KWAIT_REASON { Executive = 0, UserRequest = 6 };
enum MODE : KPROCESSOR_MODE { KernelMode = 0, UserMode = 1 };

// An event is only its header, so a pointer to it is a pointer to the header; UserEvent's object
// starts with one so that its address is the event itself.
struct KEVENT {
  DISPATCHER_HEADER Header;
};
using PKEVENT = KEVENT*;

struct KSEMAPHORE {
  DISPATCHER_HEADER Header;
  // The highest count KeReleaseSemaphore may raise the semaphore to.
  LONG Limit;
};
using PKSEMAPHORE = KSEMAPHORE*;

// Declared first because the deferred routine's type takes a PKDPC before the structure is
// defined.
struct KDPC;
using PKDPC = KDPC*;
using PKDEFERRED_ROUTINE = VOID(NTAPI*)(PKDPC dpc, PVOID deferredContext, PVOID systemArgument1,
                                        PVOID systemArgument2);

struct KDPC {
  UCHAR Type;
  UCHAR Importance;
  UCHAR Inserted;  // 1 while queued
  UCHAR Reserved;
  LIST_ENTRY DpcListEntry;
  PKDEFERRED_ROUTINE DeferredRoutine;
  PVOID DeferredContext;
  PVOID SystemArgument1;
  PVOID SystemArgument2;
};

struct KTIMER {
  DISPATCHER_HEADER Header;
  LARGE_INTEGER DueTime;  // absolute, in 100 ns units of the platform clock
  LIST_ENTRY TimerListEntry;
  PKDPC Dpc;
  LONG Period;     // milliseconds; 0 for a one-shot timer
  ULONG Sequence;  // orders timers that fall due at the same time
};
using PKTIMER = KTIMER*;

extern "C" {
// state FALSE creates the event unsignalled.
VOID NTAPI KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state);
LONG NTAPI KeSetEvent(PKEVENT event, LONG increment, BOOLEAN wait);
LONG NTAPI KeResetEvent(PKEVENT event);
VOID NTAPI KeClearEvent(PKEVENT event);
LONG NTAPI KeReadStateEvent(PKEVENT event);

VOID NTAPI KeInitializeSemaphore(PKSEMAPHORE semaphore, LONG count, LONG limit);
LONG NTAPI KeReleaseSemaphore(PKSEMAPHORE semaphore, LONG increment, LONG adjustment, BOOLEAN wait);
LONG NTAPI KeReadStateSemaphore(PKSEMAPHORE semaphore);

// Timeout: null waits for ever; negative is relative, positive absolute, in 100 ns units.
NTSTATUS NTAPI KeWaitForSingleObject(PVOID object, KWAIT_REASON waitReason,
                                     KPROCESSOR_MODE waitMode, BOOLEAN alertable,
                                     PLARGE_INTEGER timeout);
// interval follows the timeout convention above, so a negative value delays relative to now.
NTSTATUS NTAPI KeDelayExecutionThread(KPROCESSOR_MODE waitMode, BOOLEAN alertable,
                                      PLARGE_INTEGER interval);

VOID NTAPI KeInitializeDpc(PKDPC dpc, PKDEFERRED_ROUTINE deferredRoutine, PVOID deferredContext);
BOOLEAN NTAPI KeInsertQueueDpc(PKDPC dpc, PVOID systemArgument1, PVOID systemArgument2);
BOOLEAN NTAPI KeRemoveQueueDpc(PKDPC dpc);

VOID NTAPI KeInitializeTimer(PKTIMER timer);
VOID NTAPI KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type);
BOOLEAN NTAPI KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc);
BOOLEAN NTAPI KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG period, PKDPC dpc);
BOOLEAN NTAPI KeCancelTimer(PKTIMER timer);
BOOLEAN NTAPI KeReadStateTimer(PKTIMER timer);

VOID NTAPI KeQuerySystemTime(PLARGE_INTEGER currentTime);
}

// ---- Work items ---------------------------------------------------------------------------------
enum WORK_QUEUE_TYPE { CriticalWorkQueue = 0, DelayedWorkQueue = 1 };
using PWORKER_THREAD_ROUTINE = VOID(NTAPI*)(PVOID parameter);

struct WORK_QUEUE_ITEM {
  LIST_ENTRY List;
  PWORKER_THREAD_ROUTINE WorkerRoutine;
  PVOID Parameter;
};
using PWORK_QUEUE_ITEM = WORK_QUEUE_ITEM*;

inline VOID ExInitializeWorkItem(PWORK_QUEUE_ITEM item, PWORKER_THREAD_ROUTINE routine,
                                 PVOID parameter) {
  // Only Flink, the routine and the parameter are set; Blink is left as it was.
  item->List.Flink = nullptr;
  item->WorkerRoutine = routine;
  item->Parameter = parameter;
}

// Queues an item that ExInitializeWorkItem has prepared.
extern "C" VOID NTAPI ExQueueWorkItem(PWORK_QUEUE_ITEM workItem, WORK_QUEUE_TYPE queueType);

// ---- Fatal errors -------------------------------------------------------------------------------
extern "C" [[noreturn]] VOID NTAPI KeBugCheckEx(ULONG bugCheckCode, ULONG_PTR parameter1,
                                                ULONG_PTR parameter2, ULONG_PTR parameter3,
                                                ULONG_PTR parameter4);
