/*
 * Starts a fresh driver image from its entry point, writes a camera model's install values (the
 * model folder and the one setting file named) under a new driver key, and opens a client device
 * on the given USB device with that key. Each failure aborts, so a returned StartedDevice always
 * holds a started device.
 */
#include "started_device.h"

#include <cstdio>
#include <cstdlib>

#include "core/driver_entry.h"
#include "host_control.h"
#include "kernel_registry.h"
#include "registry_control.h"

namespace fuzzing {

StartedDevice Start(std::shared_ptr<host::UsbDevice> usb, const char* settingFile) {
  static int devices = 0;
  StartedDevice started;
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  started.image = host::DriverImage::FromEntryPoint(DriverEntry, &status);
  if (started.image == nullptr || !NT_SUCCESS(status)) abort();
  host::SetFileRoot(CAM_SOURCE_DIR);
  // The static counter gives each call its own key: the first call gets "{camlab-fuzz}\0", the
  // next "{camlab-fuzz}\1".
  const std::u16string name = u"{camlab-fuzz}\\" + std::u16string(1, u'0' + devices++);
  const std::u16string key = std::u16string(host::kDriverKeyRoot) + name;
  host::WriteRegistryString(key + u"\\CameraSetting", u"FileDir", u"\\DosDevices\\C:\\models");
  std::u16string file;
  // Each byte of the name becomes one UTF-16 unit, which widens ASCII text unchanged.
  for (const char* c = settingFile; *c != 0; ++c) file += static_cast<char16_t>(*c);
  host::WriteRegistryString(key + u"\\CameraSetting\\CamSettingFiles", u"0", file);
  started.keyName = name;
  started.usb = std::move(usb);
  started.device = host::ClientDevice::Open(*started.image, started.usb, &status, name);
  // Open returns a device even when the start fails, so both the status and started() are checked.
  if (!NT_SUCCESS(status) || !started.device->started()) {
    fprintf(stderr, "the device did not start on %s (0x%08X)\n", settingFile,
            static_cast<unsigned>(status));
    abort();
  }
  return started;
}

}  // namespace fuzzing
