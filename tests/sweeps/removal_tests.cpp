// Surprise removal everywhere in a device life: at each moment between the steps, in the middle of
// every control transfer (start, open, run, still, stop, close) and at every packet of the first
// frames. Reads complete with an error once the camera is gone, none stays queued, the verifier
// sees no broken rule, every pool block of the life is freed and the next start works.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <ostream>
#include <string>

#include "device_life.h"
#include "host_control.h"
#include "usb_forwarder.h"

namespace {

using device_life::Model;
using device_life::Moment;
using device_life::Outcome;

// The checks every removal must pass; `what` names the place in failures.
void ExpectCleanRemoval(const Model& model, const device_life::Hooks& hooks,
                        const std::vector<std::string>& knobs, const std::string& what) {
  host::ScopedVerifierCapture verifier;
  const size_t blocks = host::PoolOutstandingBlocks();
  Outcome outcome = device_life::Live(model, hooks, knobs);
  host::DrainDeferredWork();
  EXPECT_TRUE(outcome.removed) << what;
  for (const std::string& problem : outcome.problems) ADD_FAILURE() << what << ": " << problem;
  for (const std::string& message : verifier.Messages()) ADD_FAILURE() << what << ": " << message;
  EXPECT_EQ(host::PoolOutstandingBlocks(), blocks) << what << " left pool blocks:\n"
                                                   << host::FormatPoolReport(host::PoolReport());
  device_life::Hooks startOnly;
  startOnly.startOnly = true;
  EXPECT_TRUE(device_life::Live(model, startOnly).started) << what << ": the next start failed";
}

// The camera, pulled in the middle of the Nth control transfer: the transfer and all after it
// answer that the device is gone.
class PulledMidRequest : public host::UsbForwarder {
 public:
  PulledMidRequest(std::shared_ptr<camemu::EmulatedCamera> camera, uint64_t pullAt)
      : UsbForwarder(camera), camera_(std::move(camera)), pullAt_(pullAt) {}
  host::UsbResult ControlTransfer(const host::UsbSetupPacket& setup, uint8_t* data,
                                  uint32_t* length) override {
    if (++transfers_ == pullAt_) camera_->Unplug();
    return UsbForwarder::ControlTransfer(setup, data, length);
  }
  host::UsbResult SelectAlternateSetting(uint8_t setting) override {
    if (++transfers_ == pullAt_) camera_->Unplug();
    return UsbForwarder::SelectAlternateSetting(setting);
  }
  uint64_t transfers() const { return transfers_; }

 private:
  std::shared_ptr<camemu::EmulatedCamera> camera_;
  uint64_t pullAt_;
  std::atomic<uint64_t> transfers_{0};
};

class SurpriseRemoval : public testing::TestWithParam<Model> {};

TEST_P(SurpriseRemoval, AtEveryMomentBetweenTheSteps) {
  const Moment moments[] = {Moment::Started,   Moment::PinOpened,  Moment::Running,
                            Moment::FrameRead, Moment::StillTaken, Moment::Stopped,
                            Moment::Closed};
  for (Moment moment : moments) {
    device_life::Hooks hooks;
    hooks.at = [moment](Moment now, camemu::EmulatedCamera& camera) {
      if (now == moment) camera.Unplug();
    };
    ExpectCleanRemoval(GetParam(), hooks, {}, "moment " + std::to_string(static_cast<int>(moment)));
  }
}

TEST_P(SurpriseRemoval, InTheMiddleOfEveryControlTransfer) {
  // The life's transfers up to its last moment, counted on a camera that stays. Those of the
  // device's stop come after the last point where the life can tell the driver of a removal.
  std::shared_ptr<PulledMidRequest> counter;
  uint64_t transfers = 0;
  device_life::Hooks counting;
  counting.plug = [&](std::shared_ptr<camemu::EmulatedCamera> camera) {
    counter = std::make_shared<PulledMidRequest>(camera, 0);
    return counter;
  };
  counting.at = [&](Moment moment, camemu::EmulatedCamera&) {
    if (moment == Moment::Closed) transfers = counter->transfers();
  };
  ASSERT_TRUE(device_life::Live(GetParam(), counting).ran);
  ASSERT_GT(transfers, 10u);
  for (uint64_t n = 1; n <= transfers; ++n) {
    device_life::Hooks hooks;
    hooks.plug = [n](std::shared_ptr<camemu::EmulatedCamera> camera) {
      return std::make_shared<PulledMidRequest>(camera, n);
    };
    ExpectCleanRemoval(GetParam(), hooks, {}, "control transfer " + std::to_string(n));
  }
  printf("%s: removal in each of %llu control transfers\n", GetParam().name,
         static_cast<unsigned long long>(transfers));
}

TEST_P(SurpriseRemoval, AtEveryPacketOfTheFirstFrames) {
  // The packets the first two frames take, counted on a camera that stays.
  uint64_t packets = 0;
  device_life::Hooks counting;
  counting.at = [&](Moment now, camemu::EmulatedCamera& camera) {
    if (now == Moment::FrameRead) packets = camera.Statistics().packets;
  };
  ASSERT_TRUE(device_life::Live(GetParam(), counting).ran);
  ASSERT_GT(packets, 2u);
  for (uint64_t n = 0; n <= packets; ++n) {
    ExpectCleanRemoval(GetParam(), {}, {"remove_after=" + std::to_string(n)},
                       "packet " + std::to_string(n));
  }
  printf("%s: removal at each of %llu packets\n", GetParam().name,
         static_cast<unsigned long long>(packets));
}

INSTANTIATE_TEST_SUITE_P(Lives, SurpriseRemoval,
                         testing::ValuesIn(device_life::ModelsOfThisVariant()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
