// The host's I/O manager: device objects and their stacks, IRPs, and device interfaces. Used by the
// stream class and framework stand-ins and by the programs that embed the platform.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kernel_io.h"
#include "usb_bus.h"

namespace host {

// A device object of the given driver with a zero-filled extension of the given size, flagged as
// initialising. The host owns it until DeleteDeviceObject.
DEVICE_OBJECT* CreateDeviceObject(DRIVER_OBJECT* driver, size_t extensionSize);
void DeleteDeviceObject(DEVICE_OBJECT* device);
// Puts `upper` on top of `lower`'s stack.
void AttachDevice(DEVICE_OBJECT* upper, DEVICE_OBJECT* lower);

// The bus's device object for a plugged-in USB device; the device lives as long as the object.
DEVICE_OBJECT* CreatePhysicalDevice(std::shared_ptr<UsbDevice> device);
UsbDevice* UsbDeviceOf(DEVICE_OBJECT* physicalDevice);

// A registered device interface. It outlives its device object: device is then null and the
// interface inactive, as the system keeps interfaces of devices that are unplugged.
struct DeviceInterfaceRecord {
  std::u16string symbolicLink;  // "\??\<instance path>#{class}[\reference]"
  GUID interfaceClass;
  DEVICE_OBJECT* device;
  bool enabled;
};
// Every interface registered in this process, inactive ones and those of devices gone included.
std::vector<DeviceInterfaceRecord> DeviceInterfaces();
// "USB#VID_vvvv&PID_pppp#5&0&<port>": the same for a device plugged in again at the same port.
std::u16string DeviceInstancePath(DEVICE_OBJECT* physicalDevice);
// The registry key of an interface's own settings (IoOpenDeviceInterfaceRegistryKey opens it).
std::u16string DeviceInterfaceKeyPath(const DeviceInterfaceRecord& record);

}  // namespace host
