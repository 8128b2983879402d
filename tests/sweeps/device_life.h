// A whole device life on a shipped camera model, as the sweeps and the removal tests run it: the
// driver loaded, the model installed the way camlab installs it (its setting file named in a
// fresh driver key, applied by the driver at detection), the camera started, the video pin opened
// and run, frames read, a still taken with the snapshot button and read back through the device
// control codes, the pin stopped and closed, the device stopped and the driver unloaded.
//
// Every step may fail when the platform refuses it something; the life then goes straight to the
// teardown. What a step answered that no caller could accept (a success with impossible sizes, a
// failed teardown, a read left pending) is written to `problems`.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client_device.h"
#include "emulated_camera.h"

namespace device_life {

struct Model {
  const char* name;
  const char* settingFile;  // in models/
  // The emulated camera that answers the model's version check and sends the packet unit its
  // "HeaderPerSize" names.
  std::vector<std::string> knobs;
  LONG width, height;  // the 24-bit RGB video format the life captures in
};

// The shipped models each variant serves: one life per variant, and the compressed one.
std::vector<Model> ModelsOfThisVariant();

// Points in the life where a test may act (pull the plug, count allocations).
enum class Moment { Started, PinOpened, Running, FrameRead, StillTaken, Stopped, Closed };

struct Hooks {
  // Called at each moment with the camera; may unplug it. Once the camera is gone the life tells
  // the driver, as the operating system would (a surprise removal), and goes on: every later read
  // must fail and nothing may stay queued.
  std::function<void(Moment, camemu::EmulatedCamera&)> at;
  // What the camera is plugged in through (a wrapper that pulls it mid-request); null: directly.
  std::function<std::shared_ptr<host::UsbDevice>(std::shared_ptr<camemu::EmulatedCamera>)> plug;
  uint32_t framesToRead = 2;  // before the still
  bool startOnly = false;     // start and stop the device, no pin
};

struct Outcome {
  bool driverLoaded = false;
  bool started = false;
  bool ran = false;
  int framesRead = 0;
  bool stillRead = false;
  bool removed = false;  // the camera went away during the life
  std::vector<std::string> problems;
};

// A fresh driver key for the model, installed as camlab installs it; its name for ClientDevice.
std::u16string InstallModel(const Model& model);

// Runs one life of the model. The camera is made with the model's knobs plus `extraKnobs`.
Outcome Live(const Model& model, const Hooks& hooks = {},
             const std::vector<std::string>& extraKnobs = {});

// Stops a test that hangs with a clear message instead of the test runner's timeout. Armed per
// life: when the life has not ended within the first limit, allocation faults are cleared (a walk
// that spins on failing allocations can then end, and the hang is reported); after the second the
// process stops, naming the life.
class Watchdog {
 public:
  explicit Watchdog(int firstLimitSeconds, int secondLimitSeconds);
  ~Watchdog();
  void Arm(std::string what);
  // Ends the armed life; true when it ended in time, false when the watchdog had to step in.
  bool Disarm();

 private:
  void Watch();

  std::mutex lock_;
  std::condition_variable changed_;
  std::string what_;
  bool armed_ = false;
  bool intervened_ = false;
  bool stopping_ = false;
  uint64_t generation_ = 0;
  int firstLimit_, secondLimit_;
  std::thread thread_;
};

}  // namespace device_life
