/*
 * Reads named values of one open key for the property items. Every read goes through ReadBytes;
 * numbers, signed numbers and bytes are 4-byte reads narrowed afterwards. A destination is written
 * only when its read succeeds.
 */
#include "props/property_registry.h"

namespace {

// Bytes of a value name with its terminator, as the registry operations take it.
ULONG NameBytes(PCWSTR name) {
  ULONG length = 0;
  while (name[length] != 0) ++length;
  // The name is counted with its terminator: "Gain" is 4 characters plus 1, so 10 bytes.
  return (length + 1) * sizeof(WCHAR);
}

}  // namespace

NTSTATUS PropertyKey::ReadBytes(PCWSTR name, void* data, ULONG* length) const {
  return registry::QueryValue(pool_, key_, name, NameBytes(name), data, length);
}

NTSTATUS PropertyKey::ReadNumber(PCWSTR name, ULONG* value) const {
  ULONG data = 0;
  ULONG length = sizeof data;
  NTSTATUS status = ReadBytes(name, &data, &length);
  if (NT_SUCCESS(status)) *value = data;
  return status;
}

NTSTATUS PropertyKey::ReadSigned(PCWSTR name, LONG* value) const {
  ULONG data = 0;
  NTSTATUS status = ReadNumber(name, &data);
  if (NT_SUCCESS(status)) *value = static_cast<LONG>(data);
  return status;
}

NTSTATUS PropertyKey::ReadByte(PCWSTR name, UCHAR* value) const {
  ULONG data = 0;
  NTSTATUS status = ReadNumber(name, &data);
  if (NT_SUCCESS(status)) *value = static_cast<UCHAR>(data & 0xFF);
  return status;
}

NTSTATUS PropertyKey::ReadList(PCWSTR name, RegisterListEntry** list, ULONG* count) const {
  return registers::ReadRegisterList(pool_, key_, name, NameBytes(name), list, count);
}

bool PropertyKey::Exists(PCWSTR name) const {
  UCHAR probe[4];
  ULONG length = sizeof probe;
  NTSTATUS status = ReadBytes(name, probe, &length);
  // The probe holds only 4 bytes, so a longer value answers STATUS_BUFFER_OVERFLOW, which still
  // proves that it exists.
  return NT_SUCCESS(status) || status == STATUS_BUFFER_OVERFLOW;
}
