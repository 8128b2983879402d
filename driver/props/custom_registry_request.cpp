// Registry requests of the private set: the drivers' tools read and write the device key through
// the camera. They reach nothing else: a key is the device key (handle 0) or one that an earlier
// request of this item created below it, named by its slot (1 to 8) rather than by a kernel
// handle; a path is relative and has no "." or ".." step; names and data stay inside their
// fields.
#include <cstring>

#include "camera/camera_interfaces.h"
#include "core/held_interface.h"
#include "props/property_item_variants.h"
#include "props/property_request.h"

namespace {

constexpr ULONG kNameUnits = sizeof(KSPROPERTY_CUSTOM_REGISTRY_S::Name) / sizeof(WCHAR);
constexpr ULONG kDataBytes = sizeof(KSPROPERTY_CUSTOM_REGISTRY_S::Data);

// The request's name, zero-terminated, into name (kNameUnits + 1 units); false when the length
// does not fit the field.
bool CopyRequestName(const KSPROPERTY_CUSTOM_REGISTRY_S& request, WCHAR* name) {
  if (request.NameLength > sizeof request.Name) return false;
  const ULONG units = request.NameLength / sizeof(WCHAR);
  memcpy(name, request.Name, units * sizeof(WCHAR));
  name[units] = 0;
  return true;
}

// A path that stays below its key: not empty, not absolute, no empty, "." or ".." step.
bool StaysBelowKey(PCWSTR path) {
  if (path[0] == 0) return false;
  ULONG start = 0;
  for (ULONG at = 0;; ++at) {
    if (path[at] != u'\\' && path[at] != 0) continue;
    const ULONG length = at - start;
    if (length == 0) return false;
    if (path[start] == u'.' && (length == 1 || (length == 2 && path[start + 1] == u'.')))
      return false;
    if (path[at] == 0) return true;
    start = at + 1;
  }
}

}  // namespace

NTSTATUS CustomPropertyItem::RegistryRequest(PKSPROPERTY property, PVOID propertyInfo,
                                             ULONG inputSize, ULONG outputSize, BOOLEAN) {
  auto* source = RequestIn<KSPROPERTY_CUSTOM_REGISTRY_S>(property, inputSize);
  if (source == nullptr) return STATUS_INVALID_PARAMETER;
  // Work on copies: the reply may be the request's own buffer.
  KSPROPERTY_CUSTOM_REGISTRY_S request;
  memcpy(&request, source, sizeof request);
  KSPROPERTY_CUSTOM_REGISTRY_S reply;
  memcpy(&reply, &request, sizeof reply);
  WCHAR name[kNameUnits + 1];
  if (!CopyRequestName(request, name)) return STATUS_INVALID_PARAMETER;
  // Operations that answer need the whole reply, before anything is done.
  const ULONG operation = request.Operation;
  if ((operation == KS_CUSTOM_REGISTRY_CREATE_KEY || operation == KS_CUSTOM_REGISTRY_READ_VALUE ||
       operation == KS_CUSTOM_REGISTRY_SUBKEY_NAME || operation == KS_CUSTOM_REGISTRY_VALUE_NAME) &&
      outputSize < sizeof reply)
    return STATUS_BUFFER_TOO_SMALL;

  HeldInterface<ICamera> registry(owner, IID_ICamera);
  if (!registry) return registry.status();
  HANDLE deviceKey = nullptr;
  HANDLE key = nullptr;
  if (request.KeyHandle == 0) {
    NTSTATUS status = registry->OpenDeviceKey(&deviceKey);
    if (!NT_SUCCESS(status)) return status;
    key = deviceKey;
  } else if (request.KeyHandle <= kClientKeySlots && clientKeys[request.KeyHandle - 1] != nullptr) {
    key = clientKeys[request.KeyHandle - 1];
  } else {
    return STATUS_INVALID_HANDLE;
  }

  NTSTATUS status = STATUS_NOT_SUPPORTED;
  bool replies = false;
  switch (operation) {
    case KS_CUSTOM_REGISTRY_CREATE_KEY: {
      if (!StaysBelowKey(name)) {
        status = STATUS_ACCESS_DENIED;
        break;
      }
      ULONG slot = 0;
      while (slot < kClientKeySlots && clientKeys[slot] != nullptr) ++slot;
      if (slot == kClientKeySlots) {
        status = STATUS_INSUFFICIENT_RESOURCES;
        break;
      }
      status = registry->CreateKeyPath(key, KEY_ALL_ACCESS, name, &clientKeys[slot]);
      if (!NT_SUCCESS(status)) {
        clientKeys[slot] = nullptr;
        break;
      }
      reply.ReturnedHandle = slot + 1;
      replies = true;
      break;
    }
    case KS_CUSTOM_REGISTRY_CLOSE_KEY:
      // The device key is the camera's own and stays open.
      if (request.KeyHandle == 0) {
        status = STATUS_INVALID_HANDLE;
        break;
      }
      status = registry->CloseKey(key);
      clientKeys[request.KeyHandle - 1] = nullptr;
      break;
    case KS_CUSTOM_REGISTRY_READ_VALUE: {
      ULONG length = request.DataLength < kDataBytes ? request.DataLength : kDataBytes;
      memset(reply.Data, 0, sizeof reply.Data);
      status = registry->QueryValue(key, name, request.NameLength, reply.Data, &length);
      reply.DataLength = length;
      replies = NT_SUCCESS(status) || status == STATUS_BUFFER_OVERFLOW;
      break;
    }
    case KS_CUSTOM_REGISTRY_WRITE_VALUE:
      // The data must lie inside the field that carried it.
      if (request.DataLength > kDataBytes) {
        status = STATUS_INVALID_PARAMETER;
        break;
      }
      status = registry->SetValue(key, name, request.ValueType, request.Data, request.DataLength);
      break;
    case KS_CUSTOM_REGISTRY_SUBKEY_NAME:
    case KS_CUSTOM_REGISTRY_VALUE_NAME: {
      const ULONG length = request.DataLength < kDataBytes ? request.DataLength : kDataBytes;
      memset(reply.Data, 0, sizeof reply.Data);
      auto* answer = reinterpret_cast<PWSTR>(reply.Data);
      status = operation == KS_CUSTOM_REGISTRY_SUBKEY_NAME
                   ? registry->EnumerateSubkeyName(key, request.Index, answer, length)
                   : registry->EnumerateValueName(key, request.Index, answer, length);
      replies = NT_SUCCESS(status);
      break;
    }
    case KS_CUSTOM_REGISTRY_DELETE_KEY:
      status = request.KeyHandle == 0 ? STATUS_ACCESS_DENIED : registry->DeleteKey(key);
      break;
    default:
      break;
  }
  if (deviceKey != nullptr) registry->CloseKey(deviceKey);
  if (replies) memcpy(propertyInfo, &reply, sizeof reply);
  return status;
}
