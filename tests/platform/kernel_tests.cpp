// The kernel stand-in's behaviour that drivers rely on: deterministic virtual time, timers and DPCs
// in due-time order, the IRQL rules caught by the verifier, pool accounting and fault injection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hal.h"
#include "host_control.h"
#include "kernel.h"
#include "kernel_float.h"

namespace {

// Records one DPC run. The defaulted == lets a whole log be compared with the expected vector in
// one EXPECT_EQ.
struct FiredTimer {
  int id;
  LONGLONG at;
  KIRQL irql;
  bool operator==(const FiredTimer&) const = default;
};

// Each probe passes itself as its DPC's context, so RecordFiring can recover the id and the shared
// log. The probes live on RunTimerScenario's stack, so no timer may stay queued once it returns.
struct TimerProbe {
  KTIMER timer;
  KDPC dpc;
  int id;
  std::vector<FiredTimer>* log;
};

// Logs the virtual time and the IRQL at which the DPC ran. The test expects each entry at
// DISPATCH_LEVEL.
VOID NTAPI RecordFiring(PKDPC, PVOID context, PVOID, PVOID) {
  auto* probe = static_cast<TimerProbe*>(context);
  probe->log->push_back({probe->id, host::Now100ns(), KeGetCurrentIrql()});
}

// Sets three one-shot timers and a periodic one, advances 1 s of virtual time, and returns the
// firings relative to the start.
std::vector<FiredTimer> RunTimerScenario() {
  std::vector<FiredTimer> log;
  TimerProbe probes[4];
  // Negative due times are relative, in 100 ns units, so -3000000 is 300 ms.
  const LONGLONG dues[] = {-3000000, -1000000, -1000000, -2500000};  // 300, 100, 100, 250 ms
  for (int i = 0; i < 4; ++i) {
    probes[i].id = i;
    probes[i].log = &log;
    KeInitializeTimerEx(&probes[i].timer, NotificationTimer);
    KeInitializeDpc(&probes[i].dpc, RecordFiring, &probes[i]);
  }
  // The start time is read after every timer and DPC is initialized but before any is set, so all
  // offsets count from the moment of setting.
  LONGLONG start = host::Now100ns();
  for (int i = 0; i < 3; ++i) {
    LARGE_INTEGER due{};
    due.QuadPart = dues[i];
    KeSetTimer(&probes[i].timer, due, &probes[i].dpc);
  }
  LARGE_INTEGER periodicDue{};
  periodicDue.QuadPart = dues[3];
  // The period is given in milliseconds, so the periodic timer first fires at 250 ms and then
  // every 250 ms.
  KeSetTimerEx(&probes[3].timer, periodicDue, 250, &probes[3].dpc);
  // 10,000,000 units of 100 ns is 1 s. In that time timers 1 and 2 fire at 100 ms, timer 3 at 250
  // ms, timer 0 at 300 ms, and timer 3 again at 500, 750 and 1000 ms: seven firings.
  host::AdvanceVirtualTime(10000000);
  // The periodic timer would otherwise stay queued with a DPC context that points into this
  // returning stack frame. The zero QueuedTimerCount check depends on it being cancelled.
  KeCancelTimer(&probes[3].timer);
  for (FiredTimer& fired : log) fired.at -= start;
  return log;
}

TEST(VirtualClock, TimersAndDpcsFireInDueOrderAtTheSameTimesOnEveryRun) {
  // Timers 1 and 2 share a due time and fire in the order they were set. DISPATCH_LEVEL on every
  // entry is the IRQL the DPCs must run at.
  const std::vector<FiredTimer> expected = {
      {1, 1000000, DISPATCH_LEVEL}, {2, 1000000, DISPATCH_LEVEL}, {3, 2500000, DISPATCH_LEVEL},
      {0, 3000000, DISPATCH_LEVEL}, {3, 5000000, DISPATCH_LEVEL}, {3, 7500000, DISPATCH_LEVEL},
      {3, 10000000, DISPATCH_LEVEL}};
  // Three identical runs show that firing times come from virtual time, not from the wall clock.
  for (int run = 0; run < 3; ++run) EXPECT_EQ(RunTimerScenario(), expected) << "run " << run;
  EXPECT_EQ(host::QueuedTimerCount(), 0u);
}

struct EventSetter {
  KTIMER timer;
  KDPC dpc;
  KEVENT event;
};

VOID NTAPI SetEventFromDpc(PKDPC, PVOID context, PVOID, PVOID) {
  // Increment 0 and Wait FALSE: the DPC only signals the event, and the waiter's wake-up is what
  // the test measures.
  KeSetEvent(&static_cast<EventSetter*>(context)->event, 0, FALSE);
}

TEST(VirtualClock, TimedWaitIsSatisfiedByATimerBeforeItsDeadlineAndTimesOutOtherwise) {
  EventSetter setter;
  // A synchronization event resets itself when a wait is satisfied. That is why the second wait
  // below finds it clear.
  KeInitializeEvent(&setter.event, SynchronizationEvent, FALSE);
  KeInitializeTimerEx(&setter.timer, NotificationTimer);
  KeInitializeDpc(&setter.dpc, SetEventFromDpc, &setter);
  LARGE_INTEGER due{};
  due.QuadPart = -400000;  // 40 ms
  KeSetTimer(&setter.timer, due, &setter.dpc);

  LONGLONG start = host::Now100ns();
  LARGE_INTEGER timeout{};
  timeout.QuadPart = -1000000;  // 100 ms
  // The wait advances virtual time to the timer's 40 ms due point rather than blocking. So it
  // succeeds exactly 400000 units after start.
  EXPECT_EQ(KeWaitForSingleObject(&setter.event, Executive, KernelMode, FALSE, &timeout),
            STATUS_SUCCESS);
  EXPECT_EQ(host::Now100ns() - start, 400000);
  // A synchronization event was consumed by the wait: the next one times out at its deadline.
  EXPECT_EQ(KeWaitForSingleObject(&setter.event, Executive, KernelMode, FALSE, &timeout),
            STATUS_TIMEOUT);
  // The second wait starts at 40 ms and runs its full 100 ms timeout, ending at 140 ms, which is
  // 1400000 units.
  EXPECT_EQ(host::Now100ns() - start, 1400000);
}

TEST(Verifier, WaitsAndDelaysAtDispatchLevelAreCaught) {
  KSEMAPHORE semaphore;
  KeInitializeSemaphore(&semaphore, 0, 1);
  LARGE_INTEGER timeout{};
  // Minus 10000 units is a 1 ms relative timeout. Being nonzero, it makes the wait and the delay
  // count as blocking.
  timeout.QuadPart = -10000;
  // Collects the verifier's reports for this scope so they can be counted and matched.
  host::ScopedVerifierCapture capture;
  {
    host::ScopedIrql dispatch(DISPATCH_LEVEL);
    // A blocking wait at DISPATCH_LEVEL is refused with STATUS_INVALID_PARAMETER and reported. The
    // delay below is treated the same way.
    EXPECT_EQ(KeWaitForSingleObject(&semaphore, Executive, KernelMode, FALSE, &timeout),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &timeout), STATUS_INVALID_PARAMETER);
    // A poll is allowed at DISPATCH_LEVEL.
    LARGE_INTEGER poll{};
    // A zero timeout only polls. The semaphore's count of 0 gives STATUS_TIMEOUT with no report,
    // so exactly two messages follow.
    EXPECT_EQ(KeWaitForSingleObject(&semaphore, Executive, KernelMode, FALSE, &poll),
              STATUS_TIMEOUT);
  }
  std::vector<std::string> messages = capture.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(messages[0].find("KeWaitForSingleObject"), std::string::npos);
  EXPECT_NE(messages[1].find("KeDelayExecutionThread"), std::string::npos);
}

TEST(Verifier, SemaphorePastItsLimitAndDoubleFreeAreCaught) {
  KSEMAPHORE semaphore;
  // Count 1 at a limit of 1. Releasing with an adjustment of 1 would raise the count to 2, past
  // the limit, and that is reported.
  KeInitializeSemaphore(&semaphore, 1, 1);
  void* block = ExAllocatePoolWithTag(NonPagedPool, 8, host::TagFromMemoryOrder("Test"));
  host::ScopedVerifierCapture capture;
  KeReleaseSemaphore(&semaphore, 0, 1, FALSE);
  ExFreePool(block);
  // The second free of the same block is the second reported fault.
  ExFreePool(block);
  EXPECT_EQ(capture.Messages().size(), 2u);
}

// Saves nest like brackets at one IRQL; a SIMD routine set entered with no save held, a restore
// out of order or at another IRQL, and a save above DISPATCH_LEVEL are all reported.
TEST(Verifier, FloatingPointStateRules) {
  host::ScopedVerifierCapture capture;
  KFLOATING_SAVE outer, inner;
  // No save is held yet, so entering the routine set produces the first message. The same call at
  // 454, with two saves held, reports nothing.
  VerifyFloatingPointStateSaved("sse2");
  ASSERT_EQ(KeSaveFloatingPointState(&outer), STATUS_SUCCESS);
  ASSERT_EQ(KeSaveFloatingPointState(&inner), STATUS_SUCCESS);
  VerifyFloatingPointStateSaved("sse2");
  EXPECT_EQ(host::SavedFloatingPointStates(), 2u);
  // outer is not the innermost save while inner is held, so this restore is refused, reported, and
  // leaves outer held.
  EXPECT_EQ(KeRestoreFloatingPointState(&outer), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(KeRestoreFloatingPointState(&inner), STATUS_SUCCESS);
  {
    host::ScopedIrql dispatch(DISPATCH_LEVEL);
    // outer was saved at IRQL 0. Restoring it at DISPATCH_LEVEL succeeds and drops the count to 0,
    // but it is reported as the third message.
    EXPECT_EQ(KeRestoreFloatingPointState(&outer), STATUS_SUCCESS);
  }
  EXPECT_EQ(host::SavedFloatingPointStates(), 0u);
  {
    host::ScopedIrql high(DISPATCH_LEVEL + 1);
    // A save above DISPATCH_LEVEL fails with STATUS_ILLEGAL_FLOAT_CONTEXT and is the fourth
    // message.
    EXPECT_EQ(KeSaveFloatingPointState(&outer), STATUS_ILLEGAL_FLOAT_CONTEXT);
  }
  host::FailFloatingPointSaves(true);
  // An injected failure returns STATUS_INSUFFICIENT_RESOURCES without a report, which keeps the
  // message count at four.
  EXPECT_EQ(KeSaveFloatingPointState(&outer), STATUS_INSUFFICIENT_RESOURCES);
  host::FailFloatingPointSaves(false);
  EXPECT_EQ(host::SavedFloatingPointStates(), 0u) << "a failed save holds nothing";

  const std::vector<std::string> messages = capture.Messages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_NE(messages[0].find("\"sse2\" entered outside a saved floating-point state"),
            std::string::npos);
  EXPECT_NE(messages[1].find("not the thread's innermost save"), std::string::npos);
  EXPECT_NE(messages[2].find("at IRQL 2; the state was saved at 0"), std::string::npos);
  EXPECT_NE(messages[3].find("KeSaveFloatingPointState at IRQL 3"), std::string::npos);
}

TEST(Pool, ReportGroupsOutstandingBlocksByTagAndSize) {
  // Builds the tag whose bytes read "Leak" in memory order. FormatTag turns it back into the same
  // four characters.
  constexpr ULONG tag = host::TagFromMemoryOrder("Leak");
  void* a = ExAllocatePoolWithTag(NonPagedPool, 24, tag);
  void* b = ExAllocatePoolWithTag(NonPagedPool, 24, tag);
  bool seen = false;
  for (const host::PoolUsage& usage : host::PoolReport()) {
    if (usage.tag == tag) {
      EXPECT_EQ(usage.size, 24u);
      // Two 24-byte blocks with one tag are grouped into a single report entry with a count of 2,
      // not listed separately.
      EXPECT_EQ(usage.count, 2u);
      seen = true;
    }
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(host::FormatTag(tag), "Leak");
  ExFreePool(a);
  ExFreePool(b);
}

TEST(Pool, FaultInjectionFailsTheNthAllocationOrATag) {
  // Only the second allocation after this call fails. The third succeeds again.
  host::FailAllocationNumber(2);
  void* first = ExAllocatePoolWithTag(NonPagedPool, 8, 'A');
  void* second = ExAllocatePoolWithTag(NonPagedPool, 8, 'A');
  void* third = ExAllocatePoolWithTag(NonPagedPool, 8, 'A');
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  // Tag faults are matched by tag alone, so 'A' allocations keep succeeding while 'B' fails.
  host::FailAllocationsWithTag('B');
  EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPool, 8, 'B'), nullptr);
  void* otherTag = ExAllocatePoolWithTag(NonPagedPool, 8, 'A');
  EXPECT_NE(otherTag, nullptr);
  host::ClearAllocationFaults();
  void* afterClear = ExAllocatePoolWithTag(NonPagedPool, 8, 'B');
  EXPECT_NE(afterClear, nullptr);
  // Only the blocks that were actually allocated are freed.
  for (void* block : {first, third, otherTag, afterClear}) ExFreePool(block);
}

TEST(Pool, FaultInjectionFailsEveryAllocationFromTheNthUntilCleared) {
  // Unlike FailAllocationNumber, every allocation from the second on fails until the faults are
  // cleared.
  host::FailAllocationsFrom(2);
  void* first = ExAllocatePoolWithTag(NonPagedPool, 8, 'A');
  EXPECT_NE(first, nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPool, 8, 'A'), nullptr);
  host::ClearAllocationFaults();
  void* afterClear = ExAllocatePoolWithTag(NonPagedPool, 8, 'A');
  EXPECT_NE(afterClear, nullptr);
  for (void* block : {first, afterClear}) ExFreePool(block);
}

TEST(Processor, TimeStampCounterRunsAtTheConfiguredClockInVirtualTime) {
  host::SetProcessorClockMhz(733);
  ULONGLONG before = ReadTimeStampCounter();
  host::AdvanceVirtualTime(10000000);  // 1 s
  // At 733 MHz, one virtual second advances the counter by 733 × 10^6 = 733,000,000 ticks.
  EXPECT_EQ(ReadTimeStampCounter() - before, 733000000u);
  host::SetProcessorClockMhz(1000);
  ULONG registers[4];
  // The override makes CPUID leaf 1 report no MMX in registers[3]. ClearCpuidOverride then drops
  // it for later tests.
  host::SetMmxPresent(false);
  QueryCpuid(1, registers);
  EXPECT_EQ(registers[3] & CPUID_FEATURE_MMX, 0u);
  host::ClearCpuidOverride();
}

}  // namespace
