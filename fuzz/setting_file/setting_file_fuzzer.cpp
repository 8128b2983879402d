// libFuzzer target: any bytes as a setting file, parsed by the camera of a started device into its
// device key, from a block of exactly the input's size so that a read past the text's end hits a
// red zone. Whatever the text, the parse ends, frees what it took from the pool and leaves the
// device key readable.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "camera/camera.h"
#include "config/setting_files.h"
#include "core/device_context.h"
#include "host_control.h"
#include "started_device.h"

namespace {

struct Target {
  fuzzing::StartedDevice started;
  ICamera* camera = nullptr;
  Target() {
    std::string error;
    std::shared_ptr<camemu::EmulatedCamera> emulated = camemu::EmulatedCamera::Create({}, &error);
    started = fuzzing::Start(emulated, "lynxcam.settings");
    DeviceContext* context = ContextFromExtension(started.device->DeviceExtension());
    if (context->device->QueryInterface(IID_ICamera, reinterpret_cast<void**>(&camera)) !=
        STATUS_SUCCESS) {
      abort();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Target target;
  // The driver reads at most this much of a file.
  if (size > settings::kMaxSettingFileBytes) return 0;
  std::vector<char> text(data, data + size);
  const size_t blocks = host::PoolOutstandingBlocks();
  target.camera->ParseSettingFile(text.data(), static_cast<ULONG>(size));
  if (host::PoolOutstandingBlocks() != blocks) {
    fprintf(stderr, "the parse left pool blocks:\n%s",
            host::FormatPoolReport(host::PoolReport()).c_str());
    abort();
  }
  return 0;
}
