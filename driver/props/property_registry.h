// The values of one open registry key as the property items read them: 32-bit numbers into a
// 4-byte buffer (a shorter value reads as zero-extended), low bytes of numbers, byte strings and
// register lists. A value that cannot be read leaves the destination as it was.
#pragma once

#include "config/register_lists.h"
#include "config/registry_access.h"

class PropertyKey {
 public:
  PropertyKey(IBufferPool* pool, HANDLE key) : pool_(pool), key_(key) {}

  NTSTATUS ReadNumber(PCWSTR name, ULONG* value) const;
  NTSTATUS ReadSigned(PCWSTR name, LONG* value) const;
  NTSTATUS ReadByte(PCWSTR name, UCHAR* value) const;
  // At most *length bytes; the length read in *length.
  NTSTATUS ReadBytes(PCWSTR name, void* data, ULONG* length) const;
  // A register list of at most 256 entries, copied into the persistent kind of the pool.
  NTSTATUS ReadList(PCWSTR name, RegisterListEntry** list, ULONG* count) const;
  // Whether the value is there, whatever its length.
  bool Exists(PCWSTR name) const;

 private:
  IBufferPool* pool_;
  HANDLE key_;
};
