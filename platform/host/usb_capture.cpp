/*
 * Forwards each call to the wrapped device first, then turns what happened into pcap records that
 * all go through WriteRecord, which adds the per-record timestamp and lengths. Create writes the
 * file's global header before any record exists, and Close ends writing: later calls still reach
 * the device, but WriteRecord returns at once. One lock guards the file, the health flag, the
 * request ids, the counts and the cached endpoints; the device itself is called outside it.
 * Control transfers become a submission and a completion sharing one request id, while isochronous
 * and interrupt reads become a single completion each.
 */
#include "usb_capture.h"

#include <cerrno>
#include <cstring>

#include "host_control.h"

namespace host {
namespace {

constexpr uint32_t kPcapMagic = 0xA1B2C3D4;  // microsecond timestamps
constexpr uint32_t kLinkTypeUsbPcap = 249;
// Large enough for the biggest control transfer (64 KB) with its header: no record is cut.
constexpr uint32_t kSnapLength = 0x20000;

// The transfer kinds and request functions the capture format names, with the stack's values.
constexpr uint8_t kTransferIsochronous = 0;
constexpr uint8_t kTransferInterrupt = 1;
constexpr uint8_t kTransferControl = 2;
constexpr uint16_t kFunctionSelectInterface = 0x0001;
constexpr uint16_t kFunctionControlTransfer = 0x0008;
constexpr uint16_t kFunctionBulkOrInterrupt = 0x0009;
constexpr uint16_t kFunctionIsochronous = 0x000A;
constexpr uint16_t kFunctionGetDescriptor = 0x000B;
constexpr uint16_t kFunctionVendorDevice = 0x0017;  // + 1 interface, + 2 endpoint
constexpr uint16_t kFunctionClassDevice = 0x001A;   // + 1 interface, + 2 endpoint
// Control transfer stages: the submission carries the setup packet, the completion the answer.
constexpr uint8_t kStageSetup = 0;
constexpr uint8_t kStageComplete = 3;
// Info bit 0: the record is a completion travelling back from the device.
constexpr uint8_t kInfoCompletion = 1;
// The one bus and address the emulated camera is plugged in at.
constexpr uint16_t kBus = 1;
constexpr uint16_t kDeviceAddress = 1;
// Size of the common header and of the isochronous header without its packet descriptors.
constexpr uint16_t kCommonHeaderSize = 27;
// The common header is 27 bytes; the isochronous one adds start frame, packet count and error
// count (3 × 4 bytes) for 39, and each packet descriptor adds offset, length and status (another
// 12).
constexpr uint16_t kIsochronousHeaderSize = kCommonHeaderSize + 12;
constexpr uint16_t kIsochronousPacketSize = 12;

constexpr uint32_t kStatusSuccess = 0;
constexpr uint32_t kStatusStall = 0xC0000004;
constexpr uint32_t kStatusNoBandwidth = 0x80000700;
constexpr uint32_t kStatusDeviceGone = 0xC0007000;

// Status field of a record; a value outside the enum falls through to the stall status.
uint32_t StatusOf(UsbResult result) {
  switch (result) {
    case UsbResult::Ok:
      return kStatusSuccess;
    case UsbResult::Stall:
      return kStatusStall;
    case UsbResult::NoBandwidth:
      return kStatusNoBandwidth;
    case UsbResult::NotConnected:
      return kStatusDeviceGone;
  }
  return kStatusStall;
}

// Fields are little-endian, low byte first: 0x1234 is written as 0x34, 0x12; Put32 and Put64 stack
// the lower half before the upper.
void Put16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t value) {
  Put16(out, static_cast<uint16_t>(value));
  Put16(out, static_cast<uint16_t>(value >> 16));
}
void Put64(std::vector<uint8_t>& out, uint64_t value) {
  Put32(out, static_cast<uint32_t>(value));
  Put32(out, static_cast<uint32_t>(value >> 32));
}

// The header every record starts with; the transfer's own fields follow it.
std::vector<uint8_t> CommonHeader(uint16_t headerLength, uint64_t requestId, uint32_t status,
                                  uint16_t function, uint8_t info, uint8_t endpoint,
                                  uint8_t transfer, uint32_t dataLength) {
  // Writes 2+8+4+2+1+2+2+1+1+4 = 27 bytes; headerLength is written as given, so a caller that
  // appends transfer fields passes the total including them.
  std::vector<uint8_t> header;
  header.reserve(headerLength);
  Put16(header, headerLength);
  Put64(header, requestId);
  Put32(header, status);
  Put16(header, function);
  header.push_back(info);
  Put16(header, kBus);
  Put16(header, kDeviceAddress);
  header.push_back(endpoint);
  header.push_back(transfer);
  Put32(header, dataLength);
  return header;
}

// Bits 5–6 of bmRequestType pick class (1) or vendor (2); the low five bits add 0, 1 or 2 for
// device, interface or endpoint, other recipients counting as device. Example 0xC1: (0xC1 >> 5) &
// 3 = 2, recipient 1, so 0x17 + 1 = 0x18. Standard and reserved types use the plain control
// function.
uint16_t ControlFunction(const UsbSetupPacket& setup) {
  const uint16_t recipient = setup.requestType & 0x1F;
  switch ((setup.requestType >> 5) & 3) {
    case 1:
      return static_cast<uint16_t>(kFunctionClassDevice + (recipient < 3 ? recipient : 0));
    case 2:
      return static_cast<uint16_t>(kFunctionVendorDevice + (recipient < 3 ? recipient : 0));
    default:
      return kFunctionControlTransfer;
  }
}

}  // namespace

std::shared_ptr<UsbCaptureRecorder> UsbCaptureRecorder::Create(std::shared_ptr<UsbDevice> device,
                                                               const std::string& path,
                                                               std::string* error) {
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) {
    *error = "cannot write the USB capture '" + path + "': " + strerror(errno);
    return nullptr;
  }
  // 24 bytes: magic, version 2.4, zone, accuracy, snap length and link type.
  std::vector<uint8_t> header;
  Put32(header, kPcapMagic);
  Put16(header, 2);  // format version 2.4
  Put16(header, 4);
  Put32(header, 0);  // time zone
  Put32(header, 0);  // timestamp accuracy
  Put32(header, kSnapLength);
  Put32(header, kLinkTypeUsbPcap);
  // On a short header write the file is closed and no recorder is made.
  if (fwrite(header.data(), 1, header.size(), file) != header.size()) {
    *error = "cannot write the USB capture '" + path + "': " + strerror(errno);
    fclose(file);
    return nullptr;
  }
  // The constructor is private, so make_shared cannot reach it.
  return std::shared_ptr<UsbCaptureRecorder>(new UsbCaptureRecorder(std::move(device), file, path));
}

UsbCaptureRecorder::UsbCaptureRecorder(std::shared_ptr<UsbDevice> device, FILE* file,
                                       std::string path)
    : UsbForwarder(std::move(device)), path_(std::move(path)), file_(file) {}

UsbCaptureRecorder::~UsbCaptureRecorder() {
  std::string ignored;
  Close(&ignored);
}

// A second call returns the stored health without touching *error, which is set only when some
// write or the final flush failed.
bool UsbCaptureRecorder::Close(std::string* error) {
  std::lock_guard guard(lock_);
  if (file_ == nullptr) return healthy_;
  if (fclose(file_) != 0) healthy_ = false;
  file_ = nullptr;
  if (!healthy_) *error = "the USB capture '" + path_ + "' could not be written completely";
  return healthy_;
}

UsbCaptureCounts UsbCaptureRecorder::Counts() const {
  std::lock_guard guard(lock_);
  return counts_;
}

bool UsbCaptureRecorder::Healthy() const {
  std::lock_guard guard(lock_);
  return healthy_;
}

void UsbCaptureRecorder::WriteRecord(const std::vector<uint8_t>& header, const uint8_t* data,
                                     uint32_t length) const {
  // The caller holds lock_. After Close nothing is written and records is not counted.
  if (file_ == nullptr) return;
  const LONGLONG now = Now100ns();
  std::vector<uint8_t> record;
  record.reserve(16 + header.size());
  // Now100ns counts 100 ns units: 12,345,678,901 gives 1234 s and remainder 5,678,901, which /10
  // is 567,890 µs.
  Put32(record, static_cast<uint32_t>(now / 10000000));
  Put32(record, static_cast<uint32_t>(now % 10000000 / 10));
  const uint32_t size = static_cast<uint32_t>(header.size()) + length;
  // Captured and original lengths are equal: the record is always written whole.
  Put32(record, size);
  Put32(record, size);
  record.insert(record.end(), header.begin(), header.end());
  // Data is skipped once the record header failed; records is counted even for a failed write,
  // while healthy_ stays false from then on.
  bool written = fwrite(record.data(), 1, record.size(), file_) == record.size();
  if (written && length != 0) written = fwrite(data, 1, length, file_) == length;
  if (!written) healthy_ = false;
  ++counts_.records;
}

void UsbCaptureRecorder::RecordControl(uint16_t function, const UsbSetupPacket& setup,
                                       const uint8_t* data, uint32_t sent, uint32_t returned,
                                       UsbResult result) const {
  std::lock_guard guard(lock_);
  // Both records carry this id so a reader pairs the completion with its submission.
  const uint64_t id = nextRequestId_++;
  // Bit 7 of bmRequestType is the direction; the default pipe is written as 0x80 for IN and 0x00
  // for OUT.
  const bool in = (setup.requestType & 0x80) != 0;
  const uint8_t endpoint = in ? 0x80 : 0x00;
  // The submission: the setup packet, then what a host-to-device request sends.
  std::vector<uint8_t> setupAndData;
  setupAndData.push_back(setup.requestType);
  setupAndData.push_back(setup.request);
  Put16(setupAndData, setup.value);
  Put16(setupAndData, setup.index);
  Put16(setupAndData, setup.length);
  // An IN submission carries only the 8-byte setup packet.
  if (!in && data != nullptr) setupAndData.insert(setupAndData.end(), data, data + sent);
  // 27 + 1 for the stage byte pushed next.
  std::vector<uint8_t> header =
      CommonHeader(kCommonHeaderSize + 1, id, kStatusSuccess, function, 0, endpoint,
                   kTransferControl, static_cast<uint32_t>(setupAndData.size()));
  header.push_back(kStageSetup);
  WriteRecord(header, setupAndData.data(), static_cast<uint32_t>(setupAndData.size()));
  // The completion: the status, then what a device-to-host request returned.
  const uint32_t back = in && data != nullptr && result == UsbResult::Ok ? returned : 0;
  header = CommonHeader(kCommonHeaderSize + 1, id, StatusOf(result), function, kInfoCompletion,
                        endpoint, kTransferControl, back);
  header.push_back(kStageComplete);
  WriteRecord(header, data, back);
  ++counts_.controlTransfers;
  if (((setup.requestType >> 5) & 3) == 2) ++counts_.vendorRequests;
}

void UsbCaptureRecorder::RecordDescriptor(uint8_t type,
                                          const std::vector<uint8_t>& descriptor) const {
  // GET_DESCRIPTOR from the device: IN standard request 6, descriptor type in the high byte of
  // wValue (type 2 gives 0x0200), length and returned bytes both the descriptor's size, nothing
  // sent.
  const UsbSetupPacket setup = {0x80, 6, static_cast<uint16_t>(type << 8), 0,
                                static_cast<uint16_t>(descriptor.size())};
  RecordControl(kFunctionGetDescriptor, setup, descriptor.data(), 0,
                static_cast<uint32_t>(descriptor.size()), UsbResult::Ok);
}

std::vector<uint8_t> UsbCaptureRecorder::DeviceDescriptor() const {
  std::vector<uint8_t> descriptor = device().DeviceDescriptor();
  RecordDescriptor(1, descriptor);
  return descriptor;
}

std::vector<uint8_t> UsbCaptureRecorder::ConfigurationDescriptor() const {
  std::vector<uint8_t> descriptor = device().ConfigurationDescriptor();
  RecordDescriptor(2, descriptor);
  return descriptor;
}

UsbResult UsbCaptureRecorder::ControlTransfer(const UsbSetupPacket& setup, uint8_t* data,
                                              uint32_t* length) {
  // Kept before the call because the device overwrites *length with the bytes it returned.
  const uint32_t sent = *length;
  UsbResult result = device().ControlTransfer(setup, data, length);
  RecordControl(ControlFunction(setup), setup, data, sent, *length, result);
  return result;
}

UsbResult UsbCaptureRecorder::SelectAlternateSetting(uint8_t alternateSetting) {
  UsbResult result = device().SelectAlternateSetting(alternateSetting);
  // The interface's one number is 0.
  const UsbSetupPacket setup = {0x01, 11, alternateSetting, 0, 0};
  RecordControl(kFunctionSelectInterface, setup, nullptr, 0, 0, result);
  return result;
}

// Pipes are scanned only when the current setting differs from the cached one, and -1 forces the
// first scan. Only IN endpoints count; a setting without an IN pipe of a kind keeps the earlier
// address, at first 0x81 or 0x82.
uint8_t UsbCaptureRecorder::InEndpoint(UsbPipeType type) {
  const uint8_t setting = device().CurrentAlternateSetting();
  if (pipesOfSetting_ != setting) {
    pipesOfSetting_ = setting;
    for (const UsbPipeInfo& pipe : device().Pipes(setting)) {
      if ((pipe.endpointAddress & 0x80) == 0) continue;
      if (pipe.type == UsbPipeType::Isochronous) isochronousEndpoint_ = pipe.endpointAddress;
      if (pipe.type == UsbPipeType::Interrupt) interruptEndpoint_ = pipe.endpointAddress;
    }
  }
  return type == UsbPipeType::Isochronous ? isochronousEndpoint_ : interruptEndpoint_;
}

UsbResult UsbCaptureRecorder::ReadIsochronousPacket(uint64_t intervalNumber, uint8_t* buffer,
                                                    uint32_t capacity, uint32_t* length) {
  // The device runs outside the lock; only recording is serialized.
  UsbResult result = device().ReadIsochronousPacket(intervalNumber, buffer, capacity, length);
  // A failed read is recorded with no data.
  const uint32_t received = result == UsbResult::Ok ? *length : 0;
  std::lock_guard guard(lock_);
  const uint8_t endpoint = InEndpoint(UsbPipeType::Isochronous);
  // 39 + 12 for the single packet descriptor: 51 bytes.
  std::vector<uint8_t> header = CommonHeader(
      kIsochronousHeaderSize + kIsochronousPacketSize, nextRequestId_++, StatusOf(result),
      kFunctionIsochronous, kInfoCompletion, endpoint, kTransferIsochronous, received);
  // The interval number is cut to its low 32 bits.
  Put32(header, static_cast<uint32_t>(intervalNumber));  // start frame
  Put32(header, 1);                                      // packets
  // The transfer-level fields are followed by the one descriptor: offset 0, length and status.
  Put32(header, result == UsbResult::Ok ? 0 : 1);        // packets in error
  Put32(header, 0);                                      // the packet's offset in the data
  Put32(header, received);
  Put32(header, StatusOf(result));
  WriteRecord(header, buffer, received);
  ++counts_.isochronousPackets;
  return result;
}

UsbResult UsbCaptureRecorder::ReadInterruptPacket(uint8_t* buffer, uint32_t capacity,
                                                  uint32_t* length) {
  UsbResult result = device().ReadInterruptPacket(buffer, capacity, length);
  // A poll that finds no event is a transfer still pending on the bus, not one that completed.
  if (result == UsbResult::Ok && *length == 0) return result;
  // Reached with an Ok result and data, or with a failure recorded as a completion without data.
  const uint32_t received = result == UsbResult::Ok ? *length : 0;
  std::lock_guard guard(lock_);
  const uint8_t endpoint = InEndpoint(UsbPipeType::Interrupt);
  std::vector<uint8_t> header =
      CommonHeader(kCommonHeaderSize, nextRequestId_++, StatusOf(result), kFunctionBulkOrInterrupt,
                   kInfoCompletion, endpoint, kTransferInterrupt, received);
  WriteRecord(header, buffer, received);
  ++counts_.interruptTransfers;
  return result;
}

}  // namespace host
