// The main of every test program: each test must end with deferred work drained and with no more
// pool blocks than it started with, so that a leak shows up in the test that caused it.
#include <gtest/gtest.h>

#include "host_control.h"
#include "support/pool_counts.h"
#include "user_events.h"

namespace {

class PoolLeakCheck : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override {
    before_ = pool_counts::Count();
    eventsBefore_ = host::LiveUserEventCount();
  }

  void OnTestEnd(const testing::TestInfo& test) override {
    host::DrainDeferredWork();
    host::ClearAllocationFaults();
    const std::vector<host::PoolUsage> leaked = pool_counts::Beyond(before_);
    if (!leaked.empty()) {
      ADD_FAILURE() << test.test_suite_name() << "." << test.name()
                    << " left pool blocks allocated:\n"
                    << host::FormatPoolReport(leaked);
    }
    // A user event object outlives its program's handle only while a driver holds a reference.
    if (host::LiveUserEventCount() > eventsBefore_) {
      ADD_FAILURE() << test.test_suite_name() << "." << test.name() << " left "
                    << host::LiveUserEventCount() - eventsBefore_
                    << " user event objects referenced";
    }
  }

  pool_counts::PoolCounts before_;
  size_t eventsBefore_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new PoolLeakCheck);
  return RUN_ALL_TESTS();
}
