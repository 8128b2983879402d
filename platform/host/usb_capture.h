// A USB capture where the framework stand-in meets the device: a host::UsbDevice that passes every
// call through to the device it wraps and writes each transfer to a pcap file in the USBPcap link
// type (249), which tshark and Wireshark decode as USB: control transfers as a submission with the
// setup packet (and the bytes sent) and a completion with the status (and the bytes returned),
// alternate-setting changes as the standard SET_INTERFACE request, the descriptors the framework
// reads as GET_DESCRIPTOR requests, every isochronous service interval as one completed one-packet
// transfer with its length, and interrupt-pipe events as completed interrupt transfers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "usb_forwarder.h"

namespace host {

// Records by kind, as written so far.
struct UsbCaptureCounts {
  uint64_t controlTransfers =
      0;  // every control transfer, descriptor reads and SET_INTERFACE included
  uint64_t vendorRequests = 0;  // of them, vendor requests
  uint64_t isochronousPackets = 0;
  uint64_t interruptTransfers = 0;
  uint64_t records = 0;  // pcap records (a control transfer writes two)
};

class UsbCaptureRecorder : public UsbForwarder {
 public:
  // Creates the file (replacing one that exists) and writes its header; null with a message when
  // the file cannot be written.
  static std::shared_ptr<UsbCaptureRecorder> Create(std::shared_ptr<UsbDevice> device,
                                                    const std::string& path, std::string* error);
  ~UsbCaptureRecorder() override;
  UsbCaptureRecorder(const UsbCaptureRecorder&) = delete;
  UsbCaptureRecorder& operator=(const UsbCaptureRecorder&) = delete;

  std::vector<uint8_t> DeviceDescriptor() const override;
  std::vector<uint8_t> ConfigurationDescriptor() const override;
  UsbResult ControlTransfer(const UsbSetupPacket& setup, uint8_t* data, uint32_t* length) override;
  UsbResult SelectAlternateSetting(uint8_t alternateSetting) override;
  UsbResult ReadIsochronousPacket(uint64_t intervalNumber, uint8_t* buffer, uint32_t capacity,
                                  uint32_t* length) override;
  UsbResult ReadInterruptPacket(uint8_t* buffer, uint32_t capacity, uint32_t* length) override;

  UsbCaptureCounts Counts() const;
  // Whether every record so far reached the file (false after a write error, e.g. a full disk).
  bool Healthy() const;
  // Writes what is buffered and closes the file; later transfers pass through unrecorded.
  bool Close(std::string* error);

 private:
  UsbCaptureRecorder(std::shared_ptr<UsbDevice> device, FILE* file, std::string path);

  // A control transfer's submission and completion, as the framework made it.
  // Descriptor reads come through const calls, so recording is const and the file state mutable.
  void RecordControl(uint16_t function, const UsbSetupPacket& setup, const uint8_t* data,
                     uint32_t sent, uint32_t returned, UsbResult result) const;
  void RecordDescriptor(uint8_t type, const std::vector<uint8_t>& descriptor) const;
  // One pcap record of a USBPcap header (the common part and the transfer's own fields) and data.
  void WriteRecord(const std::vector<uint8_t>& header, const uint8_t* data, uint32_t length) const;
  uint8_t InEndpoint(UsbPipeType type);  // under the lock

  std::string path_;
  mutable std::mutex lock_;
  mutable FILE* file_;
  mutable bool healthy_ = true;
  mutable uint64_t nextRequestId_ = 1;
  mutable UsbCaptureCounts counts_;
  // The IN endpoints of the current alternate setting's pipes, looked up once per setting.
  int pipesOfSetting_ = -1;
  uint8_t isochronousEndpoint_ = 0x81;
  uint8_t interruptEndpoint_ = 0x82;
};

}  // namespace host
