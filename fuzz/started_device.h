// A driver started on the emulated camera once per fuzzing process, for the targets that feed a
// running device: the driver linked into the target, a camera model installed from a shipped
// setting file as camlab installs it, and the device's camera reached through its root.
#pragma once

#include <memory>
#include <string>

#include "client_device.h"
#include "emulated_camera.h"

namespace fuzzing {

struct StartedDevice {
  std::unique_ptr<host::DriverImage> image;
  std::shared_ptr<host::UsbDevice> usb;
  std::unique_ptr<host::ClientDevice> device;
  std::u16string keyName;  // the device's driver key, below host::kDriverKeyRoot
};

// Starts the driver on `usb` with the model of that setting file (in models/); aborts when it does
// not start, since every input would then test nothing.
StartedDevice Start(std::shared_ptr<host::UsbDevice> usb, const char* settingFile);

}  // namespace fuzzing
