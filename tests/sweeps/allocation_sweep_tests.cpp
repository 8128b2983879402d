// Allocation failures over a whole device life: for every allocation N of a life on a shipped
// model, the life runs again with the Nth allocation failed once, and again with every allocation
// from the Nth on failed (memory that runs out and stays out). Whatever fails, the life ends (the
// watchdog turns a hang into a failure), every step answers a status a caller can act on, the
// verifier sees no broken rule, every pool block of the life is freed, and the next start works.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "device_life.h"
#include "host_control.h"
#include "support/pool_counts.h"

namespace {

using device_life::Model;
using device_life::Outcome;
// What the life left allocated, by tag and size; empty when nothing.
std::string Leaks(const pool_counts::PoolCounts& before) {
  return host::FormatPoolReport(pool_counts::Beyond(before));
}

struct FaultMode {
  const char* name;
  void (*inject)(uint64_t n);
};
const FaultMode kFaultModes[] = {
    {"Once", host::FailAllocationNumber},
    {"FromThereOn", host::FailAllocationsFrom},
};

struct SweepCase {
  Model model;
  FaultMode mode;
};
void PrintTo(const SweepCase& value, std::ostream* os) {
  *os << value.model.name << "_" << value.mode.name;
}

std::vector<SweepCase> Cases() {
  std::vector<SweepCase> cases;
  for (const Model& model : device_life::ModelsOfThisVariant()) {
    for (const FaultMode& mode : kFaultModes) cases.push_back({model, mode});
  }
  return cases;
}

class AllocationSweep : public testing::TestWithParam<SweepCase> {};

TEST_P(AllocationSweep, EveryFailedAllocationEndsTheLifeCleanly) {
  const SweepCase& test = GetParam();
  host::ScopedVerifierCapture verifier;
  // The life without faults reaches every step; its allocations are the points to fail.
  const uint64_t before = host::AllocationCount();
  Outcome clean = device_life::Live(test.model);
  const uint64_t points = host::AllocationCount() - before;
  ASSERT_TRUE(clean.started && clean.ran)
      << test.model.name << ": started " << clean.started << ", ran " << clean.ran;
  ASSERT_GE(clean.framesRead, 4);
  ASSERT_TRUE(clean.problems.empty()) << clean.problems.front();
  ASSERT_TRUE(verifier.Messages().empty()) << verifier.Messages().front();

  device_life::Watchdog watchdog(5, 60);
  int failures = 0, failedStarts = 0, fullLives = 0, hangs = 0;
  auto fail = [&](uint64_t n, const std::string& what) {
    if (++failures <= 20) ADD_FAILURE() << "allocation " << n << " of " << points << ": " << what;
  };
  for (uint64_t n = 1; n <= points; ++n) {
    const pool_counts::PoolCounts pool = pool_counts::Count();
    const size_t messages = verifier.Messages().size();
    watchdog.Arm(std::string(test.model.name) + " with allocation " + std::to_string(n) + " " +
                 test.mode.name);
    test.mode.inject(n);
    Outcome outcome = device_life::Live(test.model);
    const bool inTime = watchdog.Disarm();
    host::ClearAllocationFaults();
    host::DrainDeferredWork();
    if (!inTime) {
      ++hangs;
      fail(n, "the life did not end until allocations were allowed again");
    }
    for (const std::string& problem : outcome.problems) fail(n, problem);
    std::vector<std::string> seen = verifier.Messages();
    for (size_t index = messages; index < seen.size(); ++index) fail(n, "verifier: " + seen[index]);
    const std::string leaks = Leaks(pool);
    if (!leaks.empty()) fail(n, "left allocated:\n" + leaks);
    failedStarts += outcome.started ? 0 : 1;
    fullLives += outcome.framesRead >= clean.framesRead ? 1 : 0;
    // The next start on a fresh camera works.
    device_life::Hooks startOnly;
    startOnly.startOnly = true;
    Outcome next = device_life::Live(test.model, startOnly);
    if (!next.started) fail(n, "the next start failed");
  }
  EXPECT_EQ(failures, 0) << failures << " problems in all";
  EXPECT_GT(failedStarts, 0);
  printf("%s, %s: %llu fault points; %d starts failed, %d lives read every frame, %d hung\n",
         test.model.name, test.mode.name, static_cast<unsigned long long>(points), failedStarts,
         fullLives, hangs);
  RecordProperty("faultPoints", static_cast<int>(points));
}

INSTANTIATE_TEST_SUITE_P(Lives, AllocationSweep, testing::ValuesIn(Cases()), [](const auto& info) {
  return std::string(info.param.model.name) + "_" + info.param.mode.name;
});

}  // namespace
