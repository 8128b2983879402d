// libFuzzer target: any bytes as a register list value or a command block, run by the camera of a
// started device against the emulated bridge and sensor. Input: one byte choosing the kind (even:
// a list value of the device key, read as the driver reads one and run on the bridge and on the
// sensor; odd: a command block of exactly the remaining bytes), then the value or script.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/camera.h"
#include "config/command_block.h"
#include "config/register_lists.h"
#include "core/device_context.h"
#include "host_control.h"
#include "kernel_registry.h"
#include "registry_control.h"
#include "started_device.h"

namespace {

constexpr char16_t kListName[] = u"FuzzList";

struct Target {
  fuzzing::StartedDevice started;
  IRegisterAccess* access = nullptr;
  Camera* camera = nullptr;
  std::u16string settingsKey;
  Target() {
    std::string error;
    started = fuzzing::Start(camemu::EmulatedCamera::Create({}, &error), "lynxcam.settings");
    DeviceContext* context = ContextFromExtension(started.device->DeviceExtension());
    if (context->device->QueryInterface(IID_IRegisterAccess, reinterpret_cast<void**>(&access)) !=
        STATUS_SUCCESS) {
      abort();
    }
    camera = static_cast<Camera*>(access);
    settingsKey = std::u16string(host::kDriverKeyRoot) + started.keyName + u"\\CameraSetting";
  }
};

void RunList(Target& target, const uint8_t* data, size_t size) {
  host::WriteRegistryValue(target.settingsKey, kListName, REG_BINARY,
                           std::vector<uint8_t>(data, data + size));
  HANDLE key = host::OpenRegistryKeyHandle(target.settingsKey, false);
  if (key == nullptr) abort();
  RegisterListEntry* list = nullptr;
  ULONG count = 0;
  if (NT_SUCCESS(
          target.camera->ReadRegisterList(key, kListName, sizeof kListName, &list, &count))) {
    target.camera->RunBridgeList(list, count);
    registers::RunRegisterList(target.access, list, count, FALSE);
  }
  registers::FreeRegisterList(target.camera->bufferPool, &list, &count);
  ZwClose(key);
}

void RunBlock(Target& target, const uint8_t* data, size_t size) {
  // A block of exactly its length, so that a read past its end hits a red zone.
  std::unique_ptr<uint8_t[]> block(new uint8_t[sizeof(CommandBlock) + size]);
  const ULONG total = static_cast<ULONG>(sizeof(CommandBlock) + size);
  memcpy(block.get(), &total, sizeof total);
  if (size != 0) memcpy(block.get() + sizeof(CommandBlock), data, size);
  registers::RunCommandBlock(target.access, reinterpret_cast<const CommandBlock*>(block.get()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Target target;
  if (size < 1 || size > 4096) return 0;
  const size_t blocks = host::PoolOutstandingBlocks();
  if ((data[0] & 1) == 0) {
    RunList(target, data + 1, size - 1);
  } else {
    RunBlock(target, data + 1, size - 1);
  }
  if (host::PoolOutstandingBlocks() != blocks) {
    fprintf(stderr, "the run left pool blocks:\n%s",
            host::FormatPoolReport(host::PoolReport()).c_str());
    abort();
  }
  return 0;
}
