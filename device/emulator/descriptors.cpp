/*
 * Builds the byte images of the standard USB descriptors that the emulated camera returns, and the
 * pipe list of each alternate setting, all derived from an EmulatorConfig.
 * BuildConfigurationDescriptor walks every alternate setting through PipesOf, so the endpoints a
 * host reads from the descriptors match the ones the device reports for each setting. Multi-byte
 * fields are written little-endian by Put16.
 */
#include "descriptors.h"

#include <string>

namespace camemu {
namespace {

constexpr uint8_t kDescriptorDevice = 1;
constexpr uint8_t kDescriptorConfiguration = 2;
constexpr uint8_t kDescriptorString = 3;
constexpr uint8_t kDescriptorInterface = 4;
constexpr uint8_t kDescriptorEndpoint = 5;
constexpr uint8_t kVendorSpecificClass = 0xFF;

// Little-endian: low byte first, as USB descriptors require.
void Put16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

// wMaxPacketSize of a high-bandwidth endpoint carries the extra transactions per microframe in
// bits 11-12 and the size of one transaction below them.
uint16_t EncodeMaxPacket(uint16_t size) {
  // Sizes up to 1024 fit in one transaction and are written unchanged.
  if (size <= 1024) return size;
  // Example: 3072 needs 3 transactions, so the result is (2 << 11) | 1024 = 0x1400; for 1536, (1
  // << 11) | 768 = 0x0B00. The division drops any remainder, so 1500 encodes two transactions of
  // 750.
  uint16_t transactions = static_cast<uint16_t>((size + 1023) / 1024);
  return static_cast<uint16_t>(((transactions - 1) << 11) | (size / transactions));
}

// A 7-byte endpoint descriptor. For non-isochronous pipes the UsbPipeType value is written as the
// attributes byte as it is, so its numeric value must be the USB transfer-type code.
void PutEndpoint(std::vector<uint8_t>& out, const host::UsbPipeInfo& pipe) {
  out.push_back(7);
  out.push_back(kDescriptorEndpoint);
  out.push_back(pipe.endpointAddress);
  // Isochronous endpoints are asynchronous (bits 3-2 = 01): the camera runs on its own clock.
  out.push_back(pipe.type == host::UsbPipeType::Isochronous ? 0x05
                                                            : static_cast<uint8_t>(pipe.type));
  Put16(out, EncodeMaxPacket(pipe.maxPacketSize));
  out.push_back(pipe.interval);
}

// Index 0 is empty because string 0 is the language table that BuildStringDescriptor answers
// itself; indices 1 and 2 are the manufacturer and product named by the device descriptor.
const char* const kStrings[] = {nullptr, "Camlab", "Emulated USB camera"};

}  // namespace

std::vector<uint8_t> BuildDeviceDescriptor(const EmulatorConfig& config) {
  // An 18-byte device descriptor; bcdUSB is 2.00 at high speed and 1.10 at full speed.
  std::vector<uint8_t> out = {18, kDescriptorDevice};
  Put16(out, config.highSpeed ? 0x0200 : 0x0110);
  // Class, subclass and protocol are vendor-specific, and endpoint 0 takes 64-byte packets.
  out.insert(out.end(), {kVendorSpecificClass, kVendorSpecificClass, kVendorSpecificClass, 64});
  Put16(out, config.vendorId);
  Put16(out, config.productId);
  Put16(out, config.deviceRelease);
  out.insert(out.end(), {1, 2, 0, 1});  // manufacturer, product, no serial; one configuration
  return out;
}

std::vector<host::UsbPipeInfo> PipesOf(const EmulatorConfig& config, uint8_t alternateSetting) {
  // An unknown setting has no pipes, so the configuration descriptor would list none for it.
  if (alternateSetting >= kAlternateSettingCount) return {};
  // For setting 0 this is the 0 of the default unit table, or of the alt_sizes knob, which
  // requires it; setting 0 therefore claims no isochronous bandwidth.
  uint16_t dataSize = config.AltPacketSize(alternateSetting);
  std::vector<host::UsbPipeInfo> pipes = {
      {kDataEndpoint, host::UsbPipeType::Isochronous, dataSize, 1}};
  if (config.pipeCount >= 2) {
    pipes.push_back({kInterruptEndpoint, host::UsbPipeType::Interrupt, kInterruptPacketSize, 10});
  }
  if (config.pipeCount >= 3) {
    pipes.push_back({kSyncEndpoint, host::UsbPipeType::Isochronous,
                     static_cast<uint16_t>(alternateSetting == 0 ? 0 : kSyncPacketSize), 1});
  }
  return pipes;
}

std::vector<uint8_t> BuildConfigurationDescriptor(const EmulatorConfig& config) {
  // Configuration header: wTotalLength (bytes 2 and 3) is filled in below, with one interface,
  // configuration value 1, no string, attributes 0x80 and 250 × 2 mA of bus power.
  std::vector<uint8_t> out = {9, kDescriptorConfiguration, 0, 0, 1, 1, 0, 0x80, 250};
  for (uint8_t alt = 0; alt < kAlternateSettingCount; ++alt) {
    std::vector<host::UsbPipeInfo> pipes = PipesOf(config, alt);
    // All settings describe interface 0; bNumEndpoints is the size of that setting's pipe list.
    out.insert(out.end(), {9, kDescriptorInterface, 0, alt, static_cast<uint8_t>(pipes.size()),
                           kVendorSpecificClass, kVendorSpecificClass, kVendorSpecificClass, 0});
    for (const host::UsbPipeInfo& pipe : pipes) PutEndpoint(out, pipe);
  }
  // The total covers the header and every interface and endpoint descriptor appended after it.
  out[2] = static_cast<uint8_t>(out.size());
  out[3] = static_cast<uint8_t>(out.size() >> 8);
  return out;
}

std::vector<uint8_t> BuildStringDescriptor(uint8_t index) {
  // Language 0x0409, written low byte first.
  if (index == 0) return {4, kDescriptorString, 0x09, 0x04};  // English (United States)
  // An unknown index yields an empty reply, which HandleStandard turns into a stall.
  if (index >= std::size(kStrings)) return {};
  std::string text = kStrings[index];
  std::vector<uint8_t> out = {static_cast<uint8_t>(2 + 2 * text.size()), kDescriptorString};
  // Each char is widened to a 16-bit code unit, which gives UTF-16LE for ASCII text; the length
  // byte is 2 + 2 × characters.
  for (char c : text) Put16(out, static_cast<uint8_t>(c));
  return out;
}

}  // namespace camemu
