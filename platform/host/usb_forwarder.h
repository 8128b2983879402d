// A USB device that passes every call on to another one: the base of what stands between the
// framework stand-in and a device to watch or change part of its traffic (the capture recorder, a
// plug pulled mid-request, a data pipe fed from elsewhere). A subclass overrides what it changes.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "usb_bus.h"

namespace host {

class UsbForwarder : public UsbDevice {
 public:
  explicit UsbForwarder(std::shared_ptr<UsbDevice> device) : device_(std::move(device)) {}

  std::vector<uint8_t> DeviceDescriptor() const override { return device_->DeviceDescriptor(); }
  std::vector<uint8_t> ConfigurationDescriptor() const override {
    return device_->ConfigurationDescriptor();
  }
  uint8_t AlternateSettingCount() const override { return device_->AlternateSettingCount(); }
  std::vector<UsbPipeInfo> Pipes(uint8_t alternateSetting) const override {
    return device_->Pipes(alternateSetting);
  }
  UsbResult ControlTransfer(const UsbSetupPacket& setup, uint8_t* data, uint32_t* length) override {
    return device_->ControlTransfer(setup, data, length);
  }
  UsbResult SelectAlternateSetting(uint8_t alternateSetting) override {
    return device_->SelectAlternateSetting(alternateSetting);
  }
  uint8_t CurrentAlternateSetting() const override { return device_->CurrentAlternateSetting(); }
  UsbSpeed Speed() const override { return device_->Speed(); }
  UsbResult ReadIsochronousPacket(uint64_t intervalNumber, uint8_t* buffer, uint32_t capacity,
                                  uint32_t* length) override {
    return device_->ReadIsochronousPacket(intervalNumber, buffer, capacity, length);
  }
  UsbResult ReadInterruptPacket(uint8_t* buffer, uint32_t capacity, uint32_t* length) override {
    return device_->ReadInterruptPacket(buffer, capacity, length);
  }
  bool Connected() const override { return device_->Connected(); }

 protected:
  UsbDevice& device() const { return *device_; }

 private:
  std::shared_ptr<UsbDevice> device_;
};

}  // namespace host
