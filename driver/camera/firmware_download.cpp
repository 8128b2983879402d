// The firmware download that a companion program starts with custom request kFirmwareRequestId:
// the file's bytes go to the bridge's code memory in 64-byte vendor requests from load address
// 0xFC on. What the bridge does with them is its own affair; the driver only sends the bytes.
#include <cstring>

#include "camera/camera.h"
#include "kernel_files.h"
#include "usbcamd.h"

namespace {

constexpr ULONG kFirmwareBlockBytes = 8192;  // the largest image the bridge's loader takes
constexpr ULONG kChunkBytes = 64;
constexpr USHORT kFirstLoadAddress = 0xFC;
// The register request; a non-zero value field makes it a load of code memory at that address.
constexpr UCHAR kLoadRequest = 1;

}  // namespace

// The whole file is read before anything is sent, so a file that cannot be read, is empty or is
// larger than the loader takes is refused with nothing sent: a cut image would leave the bridge
// with half a program. The first refused chunk ends the download.
NTSTATUS Camera::DownloadFirmware(PCWSTR directory, PCWSTR fileName) {
  if (fileName == nullptr) return STATUS_INVALID_PARAMETER;
  HANDLE file = nullptr;
  NTSTATUS status = OpenFile(directory, GENERIC_READ | SYNCHRONIZE, FILE_SHARE_READ,
                             FILE_SYNCHRONOUS_IO_NONALERT, fileName, &file);
  if (!NT_SUCCESS(status)) return status;
  // One byte more than an image may have tells an oversized file from one that fits exactly.
  auto* image = static_cast<UCHAR*>(
      bufferPool->Allocate(NonPagedPool, kFirmwareBlockBytes + 1, kBufferScratch));
  if (image == nullptr) {
    CloseKey(file);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  ULONG bytesRead = 0;
  LARGE_INTEGER offset = {};
  status = ReadFile(file, image, kFirmwareBlockBytes + 1, &bytesRead, &offset);
  if (NT_SUCCESS(status) && bytesRead == 0) status = STATUS_END_OF_FILE;
  if (NT_SUCCESS(status) && bytesRead > kFirmwareBlockBytes) status = STATUS_FILE_TOO_LARGE;
  USHORT address = kFirstLoadAddress;
  for (ULONG sent = 0; NT_SUCCESS(status) && sent < bytesRead;) {
    const ULONG chunk = bytesRead - sent < kChunkBytes ? bytesRead - sent : kChunkBytes;
    ULONG length = chunk;  // the framework may report less back; the chunk's own length counts
    status = USBCAMD_ControlVendorCommand(usbcamdContext, kLoadRequest, address, 0, image + sent,
                                          &length, FALSE, nullptr, nullptr);
    sent += chunk;
    address = static_cast<USHORT>(address + chunk);
  }
  bufferPool->Free(image);
  CloseKey(file);
  return status;
}
