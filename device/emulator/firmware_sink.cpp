/*
 * Copies firmware chunks into a 64 KiB code memory and keeps the chunk list, a byte count, a
 * running CRC-32 and the loaded address range, which Image and Read serve back.
 */
#include "firmware_sink.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace camemu {

bool FirmwareSink::Load(uint16_t address, const uint8_t* data, uint32_t length) {
  // The sum is taken in 32 bits, so it cannot wrap: address 0xFFF0 with 0x20 bytes gives 0x10010,
  // which is refused.
  if (static_cast<uint32_t>(address) + length > kMemorySize) return false;
  if (length != 0) std::memcpy(memory_.data() + address, data, length);
  if (chunks_.size() < kMaxChunksKept) chunks_.push_back({address, static_cast<uint16_t>(length)});
  bytesLoaded_ += length;
  // An empty chunk is listed but changes neither the CRC nor the loaded range.
  if (length != 0) {
    loadedCrc32_ = static_cast<uint32_t>(crc32(loadedCrc32_, data, length));
    lowest_ = std::min<uint32_t>(lowest_, address);
    end_ = std::max<uint32_t>(end_, address + length);
  }
  return true;
}

std::vector<uint8_t> FirmwareSink::Image() const {
  if (end_ <= lowest_) return {};
  return std::vector<uint8_t>(memory_.begin() + lowest_, memory_.begin() + end_);
}

bool FirmwareSink::Read(uint16_t address, uint8_t* data, uint32_t length) const {
  if (static_cast<uint32_t>(address) + length > kMemorySize) return false;
  if (length != 0) std::memcpy(data, memory_.data() + address, length);
  return true;
}

}  // namespace camemu
